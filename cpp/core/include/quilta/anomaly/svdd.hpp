// Dual of support vector data description, solved by sequential minimal optimisation.
//
//   minimise  f(a) = a' K a - a' diag(K)   subject to  sum(a) = 1,  0 <= a_i <= cap
//
// Each step moves weight between the pair of rows that violates the optimality conditions most
// (the row free to grow with the steepest descent and the row free to shrink with the
// steepest ascent, as in LIBSVM's first-order selection), by the exact minimiser of f along
// that pair clipped to the bounds, and updates the gradient 2 K a - diag(K) in O(m).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilta::anomaly {

struct SvddSolution {
  std::vector<double> weights;
  std::int64_t iterations = 0;
  bool converged = false;
};

// K is the row-major m x m kernel matrix (symmetric, positive semi-definite). Stops when the
// largest violation of the optimality conditions is at most `tol` or after `max_iter` steps.
// Throws std::invalid_argument for m = 0, K of the wrong size or non-finite, or m * cap < 1
// (no feasible weights).
SvddSolution solve_svdd_dual(std::span<const double> K, std::size_t m, double cap, double tol,
                             std::int64_t max_iter);

}  // namespace quilta::anomaly
