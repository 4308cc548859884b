/*
 * Builds a forest of axis-parallel random cuts, stored in the flat node arrays of an isolation
 * forest. Each tree gets its own random stream and a sample of distinct rows, then splits that
 * sample with an explicit stack instead of recursion. Columns are picked in proportion to their
 * range among the rows at the node, so wide columns are cut more often and constant ones not at
 * all.
 */
#include "quilta/anomaly/random_cut_forest.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "quilta/stats/random.hpp"

namespace quilta::anomaly {

namespace {

using quilta::stats::Xoshiro256;

// A node still to be split, owning the half-open range begin to end of the shared row index array.
struct Pending {
  std::int64_t node;
  std::size_t begin;
  std::size_t end;
  std::int64_t depth;
};

// Appends one tree to the forest and reorders rows in place. Node ids are positions in arrays
// shared by all trees, and a child id of -1 marks a leaf.
void grow_cut_tree(IsolationForest& forest, std::span<const double> X, std::vector<std::size_t>& rows,
                   std::int64_t max_depth, Xoshiro256& rng) {
  const std::size_t dim = forest.dim;
  std::vector<double> lo(dim), hi(dim);
  std::vector<std::size_t> upper;
  auto new_node = [&](std::size_t size) {
    const auto id = static_cast<std::int64_t>(forest.offsets.size());
    forest.normals.insert(forest.normals.end(), dim, 0.0);
    forest.offsets.push_back(0.0);
    forest.left.push_back(-1);
    forest.right.push_back(-1);
    forest.sizes.push_back(static_cast<std::int64_t>(size));
    return id;
  };
  forest.roots.push_back(new_node(rows.size()));
  std::vector<Pending> stack{{forest.roots.back(), 0, rows.size(), 0}};
  while (!stack.empty()) {
    const Pending at = stack.back();
    stack.pop_back();
    if (at.depth >= max_depth || at.end - at.begin <= 1) continue;
    for (std::size_t j = 0; j < dim; ++j) lo[j] = hi[j] = X[rows[at.begin] * dim + j];
    for (std::size_t r = at.begin + 1; r < at.end; ++r) {
      const double* row = X.data() + rows[r] * dim;
      for (std::size_t j = 0; j < dim; ++j) {
        lo[j] = std::min(lo[j], row[j]);
        hi[j] = std::max(hi[j], row[j]);
      }
    }
    double total = 0.0;
    for (std::size_t j = 0; j < dim; ++j) total += hi[j] - lo[j];
    if (!(total > 0.0)) continue;  // all rows equal
    // Column j with probability (hi_j - lo_j) / total, then the cut uniform in its range.
    double u = rng.uniform() * total;
    // Takes widths off u until it falls inside one: with widths 1, 0, 3 and u = 2.5, column 0
    // leaves 1.5 and column 2 is chosen. If rounding lets u outlast them all, col keeps the last
    // column with a positive width.
    std::size_t col = dim;
    for (std::size_t j = 0; j < dim; ++j) {
      const double w = hi[j] - lo[j];
      if (w <= 0.0) continue;
      col = j;
      if (u < w) break;
      u -= w;
    }
    const double cut = lo[col] + (hi[col] - lo[col]) * rng.uniform();
    forest.normals[static_cast<std::size_t>(at.node) * dim + col] = 1.0;
    forest.offsets[static_cast<std::size_t>(at.node)] = cut;
    std::size_t mid = at.begin;
    upper.clear();
    for (std::size_t r = at.begin; r < at.end; ++r) {
      if (X[rows[r] * dim + col] <= cut) {
        // mid cannot overtake r, so no unread index is overwritten; the upper rows wait in a
        // buffer until the lower block is complete.
        rows[mid++] = rows[r];
      } else {
        upper.push_back(rows[r]);
      }
    }
    std::copy(upper.begin(), upper.end(), rows.begin() + static_cast<std::ptrdiff_t>(mid));
    const std::int64_t l = new_node(mid - at.begin);
    const std::int64_t rg = new_node(at.end - mid);
    forest.left[static_cast<std::size_t>(at.node)] = l;
    forest.right[static_cast<std::size_t>(at.node)] = rg;
    // The right child is pushed first so the left one is split first. This order decides which
    // random draws each node gets, so changing it changes the trees for a given seed.
    stack.push_back({rg, mid, at.end, at.depth + 1});
    stack.push_back({l, at.begin, mid, at.depth + 1});
  }
}

}  // namespace

IsolationForest fit_random_cut_forest(std::span<const double> X, std::size_t n, std::size_t dim,
                                      std::int64_t n_trees, std::int64_t sample_size,
                                      std::int64_t max_depth, std::uint64_t seed) {
  if (n == 0 || dim == 0) throw std::invalid_argument("random cut forest: no rows or no columns");
  if (X.size() != n * dim) throw std::invalid_argument("random cut forest: X is not n x dim");
  if (n_trees < 1) throw std::invalid_argument("random cut forest: n_trees must be at least 1");
  if (sample_size < 1) throw std::invalid_argument("random cut forest: sample_size must be at least 1");
  for (double v : X) {
    if (!std::isfinite(v)) throw std::invalid_argument("random cut forest: X holds a non-finite value");
  }
  IsolationForest forest;
  forest.dim = dim;
  const std::size_t psi = std::min(static_cast<std::size_t>(sample_size), n);
  forest.sample_size = static_cast<std::int64_t>(psi);
  if (max_depth < 0) {
    // A negative depth selects ceil(log2(psi)): 8 for 256 rows, 7 for 100.
    max_depth = psi <= 1 ? 0 : static_cast<std::int64_t>(std::ceil(std::log2(static_cast<double>(psi))));
  }
  std::vector<std::size_t> all(n), rows(psi);
  for (std::int64_t t = 0; t < n_trees; ++t) {
    // Tree t draws from its own stream: SplitMix64 started at the seed mixed with t.
    std::uint64_t state = static_cast<std::uint64_t>(t) ^ 0x9e3779b97f4a7c15ULL;
    // Because the stream depends on seed and t alone, asking for more trees leaves the earlier
    // ones unchanged.
    Xoshiro256 rng(seed ^ quilta::stats::splitmix64(state));
    // Resetting the order keeps a tree's sample independent of the shuffles made for earlier
    // trees.
    std::iota(all.begin(), all.end(), std::size_t{0});
    for (std::size_t i = 0; i < psi; ++i) {
      // A partial Fisher-Yates shuffle: only the first psi places are drawn, each from the places
      // not yet fixed, so no row repeats.
      std::swap(all[i], all[i + static_cast<std::size_t>(rng.below(n - i))]);
      rows[i] = all[i];
    }
    grow_cut_tree(forest, X, rows, max_depth, rng);
  }
  return forest;
}

}  // namespace quilta::anomaly
