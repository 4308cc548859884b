// Random partition (cut) forest: isolation trees whose cuts follow the data's spread.
//
// Each tree is grown on a subsample drawn without replacement. A node picks the column to cut
// with probability proportional to the range of its rows in that column, and the cut uniformly
// inside that range; a row goes left when its value is at or below the cut. Wide columns are
// cut more often than narrow ones, so a row far out along any column is isolated early whatever
// the scales of the others. The forest is stored as an IsolationForest (each normal a unit
// vector on the cut column, each offset the cut) and scored by the isolation path lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "quilta/anomaly/extended_isolation_forest.hpp"

namespace quilta::anomaly {

// Grows `n_trees` random-cut trees over the rows of the row-major n x dim matrix X, each on
// min(sample_size, n) rows; `max_depth` < 0 means ceil(log2(subsample size)). Equal arguments
// give equal forests. Throws std::invalid_argument for no rows or columns, a non-finite value,
// n_trees < 1 or sample_size < 1.
IsolationForest fit_random_cut_forest(std::span<const double> X, std::size_t n, std::size_t dim,
                                      std::int64_t n_trees, std::int64_t sample_size,
                                      std::int64_t max_depth, std::uint64_t seed);

}  // namespace quilta::anomaly
