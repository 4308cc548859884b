// Interpolation of the gaps of whole columns, value for value as pandas' `interpolate` gives them
// (forward direction, no limit) with SciPy's interpolators behind the curve methods.
#pragma once

#include <cstddef>
#include <span>

namespace quilta::impute {

enum class Curve {
  Linear,       // straight lines between row positions 0, 1, 2, ...; the last known value after it
  Spline,       // interpolating B-spline of degree `order` (1 to 5) with not-a-knot ends; NaN after
  Akima,        // Akima's piecewise cubic; NaN after the last known value
  Barycentric,  // the one polynomial through all known values; evaluated after them too
};

// Fills the NaN entries of every column of the row-major (rows x cols) matrix `values` in place.
// `x` holds the abscissa of every row (strictly ascending); Linear ignores it. Entries before a
// column's first known value stay NaN; a column with no known value, or none missing, is left
// as it is. Known values must be finite.
// Throws std::invalid_argument when a column has too few known values for the curve (Spline:
// order + 1, Akima: 2), for an order outside 1..5, for unordered abscissas, non-finite known
// values, or when barycentric weights underflow (points too many or too close).
void interpolate_columns(std::span<const double> x, std::span<double> values, std::size_t cols,
                         Curve curve, int order);

}  // namespace quilta::impute
