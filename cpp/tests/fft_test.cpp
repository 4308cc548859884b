/*
 * Compares the complex and real transforms of quilta::stats with a directly summed DFT in long
 * double. signal produces the input, dft_bin the reference for one bin, and expect_matches_dft
 * ties them together with an error limit scaled to the input. The remaining tests cover which
 * lengths take the chirp-z road, reuse of one plan, and refused sizes.
 */
#include "quilta/stats/fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace {

using quilta::stats::FftPlan;
using C = std::complex<double>;
using LC = std::complex<long double>;

// Reproducible values of mixed sign and magnitude.
std::vector<double> signal(std::size_t n, std::uint64_t seed) {
  std::vector<double> x(n);
  std::uint64_t s = seed;
  for (auto& v : x) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift keeps the top 53 bits, and dividing by 2^53 gives a value in [0, 1). The result
    // lies in [-0.75, 1.25), and the offset of 0.25 keeps the zero bin from being close to
    // nothing.
    v = static_cast<double>(s >> 11) / 9007199254740992.0 * 2.0 - 1.0 + 0.25;
  }
  return x;
}

// Coefficient k of the DFT, summed in long double with the angle reduced exactly (j k mod n).
LC dft_bin(const std::vector<C>& x, std::size_t k) {
  const std::size_t n = x.size();
  LC acc(0.0L, 0.0L);
  for (std::size_t j = 0; j < n; ++j) {
    const auto r = static_cast<std::uint64_t>(j) * k % n;
    const long double a = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>(r) /
                          static_cast<long double>(n);
    acc += LC(x[j].real(), x[j].imag()) * LC(std::cos(a), std::sin(a));
  }
  return acc;
}

// The bins to check: all of them for short series, a spread sample (ends included) otherwise.
std::vector<std::size_t> bins_to_check(std::size_t count) {
  std::vector<std::size_t> ks;
  // Each reference bin costs a full pass over the input, so checking every bin grows with the
  // square of the length. For 65536 bins the step is 2849. The threshold also keeps count / 23
  // from being 0, which would never end the loop below.
  if (count <= 600) {
    for (std::size_t k = 0; k < count; ++k) ks.push_back(k);
    return ks;
  }
  for (std::size_t k = 0; k < count; k += count / 23) ks.push_back(k);
  ks.push_back(1);
  ks.push_back(count - 1);
  return ks;
}

void expect_matches_dft(const std::vector<C>& x, const std::vector<C>& got, std::size_t count) {
  ASSERT_EQ(got.size(), count);
  // Scale of the spectrum: sqrt(n) times the root-mean-square input (Parseval).
  long double energy = 0.0L;
  for (const auto& v : x) energy += std::norm(LC(v.real(), v.imag()));
  // This is the Euclidean norm of the whole spectrum, so bins that nearly cancel are not held to a
  // relative error of their own. For four ones it is sqrt(4 * 4) = 4, the size of bin 0.
  const double scale = static_cast<double>(std::sqrt(energy * static_cast<long double>(x.size())));
  for (std::size_t k : bins_to_check(count)) {
    const LC ref = dft_bin(x, k);
    const double err = static_cast<double>(std::abs(LC(got[k].real(), got[k].imag()) - ref));
    ASSERT_LE(err, 1e-12 * scale) << "n=" << x.size() << " k=" << k;
  }
}

class FftLengths : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FftLengths, ComplexAndRealTransformsMatchTheDefinition) {
  const std::size_t n = GetParam();
  const auto re = signal(n, n);
  const auto im = signal(n, n + 17);
  std::vector<C> z(n);
  for (std::size_t j = 0; j < n; ++j) z[j] = C(re[j], im[j]);
  expect_matches_dft(z, quilta::stats::fft(z), n);

  const std::vector<C> widened(re.begin(), re.end());
  const auto half = quilta::stats::rfft(re);
  expect_matches_dft(widened, half, n / 2 + 1);
  // A real input has exactly real zero and Nyquist coefficients.
  EXPECT_EQ(half.front().imag(), 0.0);
  // Only an even length has a bin at exactly n / 2. For odd n above 1 the last bin is an ordinary
  // complex one.
  if (n % 2 == 0) {
    EXPECT_EQ(half.back().imag(), 0.0);
  }
}

// Primes, smooth lengths, smooth times a large prime, and the neighbours of 2^16.
INSTANTIATE_TEST_SUITE_P(Lengths, FftLengths,
                         ::testing::Values(1, 2, 3, 4, 5, 7, 8, 12, 97, 210, 343, 1000, 1021, 2018,
                                           4096, 65521, 65536));

// Of these lengths, those with a prime factor of 127 or more take chirp-z, and those whose largest
// prime is 61 or less do not.
TEST(Fft, RoadDependsOnTheLargePrimeFactors) {
  EXPECT_TRUE(FftPlan(65521).uses_chirp_z());
  EXPECT_TRUE(FftPlan(2 * 1009).uses_chirp_z());
  EXPECT_TRUE(FftPlan(127 * 512).uses_chirp_z());
  EXPECT_FALSE(FftPlan(61 * 1024).uses_chirp_z());
  EXPECT_FALSE(FftPlan(65536).uses_chirp_z());
  EXPECT_FALSE(FftPlan(1000).uses_chirp_z());
  EXPECT_FALSE(FftPlan(2).uses_chirp_z());
}

TEST(Fft, PlanGivesTheSameResultForEveryReuse) {
  for (std::size_t n : {1021u, 1024u}) {
    FftPlan plan(n);
    std::vector<C> out(n / 2 + 1);
    // Returning to seed 1 after seed 2 shows that a plan carries nothing over from the previous
    // call. The comparison is exact, so even a last-bit difference fails.
    for (std::uint64_t seed : {1u, 2u, 1u}) {
      const auto x = signal(n, seed);
      plan.forward_real(x, out);
      EXPECT_EQ(out, quilta::stats::rfft(x)) << n;
    }
  }
}

TEST(Fft, RejectsEmptyInputAndWrongSizes) {
  EXPECT_THROW(quilta::stats::rfft(std::vector<double>{}), std::invalid_argument);
  EXPECT_THROW(quilta::stats::fft(std::vector<C>{}), std::invalid_argument);
  FftPlan plan(8);
  std::vector<double> x(8, 1.0);
  std::vector<C> out(8);
  EXPECT_THROW(plan.forward_real(x, out), std::invalid_argument);  // needs 5 outputs
  // The output has the right length of 8 here, so only the input can cause the refusal.
  std::vector<C> z(7);
  EXPECT_THROW(plan.forward(z, out), std::invalid_argument);
}

}  // namespace
