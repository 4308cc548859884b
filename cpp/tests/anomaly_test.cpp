/*
 * Checks the sparse precision-matrix solvers against answers known in closed form and against the
 * failures they must raise. Small random matrices come from one seeded helper, so a run repeats
 * exactly. Thresholding, directions, line searches and projection are tested alone, and the full
 * solvers graph_quic and orthant_method as a whole. Messages are appended to a vector owned by the
 * caller, which several tests read to count refused trials or corrections.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "quilta/anomaly/newton_precision.hpp"
#include "quilta/anomaly/sparsity_projection.hpp"

namespace qa = quilta::anomaly;
using qa::RowMat;

namespace {

// A random symmetric positive definite matrix A A^T / p + I.
RowMat random_spd(Eigen::Index p, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal;
  RowMat A(p, p);
  for (Eigen::Index i = 0; i < A.size(); ++i) A.data()[i] = normal(gen);
  RowMat S = A * A.transpose() / static_cast<double>(p);
  // A A^T / p has no negative eigenvalue, so adding 1 to the diagonal lifts every eigenvalue to 1
  // or above; without it a nearly singular draw could spoil the inverses the tests take.
  S.diagonal().array() += 1.0;
  return S;
}

}  // namespace

TEST(SoftThreshold, Table) {
  EXPECT_EQ(qa::soft_threshold(3.0, 1.0), 2.0);
  EXPECT_EQ(qa::soft_threshold(-3.0, 1.0), -2.0);
  EXPECT_EQ(qa::soft_threshold(0.5, 1.0), 0.0);
  EXPECT_EQ(qa::soft_threshold(1.0, 1.0), 0.0);
}

TEST(NewtonDirection, WithoutPenaltyIsTheNewtonStep) {
  const RowMat S = random_spd(5, 1);
  const RowMat X = 0.5 * random_spd(5, 2);
  const RowMat W = X.inverse();
  const RowMat D = qa::newton_direction(X, W, S, 300, 0.0, 1e-5);
  // With gradient S - W and curvature term W D W, the step solves W D W = W - S; multiplying by X,
  // the inverse of W, on both sides gives D = X - X S X.
  const RowMat expected = X - X * S * X;
  EXPECT_LT((D - expected).cwiseAbs().maxCoeff(), 1e-9);
  // A count of 0 in place of 300 must leave the direction exactly zero, hence the tolerance of
  // 0.0.
  EXPECT_TRUE(qa::newton_direction(X, W, S, 0, 0.1, 1e-5).isZero(0.0));
}

TEST(ArmijoStep, ZeroDirectionKeepsThePoint) {
  const RowMat S = random_spd(4, 3);
  const RowMat X = random_spd(4, 4);
  std::vector<std::string> lines;
  const double cost = qa::quic_objective(S, X, nullptr, 0.1);
  const qa::ArmijoStep step =
      qa::armijo_step(S, X, X.inverse(), RowMat::Zero(4, 4), cost, 0.1, 0.5, 0.499, lines);
  EXPECT_EQ(step.X, X);
  EXPECT_NEAR(step.cost, cost, 1e-12 * std::abs(cost));
  EXPECT_LT((step.W - X.inverse()).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_TRUE(lines.empty());
}

TEST(ArmijoStep, RefusedTrialsAreReported) {
  const RowMat S = random_spd(4, 5);
  const RowMat X = random_spd(4, 6);
  std::vector<std::string> lines;
  const double cost = qa::quic_objective(S, X, nullptr, 0.1);
  const qa::ArmijoStep step =
      qa::armijo_step(S, X, X.inverse(), -3.0 * X, cost, 0.1, 0.5, 0.499, lines);
  // Along -3X the trial points are (1 - 3 alpha) X: alpha 1 gives -2X and 0.5 gives -0.5X, each
  // refused with a line, and 0.25 gives 0.25X, the first positive definite one.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "error: Matrix is not positive definite");
  EXPECT_LT((step.X - 0.25 * X).cwiseAbs().maxCoeff(), 1e-14);
}

TEST(GraphQuic, CostsDecreaseAndStopTestHolds) {
  const RowMat S = random_spd(8, 7);
  std::vector<std::string> lines;
  const qa::QuicResult r =
      qa::graph_quic(S, nullptr, 0.1, 0.5, 0.5, 1e-10, 1e-5, 100, 50, true, lines);
  // The iteration number counts from 0, and costs has one entry more than lines: a last iteration
  // of 4 means 6 costs and 5 lines.
  ASSERT_EQ(r.costs.size(), static_cast<std::size_t>(r.iteration) + 2);
  EXPECT_EQ(lines.size(), r.costs.size() - 1);
  for (std::size_t i = 1; i < r.costs.size(); ++i) EXPECT_LE(r.costs[i], r.costs[i - 1]);
  EXPECT_LT((r.precision * r.covariance - RowMat::Identity(8, 8)).cwiseAbs().maxCoeff(), 1e-9);
  EXPECT_EQ(lines[0].rfind("[graph_quic] Iteration   0, cost ", 0), 0u);
}

TEST(GraphQuic, Failures) {
  const RowMat S = random_spd(4, 8);
  std::vector<std::string> lines;
  EXPECT_THROW(qa::graph_quic(S, nullptr, 0.1, 0.5, 0.5, 1e-5, 1e-5, 0, 10, false, lines),
               std::invalid_argument);
  EXPECT_THROW(qa::graph_quic(RowMat::Zero(4, 4), nullptr, 0.1, 0.5, 0.5, 1e-5, 1e-5, 5, 10,
                              false, lines),
               qa::SingularMatrix);
  // A constant matrix has rank one, so it is not positive definite and cannot serve as a starting
  // point.
  const RowMat bad_init = RowMat::Constant(4, 4, 10.0);
  EXPECT_THROW(qa::graph_quic(S, &bad_init, 0.1, 0.5, 0.5, 1e-5, 1e-5, 5, 10, false, lines),
               qa::NumericalFailure);
  // The zero limit refused above is accepted once the penalty is 0.0, where the answer is simply
  // the inverse of S and a single cost is recorded.
  const qa::QuicResult r =
      qa::graph_quic(S, nullptr, 0.0, 0.5, 0.5, 1e-5, 1e-5, 0, 10, false, lines);
  EXPECT_LT((r.precision * S - RowMat::Identity(4, 4)).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_EQ(r.costs.size(), 1u);
}

TEST(L0Projection, KeepsLargestOffDiagonalEntries) {
  RowMat X(3, 3);
  X << 1.0, -5.0, 3.0, 1.0, 2.0, 0.5, 2.0, 4.0, 3.0;
  const qa::Projection p = qa::l0_projection(X, 2);
  // Positions are row-major, row * 3 + column: 4.0 at (2, 1) is 7 and -5.0 at (0, 1) is 1. Ranking
  // goes by magnitude, and the diagonal survives in A without using up the budget of 2.
  EXPECT_EQ(p.support, (std::vector<std::int64_t>{7, 1}));
  RowMat expected = RowMat::Zero(3, 3);
  expected.diagonal() = X.diagonal();
  expected(0, 1) = -5.0;
  expected(2, 1) = 4.0;
  EXPECT_EQ(p.A, expected);
  EXPECT_TRUE(qa::l0_projection(X, -1).support.empty());
  EXPECT_EQ(qa::l0_projection(X, 100).support.size(), 9u);
  // A symmetric matrix with an odd budget: the split pair is dropped.
  const qa::Projection sym = qa::l0_projection(random_spd(4, 9), 3);
  EXPECT_EQ(sym.support.size(), 2u);
  EXPECT_EQ(sym.A, sym.A.transpose());
}

TEST(Cg, FullSupportSolvesNewtonSystem) {
  const Eigen::Index n = 3;
  const RowMat invX = random_spd(n, 10).inverse();
  const RowMat grad = random_spd(n, 11) - RowMat::Identity(n, n);
  std::vector<std::int64_t> all(9);
  for (int i = 0; i < 9; ++i) all[i] = i;
  const qa::CgDirection d = qa::cg(all, invX, grad, 0.5, 100, 1e-14);
  const RowMat residual = invX * d.D * invX + 0.5 * d.D + grad;
  EXPECT_LT(residual.cwiseAbs().maxCoeff(), 1e-10);
  const qa::CgDirection none = qa::cg({}, invX, grad, 0.0, 10, 1e-4);
  EXPECT_TRUE(none.D.isZero(0.0));
  EXPECT_EQ(none.q, 0.0);
  const std::vector<std::int64_t> outside{9};
  EXPECT_THROW(qa::cg(outside, invX, grad, 0.0, 10, 1e-4), std::out_of_range);
}

TEST(LineSearch, RunOutAndSettings) {
  const RowMat S = random_spd(4, 12);
  const RowMat X = random_spd(4, 13);
  const double f = qa::l0_objective(S, X, 0.0);
  const qa::LineSearchResult r = qa::line_search(S, X, X, -1e6, f, 6, 0.0, 0.1, 1e-8, 0.5);
  // The claimed slope of -1e6 asks for a decrease that no step delivers, so alpha halves until it
  // falls below 1e-8: 2^-26 is about 1.5e-8, 2^-27 about 7.5e-9.
  EXPECT_EQ(r.alpha, std::ldexp(1.0, -27));
  EXPECT_THROW(qa::line_search(S, X, X, 0.0, f, 6, 0.0, 0.1, 1.0, 0.5), std::invalid_argument);
  EXPECT_THROW(qa::line_search(S, X, X, 0.0, f, 6, 0.0, 0.1, 1e-8, 1.0), std::invalid_argument);
}

TEST(Objective, IdentityAndNonPositiveDeterminant) {
  EXPECT_DOUBLE_EQ(qa::l0_objective(RowMat::Identity(4, 4), RowMat::Identity(4, 4), 0.0), 4.0);
  EXPECT_DOUBLE_EQ(qa::l0_objective(RowMat::Identity(4, 4), RowMat::Identity(4, 4), 1.0), 6.0);
  RowMat neg = RowMat::Identity(3, 3);
  neg(1, 1) = -1.0;
  // A determinant of -1 has no real logarithm; infinity makes any finite cost compare as better,
  // which NaN would not.
  EXPECT_EQ(qa::l0_objective(RowMat::Identity(3, 3), neg, 0.0),
            std::numeric_limits<double>::infinity());
}

TEST(Orthant, BudgetAndFailures) {
  const RowMat S = random_spd(5, 14).inverse();
  std::vector<std::string> lines;
  qa::OrthantSettings s;
  const auto [X, f] = qa::orthant_method(RowMat::Identity(5, 5), S, 15, s, lines);
  const RowMat off = X - RowMat(X.diagonal().asDiagonal());
  // The budget of 15 includes the 5 diagonal entries, which leaves at most 10 off the diagonal.
  EXPECT_LE((off.array() != 0.0).count(), 10);
  EXPECT_NEAR(f, qa::l0_objective(S, X, 0.0), 1e-10);
  EXPECT_TRUE(lines.empty());
  // A zero matrix is not positive definite, so the start has to be repaired; lines was still
  // empty, so exactly one message is expected.
  qa::orthant_method(RowMat::Zero(5, 5), S, 15, s, lines);
  EXPECT_EQ(lines, std::vector<std::string>{"Correcting spectrum."});
  RowMat bad = S;
  bad(0, 0) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(qa::orthant_method(RowMat::Identity(5, 5), bad, 15, s, lines),
               qa::NumericalFailure);
  EXPECT_THROW(qa::homotopy(S, {}, 1e-4, 1e-4, s, lines), std::invalid_argument);
}
