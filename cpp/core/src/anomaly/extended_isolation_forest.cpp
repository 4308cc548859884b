/*
 * Grows trees that split rows by random hyperplanes and scores a row by how few splits bring it to
 * a leaf. Fitting draws one subsample per tree and appends the nodes of all trees to shared
 * parallel arrays, a child always after its parent. Scoring walks a row down from each root,
 * averages the corrected depths and maps the mean to a score that is higher for shorter paths. The
 * walk itself does no bounds checks; check_isolation_forest tests the layout it relies on.
 */
#include "quilta/anomaly/extended_isolation_forest.hpp"
#include "quilta/stats/random.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace quilta::anomaly {

namespace {

constexpr double kEuler = 0.5772156649015329;

using quilta::stats::Xoshiro256;

// The generator of tree t: SplitMix64 started at seed ^ mix(t).
Xoshiro256 tree_generator(std::uint64_t seed, std::int64_t t) {
  // The stream depends only on seed and t, so asking for more trees leaves the earlier ones
  // unchanged.
  std::uint64_t state = static_cast<std::uint64_t>(t);
  return Xoshiro256(seed ^ quilta::stats::splitmix64(state));
}

// A node whose rows, rows[begin..end), may still be split. Pending ranges never overlap, so one
// index array can be partitioned in place for the whole tree.
struct Pending {
  std::int64_t node;
  std::size_t begin;
  std::size_t end;
  std::int64_t depth;
};

// Appends one tree grown over the rows rows[0..m) of X to `forest`.
void grow_tree(IsolationForest& forest, std::span<const double> X, std::vector<std::size_t>& rows,
               std::int64_t extension_level, std::int64_t max_depth, Xoshiro256& rng) {
  const std::size_t dim = forest.dim;
  const std::size_t k = static_cast<std::size_t>(extension_level) + 1;
  std::vector<std::size_t> coords(dim);
  std::vector<double> projections(rows.size());

  // A node starts as a leaf: children -1, zero normal, offset 0. It becomes a split only when its
  // children are assigned, so a range that meets a stopping test needs no further work.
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
    const std::size_t m = at.end - at.begin;
    if (at.depth >= max_depth || m <= 1) continue;
    // Rows that are all equal cannot be separated.
    bool all_equal = true;
    const double* first = X.data() + rows[at.begin] * dim;
    for (std::size_t r = at.begin + 1; r < at.end && all_equal; ++r) {
      const double* row = X.data() + rows[r] * dim;
      all_equal = std::equal(first, first + dim, row);
    }
    if (all_equal) continue;

    // Normal: k coordinates chosen at random, each a standard normal draw; the point p uniform
    // in the rows' range along each chosen coordinate.
    std::iota(coords.begin(), coords.end(), std::size_t{0});
    // After k swaps the first k entries of coords are distinct. k is at most dim because
    // extension_level is below dim, so the argument of below is at least 1.
    for (std::size_t i = 0; i < k; ++i) {
      std::swap(coords[i], coords[i + static_cast<std::size_t>(rng.below(dim - i))]);
    }
    double* nvec = forest.normals.data() + static_cast<std::size_t>(at.node) * dim;
    double offset = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
      const std::size_t j = coords[i];
      double lo = X[rows[at.begin] * dim + j];
      double hi = lo;
      for (std::size_t r = at.begin + 1; r < at.end; ++r) {
        const double v = X[rows[r] * dim + j];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      const double w = rng.normal();
      const double p = lo + (hi - lo) * rng.uniform();
      nvec[j] = w;
      // The sum ends as the dot product of normal and p, so comparing a row's projection with it
      // tells the row's side of the plane through p. With normal (1, -2) and p (3, 1) the offset
      // is 1; row (2, 2) projects to -2 and goes left.
      offset += w * p;
    }
    forest.offsets[static_cast<std::size_t>(at.node)] = offset;

    for (std::size_t r = at.begin; r < at.end; ++r) {
      const double* row = X.data() + rows[r] * dim;
      double s = 0.0;
      for (std::size_t i = 0; i < k; ++i) s += nvec[coords[i]] * row[coords[i]];
      projections[r] = s;
    }
    // Stable split of rows[begin..end) into those at or below the offset and the others.
    std::size_t mid = at.begin;
    {
      std::vector<std::size_t> upper;
      // mid never passes r, so writing rows[mid] only overwrites entries already read; the rows
      // for the right side wait in upper.
      for (std::size_t r = at.begin; r < at.end; ++r) {
        if (projections[r] <= offset) {
          rows[mid++] = rows[r];
        } else {
          upper.push_back(rows[r]);
        }
      }
      std::copy(upper.begin(), upper.end(), rows.begin() + static_cast<std::ptrdiff_t>(mid));
    }
    // p lies in the bounding box of the rows but need not lie among them, so one side can be
    // empty. It then becomes a leaf of size 0.
    const std::int64_t l = new_node(mid - at.begin);
    const std::int64_t rgt = new_node(at.end - mid);
    forest.left[static_cast<std::size_t>(at.node)] = l;
    forest.right[static_cast<std::size_t>(at.node)] = rgt;
    // nvec may have moved with the growth of forest.normals; it is not used past this point.
    stack.push_back({rgt, mid, at.end, at.depth + 1});
    // Pushed last, the left child is grown first. This order decides which random draws each node
    // receives, so changing it changes the forest for a given seed.
    stack.push_back({l, at.begin, mid, at.depth + 1});
  }
}

}  // namespace

// Expected depth of an unsuccessful search in a random binary tree of m items, with the harmonic
// number replaced by log plus Euler's constant. For m = 4 it is 2 * (1.0986 + 0.5772) - 1.5, about
// 1.85. Sizes 0 and 1 give 0, and 2 is set to its exact value 1.
double average_path_length(double m) {
  if (!(m > 1.0)) return 0.0;
  if (m == 2.0) return 1.0;
  return 2.0 * (std::log(m - 1.0) + kEuler) - 2.0 * (m - 1.0) / m;
}

IsolationForest fit_isolation_forest(std::span<const double> X, std::size_t n, std::size_t dim,
                                     std::int64_t n_trees, std::int64_t sample_size,
                                     std::int64_t extension_level, std::int64_t max_depth,
                                     std::uint64_t seed) {
  if (n == 0 || dim == 0) throw std::invalid_argument("isolation forest: no rows or no columns");
  if (X.size() != n * dim) throw std::invalid_argument("isolation forest: X is not n x dim");
  if (n_trees < 1) throw std::invalid_argument("isolation forest: n_trees must be at least 1");
  if (sample_size < 1) throw std::invalid_argument("isolation forest: sample_size must be at least 1");
  if (extension_level < 0 || static_cast<std::size_t>(extension_level) >= dim) {
    throw std::invalid_argument("isolation forest: extension_level must lie in [0, " +
                                std::to_string(dim - 1) + "]");
  }
  // A NaN or an infinity would spoil the lo to hi range from which split points are drawn.
  for (double v : X) {
    if (!std::isfinite(v)) throw std::invalid_argument("isolation forest: X holds a non-finite value");
  }
  IsolationForest forest;
  forest.dim = dim;
  const std::size_t psi = std::min(static_cast<std::size_t>(sample_size), n);
  forest.sample_size = static_cast<std::int64_t>(psi);
  // A negative max_depth asks for the default, the height of a balanced tree over the subsample:
  // 256 rows give 8, 100 rows give 7.
  if (max_depth < 0) {
    max_depth = psi <= 1 ? 0 : static_cast<std::int64_t>(std::ceil(std::log2(static_cast<double>(psi))));
  }
  std::vector<std::size_t> all(n);
  std::vector<std::size_t> rows(psi);
  for (std::int64_t t = 0; t < n_trees; ++t) {
    Xoshiro256 rng = tree_generator(seed, t);
    // Subsample without replacement: a partial Fisher-Yates shuffle of the row indices.
    std::iota(all.begin(), all.end(), std::size_t{0});
    for (std::size_t i = 0; i < psi; ++i) {
      std::swap(all[i], all[i + static_cast<std::size_t>(rng.below(n - i))]);
      rows[i] = all[i];
    }
    // grow_tree reorders rows in place; that does no harm because the loop above refills them for
    // the next tree.
    grow_tree(forest, X, rows, extension_level, max_depth, rng);
  }
  return forest;
}

void check_isolation_forest(const IsolationForest& f) {
  const std::size_t m = f.offsets.size();
  if (f.dim == 0 || f.normals.size() != m * f.dim || f.left.size() != m || f.right.size() != m ||
      f.sizes.size() != m || f.roots.empty()) {
    throw std::invalid_argument("isolation forest: inconsistent node arrays");
  }
  for (std::size_t k = 0; k < m; ++k) {
    const bool leaf = f.left[k] < 0;
    if (leaf != (f.right[k] < 0)) throw std::invalid_argument("isolation forest: half leaf node");
    // Requiring children to come after their parent rules out cycles, so a walk from any root must
    // end at a leaf.
    if (!leaf && (f.left[k] <= static_cast<std::int64_t>(k) || f.right[k] <= static_cast<std::int64_t>(k) ||
                  f.left[k] >= static_cast<std::int64_t>(m) || f.right[k] >= static_cast<std::int64_t>(m))) {
      throw std::invalid_argument("isolation forest: child index out of order or range");
    }
  }
  for (std::int64_t r : f.roots) {
    if (r < 0 || r >= static_cast<std::int64_t>(m)) throw std::invalid_argument("isolation forest: root out of range");
  }
}

std::vector<double> isolation_path_lengths(const IsolationForest& f, std::span<const double> X,
                                           std::size_t n) {
  const std::size_t dim = f.dim;
  if (X.size() != n * dim) throw std::invalid_argument("isolation forest: X has the wrong number of columns");
  // The nonzero coordinates of each split normal, so that splits of low extension levels cost
  // only their own coordinates.
  const std::size_t nodes = f.offsets.size();
  // Entries start[k] to start[k + 1] of index and weight belong to node k; a leaf gets an empty
  // range, which keeps the offsets aligned with node numbers.
  std::vector<std::size_t> start(nodes + 1, 0);
  std::vector<std::uint32_t> index;
  std::vector<double> weight;
  for (std::size_t k = 0; k < nodes; ++k) {
    if (f.left[k] >= 0) {
      for (std::size_t j = 0; j < dim; ++j) {
        const double w = f.normals[k * dim + j];
        if (w != 0.0) {
          index.push_back(static_cast<std::uint32_t>(j));
          weight.push_back(w);
        }
      }
    }
    start[k + 1] = index.size();
  }
  std::vector<double> out(n, 0.0);
  const double trees = static_cast<double>(f.roots.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double* row = X.data() + i * dim;
    double total = 0.0;
    for (std::int64_t root : f.roots) {
      std::size_t k = static_cast<std::size_t>(root);
      double depth = 0.0;
      while (f.left[k] >= 0) {
        double s = 0.0;
        for (std::size_t e = start[k]; e < start[k + 1]; ++e) s += weight[e] * row[index[e]];
        // NaN compares false and goes right, as a value beyond every split.
        k = static_cast<std::size_t>(s <= f.offsets[k] ? f.left[k] : f.right[k]);
        depth += 1.0;
      }
      // A leaf that still held several rows stands for a subtree that was not grown, so its
      // expected depth is added: a leaf of 4 rows at depth 8 counts as about 9.85.
      total += depth + average_path_length(static_cast<double>(f.sizes[k]));
    }
    out[i] = total / trees;
  }
  return out;
}

std::vector<double> isolation_scores(const IsolationForest& f, std::span<const double> X, std::size_t n) {
  std::vector<double> out = isolation_path_lengths(f, X, n);
  const double c = average_path_length(static_cast<double>(f.sample_size));
  // A mean path equal to c scores 0.5, and shorter paths approach 1. With a sample size of 1, c is
  // 0 and every row scores 1.0 instead of dividing by zero.
  for (double& v : out) v = c > 0.0 ? std::exp2(-v / c) : 1.0;
  return out;
}

}  // namespace quilta::anomaly
