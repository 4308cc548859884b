// The lagged table of one series, built for chosen rows only: row t holds the features
// x[t], x[t-1], ..., x[t-lags+1] and the target x[t+step].
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilta::window {

// The rows t, ascending, whose features and target all exist and none is NaN. Throws
// std::invalid_argument when lags is 0.
std::vector<std::int64_t> complete_lag_rows(std::span<const double> x, std::size_t lags,
                                            std::int64_t step);

// Features (rows.size() x lags, row-major) and targets of the given rows, in the order given.
// Throws std::invalid_argument when lags is 0 or an output has the wrong size, and
// std::out_of_range when a row's features or target fall outside x.
void lag_table_into(std::span<const double> x, std::span<const std::int64_t> rows,
                    std::size_t lags, std::int64_t step, std::span<double> features,
                    std::span<double> target);

}  // namespace quilta::window
