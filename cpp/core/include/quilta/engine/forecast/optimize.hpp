// Derivative-free and quasi-Newton minimisers used by the model fits.
#pragma once

#include <functional>
#include <vector>

namespace quilta::engine::forecast {

using Objective = std::function<double(const std::vector<double>&)>;

struct MinimizeResult {
  std::vector<double> x;
  double value = 0.0;
  int iterations = 0;
  bool converged = false;
};

// Nelder-Mead simplex (standard coefficients 1, 2, 0.5, 0.5) started from `x0` with initial
// step `step` along each axis. Non-finite objective values count as +infinity. Stops when the
// spread of the simplex values falls below `ftol` (absolute plus relative) or after `max_iter`.
MinimizeResult nelder_mead(const Objective& f, std::vector<double> x0, double step = 0.1,
                           double ftol = 1e-10, int max_iter = 2000);

// BFGS with central-difference gradients and a backtracking Armijo line search. Non-finite
// objective values count as +infinity (the line search backs off). Stops when the gradient's
// max-norm falls below `gtol` or the value stops changing.
MinimizeResult bfgs(const Objective& f, std::vector<double> x0, double gtol = 1e-6, int max_iter = 200);

// The gradient of an objective at x, whose value there is fx.
using Gradient = std::function<std::vector<double>(const std::vector<double>& x, double fx)>;
// The same BFGS with the gradient supplied (an analytic one, where central differences would
// cost two objective values per parameter).
MinimizeResult bfgs(const Objective& f, const Gradient& grad, std::vector<double> x0, double gtol = 1e-6,
                    int max_iter = 200);

}  // namespace quilta::engine::forecast
