"""The main entry point for creating ``OnlinePredictor`` objects: factories of the engine's
forecasting models, Holt-Winters builder, season picker and gap fillers."""

import warnings

from quilta_ts_libs.deps.pavi import _get_context
from quilta_ts_libs.deps.pavi.data_structures.forecasting.AnomalyDetector import AnomalyDetector  # noqa: F401
from quilta_ts_libs.deps.pavi.data_structures.forecasting.OnlinePredictor import OnlinePredictor
from quilta_ts_libs.deps.pavi.data_structures.forecasting.UpdatableAnomalyDetector import (  # noqa: F401
    UpdatableAnomalyDetector,
)
from quilta_ts_libs.deps.pavi.functions import _gap_fillers as interpolators  # noqa: F401

_METRICS = ("mae", "mape", "mapes", "mase", "mse", "nrmse", "rmse", "smape")
_HWS_KEYWORDS = frozenset(
    {
        "algorithm_type", "damp", "variance_scale_optimization", "training_error_metric", "limit_parameter_search",
        "samples_per_season", "initial_training_seasons", "error_history_length", "use_full_error_history",
        "compute_seasonality", "is_season_length", "number_of_samples",
    }
)


def load(path):
    """A model saved with ``OnlinePredictor.save``."""
    tsc = _get_context()
    j_fm = tsc.packages.time_series.transforms.forecastors.HostConnector.readOnlinePredictor(path)
    return OnlinePredictor(tsc, None, None, j_fm)


def bats(training_sample_size, box_cox_transform=False, interpolator=None):
    """BATS: exponential smoothing with an optional Box-Cox transform (lambda refined from
    Guerrero's), a damped or undamped trend, up to two detected seasons and ARMA errors, chosen
    by AIC and fitted on the first ``training_sample_size`` values (<= 0: 8)."""
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.algorithms.BATS.BATSAlgorithm
    algorithm = engine_class(training_sample_size, box_cox_transform)
    return OnlinePredictor(tsc, algorithm, interpolator=interpolator)


def _build_hws(
    is_multiplicative, error_history_length, use_full_error_history, num_held_out, period_picker,
    samples_per_season, initial_training_seasons, initial_training_samples, force_initialization, is_damp,
    variance_scale_optimization, training_error_metric, limit_parameter_search,
):
    tsc = _get_context()
    builder = tsc.packages.time_series.forecasting.algorithms.HW.HWSAlgorithmBuilder()
    builder.setErrorHorizonLength(error_history_length).setUseFullErrorHistory(use_full_error_history).setNumHeldOut(
        num_held_out
    )
    if period_picker is not None:
        builder.setPeriodPicker(period_picker)
        builder.setMaxSamplesPerSeason(samples_per_season)
    else:
        builder.setSamplesPerSeason(samples_per_season)
    metric = training_error_metric
    if isinstance(metric, str):
        from quilta_ts_libs.deps.pavi._interop import JClass

        enum = JClass("com.oxa.research.time_series.forecasting.errors.ErrorMetricBuilder$ErrorMetric")
        for name in _METRICS:
            if metric == name:
                metric = getattr(enum, name.upper())
                break
        else:
            from quilta_ts_libs.deps.pavi.exceptions import TSErrorWithMessage

            raise TSErrorWithMessage(
                "training error metric must be one of mae, mape, mapes, mase, mse, nrmse, rmse, or smape"
            )
    builder.setMultiplicative(is_multiplicative).setTrainingSeasonCount(initial_training_seasons).setTrainingSampleCount(
        initial_training_samples
    ).setForcedInitialization(force_initialization).setDamped(is_damp).setVarianceScaleOptimizationThresholdPercent(
        variance_scale_optimization
    ).setTrainingErrorMetric(metric).setLimitParameterSearch(limit_parameter_search)
    return builder.build()


def hws(interpolator=None, **kwargs):
    """Holt-Winters with the season given (``samples_per_season`` and ``initial_training_seasons``)
    or given or detected (``is_season_length`` and ``number_of_samples``)."""
    settings = dict(kwargs)
    tsc = _get_context()
    hw = tsc.packages.time_series.forecasting.algorithms.HW.HWSAlgorithm
    algorithm_type = settings.get("algorithm_type", "additive")
    is_multiplicative = algorithm_type == "multiplicative"
    # Warn (the behaviour stays as documented) where a slip would silently change the model.
    unknown = sorted(set(settings) - _HWS_KEYWORDS)
    if unknown:
        warnings.warn(f"hws ignores the unknown keyword(s) {', '.join(unknown)}", UserWarning, stacklevel=2)
    if not is_multiplicative and isinstance(algorithm_type, str) and algorithm_type.lower() == "multiplicative":
        warnings.warn(
            f"hws: algorithm_type {algorithm_type!r} is not 'multiplicative' (the match is case-sensitive); "
            "building the additive model",
            UserWarning,
            stacklevel=2,
        )
    default = hw.DEFAULT_IS_DAMPED
    is_damp = settings.get("damp", default)
    default = hw.DEFAULT_VARIANCE_SCALE_OPTIMIZATION_THRESHOLD_PERCENT
    variance_scale_optimization = settings.get("variance_scale_optimization", default)
    default = hw.DEFAULT_TRAINING_ERROR_METRIC
    training_error_metric = settings.get("training_error_metric", default)
    if isinstance(training_error_metric, str):
        training_error_metric = training_error_metric.lower()
    default = hw.DEFAULT_LIMIT_PARAMETER_GRID_SEARCH
    limit_parameter_search = settings.get("limit_parameter_search", default)

    if "samples_per_season" in settings and "initial_training_seasons" in settings:
        samples_per_season = settings["samples_per_season"]
        initial_training_seasons = settings["initial_training_seasons"]
        error_history_length = settings.get("error_history_length", 1)
        use_full_error_history = settings.get("use_full_error_history", True)
        compute_default = samples_per_season <= 0
        compute_seasonality = settings.get("compute_seasonality", compute_default)
        if compute_seasonality or samples_per_season < 0:
            period_picker_ = period_picker()._j_period_picker
        else:
            period_picker_ = None
        initial_training_samples = 0
    elif "is_season_length" in settings and "number_of_samples" in settings:
        is_season_length = settings["is_season_length"]
        number_of_samples = settings["number_of_samples"]
        error_history_length = 1
        use_full_error_history = True
        if is_season_length:
            period_picker_ = None
            samples_per_season = number_of_samples
            initial_training_seasons = 2
            initial_training_samples = 0
        else:
            period_picker_ = period_picker()._j_period_picker
            samples_per_season = 0
            initial_training_seasons = 0
            initial_training_samples = number_of_samples
    else:
        raise ValueError(
            "must have samples_per_seasons/initial_training_seasons or is_season_length/number_of_samples set"
        )
    algorithm = _build_hws(
        is_multiplicative, error_history_length, use_full_error_history, 0, period_picker_, samples_per_season,
        initial_training_seasons, initial_training_samples, True, is_damp, variance_scale_optimization,
        training_error_metric, limit_parameter_search,
    )
    return OnlinePredictor(tsc, algorithm, interpolator=interpolator)


def arima(
    error_horizon_length=1, use_full_error_history=True, force_model=False, min_training_data=-1, p_min=0, p_max=-1,
    d=-1, q_min=0, q_max=-1, interpolator=None,
):
    """ARIMA with KPSS differencing (d = -1) and stepwise AICc orders within the bounds (max -1: 5)."""
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.algorithms.arima.RegularARIMAAlgorithm
    algorithm = engine_class(
        error_horizon_length, use_full_error_history, force_model, min_training_data, p_min, p_max, d, q_min, q_max
    )
    return OnlinePredictor(tsc, algorithm, interpolator=interpolator)


def arma(min_training_data=-1, p_min=0, p_max=5, q_min=0, q_max=5, interpolator=None):
    """ARMA with stepwise AICc orders."""
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.algorithms.arima.RegularARMAAlgorithm
    algorithm = engine_class(min_training_data, p_min, p_max, q_min, q_max)
    return OnlinePredictor(tsc, algorithm, interpolator=interpolator)


def auto(min_training_data, error_history_length=1, interpolator=None):
    """Dynamic selection among drift, naive, exponential smoothing, Holt-Winters and ARIMA."""
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.algorithms.selecting.RegularDynamicSelectionAlgorithm
    algorithm = engine_class(error_history_length, min_training_data)
    return OnlinePredictor(tsc, algorithm, interpolator=interpolator)


def period_picker(sub_season_percent_delta=0.0, max_season_length=None):
    """The engine's periodogram-based season-length selector, wrapped in a ``PeriodPicker``."""
    tsc = _get_context()
    j_period_picker = tsc.packages.time_series.forecasting.util.RegularFFTPeriodPicker(
        sub_season_percent_delta, 0 if max_season_length is None else max_season_length
    )
    from quilta_ts_libs.deps.pavi.data_structures.forecasting.PeriodPicker import PeriodPicker

    return PeriodPicker(tsc, j_period_picker)


def var(history_length=None):
    """The engine's vector-autoregressive forecaster: VAR(p) with a constant, the order chosen by
    AIC, refitted on the last ``history_length`` rows (None: all rows). Rows go in with
    ``update``/``updateMany``; ``forecast(h)`` gives a prediction listing every series,
    ``forecastBounds(h, confidence)`` the interval bounds; the object pickles."""
    tsc = _get_context()
    forecasters_class = tsc.packages.time_series.transforms.forecastors.Forecasters
    if history_length is None:
        return forecasters_class.var()
    return forecasters_class.var(history_length)


def anomaly_detector(confidence):
    """A detector flagging a value outside a trained model's interval at ``confidence``; it
    never updates the model it is asked with."""
    tsc = _get_context()
    return AnomalyDetector(tsc, confidence)


def updatable_anomaly_detector(model, confidence, max_consecutive=0, update_anomalies=True):
    """A detector bound to ``model`` that flags values outside its interval and trains it on each
    value (anomalies as missing values unless ``update_anomalies``); at most ``max_consecutive``
    anomalies in a row are reported (0: no limit)."""
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.anomaly.pointwise.BoundedAnomalyDetector
    j_fm = model._j_fm
    return UpdatableAnomalyDetector(tsc, engine_class(j_fm, confidence, max_consecutive, update_anomalies))


def windowed_knn_anomaly_detector(
    confidence, k, min_windows, regular_interval, window_size, history_length, interpolator=None
):
    """A detector scoring each value's window by its mean distance to the ``k`` nearest past
    windows of ``window_size`` values, anomalous above the ``confidence`` quantile of the scores."""
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.anomaly.windowed.WindowedKNNAnomalyDetector
    j_detector = engine_class(confidence, k, min_windows, regular_interval, window_size, history_length, interpolator)
    return UpdatableAnomalyDetector(tsc, j_detector)


def windowed_residual_anomaly_detector(regular_interval, window_size, interpolator, model, anomaly_detector):
    """A detector judging ``model``'s residuals (value minus forecast) with ``anomaly_detector``
    and training ``model`` on every value."""
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.anomaly.windowed.WindowedResidualAnomalyDetector
    j_fm = model._j_fm
    j_inner = anomaly_detector._j_anomaly_detector
    return UpdatableAnomalyDetector(
        tsc, engine_class(regular_interval, window_size, interpolator, j_fm, j_inner)
    )


def _horizon_learner(class_name, disable_difference, difference_all_data, diff_eta):
    tsc = _get_context()
    engine_class = getattr(tsc.packages.time_series.forecasting.algorithms.arimax, class_name)
    if disable_difference:
        j_algorithm = engine_class(disable_difference)
    else:
        j_algorithm = engine_class(difference_all_data, diff_eta)
    from quilta_ts_libs.deps.pavi.data_structures.forecasting.HorizonLearner import HorizonLearner

    return HorizonLearner(tsc, j_algorithm)


def arimax(difference_all_data=True, disable_difference=False, diff_eta=True):
    """Regression on the exogenous inputs with ARMA errors (orders by AICc, exact likelihood)."""
    return _horizon_learner("ARIMAXAlgorithm", disable_difference, difference_all_data, diff_eta)


def arimax_palr(difference_all_data=True, disable_difference=False, diff_eta=True):
    """Regression on the exogenous inputs and on the target lags that the partial
    autocorrelation of the regression residuals picks."""
    return _horizon_learner("ARIMAXPALRAlgorithm", disable_difference, difference_all_data, diff_eta)


def arimax_rar(difference_all_data=True, disable_difference=False, diff_eta=True):
    """Regression on the exogenous inputs, then an autoregression of its residuals."""
    return _horizon_learner("ARIMAXRARAlgorithm", disable_difference, difference_all_data, diff_eta)


def arimax_rsar(difference_all_data=True, disable_difference=False, diff_eta=True):
    """Regression on the exogenous inputs, then a seasonal autoregression of its residuals."""
    return _horizon_learner("ARIMAXRSARAlgorithm", disable_difference, difference_all_data, diff_eta)


def arimax_dmlr(difference_all_data=True, disable_difference=False, diff_eta=True):
    """Direct regressions, one per horizon, on the exogenous inputs and recent target values."""
    return _horizon_learner("DMLRAlgorithm", disable_difference, difference_all_data, diff_eta)
