// Gap filling of a column of doubles from its known neighbours in time.
#pragma once

#include <cstdint>
#include <span>

namespace quilta::impute {

enum class Method { Linear, Nearest, Previous, Next, Constant, Cubic };

// Fills values[i] wherever missing[i] is set, from the entries that are not missing, at most two
// on each side: Linear in the ticks (the nearest known value beyond the ends), Nearest (a tie
// takes the earlier), Previous / Next (`param` where there is none), Constant (`param`), Cubic
// (Lagrange through the neighbours; `param` where a side has none). With no known value at
// all, Linear and Nearest give NaN. Ticks ascend.
void fill_gaps(std::span<const std::int64_t> ticks, std::span<double> values, std::span<const std::uint8_t> missing,
               Method method, double param);

}  // namespace quilta::impute
