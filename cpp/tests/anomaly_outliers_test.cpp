/*
 * Tests five independent detectors on small inputs: column histograms, a random cut forest, a
 * low-rank plus sparse split, cumulative sums and the dual problem of a data-enclosing sphere.
 * Expected values come from hand calculation or from planted structure that the method must
 * recover. Matrices are passed as flat row-by-row vectors with their sizes beside them. The random
 * cut forest shares its checker and scorer with the isolation forest.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "quilta/anomaly/histogram_scores.hpp"
#include "quilta/anomaly/low_rank.hpp"
#include "quilta/anomaly/random_cut_forest.hpp"
#include "quilta/anomaly/svdd.hpp"

namespace qa = quilta::anomaly;

TEST(ColumnHistograms, BinsLikeNumpyAndScoresOutsideValues) {
  // One column 0..9 in 3 bins: edges 0, 3, 6, 9; counts 3, 3, 4 (the maximum in the last bin).
  std::vector<double> X{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const auto h = qa::fit_column_histograms(X, 10, 1, 3);
  EXPECT_EQ(h.edges, (std::vector<double>{0, 3, 6, 9}));
  EXPECT_EQ(h.counts, (std::vector<std::int64_t>{3, 3, 4}));
  const std::vector<double> table{1, 2, 3}, outside{-7};
  // Inside, on the last edge, 1.5 below the first edge (half a bin: kept), far above.
  const std::vector<double> rows{4.0, 9.0, -1.5, 20.0};
  // The table gives a score per bin, so 4.0 falls in the middle bin and scores 2. The tolerance is
  // a share of the bin width: 0.5 * 3 = 1.5 reaches exactly to -1.5.
  EXPECT_EQ(qa::histogram_table_scores(rows, 4, 1, h.edges, 3, table, outside, 0.5),
            (std::vector<double>{2, 3, 1, -7}));
  // A constant column spans [v - 0.5, v + 0.5].
  const auto c = qa::fit_column_histograms(std::vector<double>{2, 2}, 2, 1, 2);
  EXPECT_EQ(c.edges, (std::vector<double>{1.5, 2.0, 2.5}));
  // The value 2 lies on the inner edge and belongs to the bin on its right.
  EXPECT_EQ(c.counts, (std::vector<std::int64_t>{0, 2}));
  EXPECT_THROW(qa::fit_column_histograms(std::vector<double>{NAN}, 1, 1, 2), std::invalid_argument);
}

TEST(RandomCutForest, FarRowIsIsolatedFirstAndSeedRepeats) {
  std::mt19937_64 rng(3);
  std::normal_distribution<double> g(0.0, 1.0);
  const std::size_t n = 400, d = 3;
  std::vector<double> X(n * d);
  for (double& v : X) v = g(rng);
  for (std::size_t j = 0; j < d; ++j) X[j] = 9.0;
  const auto f = qa::fit_random_cut_forest(X, n, d, 50, 128, -1, 5);
  qa::check_isolation_forest(f);
  const auto s = qa::isolation_scores(f, X, n);
  // Row 0 lies at 9 in each column, so few cuts separate it and its score must be strictly the
  // highest.
  for (std::size_t i = 1; i < n; ++i) EXPECT_GT(s[0], s[i]);
  const auto again = qa::fit_random_cut_forest(X, n, d, 50, 128, -1, 5);
  EXPECT_EQ(f.offsets, again.offsets);
}

TEST(PrincipalComponentPursuit, SplitsRankOnePlusSparse) {
  const std::size_t n = 60, d = 8;
  std::vector<double> M(n * d), L0(n * d);
  // Each entry is a row factor times a column factor, so the matrix has rank one.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < d; ++j) L0[i * d + j] = std::sin(0.3 * i) * (1.0 + 0.2 * j);
  M = L0;
  // The two spikes are far larger than any low-rank entry, which stays within 2.4 in size.
  M[5 * d + 2] += 10.0;
  M[40 * d + 7] -= 10.0;
  const auto r = qa::principal_component_pursuit(M, n, d, -1.0, 1e-9, 2000);
  ASSERT_TRUE(r.converged);
  double err = 0.0;
  // Takes the largest error over all cells, so the low-rank values under the two spikes must be
  // recovered too.
  for (std::size_t k = 0; k < n * d; ++k) err = std::max(err, std::abs(r.low_rank[k] - L0[k]));
  EXPECT_LT(err, 1e-4);
  EXPECT_NEAR(r.sparse[5 * d + 2], 10.0, 1e-4);
  EXPECT_NEAR(r.sparse[40 * d + 7], -10.0, 1e-4);
}

TEST(Cusum, AccumulatesBeyondTheDrift) {
  const std::vector<double> X{0, 2, 2, -3};
  // The result is the larger of the two sums. At the last row S+ = max(0, 3 - 3 - 0.5) = 0 and S-
  // = 0 + 3 - 0.5 = 2.5.
  const std::vector<double> c{0}, s{1};
  // S+: 0, 1.5, 3, 0; S-: 0, 0, 0, 2.5.
  EXPECT_EQ(qa::cusum_statistics(X, 4, 1, c, s, 0.5), (std::vector<double>{0, 1.5, 3, 2.5}));
  EXPECT_THROW(qa::cusum_statistics(X, 4, 1, c, std::vector<double>{0}, 0.5), std::invalid_argument);
}

TEST(SvddDual, SolvesSmallProblemsInClosedForm) {
  // Orthonormal feature vectors: the centre is their mean, every weight 1/3.
  const std::vector<double> eye{1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The input is the matrix of dot products between points, not the points themselves.
  const auto a = qa::solve_svdd_dual(eye, 3, 1.0, 1e-12, 1000);
  ASSERT_TRUE(a.converged);
  for (double w : a.weights) EXPECT_NEAR(w, 1.0 / 3.0, 1e-9);
  // Points 0 and 2 on a line (linear kernel): the centre 1 halfway, weights 1/2 each.
  const std::vector<double> line{0, 0, 0, 4};
  // With weight w on the second point the dual value is 4w - 4w^2, which is largest at w = 1/2.
  const auto b = qa::solve_svdd_dual(line, 2, 1.0, 1e-12, 1000);
  EXPECT_NEAR(b.weights[0], 0.5, 1e-9);
  EXPECT_NEAR(b.weights[1], 0.5, 1e-9);
  // A cap below 1 / m leaves no feasible weights.
  EXPECT_THROW(qa::solve_svdd_dual(eye, 3, 0.2, 1e-9, 10), std::invalid_argument);
}
