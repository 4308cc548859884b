// Extended isolation forest: isolation trees whose splits are random hyperplanes.
//
// Each tree is grown on a subsample drawn without replacement. A node splits its rows by a
// hyperplane through a point drawn uniformly in the rows' bounding box, with a normal whose
// coordinates are standard normal draws of which all but `extension_level + 1` (chosen at
// random) are zero: extension level 0 gives the axis-parallel splits of the original isolation
// forest, level d - 1 hyperplanes of any orientation. A row goes left when
// (x - p) . n <= 0. Growth stops at the depth limit, at one row, or when the rows are all equal.
//
// The path length of a row in a tree is the depth of the leaf it reaches plus the average
// path length c(m) of an unsuccessful search among the m training rows of that leaf; the score
// is 2^(-mean path length / c(sample size)), in (0, 1], higher for rows isolated sooner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilta::anomaly {

// All trees of a forest in flat arrays. Node k has the normal normals[k*dim .. k*dim+dim), the
// offset offsets[k] = n . p (a row goes left when x . n <= offsets[k]), its children left[k] and
// right[k] (both -1 for a leaf; indices into the same arrays) and sizes[k], the number of
// subsample rows that reached it. roots[t] is the root node of tree t.
struct IsolationForest {
  std::size_t dim = 0;
  std::int64_t sample_size = 0;
  std::vector<double> normals;
  std::vector<double> offsets;
  std::vector<std::int64_t> left;
  std::vector<std::int64_t> right;
  std::vector<std::int64_t> sizes;
  std::vector<std::int64_t> roots;
};

// c(m) = 2 H(m - 1) - 2 (m - 1) / m with H(i) = ln(i) + Euler's constant; c(m) = 0 for m <= 1
// and c(2) = 1.
double average_path_length(double m);

// Grows `n_trees` trees over the rows of the row-major n x dim matrix `X`. Each tree takes
// min(sample_size, n) rows; `max_depth` < 0 means ceil(log2(subsample size)). The trees are
// grown from `seed` alone: equal arguments give equal forests. Throws std::invalid_argument for
// no rows or columns, a non-finite value, n_trees < 1, sample_size < 1 or an extension level
// outside [0, dim - 1].
IsolationForest fit_isolation_forest(std::span<const double> X, std::size_t n, std::size_t dim,
                                     std::int64_t n_trees, std::int64_t sample_size,
                                     std::int64_t extension_level, std::int64_t max_depth,
                                     std::uint64_t seed);

// Mean path length of each of the n rows of X (row-major, forest.dim columns) over the trees.
std::vector<double> isolation_path_lengths(const IsolationForest& forest,
                                           std::span<const double> X, std::size_t n);

// 2^(-mean path length / c(sample_size)) of each row.
std::vector<double> isolation_scores(const IsolationForest& forest, std::span<const double> X,
                                     std::size_t n);

// Checks that the arrays of `forest` describe trees: matching lengths, children inside the
// arrays and after their parent, roots inside the arrays. Throws std::invalid_argument
// otherwise (used on forests rebuilt from stored arrays).
void check_isolation_forest(const IsolationForest& forest);

}  // namespace quilta::anomaly
