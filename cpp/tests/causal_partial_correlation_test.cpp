#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include <boost/math/distributions/students_t.hpp>

#include "quilta/causal/partial_correlation.hpp"

namespace {

using quilta::causal::LaggedCorrelation;
using RowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// A VAR(1)-like series with some cross dependence, T x N row-major.
std::vector<double> series(std::size_t T, std::size_t N, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> nd;
  std::vector<double> d(T * N);
  for (std::size_t t = 0; t < T; ++t)
    for (std::size_t v = 0; v < N; ++v) {
      double prev = t ? d[(t - 1) * N + v] : 0.0;
      double cross = t ? d[(t - 1) * N + (v + 1) % N] : 0.0;
      d[t * N + v] = 0.4 * prev + 0.3 * cross + nd(gen);
    }
  return d;
}

// Reference: residuals of columns 0 and 1 after least squares on the others (with intercept),
// their correlation, and the t-test with n - 2 - m degrees of freedom.
double reference_pvalue(const RowMat& design) {
  const auto n = design.rows();
  const auto m = design.cols() - 2;
  Eigen::MatrixXd Z(n, m + 1);
  Z.col(0).setOnes();
  Z.rightCols(m) = design.rightCols(m);
  auto qr = Z.colPivHouseholderQr();
  Eigen::VectorXd rx = design.col(0) - Z * qr.solve(Eigen::VectorXd(design.col(0)));
  Eigen::VectorXd ry = design.col(1) - Z * qr.solve(Eigen::VectorXd(design.col(1)));
  const double r = rx.dot(ry) / std::sqrt(rx.squaredNorm() * ry.squaredNorm());
  const double df = static_cast<double>(n - 2 - m);
  boost::math::students_t dist(df);
  const double t = std::abs(r) * std::sqrt(df / (1 - r * r));
  return 2 * boost::math::cdf(boost::math::complement(dist, t));
}

struct Case {
  std::vector<std::int64_t> z;
  std::int64_t tau;
};

class LaggedTest : public ::testing::TestWithParam<Case> {};

TEST_P(LaggedTest, CachedCovarianceMatchesResidualRegression) {
  const std::size_t T = 300, N = 5;
  const auto data = series(T, N, 7);
  LaggedCorrelation lc(data, T, N);
  const auto& c = GetParam();
  const auto d = lc.design(0, 1, c.z, c.tau);
  const auto cols = 2 + static_cast<std::size_t>(c.tau) * (1 + c.z.size());
  Eigen::Map<const RowMat> design(d.data(), static_cast<Eigen::Index>(d.size() / cols),
                                  static_cast<Eigen::Index>(cols));
  ASSERT_EQ(design.rows(), static_cast<Eigen::Index>(T - c.tau));
  // Column 0 is x at t - tau, column 1 is y at t.
  EXPECT_EQ(design(0, 0), data[0 * N + 0]);
  EXPECT_EQ(design(0, 1), data[static_cast<std::size_t>(c.tau) * N + 1]);
  const double want = reference_pvalue(design);
  EXPECT_NEAR(lc.run_test(0, 1, c.z, c.tau), want, 1e-10 * std::max(1.0, want));
  EXPECT_NEAR(quilta::causal::design_pvalue(d, design.rows(), cols), want, 1e-10);
}

INSTANTIATE_TEST_SUITE_P(Designs, LaggedTest,
                         ::testing::Values(Case{{}, 1}, Case{{2}, 1}, Case{{2, 3}, 2}, Case{{4, 2, 3}, 3},
                                           Case{{}, 3}));

TEST(LaggedCorrelation, NanRowsAreDropped) {
  const std::size_t T = 200, N = 3;
  auto data = series(T, N, 3);
  data[50 * N + 2] = std::numeric_limits<double>::quiet_NaN();
  LaggedCorrelation lc(data, T, N);
  const std::vector<std::int64_t> z{2};
  auto d = lc.design(0, 1, z, 1);
  // Variable 2 at t = 50 enters as a lag of row t = 51 only.
  std::vector<double> clean;
  for (std::size_t i = 0; i < d.size() / 4; ++i) {
    bool nan = false;
    for (int j = 0; j < 4; ++j) nan |= std::isnan(d[i * 4 + j]);
    if (!nan) clean.insert(clean.end(), d.begin() + i * 4, d.begin() + i * 4 + 4);
  }
  ASSERT_EQ(clean.size() / 4, T - 2);
  Eigen::Map<const RowMat> design(clean.data(), static_cast<Eigen::Index>(clean.size() / 4), 4);
  EXPECT_NEAR(lc.run_test(0, 1, z, 1), reference_pvalue(design), 1e-10);
}

TEST(LaggedCorrelation, RefusesBadArguments) {
  const auto data = series(10, 3, 1);
  LaggedCorrelation lc(data, 10, 3);
  const std::vector<std::int64_t> none, bad{3};
  EXPECT_THROW(lc.run_test(3, 0, none, 1), std::out_of_range);
  EXPECT_THROW(lc.run_test(0, -1, none, 1), std::out_of_range);
  EXPECT_THROW(lc.run_test(0, 1, bad, 1), std::out_of_range);
  EXPECT_THROW(lc.run_test(0, 1, none, 0), std::invalid_argument);
  EXPECT_THROW(lc.run_test(0, 1, none, 10), std::invalid_argument);
  // 10 - 4 rows, 4 conditioning columns: no degree of freedom left.
  EXPECT_THROW(lc.run_test(0, 1, none, 4), std::invalid_argument);
  // x = y: x at t - tau is one of the conditioning columns.
  EXPECT_THROW(lc.run_test(1, 1, none, 1), std::invalid_argument);
}

TEST(PartialCorrelationPvalue, MatchesTwoSidedStudentT) {
  // r = 0 gives 1, |r| = 1 gives 0, and the sign of r does not matter.
  EXPECT_DOUBLE_EQ(quilta::causal::partial_correlation_pvalue(0.0, 30, 2), 1.0);
  EXPECT_DOUBLE_EQ(quilta::causal::partial_correlation_pvalue(1.0, 30, 2), 0.0);
  EXPECT_DOUBLE_EQ(quilta::causal::partial_correlation_pvalue(0.3, 30, 2),
                   quilta::causal::partial_correlation_pvalue(-0.3, 30, 2));
  // n = 12, m = 0: df = 10, t = 0.5 sqrt(10 / 0.75); 2 * scipy.stats.t(10).sf(t).
  EXPECT_NEAR(quilta::causal::partial_correlation_pvalue(0.5, 12, 0), 0.0978546142578125, 1e-12);
}

}  // namespace
