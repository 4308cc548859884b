// Hypothesis tests on series: augmented Dickey-Fuller, Granger causality and Ljung-Box.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quilta::engine::reduce {

// Augmented Dickey-Fuller test with a constant and `lag` lagged differences (statsmodels
// adfuller(x, maxlag=lag, regression="c", autolag=None)); p-value and critical values from
// MacKinnon's response surfaces. `threshold` is a statistic level, not a probability: the
// series counts as stationary when the statistic lies below it.
struct AdfResult {
  double statistic, p_value;
  std::int64_t used_lag, nobs;
  double critical_1, critical_5, critical_10;
  double threshold;
  bool stationary;
};
AdfResult adf(std::span<const double> x, std::int64_t lag, double threshold);
// The default lag: floor of the cube root of (n - 1).
std::int64_t adf_default_lag(std::size_t n);
// MacKinnon's (1994) approximate p-value of an ADF statistic (constant, one series).
double mackinnon_p(double statistic);

// Granger causality by the ssr F test (statsmodels grangercausalitytests, "ssr_ftest"):
// whether `cause` helps to forecast `effect` beyond `effect`'s own `lag` lags.
struct GrangerResult {
  double f_statistic, p_value;
  double df_num, df_den;
};
GrangerResult granger(std::span<const double> effect, std::span<const double> cause, std::int64_t lag);

// Ljung-Box statistic over lags period, 2 period, ..., num_lags period of one window, and its
// chi-squared(num_lags) p-value (statsmodels acorr_ljungbox at period 1).
struct LjungBox {
  double statistic, p_value;
};
LjungBox ljung_box(std::span<const double> x, std::int64_t num_lags, std::int64_t period);
// The test over every full window of `window` values starting at 0, step, 2 step, ...; the
// start position of each window is given with its result.
struct WindowedLjungBox {
  std::vector<std::size_t> starts;
  std::vector<double> statistic, p_value;
};
WindowedLjungBox ljung_box_windows(std::span<const double> x, std::int64_t window, std::int64_t step,
                                   std::int64_t num_lags, std::int64_t period);

}  // namespace quilta::engine::reduce
