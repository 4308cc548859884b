/*
 * Exercises interpolate_columns, which fills NaN gaps in place in a row-by-row table. Each test
 * builds a table with gaps, runs one curve and compares the filled values, including the gaps that
 * have to stay. The last test collects the inputs refused with invalid_argument.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "quilta/impute/interpolate.hpp"

using quilta::impute::Curve;
using quilta::impute::interpolate_columns;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN compares unequal to everything, itself included, so a gap that has to stay is tested with
// isnan instead of by difference.
void expect_column(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << i;
    } else {
      EXPECT_NEAR(got[i], want[i], 1e-12) << i;
    }
  }
}
}  // namespace

TEST(InterpolateColumns, LinearKeepsLeadingGapsAndCarriesTheLastValue) {
  std::vector<double> v{kNaN, 1, kNaN, kNaN, 4, kNaN};
  // Without positions the rows count as evenly spaced, so the gap between 1 and 4 fills with 2 and
  // 3.
  interpolate_columns({}, v, 1, Curve::Linear, 0);
  expect_column(v, {kNaN, 1, 2, 3, 4, 4});
}

TEST(InterpolateColumns, CurvesReproduceAPolynomialOfTheirDegree) {
  // Values of x^2 - 3x on 0..8 with gaps: the quadratic and cubic splines, Akima on a line, and
  // the barycentric polynomial all give back the generating curve inside the known range.
  std::vector<double> x{0, 1, 2, 3, 4, 5, 6, 7, 8};
  auto f = [](double t) { return t * t - 3 * t; };
  for (int order : {2, 3, 4, 5}) {
    std::vector<double> v;
    for (double t : x) v.push_back(f(t));
    // This leaves six known values, just enough for order 5, which needs order + 1 points. Row 8
    // lies beyond the last known value, and the spline leaves it NaN.
    v[2] = v[5] = v[8] = kNaN;
    interpolate_columns(x, v, 1, Curve::Spline, order);
    EXPECT_NEAR(v[2], f(2), 1e-9) << order;
    EXPECT_NEAR(v[5], f(5), 1e-9) << order;
    EXPECT_TRUE(std::isnan(v[8])) << order;
  }
  std::vector<double> b;
  for (double t : x) b.push_back(f(t));
  b[3] = b[8] = kNaN;
  interpolate_columns(x, b, 1, Curve::Barycentric, 0);
  EXPECT_NEAR(b[3], f(3), 1e-9);
  // Unlike the spline, the barycentric polynomial also fills beyond the known range: f(8) = 64 -
  // 24 = 40.
  EXPECT_NEAR(b[8], f(8), 1e-9);
  std::vector<double> a{kNaN, 1, kNaN, 3, 4, kNaN, 6, kNaN};
  interpolate_columns(std::span<const double>(x).first(8), a, 1, Curve::Akima, 0);
  expect_column(a, {kNaN, 1, 2, 3, 4, 5, 6, kNaN});
}

TEST(InterpolateColumns, ColumnsAreIndependent) {
  // Two columns over three rows: the first reads 1, NaN, 3 and fills with 2, the second reads NaN,
  // 10, 20 and keeps its leading gap.
  std::vector<double> v{1, kNaN, kNaN, 10, 3, 20};
  interpolate_columns({}, v, 2, Curve::Linear, 0);
  expect_column(v, {1, kNaN, 2, 10, 3, 20});
}

TEST(InterpolateColumns, RefusesTooFewKnownValuesAndBadArguments) {
  std::vector<double> x{0, 1, 2, 3};
  std::vector<double> three{1, kNaN, 2, 3};
  // A cubic spline needs four known values and only three are present.
  EXPECT_THROW(interpolate_columns(x, three, 1, Curve::Spline, 3), std::invalid_argument);
  std::vector<double> one{kNaN, 1, kNaN, kNaN};
  EXPECT_THROW(interpolate_columns(x, one, 1, Curve::Akima, 0), std::invalid_argument);
  // One known value is enough here, although Akima refuses the same column.
  EXPECT_NO_THROW(interpolate_columns(x, one, 1, Curve::Barycentric, 0));
  std::vector<double> fine{1, kNaN, 2, 3};
  EXPECT_THROW(interpolate_columns(x, fine, 1, Curve::Spline, 6), std::invalid_argument);
  std::vector<double> unordered{0, 2, 1, 3};
  EXPECT_THROW(interpolate_columns(unordered, fine, 1, Curve::Akima, 0), std::invalid_argument);
  // Only NaN marks a gap; an infinite value is refused rather than treated as missing or known.
  std::vector<double> infinite{1, kNaN, std::numeric_limits<double>::infinity(), 3};
  EXPECT_THROW(interpolate_columns(x, infinite, 1, Curve::Linear, 0), std::invalid_argument);
  // Three values cannot form whole rows of two columns.
  std::vector<double> ragged{1, 2, 3};
  EXPECT_THROW(interpolate_columns(x, ragged, 2, Curve::Linear, 0), std::invalid_argument);
}
