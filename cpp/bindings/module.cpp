// The extension module quilta_ts_libs._native: one submodule per core domain.
#include <nanobind/nanobind.h>

namespace nb = nanobind;

// These declarations take the place of a header. Each definition sits in another binding source,
// at global scope and with this exact signature; a renamed function or one moved into an anonymous
// namespace shows up as a link error.
void init_window(nb::module_& m);
void init_features_series_stats(nb::module_& m);
void init_features_distribution(nb::module_& m);
void init_features_dynamics(nb::module_& m);
void init_features_paired(nb::module_& m);
void init_features_batch(nb::module_& m);
void init_window_recursion(nb::module_& m);
void init_window_overlap(nb::module_& m);
void init_window_lags(nb::module_& m);
void init_window_event_grid(nb::module_& m);
void init_stats(nb::module_& m);
void init_anomaly(nb::module_& m);
void init_engine_series(nb::module_& m);
void init_engine_expr(nb::module_& m);
void init_anomaly_grading(nb::module_& m);
void init_anomaly_divergence(nb::module_& m);
void init_anomaly_scoring(nb::module_& m);
void init_anomaly_thresholds(nb::module_& m);
void init_anomaly_eif(nb::module_& m);
void init_anomaly_outliers(nb::module_& m);
void init_anomaly_point_adjust(nb::module_& m);
void init_engine_reduce(nb::module_& m);
void init_engine_forecast(nb::module_& m);
void init_window_lag_matrix(nb::module_& m);
void init_window_lag_regression(nb::module_& m);
void init_impute(nb::module_& m);
void init_engine_forecast_exog(nb::module_& m);
void init_engine_forecast_bats(nb::module_& m);
void init_engine_stream(nb::module_& m);
void init_stats_seasonality(nb::module_& m);
void init_window_lag_rows(nb::module_& m);
void init_causal(nb::module_& m);

// The name given here must equal the file name of the built extension, because Python looks for
// the init symbol PyInit__native. The body runs at import with the GIL held, and an exception
// thrown by an init function makes the import fail.
NB_MODULE(_native, m) {
  m.doc() = "C++ core of quilta_ts_libs";
  // Several init functions add to the same submodule handle, so their Python names share one
  // namespace. nanobind treats a second def of the same name as a further overload and does not
  // replace the first, so a name reused across these sources would be resolved by argument types.
  auto window = m.def_submodule("window", "Lag windows and window tensors");
  init_window(window);
  init_window_recursion(window);
  init_window_overlap(window);
  init_window_lags(window);
  init_window_event_grid(window);
  init_window_lag_matrix(window);
  init_window_lag_regression(window);
  init_window_lag_rows(window);
  auto features = m.def_submodule("features", "Feature kernels of one series");
  init_features_series_stats(features);
  init_features_distribution(features);
  init_features_dynamics(features);
  init_features_batch(features);
  // The two-series features get a submodule of their own: Python finds them under `paired`, not
  // under `features`, although the init function carries the features prefix.
  auto paired = m.def_submodule("paired", "Features of two series and light curves");
  init_features_paired(paired);
  auto stats = m.def_submodule("stats", "Statistics kernels: running medians, phase means");
  init_stats(stats);
  init_stats_seasonality(stats);
  auto anomaly = m.def_submodule(
      "anomaly", "Anomaly kernels: sparse precision solvers, score grading and calibration");
  init_anomaly(anomaly);
  init_anomaly_grading(anomaly);
  init_anomaly_divergence(anomaly);
  init_anomaly_scoring(anomaly);
  init_anomaly_thresholds(anomaly);
  init_anomaly_eif(anomaly);
  init_anomaly_outliers(anomaly);
  init_anomaly_point_adjust(anomaly);
  auto engine = m.def_submodule("engine", "Time-series engine: values, collections, series, builder, state text");
  init_engine_series(engine);
  init_engine_expr(engine);
  init_engine_stream(engine);
  // `engine_reduce` and `engine_forecast` are siblings of `engine`, defined on `m`, and not nested
  // inside it. Import paths depend on that.
  auto engine_reduce = m.def_submodule("engine_reduce", "Engine reducer and transform kernels");
  init_engine_reduce(engine_reduce);
  auto engine_forecast = m.def_submodule("engine_forecast", "Online forecasting models of the engine");
  init_engine_forecast(engine_forecast);
  auto impute = m.def_submodule("impute", "Interpolation of the gaps of series columns");
  init_impute(impute);
  // These two extend the submodule made above. They run after init_engine_forecast, so whatever it
  // registers is already in place when they add their own bindings.
  init_engine_forecast_exog(engine_forecast);
  init_engine_forecast_bats(engine_forecast);
  auto causal = m.def_submodule("causal", "Lagged partial-correlation tests of causal discovery");
  init_causal(causal);
}
