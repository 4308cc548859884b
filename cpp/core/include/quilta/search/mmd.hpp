// Distances between sets of embedding vectors, and nearest-time lookups on alert time arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilta::search {

// One sample set: `rows` vectors of the common width, stored row after row.
struct SampleSet {
  const double* data;
  std::size_t rows;
};

// Result of rbf_mmd: `mmd` holds gammas x |X| x |Y| values ([g][i][j]); `x_self` holds
// gammas x |X| values, the mean kernel value within each X set.
struct MmdResult {
  std::vector<double> mmd;
  std::vector<double> x_self;
};

// Squared maximum mean discrepancy under k(a, b) = exp(-gamma |a - b|^2) between every X set
// and every Y set, one matrix per gamma. The estimator is the biased V-statistic
//   mean_{a,a' in X} k(a, a') + mean_{b,b' in Y} k(b, b') - 2 mean_{a in X, b in Y} k(a, b),
// the squared RKHS distance of the two empirical mean embeddings: never negative (rounding below
// zero is clipped to 0), zero for identical sets, defined for sets of one row. With `squared`
// false the square root is returned. The within-set means are computed once per set; the cross
// means in blocks of rows, one pair of sets per task. At most min(n_jobs, cores) threads run
// (n_jobs <= 0: all cores). Throws std::invalid_argument for an empty set, width 0 or a
// negative or non-finite gamma.
MmdResult rbf_mmd(std::span<const SampleSet> X, std::span<const SampleSet> Y, std::size_t width,
                  std::span<const double> gammas, bool squared, std::int64_t n_jobs);

// True when every element is <= its successor (NaN makes an array not ascending).
bool is_ascending(std::span<const double> t);

// Position of the element nearest to x: smallest |t[i] - x|, the lowest position on ties
// (between two neighbours or among repeated values). `ascending` must say whether t is
// ascending (is_ascending); then a binary search answers, otherwise a full scan. t must not
// be empty.
std::int64_t nearest_position(std::span<const double> t, double x, bool ascending);

// nearest_position for every x of `xs`, with the order of t checked once.
std::vector<std::int64_t> nearest_positions(std::span<const double> t, std::span<const double> xs);

}  // namespace quilta::search
