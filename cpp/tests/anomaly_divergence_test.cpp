/*
 * Checks two per-column measures of how far two fitted windows differ: a conditional KL divergence
 * computed from covariance and precision matrices, and a closest-point distance computed from
 * precision links and a second pair of matrices. Expected values are worked by hand or follow from
 * an identity, such as equal models giving zero. Both measures have an all-columns form and a
 * one-column form, and the KL tests require the two to agree exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "quilta/anomaly/window_divergence.hpp"

namespace qa = quilta::anomaly;
using qa::RowMat;

namespace {

// A * A^T has no negative eigenvalues, so adding 1 to the diagonal lifts them all to at least 1
// and the matrix can be inverted. The fixed seed makes each call repeatable.
RowMat random_spd(Eigen::Index p, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal;
  RowMat A(p, p);
  for (Eigen::Index i = 0; i < A.size(); ++i) A.data()[i] = normal(gen);
  RowMat S = A * A.transpose() / static_cast<double>(p);
  S.diagonal().array() += 1.0;
  return S;
}

}  // namespace

TEST(ConditionalKl, IdenticalModelsGiveZero) {
  const RowMat cov = random_spd(4, 3);
  const RowMat prec = cov.inverse();
  for (double v : qa::conditional_kl_divergences(cov, prec, cov, prec)) EXPECT_EQ(v, 0.0);
}

TEST(ConditionalKl, OneColumnIsTheGaussianVarianceFormula) {
  RowMat ca(1, 1), pa(1, 1), cb(1, 1), pb(1, 1);
  ca << 2.0;
  pa << 0.5;
  cb << 4.0;
  pb << 0.25;
  // The result is the larger of the two directions: ab = 0.347 - 0.25 = 0.097 and ba = -0.347 +
  // 0.5 = 0.153, so ba is expected.
  const double ab = 0.5 * std::log(2.0) + 0.5 * 2.0 * (0.25 - 0.5);
  const double ba = 0.5 * std::log(0.5) + 0.5 * 4.0 * (0.5 - 0.25);
  EXPECT_DOUBLE_EQ(qa::conditional_kl_divergences(ca, pa, cb, pb)[0], std::max(ab, ba));
}

TEST(ConditionalKl, OppositeSignDiagonalGivesNan) {
  const RowMat cov = random_spd(3, 5);
  RowMat prec = cov.inverse();
  RowMat neg = prec;
  // Only column 1 gets precisions of opposite sign, so the NaN must stay in that column.
  neg(1, 1) = -1.0;
  const auto out = qa::conditional_kl_divergences(cov, prec, cov, neg);
  EXPECT_TRUE(std::isnan(out[1]));
  EXPECT_FALSE(std::isnan(out[0]));
}

TEST(ConditionalKl, RejectsMismatchedShapes) {
  EXPECT_THROW(qa::conditional_kl_divergences(random_spd(3, 1), random_spd(3, 2),
                                              random_spd(4, 3), random_spd(3, 4)),
               std::invalid_argument);
}

TEST(StochasticClosestPoints, HandTable) {
  // Column 0 links to column 1 in A only; diagonal entries always count.
  RowMat pa(2, 2), pb(2, 2), sa(2, 2), sb(2, 2);
  pa << 1.0, 0.5, 0.5, 1.0;
  pb << 1.0, 0.0, 0.0, 1.0;
  sa << 1.0, 0.2, 0.2, 1.0;
  sb << 2.0, 0.4, 0.4, 1.0;
  const auto out = qa::stochastic_closest_points(pa, pb, sa, sb, 1e-4);
  // d1 uses A's links: 1.2 / (2.2 * 3.4) = 0.160. d2 uses B's, the diagonal alone: 1 / (2 * 3) =
  // 0.167, which is the larger.
  const double d1 = std::abs((1.0 - 2.0) + (0.2 - 0.4)) / std::abs((1 + 1.2) * (1 + 2.4));
  const double d2 = std::abs(1.0 - 2.0) / std::abs((1 + 1.0) * (1 + 2.0));
  EXPECT_DOUBLE_EQ(out[0], std::max(d1, d2));
  // A zero denominator follows IEEE division.
  RowMat neg(2, 2);
  neg << -1.0, 0.0, 0.0, -1.0;
  EXPECT_TRUE(std::isinf(qa::stochastic_closest_points(pb, pb, neg, sb, 1e-4)[0]));
}

TEST(ConditionalKl, WorkedExampleForOneColumn) {
  RowMat pa(3, 3), ca(3, 3), pb(3, 3), cb(3, 3);
  pa << 2, -1, 0, -1, 2, -1, 0, -1, 2;
  ca << 0.75, 0.5, 0.25, 0.5, 1, 0.5, 0.25, 0.5, 0.75;
  pb << 1, 0, 0, 0, 4, 0, 0, 0, 1;
  cb << 1, 0, 0, 0, 0.25, 0, 0, 0, 1;
  // ca and cb are the inverses of pa and pb. The expected values are about 1.153 for column 1 and
  // 0.222 for column 0.
  EXPECT_NEAR(qa::conditional_kl_divergence(ca, pa, cb, pb, 1), 1.5 - std::log(2.0) / 2, 1e-14);
  EXPECT_NEAR(qa::conditional_kl_divergence(ca, pa, cb, pb, 0), std::log(2.0) / 2 - 0.125, 1e-14);
  const auto all = qa::conditional_kl_divergences(ca, pa, cb, pb);
  for (Eigen::Index i = 0; i < 3; ++i) EXPECT_EQ(all[i], qa::conditional_kl_divergence(ca, pa, cb, pb, i));
  // Column 1 off the diagonal is never read.
  ca(0, 1) = ca(2, 1) = std::nan("");
  // A NaN would spread through any sum that read it, so an unchanged result shows that those
  // entries play no part.
  EXPECT_NEAR(qa::conditional_kl_divergence(ca, pa, cb, pb, 1), 1.5 - std::log(2.0) / 2, 1e-14);
  EXPECT_THROW(qa::conditional_kl_divergence(ca, pa, cb, pb, 3), std::out_of_range);
}

TEST(StochasticClosestPoints, ThresholdRulesForOneColumn) {
  RowMat pa(3, 3), pb = RowMat::Identity(3, 3), sa = RowMat::Ones(3, 3), sb = RowMat::Zero(3, 3);
  pa << 1, 1e-4, 0, 1e-4, 1, 0, 0, 0, 1;
  // An entry equal to the threshold counts as a link: columns 0 and 1 give 2 / (3 * 1).
  EXPECT_DOUBLE_EQ(qa::stochastic_closest_point(pa, pb, sa, sb, 1e-4, 0), 2.0 / 3.0);
  // At threshold 0 the zero entry counts as well, giving 3 / (4 * 1).
  EXPECT_DOUBLE_EQ(qa::stochastic_closest_point(pa, pb, sa, sb, 0.0, 0), 0.75);
  // With a NaN threshold the precisions themselves act as weights: 1 + 1e-4 = 1.0001 over 1 +
  // 1.0001.
  EXPECT_DOUBLE_EQ(qa::stochastic_closest_point(pa, pb, sa, sb, std::nan(""), 0), 1.0001 / 2.0001);
  pa(0, 2) = std::nan("");
  EXPECT_TRUE(std::isnan(qa::stochastic_closest_point(pa, pb, sa, sb, 1e-4, 0)));
}
