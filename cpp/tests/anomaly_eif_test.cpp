/*
 * Fits isolation forests on Gaussian rows with one planted far row and checks that this row gets
 * the highest score. The forest is a set of flat arrays indexed by node, which the tests read
 * directly to check the split normals and damage on purpose to see the checker refuse them.
 * Fitting depends on the seed, so equal arguments must give equal split offsets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "quilta/anomaly/extended_isolation_forest.hpp"

namespace qa = quilta::anomaly;

namespace {

// Values are stored row by row, so the first d entries are row 0, overwritten after the draw.
std::vector<double> blob_with_far_row(std::size_t n, std::size_t d) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> X(n * d);
  for (double& v : X) v = g(rng);
  for (std::size_t j = 0; j < d; ++j) X[j] = 8.0;  // row 0 far out
  return X;
}

}  // namespace

TEST(ExtendedIsolationForest, AveragePathLength) {
  EXPECT_EQ(qa::average_path_length(0.0), 0.0);
  EXPECT_EQ(qa::average_path_length(1.0), 0.0);
  // The formula used for 256 would give about 0.154 at size 2, so the exact 1.0 shows that this
  // size is a case of its own.
  EXPECT_EQ(qa::average_path_length(2.0), 1.0);
  EXPECT_NEAR(qa::average_path_length(256.0), 2.0 * (std::log(255.0) + 0.5772156649015329) - 2.0 * 255.0 / 256.0, 1e-12);
}

TEST(ExtendedIsolationForest, FarRowScoresHighestAtEveryLevelAndSeedRepeats) {
  const std::size_t n = 500, d = 3;
  const auto X = blob_with_far_row(n, d);
  for (std::int64_t level = 0; level < 3; ++level) {
    const auto f = qa::fit_isolation_forest(X, n, d, 50, 128, level, -1, 11);
    qa::check_isolation_forest(f);
    EXPECT_EQ(f.roots.size(), 50u);
    EXPECT_EQ(f.sample_size, 128);
    const auto s = qa::isolation_scores(f, X, n);
    for (std::size_t i = 1; i < n; ++i) EXPECT_LT(s[i], s[0]);
    // Each split normal has exactly level + 1 nonzero coordinates.
    for (std::size_t k = 0; k < f.offsets.size(); ++k) {
      // A negative left child marks a node without a split, so it has no normal to check.
      if (f.left[k] < 0) continue;
      int nonzero = 0;
      // Node k's normal starts at k * d. With d = 3, level 0 uses one coordinate and level 2 uses
      // all three.
      for (std::size_t j = 0; j < d; ++j) nonzero += f.normals[k * d + j] != 0.0;
      EXPECT_EQ(nonzero, level + 1);
    }
    const auto again = qa::fit_isolation_forest(X, n, d, 50, 128, level, -1, 11);
    EXPECT_EQ(again.offsets, f.offsets);
  }
}

TEST(ExtendedIsolationForest, RefusesBadInputAndBadForests) {
  const std::vector<double> X{0.0, 1.0, 2.0, 3.0};
  // The level must be below the number of columns: level 2 needs at least three.
  EXPECT_THROW(qa::fit_isolation_forest(X, 2, 2, 1, 2, 2, -1, 0), std::invalid_argument);
  EXPECT_THROW(qa::fit_isolation_forest(X, 2, 2, 0, 2, 1, -1, 0), std::invalid_argument);
  EXPECT_THROW(qa::fit_isolation_forest({}, 0, 2, 1, 2, 1, -1, 0), std::invalid_argument);
  const std::vector<double> bad{0.0, NAN};
  EXPECT_THROW(qa::fit_isolation_forest(bad, 1, 2, 1, 2, 1, -1, 0), std::invalid_argument);
  auto f = qa::fit_isolation_forest(X, 2, 2, 1, 2, 1, -1, 0);
  // Node 0 becomes its own child on both sides, so a walk down from it would never reach a leaf.
  f.left[0] = 0;
  f.right[0] = 0;
  EXPECT_THROW(qa::check_isolation_forest(f), std::invalid_argument);
  f.left.pop_back();
  EXPECT_THROW(qa::check_isolation_forest(f), std::invalid_argument);
}
