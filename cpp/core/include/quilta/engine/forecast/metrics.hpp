// Error metrics that score candidate parameter sets on one-step training errors.
#pragma once

#include <span>
#include <string>

namespace quilta::engine::forecast {

enum class ErrorMetric { MAE, MAPE, MAPES, MASE, MSE, NRMSE, RMSE, SMAPE };

// The metric of a lower-case name ("mse", ...); std::invalid_argument for an unknown one.
ErrorMetric error_metric_from_name(const std::string& name);
std::string error_metric_name(ErrorMetric m);

// Scores predictions against actual values. Pairs with a non-finite member are skipped.
// MAPE skips zero actuals; MAPES = sum|e| / sum|y| * 100 (zero-robust); NRMSE divides the RMSE by
// the range of the actual values; SMAPE = mean 200|e| / (|y| + |f|) over non-zero denominators;
// MASE divides the MAE by the mean absolute first difference of the actual values.
// NaN when nothing is left to score.
double score(ErrorMetric m, std::span<const double> actual, std::span<const double> predicted);

}  // namespace quilta::engine::forecast
