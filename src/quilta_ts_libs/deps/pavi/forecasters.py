"""The main entry point for creating ``OnlinePredictor`` objects: factories of the engine's
forecasting models, Holt-Winters builder, season picker and gap fillers."""

import warnings

from quilta_ts_libs.deps.pavi._engine.context import _get_context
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
    """Load a model saved with ``OnlinePredictor.save``.

    Parameters
    ----------
    path : str
        File written by ``OnlinePredictor.save``.

    Returns
    -------
    OnlinePredictor
        The restored model, with its training state.

    Raises
    ------
    ValueError
        The file cannot be read or does not hold a valid saved model. Only a regular file is
        read, and at most its size: a FIFO, a device (a link to ``/dev/zero``), a directory or
        a socket at ``path`` is refused without reading it.
    """
    tsc = _get_context()
    j_fm = tsc.packages.time_series.transforms.forecastors.HostConnector.readOnlinePredictor(path)
    return OnlinePredictor(tsc, None, None, j_fm)


def bats(training_sample_size, box_cox_transform=False, interpolator=None):
    """BATS forecaster: exponential smoothing with an optional Box-Cox transform (lambda refined
    from Guerrero's), a damped or undamped trend, up to two detected seasons and ARMA errors,
    chosen by AIC and fitted first on the first ``training_sample_size`` values; the
    parameters (and seasons) are estimated again each time the history has doubled since the
    last fit, on at most its latest max(2 000, 10 x the largest season) values.

    Parameters
    ----------
    training_sample_size : int
        Number of values (rows) the model is fitted on before it forecasts; <= 0 means 8. A fit
        made on fewer observed values than that (missing rows among them) refits once the values
        from the first observed one hold that many.
    box_cox_transform : bool, default False
        Whether to try a Box-Cox transform of the values.
    interpolator : engine gap filler, optional
        Filler for missing values met after initialisation (see ``interpolators``); None: a
        missing value becomes a prediction-only step.

    Returns
    -------
    OnlinePredictor
        An untrained model.
    """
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
    """Holt-Winters forecaster with the season given (``samples_per_season`` and
    ``initial_training_seasons``) or given or detected (``is_season_length`` and
    ``number_of_samples``).

    Without a number of training samples, values given in one ``update_model`` call before the
    model is initialised are all its training data: parameters and initial states are fitted on
    the whole batch (on its first 10 000 values, or on the training seasons asked for when they
    are more, the rest then filtered), and ``initial_training_seasons`` is the least history the
    model needs, not a cap on what it learns from. Given one value at a time (or in calls), it
    fits once that history has come, and estimates its parameters again each time its history
    has doubled since the last fit, on at most the latest values a one-call fit takes (the
    latest 10 000, or the training seasons asked for when they are more), as a fit given them in
    one call would. With the season detected, a batch is fitted at its end (once the model holds
    the 16 values of a first try, or the training seasons of the greatest season allowed when
    they are fewer) on the greatest season it can show (its length over
    ``initial_training_seasons``, at most ``samples_per_season`` when that is positive), and
    without a season when none is found; one value at a time the model tries at 16, 32, ...
    values, each try fitted so, as one call on the values in hand. A fit without a season at the end of a call that holds fewer values than the search's
    bound needs (its training seasons, or 1 024 values without a bound) is provisional: the values
    of later calls are searched on at twice as many values each time, and a season found is
    fitted on all of them. Over values with gaps the season is one their observed values show:
    a few values missing here and there (one, two, a tenth at random) leave the season the
    complete values give; gaps that recur, bridged by lines, make a pattern of their own (a
    season of the outages' period and the values' season together), beside any few stray
    missing values, and there a shorter season (one dividing it, or one found beside it, with
    every position observed) whose mean profile of the observed values the longer one's does not
    clearly improve on, neither about their line nor, for positive values well above zero, in
    their logarithm (which leaves out a few readings at or near zero), is taken instead. With gaps
    or without, a season found gives way to a longer one it divides (found beside it, or twice or
    three times it) whose profile explains the values clearly better in a shape both halves of the
    values repeat (a day with two peaks: 24, not 12). Over missing values the level and slope carry
    the uncertainty the steps without a value leave, and the value after a gap corrects them by the
    gains for it, so gaps that recur never make the filter run off. Training sizes count the rows
    given, missing values included; the fit
    waits only while the observed values are fewer than two seasons' worth (16 values for a
    detected season's first try); a fit made on fewer observed values than its size (leading
    missing rows, say) refits once the values from the first observed one hold that many, and a
    few values before a run of missing rows as long as the size are left out. A multiplicative
    season that cannot be fitted on the training values (one at or below zero) is fitted
    additive, with a warning from ``update_model`` naming the first such value and its position.

    Parameters
    ----------
    interpolator : engine gap filler, optional
        Filler for missing values met after initialisation (see ``interpolators``).
    **kwargs
        One of the two season settings is required:

        - ``samples_per_season`` (int, values per season; when the season is detected with
          ``period_picker()``, the longest season allowed) and
          ``initial_training_seasons`` (int, seasons of values needed before forecasting);
          with them ``error_history_length`` (int, steps ahead whose errors are tracked,
          default 1), ``use_full_error_history`` (bool, default True: errors summed since
          initialisation, else over the recent updates) and ``compute_seasonality`` (bool,
          default: ``samples_per_season <= 0``; True, or a negative ``samples_per_season``,
          detects the season);
        - ``is_season_length`` (bool) and ``number_of_samples`` (int): a season of
          ``number_of_samples`` values trained over two seasons when True; else the season is
          detected and the first ``number_of_samples`` values train the model.

        Optional for both: ``algorithm_type`` ("additive", default, or "multiplicative";
        case-sensitive), ``damp`` (bool, damped trend), ``variance_scale_optimization``
        (percent; parameter sets within it of the best error are ranked by forecast
        variance), ``training_error_metric`` (one of "mae", "mape", "mapes", "mase", "mse",
        "nrmse", "rmse", "smape", any case, or an engine metric), ``limit_parameter_search``
        (bool, a coarser parameter grid). Unlisted keywords are ignored with a warning.

    Returns
    -------
    OnlinePredictor
        An untrained model.

    Raises
    ------
    ValueError
        Neither season setting is given.
    TSErrorWithMessage
        ``training_error_metric`` is a string naming no metric.

    Warns
    -----
    UserWarning
        An unknown keyword, or an ``algorithm_type`` that is "multiplicative" in another case
        (the additive model is built).
    """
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
    """ARIMA forecaster with KPSS-chosen differencing and stepwise AICc orders within the bounds.

    The search tries only the orders the values at fit time support (p + q at most a third of
    them, less 3) and keeps every root off the unit circle. With a derived training size the
    model is ready after 3 (p_max + q_max + 3) values (39 with the default bounds) on a
    provisional fit that refuses roots near the unit circle; once about ten values per
    quantity of the largest candidate have come (122 with the defaults) it estimates orders
    and parameters again on all of them. Values given in one ``update_model`` call before the
    model is ready are fitted as a whole instead (on the last 2 000 of them when there are
    more), and the provisional road applies only when fewer than 122 came. As the history grows
    (each time it has doubled since the last fit) the orders and parameters are estimated again
    on its latest 2 000 values at most, as one call on them would, so that a model fed one value
    per call never runs off. Below readiness the model forecasts NaN with a
    ``RuntimeWarning`` naming the values it holds and needs.

    Parameters
    ----------
    error_horizon_length : int, default 1
        Steps ahead whose realised errors are tracked for ``error_at`` and the bounds.
    use_full_error_history : bool, default True
        Sum the errors since initialisation; False: over the recent updates only.
    force_model : bool, default False
        Fall back to ARIMA(0, d, 0) when no order gives a finite fit, instead of staying
        uninitialised and retrying on more values.
    min_training_data : int, default -1
        Values (rows) trained on before forecasting, with no provisional refit; <= 0: derived
        from the order bounds, 3 (p_max + q_max + 3) and at least 30.
    p_min, p_max : int, default 0, -1
        Bounds of the autoregressive order; a maximum of -1 means 5.
    d : int, default -1
        Differencing order; -1: chosen by KPSS tests.
    q_min, q_max : int, default 0, -1
        Bounds of the moving-average order; a maximum of -1 means 5.
    interpolator : engine gap filler, optional
        Filler for missing values met after initialisation (see ``interpolators``).

    Returns
    -------
    OnlinePredictor
        An untrained model.
    """
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.algorithms.arima.RegularARIMAAlgorithm
    algorithm = engine_class(
        error_horizon_length, use_full_error_history, force_model, min_training_data, p_min, p_max, d, q_min, q_max
    )
    return OnlinePredictor(tsc, algorithm, interpolator=interpolator)


def arma(min_training_data=-1, p_min=0, p_max=5, q_min=0, q_max=5, interpolator=None):
    """ARMA forecaster (no differencing) with stepwise AICc orders within the bounds, fitted as
    ``arima`` fits (orders the values support, a provisional fit refitted once when the training
    size is derived, and the orders estimated again as the history doubles).

    Parameters
    ----------
    min_training_data : int, default -1
        Values (rows) trained on before forecasting, with no provisional refit; <= 0: derived
        from the order bounds, 3 (p_max + q_max + 3) and at least 30.
    p_min, p_max : int, default 0, 5
        Bounds of the autoregressive order.
    q_min, q_max : int, default 0, 5
        Bounds of the moving-average order.
    interpolator : engine gap filler, optional
        Filler for missing values met after initialisation (see ``interpolators``).

    Returns
    -------
    OnlinePredictor
        An untrained model.
    """
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.algorithms.arima.RegularARMAAlgorithm
    algorithm = engine_class(min_training_data, p_min, p_max, q_min, q_max)
    return OnlinePredictor(tsc, algorithm, interpolator=interpolator)


def auto(min_training_data, error_history_length=1, interpolator=None):
    """Dynamic selection among drift, naive, exponential smoothing, damped Holt, Holt-Winters
    and ARIMA: every candidate trains online, estimating its parameters again as its history
    doubles, and forecasts come from the one with the lowest recent error.

    Parameters
    ----------
    min_training_data : int
        Values (rows) each candidate trains on at least before it forecasts (a minimum: each
        learns from the later values too); the model is ready as soon as its first candidate is.
    error_history_length : int, default 1
        Steps ahead (1 to this) over which the candidates' root mean squared errors are compared.
    interpolator : engine gap filler, optional
        Filler for missing values met after initialisation (see ``interpolators``).

    Returns
    -------
    OnlinePredictor
        An untrained model.
    """
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.algorithms.selecting.RegularDynamicSelectionAlgorithm
    algorithm = engine_class(error_history_length, min_training_data)
    return OnlinePredictor(tsc, algorithm, interpolator=interpolator)


def period_picker(sub_season_percent_delta=0.0, max_season_length=None):
    """The engine's periodogram-based season-length selector, wrapped in a ``PeriodPicker``.

    Parameters
    ----------
    sub_season_percent_delta : float, default 0.0
        Percentage within which near season lengths are merged.
    max_season_length : int, optional
        Longest season length (values) reported; None or 0: no limit.

    Returns
    -------
    PeriodPicker
        Its ``get_season_length(y)`` gives a season length in values (-1: none found, or fewer
        than 8 values).
    """
    tsc = _get_context()
    j_period_picker = tsc.packages.time_series.forecasting.util.RegularFFTPeriodPicker(
        sub_season_percent_delta, 0 if max_season_length is None else max_season_length
    )
    from quilta_ts_libs.deps.pavi.data_structures.forecasting.PeriodPicker import PeriodPicker

    return PeriodPicker(tsc, j_period_picker)


def var(history_length=None):
    """The engine's vector-autoregressive forecaster: VAR(p) with a constant, the order chosen by
    AIC, refitted on the last ``history_length`` rows.

    Rows go in with ``update``/``updateMany``; ``forecast(h)`` gives a prediction listing every
    series, ``forecastBounds(h, confidence)`` the interval bounds; the object pickles.

    Parameters
    ----------
    history_length : int, optional
        Rows kept for the fit; None (or a negative number): all rows.

    Returns
    -------
    engine VAR model
        Returned as the engine object, not wrapped in an ``OnlinePredictor``.
    """
    tsc = _get_context()
    forecasters_class = tsc.packages.time_series.transforms.forecastors.Forecasters
    if history_length is None:
        return forecasters_class.var()
    return forecasters_class.var(history_length)


def anomaly_detector(confidence):
    """A detector flagging a value outside a trained model's interval.

    It never updates the model it is asked with: ``is_anomaly(model, time_tick, value)`` and
    ``is_anomaly_many(model, time_ticks, values)``; a missing (NaN) value is never anomalous.

    Parameters
    ----------
    confidence : float
        Probability, between 0 and 1, that the interval holds a normal value.

    Returns
    -------
    AnomalyDetector
    """
    tsc = _get_context()
    return AnomalyDetector(tsc, confidence)


def updatable_anomaly_detector(model, confidence, max_consecutive=0, update_anomalies=True):
    """A detector bound to ``model`` that flags values outside its interval and trains the model
    on each value it is asked about.

    Parameters
    ----------
    model : OnlinePredictor
        The model judged and trained.
    confidence : float
        Probability, between 0 and 1, that the interval holds a normal value.
    max_consecutive : int, default 0
        Most anomalies reported in a row; later ones in the run count as normal. 0: no limit.
    update_anomalies : bool, default True
        Train the model on anomalous values; False: they reach it as missing values.

    Returns
    -------
    UpdatableAnomalyDetector

    Raises
    ------
    ValueError
        ``confidence`` is not strictly between 0 and 1.
    """
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.anomaly.pointwise.BoundedAnomalyDetector
    j_fm = model._j_fm
    return UpdatableAnomalyDetector(tsc, engine_class(j_fm, confidence, max_consecutive, update_anomalies))


def windowed_knn_anomaly_detector(
    confidence, k, min_windows, regular_interval, window_size, history_length, interpolator=None
):
    """A detector scoring each value's window by its mean distance to the ``k`` nearest past
    windows, anomalous above the ``confidence`` quantile of the past scores.

    Parameters
    ----------
    confidence : float
        Quantile (a probability between 0 and 1) of the past scores used as the threshold.
    k : int
        Number of nearest past windows averaged (>= 1).
    min_windows : int
        Scores needed before any value is judged (values below 1 mean 1).
    regular_interval : bool
        Whether the time ticks come at a regular interval: with an ``interpolator``, gaps
        are then filled before values join the history; else only finite values join.
    window_size : int
        Values per window, the judged value last (>= 1).
    history_length : int
        Past values kept; <= 0: derived from ``k`` and ``window_size`` (at least 100).
    interpolator : engine gap filler, optional
        Filler for missing values (see ``interpolators``).

    Returns
    -------
    UpdatableAnomalyDetector

    Raises
    ------
    ValueError
        ``confidence`` is not strictly between 0 and 1, ``k`` or ``window_size`` is below 1, or a
        size is too large.
    """
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.anomaly.windowed.WindowedKNNAnomalyDetector
    j_detector = engine_class(confidence, k, min_windows, regular_interval, window_size, history_length, interpolator)
    return UpdatableAnomalyDetector(tsc, j_detector)


def windowed_residual_anomaly_detector(regular_interval, window_size, interpolator, model, anomaly_detector):
    """A detector judging ``model``'s residuals (value minus forecast) with ``anomaly_detector``
    and training ``model`` on every value.

    Parameters
    ----------
    regular_interval : bool
        Whether the time ticks come at a regular interval (kept with the detector).
    window_size : int
        Window length in values, >= 1 (kept with the detector; each residual is judged by
        ``anomaly_detector`` as it comes).
    interpolator : engine gap filler or None
        Filler for missing values (see ``interpolators``).
    model : OnlinePredictor
        The forecasting model whose residuals are judged; trained on every value.
    anomaly_detector : UpdatableAnomalyDetector
        The detector that judges the residuals.

    Returns
    -------
    UpdatableAnomalyDetector
        No residual is judged while ``model`` is uninitialised or for a missing value.

    Raises
    ------
    ValueError
        ``window_size`` is below 1.
    """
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
    """Regression on the exogenous inputs with ARMA errors (orders by AICc, exact likelihood).

    Parameters
    ----------
    difference_all_data : bool, default True
        When differencing is on, difference the exogenous inputs too, not only the target.
    disable_difference : bool, default False
        Never difference (d = 0); the two other flags are then not passed to the engine.
    diff_eta : bool, default True
        Keep a detected unit root in the error model.

    Returns
    -------
    HorizonLearner
        An untrained learner fed with ``update_model(y, exogenous_variables)``.
    """
    return _horizon_learner("ARIMAXAlgorithm", disable_difference, difference_all_data, diff_eta)


def arimax_palr(difference_all_data=True, disable_difference=False, diff_eta=True):
    """Regression on the exogenous inputs and on the target lags that the partial
    autocorrelation of the regression residuals picks.

    Parameters
    ----------
    difference_all_data : bool, default True
        When differencing is on, difference the exogenous inputs too, not only the target.
    disable_difference : bool, default False
        Never difference (d = 0); the two other flags are then not passed to the engine.
    diff_eta : bool, default True
        Keep a detected unit root in the error model.

    Returns
    -------
    HorizonLearner
        An untrained learner fed with ``update_model(y, exogenous_variables)``.
    """
    return _horizon_learner("ARIMAXPALRAlgorithm", disable_difference, difference_all_data, diff_eta)


def arimax_rar(difference_all_data=True, disable_difference=False, diff_eta=True):
    """Regression on the exogenous inputs, then an autoregression of its residuals.

    Parameters
    ----------
    difference_all_data : bool, default True
        When differencing is on, difference the exogenous inputs too, not only the target.
    disable_difference : bool, default False
        Never difference (d = 0); the two other flags are then not passed to the engine.
    diff_eta : bool, default True
        Keep a detected unit root in the error model.

    Returns
    -------
    HorizonLearner
        An untrained learner fed with ``update_model(y, exogenous_variables)``.
    """
    return _horizon_learner("ARIMAXRARAlgorithm", disable_difference, difference_all_data, diff_eta)


def arimax_rsar(difference_all_data=True, disable_difference=False, diff_eta=True):
    """Regression on the exogenous inputs, then a seasonal autoregression of its residuals.

    Parameters
    ----------
    difference_all_data : bool, default True
        When differencing is on, difference the exogenous inputs too, not only the target.
    disable_difference : bool, default False
        Never difference (d = 0); the two other flags are then not passed to the engine.
    diff_eta : bool, default True
        Keep a detected unit root in the error model.

    Returns
    -------
    HorizonLearner
        An untrained learner fed with ``update_model(y, exogenous_variables)``.
    """
    return _horizon_learner("ARIMAXRSARAlgorithm", disable_difference, difference_all_data, diff_eta)


def arimax_dmlr(difference_all_data=True, disable_difference=False, diff_eta=True):
    """Direct regressions, one per horizon, on the exogenous inputs and recent target values.

    Parameters
    ----------
    difference_all_data : bool, default True
        When differencing is on, difference the exogenous inputs too, not only the target.
    disable_difference : bool, default False
        Never difference (d = 0); the two other flags are then not passed to the engine.
    diff_eta : bool, default True
        Keep a detected unit root in the error model.

    Returns
    -------
    HorizonLearner
        An untrained learner fed with ``update_model(y, exogenous_variables)``.
    """
    return _horizon_learner("DMLRAlgorithm", disable_difference, difference_all_data, diff_eta)
