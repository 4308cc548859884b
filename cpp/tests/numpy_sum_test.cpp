/*
 * Pins numpy_sum to numpy's results down to the last bit, because the order of additions decides
 * the rounding. The parameterized tests run over the rows of kExpected, rebuilding the input with
 * mixed_values, and compare once with the recorded sums and once with a long double sum. Separate
 * tests cover the sign of zero sums and the spread of infinity and NaN.
 */
#include "quilta/stats/numpy_sum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace {

using quilta::stats::numpy_pairwise;
using quilta::stats::numpy_sum;

// Values of mixed magnitude whose sum depends on the order of the additions; every step is a
// single correctly rounded operation, so numpy computes the same values from
// 1.0 / (i + 1.0) + ((i * 7919.0) % 101.0 - 50.0) * 1e12.
std::vector<double> mixed_values(std::size_t n) {
  std::vector<double> x(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double i = static_cast<double>(k);
    x[k] = 1.0 / (i + 1.0) + (std::fmod(i * 7919.0, 101.0) - 50.0) * 1e12;
  }
  return x;
}

// One row per length. The sums are written as hexadecimal floats, which name a double exactly with
// no decimal rounding. The lengths sit on both sides of 8 and 128, where numpy's pairwise
// summation changes from a plain loop to eight accumulators and then to splitting.
struct Expected {
  std::size_t n;
  double sum;             // numpy.sum(x)
  double sum_of_squares;  // numpy.sum(x * x)
};

// Results of numpy for mixed_values(n).
const Expected kExpected[] = {
    {1, -0x1.6bcc41e8fff80p+45, 0x1.027e72f1f11cbp+91},
    {7, -0x1.599ba503bff5bp+46, 0x1.5fb4f48f88f68p+92},
    {8, -0x1.b48eb57dffea6p+45, 0x1.9f09b2009220cp+92},
    {9, -0x1.353a6b393ff4cp+46, 0x1.bf59805ed0457p+92},
    {127, -0x1.599ba503bfea5p+46, 0x1.5f36658cea641p+96},
    {128, -0x1.43c7b58a3fea7p+46, 0x1.5f542cd8d378ep+96},
    {129, -0x1.319718a4ffd46p+45, 0x1.66776acac6ef3p+96},
    {1000, -0x1.09928c463fe68p+46, 0x1.5751e79656545p+99},
};

class NumpySum : public ::testing::TestWithParam<Expected> {};

TEST_P(NumpySum, MatchesNumpyBitForBit) {
  const Expected e = GetParam();
  const std::vector<double> x = mixed_values(e.n);
  EXPECT_EQ(numpy_sum(x), e.sum);
  // The callable form computes each term on demand and has to add in the same order as the array
  // form, since the expected value is numpy.sum(x * x).
  const double squares = numpy_sum([&x](std::size_t i) { return x[i] * x[i]; }, x.size());
  EXPECT_EQ(squares, e.sum_of_squares);
}

TEST_P(NumpySum, CloseToExtendedPrecisionSum) {
  const Expected e = GetParam();
  const std::vector<double> x = mixed_values(e.n);
  long double exact = 0.0L;
  long double magnitude = 0.0L;
  for (const double v : x) {
    exact += v;
    // The limit uses the sum of absolute values because the large terms cancel, leaving a total
    // far smaller than the values that were rounded on the way.
    magnitude += std::fabs(v);
  }
  // Pairwise summation errs by at most about log2(n) roundings of the running magnitude.
  const long double bound = 16.0L * std::numeric_limits<double>::epsilon() * magnitude;
  EXPECT_LE(std::fabs(static_cast<long double>(numpy_sum(x)) - exact), bound);
}

INSTANTIATE_TEST_SUITE_P(Lengths, NumpySum, ::testing::ValuesIn(kExpected),
                         [](const auto& info) { return "n" + std::to_string(info.param.n); });

TEST(NumpySumZeros, SignOfZeroSums) {
  EXPECT_FALSE(std::signbit(numpy_sum(std::span<const double>())));
  // An empty pairwise sum is -0.0, the neutral start that leaves either zero unchanged. numpy_sum
  // ends at +0.0, since +0.0 + -0.0 is +0.0.
  EXPECT_TRUE(std::signbit(numpy_pairwise([](std::size_t) { return 0.0; }, 0)));
  const std::size_t lengths[] = {1, 7, 8, 200};
  for (const std::size_t n : lengths) {
    const std::vector<double> neg(n, -0.0);
    const auto term = [&neg](std::size_t i) { return neg[i]; };
    EXPECT_FALSE(std::signbit(numpy_sum(neg))) << n;
    EXPECT_TRUE(std::signbit(numpy_pairwise(term, n))) << n;
  }
}

TEST(NumpySumSpecial, NaNAndInfinityPropagate) {
  std::vector<double> x = mixed_values(300);
  x[250] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(numpy_sum(x), std::numeric_limits<double>::infinity());
  // NaN wins over the infinity still present at index 250.
  x[3] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(numpy_sum(x)));
}

}  // namespace
