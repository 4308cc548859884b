"""Client wrapper that offers the engine's forecasting algorithms in fit/transform fashion,
updated for exogenous inputs and for backward compatibility.

One `TessMarForecaster` keeps one engine model per target column: Holt-Winters (additive or
multiplicative), ARIMA, ARMA, BATS, automatic selection, or one of the regressions with
exogenous inputs (the ARIMAX family). The models are built by the engine's factories, trained on
the rows of a table against an integer time axis, and asked for forecasts on copies, so that
prediction never changes the fitted models.
"""

import logging
import os
import pickle
import warnings

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.exceptions import NotFittedError
from sklearn.utils.validation import check_array

from quilta_ts_libs.tessmar import tessmar_utils as _tm_rules
from quilta_ts_libs.tessmar.tessmar_utils import TessMarUtils
import quilta_ts_libs.utils.missing_value_tools as missing_value_tools  # noqa: F401
from quilta_ts_libs.utils.column_checks import check_n_features, column_count, record_n_features
from quilta_ts_libs.utils.messages.messages import Messages
from quilta_ts_libs.utils.score import Score

logger = logging.getLogger("quilta_ts_libs.tessmar.tessmar_forecasters")
logger.setLevel("WARNING")

# The engine package and the name table; they stay None (with the cause kept) when the engine
# cannot be loaded, so that the operations needing them fail with that cause.
pavi = None
tm = None
_ENGINE_IMPORT_ERROR = None


def _load_engine():
    global pavi, tm, TessMarUtils
    os.environ["PAVI_LAZY_JVM"] = "true"
    import quilta_ts_libs.deps.pavi as _pavi
    import quilta_ts_libs.deps.pavi.forecasters  # noqa: F401  (the factories' module)

    pavi = _pavi
    from quilta_ts_libs.tessmar.tessmar_utils import TessMarUtils as _utils

    TessMarUtils = _utils
    import quilta_ts_libs.utils.tessmar as _tm

    tm = _tm


try:
    _load_engine()
except Exception as _first_error:  # noqa: BLE001 - the module loads without the engine
    logger.warning("Loading the engine package failed: %r", _first_error)
    try:
        _load_engine()
    except Exception as _second_error:  # noqa: BLE001
        logger.warning("Loading the engine package failed again: %r", _second_error)
        _ENGINE_IMPORT_ERROR = _second_error

EXOGENOUS_MODELS = {"arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"}

_HW_MULTIPLICATIVE_SHARES = (0.99, 0.90, 0.80, 0.70, 0.50, 0.40, 0.30)
_VALID_SMAPE_LIMIT = 90
_MAX_HW_SAMPLES = 1000000
_DEFAULT_SHARE = 0.999999
_ARIMA_RETRY_MIN_ROWS = 50
# The engine's ARIMA training size when none is given: three values per quantity of the largest
# candidate (greatest AR and MA orders, 5 unless given, plus three), and at least 30.
_ENGINE_MAX_ORDER = 5
_ENGINE_VALUES_PER_QUANTITY = 3
_ENGINE_MIN_ARIMA_ROWS = 30
# Prediction from a model that did not initialise because the series was too short.
_TOO_SHORT_CODE = "QUILTATSLIBS0112E"
# Prediction from a model that a fit left unfitted for another reason (named in the message).
_NOT_KEPT_CODE = "QUILTATSLIBS0113E"
_ARIMA_ATTEMPTS = 5
# The engine's own warning of a multiplicative season fitted additive, which `fit` folds into its
# report of the target.
_ENGINE_ADDITIVE_SEASON = r"update_model: the multiplicative Holt-Winters model was fitted with an additive season"
_DATA_NOT_POSITIVE = "data <= 0"
# Key lists of the factory branches: (keys in order, {size key: floor value or None}).
_KEYS_HW = (
    ("samples_per_season", "initial_training_seasons", "algorithm_type", "compute_seasonality",
     "error_history_length", "use_full_error_history"),
    {"samples_per_season": 2, "error_history_length": 2},
)
_KEYS_ARIMA = (
    ("error_horizon_length", "use_full_error_history", "force_model", "min_training_data", "p_min", "p_max", "d",
     "q_min", "q_max"),
    {"error_horizon_length": 2, "min_training_data": -1},
)
_KEYS_ARMA = (("min_training_data", "p_min", "p_max", "q_min", "q_max"), {"min_training_data": -1})
_KEYS_BATS = (("training_sample_size", "box_cox_transform"), {"training_sample_size": None})
_KEYS_AUTO = (("min_training_data", "error_history_length"), {"min_training_data": 2, "error_history_length": 2})
_SUPPORTED = frozenset({"hw", "arima", "arma", "bats", "autoforecaster"}) | frozenset(EXOGENOUS_MODELS)
# Every keyword option some algorithm reads.
_KNOWN_OPTIONS = frozenset(
    key for keys in (_KEYS_HW, _KEYS_ARIMA, _KEYS_ARMA, _KEYS_BATS, _KEYS_AUTO) for key in keys[0]
) | {"log_transform"}
_CONSTRUCTOR_PARAMS = (
    "algorithm", "algorithm_type", "ts_icol_loc", "prediction_horizon", "log_transformed", "lookback_win",
    "target_column_indices", "feature_column_indices", "debug", "difference_all_data", "disable_difference",
    "diff_eta",
)


def _engine():
    """The engine package, or ImportError with the cause of the failed load."""
    if pavi is None:
        raise ImportError("the engine package quilta_ts_libs.deps.pavi could not be loaded") from _ENGINE_IMPORT_ERROR
    return pavi


def _name_table():
    if tm is None:
        raise ImportError("the engine package quilta_ts_libs.deps.pavi could not be loaded") from _ENGINE_IMPORT_ERROR
    return tm.Forecasters


def _coded(code, *args):
    return Messages.get_message(*args, message_id=code)


def _has_rows(X):
    return X is not None and len(X) > 0


def _is_list_like(value):
    return isinstance(value, (list, tuple, np.ndarray))



def _train(model, times, values):
    """Gives an engine model its training history (an estimator's fit): fitted whole where the
    model has no fit yet, however few the rows."""
    train = getattr(model, "_train", None)
    if train is None:
        model.update_model(times, values)
    else:
        train(times, values)

class TessMarForecaster(BaseEstimator):
    """Estimator for the engine's forecasting models: exposes the engine's forecasters and
    prediction algorithms through fit/transform methods, one engine model per target column.

    Parameters
    ----------
    algorithm : str, default "hw"
        The algorithm; may be taken from the ``Forecasters`` name table. "hw" (Holt-Winters,
        additive or multiplicative), "arima", "arma", "bats" (Box-Cox transform, ARMA errors,
        trend and seasonal components, after *Forecasting time series with complex seasonal
        patterns using exponential smoothing*), "autoforecaster" (trains all models, keeps
        running error statistics and forecasts with the currently best one; initialised as
        soon as the first model is), and the exogenous-input algorithms "arimax",
        "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr".
    algorithm_type : str, default "additive"
        Holt-Winters: "additive" or "multiplicative".
    ts_icol_loc : list of int or -1, default -1
        A list holding the position of the timestamp column, e.g. [0]; -1: no timestamp, all
        columns are series, rows ordered and equally spaced.
    prediction_horizon : int, default 1
        Steps (rows) forecast when ``predict`` is given no horizon.
    log_transformed : bool, default True
        Train on ``log1p(1 + value)`` and map forecasts back; set to false at ``fit`` when a
        value makes the logarithm undefined, and then stays false (``log_transformed_`` is the
        transform the last fit trained with). The keyword option ``log_transform`` overrides it.
    lookback_win : int, default 1
        Kept for callers; training and prediction do not read it.
    target_column_indices : list of int or -1, default -1
        Positions of the target columns; -1: every column but the timestamp.
    feature_column_indices : list of int or -1, default -1
        Exogenous algorithms: positions of the exogenous columns (targets excluded); -1: none.
    debug : bool, default False
        Log the inputs of ``fit`` and ``predict`` at debug level.
    difference_all_data, disable_difference, diff_eta : bool, default True, False, True
        Exogenous algorithms: the differencing flags of ``forecasters.arimax`` and its variants.
    **kwargs
        Keyword options, kept in ``all_args`` (an unknown one is ignored with a warning):

        - use_full_error_history (ARIMA, Holt-Winters, True): keep the error statistics over
          the full history; when false only the last ``error_horizon_length`` updates count.
        - error_horizon_length (ARIMA, 1): error horizon of the ARIMA model, in steps.
        - force_model (ARIMA, False): force a model from the given orders even if unsuitable;
          otherwise the model may never become initialised.
        - min_training_data (ARIMA, -1): amount of training data (rows) for learning the
          coefficients; non-positive means derived from the maximum orders. A value below 1
          is a share of the rows.
        - p_min, p_max (ARIMA, 0, -1) and q_min, q_max (ARIMA, 0, 0): least and greatest AR
          and MA orders; a negative greatest order means the largest supported.
        - samples_per_season (Holt-Winters, 2): season length in rows, or the greatest season
          allowed when the season is computed; no forecast before samples_per_season x
          initial_training_seasons values. When not given it becomes a quarter of the training
          rows (stored in ``all_args``) and the season is computed up to it.
        - initial_training_seasons (Holt-Winters, 2): number of seasons used for training (> 1).
        - compute_seasonality (Holt-Winters, False; True when samples_per_season is not
          given): compute the season length automatically.
        - error_history_length (Holt-Winters, 1): steps ahead whose errors are tracked.
        - training_sample_size (BATS): training sample size in rows (below 1: a share of the
          rows); twice the longest cycle is recommended.
        - box_cox_transform (BATS, False): estimate the Box-Cox parameter only when true.

    Warns
    -----
    UserWarning
        An unknown keyword option.
    """

    def __init__(
        self,
        algorithm="hw",
        algorithm_type="additive",
        ts_icol_loc=-1,
        prediction_horizon=1,
        log_transformed=True,
        lookback_win=1,
        target_column_indices=-1,
        feature_column_indices=-1,
        debug=False,
        difference_all_data=True,
        disable_difference=False,
        diff_eta=True,
        **kwargs,
    ):
        self.difference_all_data = difference_all_data
        self.disable_difference = disable_difference
        self.diff_eta = diff_eta
        self.ts_icol_loc = ts_icol_loc
        self.target_column_indices = target_column_indices
        self.feature_column_indices = feature_column_indices
        self.exog_column_indices = -1
        self.last_exogenous_values = None
        self._timestamps = None
        self.prediction_horizon = prediction_horizon
        self._totalsamples = None
        self.lookback_win = lookback_win
        self.debug = debug
        self.model = []
        self.model_dumps = []
        self.model_update_predict = None
        self.log_transformed = kwargs["log_transform"] if "log_transform" in kwargs else log_transformed
        self.compute_periodicity = True
        self.model_description = None
        self.model_family = "statistical"
        self.model_name = "hw"
        self.model_id = None
        self.n_targets_ = -1
        self.n_features_ = -1
        self.is_exogenous_pipeline_ = False
        if not _is_minus_one(feature_column_indices) and not _is_minus_one(target_column_indices):
            self.exog_column_indices = sorted(set(feature_column_indices) - set(target_column_indices))
            if len(self.exog_column_indices) > 0:
                self.n_features_ = len(self.exog_column_indices)
        if algorithm is not None and algorithm != "None":
            self.algorithm = algorithm
            self.model_name = algorithm
        if self.algorithm.lower() in EXOGENOUS_MODELS:
            self.is_exogenous_pipeline_ = True
        self.algorithm_type = algorithm_type
        unknown = sorted(set(kwargs) - _KNOWN_OPTIONS)
        if unknown:
            warnings.warn(
                f"TessMarForecaster ignores the unknown keyword option(s) {', '.join(unknown)}; the options are "
                f"{', '.join(sorted(_KNOWN_OPTIONS))}",
                UserWarning,
                stacklevel=2,
            )
        # The keyword options the caller gave: kept apart from the entries that training derives,
        # so that cloning reproduces the caller's settings.
        self._user_args = dict(kwargs)
        self.all_args = kwargs
        self.all_args["algorithm"] = self.algorithm
        self.all_args["algorithm_type"] = self.algorithm_type

    def get_model_params(self):
        """The model arguments (the dictionary itself)."""
        return self.all_args

    def is_prediction_valid(self, true_value, predicted_value):
        """True when the adjusted sMAPE of the forecast against the observed value is below 90."""
        smape_error = TessMarUtils.adjusted_smape(true_value, predicted_value)
        return bool(smape_error < _VALID_SMAPE_LIMIT)

    def initialize_hw_multiplicative(self, model_col, vals_df_array):
        """Builds and trains fresh multiplicative Holt-Winters models on decreasing training
        shares until one is initialised and forecasts the last value plausibly. When none does,
        the reason is kept for the target: `fit` warns with it and `predict` refuses with it."""
        values = vals_df_array[model_col]
        values = values.tolist() if isinstance(values, np.ndarray) else list(values)
        # The forecast for the last row is checked against the last observed value: a missing
        # tail holds no value to check it against, and the nearest observation stands in.
        observed = [v for v in values if v is not None and np.isfinite(v)]
        last_value = observed[-1] if observed else values[-1]
        model_initialized = False
        itr = 0
        valid_predictions = False
        # The last try whose model initialised but forecast the last value implausibly:
        # (forecast, the model's description), and the last error a try raised.
        implausible = None
        last_error = None
        while not model_initialized and itr < len(_HW_MULTIPLICATIVE_SHARES):
            hw_min_train_size = _HW_MULTIPLICATIVE_SHARES[itr]
            itr += 1
            try:
                self.all_args["min_training_data"] = hw_min_train_size
                self.model[model_col] = self._getModel(**self.all_args)
                _train(self.model[model_col], list(self._timestamps), values)
                model_initialized = self.model[model_col].is_initialized()
                valid_predictions = False
                if model_initialized:
                    prediction = self.model[model_col].forecast_at(self.get_last_updated())
                    if self.debug:
                        logger.debug("prediction %r, last value %r, min_training_data %r", prediction, last_value,
                                     hw_min_train_size)
                    valid_predictions = self.is_prediction_valid(last_value, prediction)
                    if not valid_predictions:
                        implausible = (prediction, str(self.model[model_col]))
            except Exception as error:  # noqa: BLE001 - a failed try moves on to the next share
                last_error = error
                logger.warning("Failed to train/update Model. %r", error)
            model_initialized = bool(model_initialized and valid_predictions)
        if not model_initialized:
            self.model[model_col].reset_model()
            logger.warning("Failed to train/update HW Multiplicative Model.")
            if implausible is not None:
                rejected = getattr(self, "_hw_rejected_", None)
                if rejected is None:
                    rejected = self._hw_rejected_ = {}
                rejected[model_col] = self._implausible_reason(implausible, observed, last_error)

    def _implausible_reason(self, implausible, observed, last_error):
        """Why no multiplicative Holt-Winters try was kept, and what to try instead: (reason,
        advice) for the message of a model not fitted."""
        prediction, description = implausible
        last = observed[-1] if observed else float("nan")
        before = f" (after {observed[-2]:.6g})" if len(observed) > 1 else ""
        error = TessMarUtils.adjusted_smape(last, prediction)
        shares = _HW_MULTIPLICATIVE_SHARES
        reason = (
            f"on every training share from {shares[0]} to {shares[-1]} it initialised, but its forecast of the last "
            f"training value was implausible: {float(prediction):.6g} for the value {last:.6g}{before}, an adjusted "
            f"sMAPE of {float(error):.1f} where below {_VALID_SMAPE_LIMIT} is needed"
        )
        if getattr(self, "log_transformed_", self.log_transformed):
            reason += " (on the log-transformed values)"
        from quilta_ts_libs.deps.pavi.data_structures.forecasting.OnlinePredictor import additive_season_note

        note = additive_season_note(description)
        if note is not None:
            reason += f"; its season was fitted additive ({note})"
        if last_error is not None:
            reason += f"; a try also failed with {last_error!r}"
        # The additive season's fit is kept without this check. The log transform is no remedy:
        # a multiplicative season over logarithms compounds once transformed back.
        return reason, "the additive season (algorithm_type='additive'), whose fit is kept without this check"

    def name(self):
        return "TessMarForecaster"

    def get_train_size(self):
        """Samples seen: the last update time of the last initialised model plus one."""
        for m in self.model:
            if m.is_initialized():
                self._totalsamples = m.last_time_updated + 1
        return self._totalsamples

    def get_last_updated(self, inmodle_array=None):
        """Time of the last observation absorbed (by `model`, or by the given models); -1 if none."""
        models = self.model if inmodle_array is None else inmodle_array
        return _tm_rules.last_updated(models, self._timestamps, self._exogenous_name())

    def get_train_interval(self):
        """Spacing of the observations; -1 when it cannot be told."""
        return _tm_rules.train_interval(self.model, self._timestamps, self._exogenous_name())

    def set_params(self, **params):
        """Changes settings: constructor parameters by name (the algorithm and its type also in
        the model arguments), every other keyword as a model argument. Returns the forecaster."""
        for key, value in params.items():
            if key in _CONSTRUCTOR_PARAMS:
                setattr(self, key, value)
                if key == "algorithm":
                    self.model_name = value
                    self.is_exogenous_pipeline_ = str(value).lower() in EXOGENOUS_MODELS
                    self.all_args["algorithm"] = value
                elif key == "algorithm_type":
                    self.all_args["algorithm_type"] = value
            else:
                if key == "log_transform":
                    self.log_transformed = value
                self.all_args[key] = value
                if not hasattr(self, "_user_args"):
                    self._user_args = {}
                self._user_args[key] = value
        return self

    def get_params(self, deep=True):
        """The constructor parameters and the keyword options the caller gave."""
        params = super().get_params(deep=deep)
        for key, value in getattr(self, "_user_args", {}).items():
            params.setdefault(key, value)
        return params

    def _getModel(self, **kw_args):
        """A new, untrained engine model for the algorithm and options in `kw_args`."""
        algorithm = kw_args["algorithm"]
        difference_all_data = kw_args["difference_all_data"] if "difference_all_data" in kw_args else self.difference_all_data
        disable_difference = kw_args["disable_difference"] if "disable_difference" in kw_args else self.disable_difference
        diff_eta = kw_args["diff_eta"] if "diff_eta" in kw_args else self.diff_eta
        name = algorithm.lower()
        n = self._totalsamples
        if name in EXOGENOUS_MODELS:
            factory = getattr(_engine().forecasters, name)
            return factory(disable_difference=disable_difference, difference_all_data=difference_all_data,
                           diff_eta=diff_eta)
        alg_args = {}
        if name == "hw":
            if "min_training_data" in kw_args:
                m = kw_args["min_training_data"]
                samples = m
                if samples < 1 and m >= 0.99:
                    samples = n
                if samples < 1 and m < 0.99:
                    samples = int(samples * n)
                if samples > _MAX_HW_SAMPLES:
                    samples = _MAX_HW_SAMPLES
                algorithm_type = kw_args.get("algorithm_type")
                alg_args["algorithm_type"] = algorithm_type if algorithm_type else "additive"
                alg_args["number_of_samples"] = samples
                alg_args["min_training_data"] = m
                alg_args["is_season_length"] = False
                self._name_hw(algorithm, alg_args)
                factory = _engine().forecasters.hws
                return factory(is_season_length=alg_args["is_season_length"],
                               number_of_samples=int(alg_args["number_of_samples"]),
                               algorithm_type=alg_args["algorithm_type"])
            self._key_loop(kw_args, alg_args, _KEYS_HW, n, cap_half=True)
            # Without a season from the caller, the derived "samples_per_season" only bounds the
            # season, which the engine finds in the data; a later model built from the stored
            # value (the next target column, a later training) searches up to the same bound.
            search_season = "compute_seasonality" not in alg_args and (
                "samples_per_season" not in alg_args
                or (
                    "samples_per_season" not in getattr(self, "_user_args", {})
                    and getattr(self, "_derived_season_bound", None) is not None
                    and kw_args.get("samples_per_season") == self._derived_season_bound
                )
            )
            if "samples_per_season" not in alg_args:
                alg_args["samples_per_season"] = int(n * 0.25) if n is not None else 2
                self.all_args["samples_per_season"] = alg_args["samples_per_season"]
                self._derived_season_bound = alg_args["samples_per_season"]
            if "initial_training_seasons" not in alg_args:
                if n is not None:
                    seasons = int(n / int(alg_args["samples_per_season"]))
                else:
                    seasons = 2
                alg_args["initial_training_seasons"] = seasons
                self.all_args["initial_training_seasons"] = seasons
            if "algorithm_type" not in alg_args:
                alg_args["algorithm_type"] = "additive"
            self._name_hw(algorithm, alg_args)
            if search_season:
                return _engine().forecasters.hws(**alg_args, compute_seasonality=True)
            return _engine().forecasters.hws(**alg_args)
        if name == "arima":
            kw_args.setdefault("min_training_data", _DEFAULT_SHARE)
            self._key_loop(kw_args, alg_args, _KEYS_ARIMA, n)
            self._name(algorithm, alg_args)
            return _engine().forecasters.arima(**alg_args)
        if name == "arma":
            kw_args.setdefault("min_training_data", _DEFAULT_SHARE)
            self._key_loop(kw_args, alg_args, _KEYS_ARMA, n)
            self._name(algorithm, alg_args)
            return _engine().forecasters.arma(**alg_args)
        if name == "bats":
            kw_args.setdefault("training_sample_size", _DEFAULT_SHARE)
            self._key_loop(kw_args, alg_args, _KEYS_BATS, n)
            if "training_sample_size" not in alg_args:
                alg_args["training_sample_size"] = n if n is not None else 8
            self._name(algorithm, alg_args)
            return _engine().forecasters.bats(**alg_args)
        if name == "autoforecaster":
            kw_args.setdefault("min_training_data", _DEFAULT_SHARE)
            self._key_loop(kw_args, alg_args, _KEYS_AUTO, n)
            if "min_training_data" not in alg_args:
                alg_args["min_training_data"] = 8
                self.all_args["min_training_data"] = 8
            elif alg_args["min_training_data"] < 8:
                alg_args["min_training_data"] = 8
            self._name(algorithm, alg_args)
            return _engine().forecasters.auto(**alg_args)
        raise ValueError(_coded("QUILTATSLIBS0004E"))

    @staticmethod
    def _key_loop(kw_args, alg_args, keys, n, cap_half=False):
        key_list, size_keys = keys
        for key in key_list:
            if key not in kw_args or kw_args[key] is None:
                continue
            value = kw_args[key]
            if key in size_keys:
                if value < 1 and n is not None:
                    if cap_half and value > 0.5:
                        value = 0.5
                        kw_args[key] = value
                    count = int(round(value * n, 14))
                    floor = size_keys[key]
                    if floor is not None and count <= 0:
                        count = floor
                    alg_args[key] = count
                else:
                    alg_args[key] = value
            else:
                alg_args[key] = value

    def _name_hw(self, algorithm, alg_args):
        if not ("_" in self.algorithm and "_" in self.model_name):
            self.model_name = self.algorithm + "_" + alg_args["algorithm_type"]
        self._name(algorithm, alg_args)

    def _name(self, algorithm, alg_args):
        self.model_id = TessMarForecaster.get_model_id(algorithm, **alg_args)
        self.model_description = self.algorithm + "_" + str(alg_args)

    def fit(self, X, y=None, _reset_model=False):
        """Train one engine model per target column.

        On a fitted forecaster, `fit` continues training: the models learn the rows `X` (which
        follow the rows trained on, laid out as at the first fit) as `predict` would absorb
        them, and nothing else changes. With `_reset_model` true, or after a fit that left a
        model unfitted, the old models are reset and a full training runs instead.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns)
            One row per sample and one column per series; its time column, when there is one,
            holds integer date-time values and is named through ``ts_icol_loc`` (e.g. [0]).
        y : array-like, optional
            The target values (diagnostic output only).
        _reset_model : bool, default False
            Reset and discard the models of an earlier fit and train afresh instead of
            continuing.

        Returns
        -------
        TessMarForecaster
            The forecaster itself.

        Raises
        ------
        ValueError
            The algorithm is not supported, or a target column holds no finite value.
        TypeError
            ``ts_icol_loc`` is neither -1 nor a list (a bare position such as 0 is given as [0]).
        RuntimeError
            The time column lies outside ``X``.

        Warns
        -----
        UserWarning
            A target's model did not initialise, a multiplicative Holt-Winters season fell back
            to additive, or the forecasts run off.
        """
        self._fill_missing_attributes(X)
        if str(self.algorithm).lower() not in _SUPPORTED:
            raise ValueError(_coded("QUILTATSLIBS0004E") + f" (got {self.algorithm!r})")
        self._check_ts_icol_loc()
        if self.model is None or len(self.model) == 0:
            self.model = []
        elif _reset_model or not getattr(self, "is_fitted_", False):
            # A forecaster that an earlier fit left unfitted has no models to continue: it
            # trains afresh, as the error of its predict promises.
            for m in self.model:
                m.reset_model()
            self.model = []
        else:
            return self._continue_training(X)
        self._uninitialised_ = None
        self._not_fitted_ = None
        self._hw_rejected_ = {}
        # A new training run: the fitted mark of an earlier one no longer holds.
        if hasattr(self, "is_fitted_"):
            del self.is_fitted_
        if self.debug:
            logger.debug("%s fit\nX == %s\ny == %s", self.__class__, X, y)
        X = check_array(X, accept_sparse=True, ensure_all_finite=False)
        if hasattr(X, "toarray"):
            X = X.toarray()
        record_n_features(self, X)
        n_rows, n_cols = X.shape
        self.n_features_ = -1
        if not _is_minus_one(self.feature_column_indices) and not _is_minus_one(self.target_column_indices):
            self.exog_column_indices = sorted(set(self.feature_column_indices) - set(self.target_column_indices))
            if len(self.exog_column_indices) > 0:
                self.n_features_ = len(self.exog_column_indices)
        self._timestamps = []
        ts_col = -1
        has_time_column = not (_is_minus_one(self.ts_icol_loc) or _is_empty_list(self.ts_icol_loc))
        if not _is_minus_one(self.target_column_indices):
            self.n_targets_ = len(self.target_column_indices)
        else:
            self.n_targets_ = n_cols - 1 if has_time_column else n_cols
        if not has_time_column:
            self._timestamps.extend(range(n_rows))
        else:
            ts_col = self.ts_icol_loc[0]
            if ts_col < 0 or ts_col >= n_cols:
                raise RuntimeError(_coded("QUILTATSLIBS0005E", str(ts_col)))
            for v in X[:, ts_col]:
                self._timestamps.append(int(v))
        vals_df_array = []
        exogenous_matrix = []
        self._totalsamples = len(self._timestamps)
        self.last_exogenous_values = None
        if (
            not _is_minus_one(self.exog_column_indices)
            and self.exog_column_indices
            and self.feature_column_indices
        ):
            exogenous_matrix = self._get_exogenous_matrix(X, self.exog_column_indices, ts_col)
            self.last_exogenous_values = exogenous_matrix[-1]
        ts_l = None
        name = str(self.algorithm).lower()
        for p in range(n_cols):
            if _is_minus_one(self.target_column_indices):
                is_target = p != ts_col
            else:
                is_target = p in self.target_column_indices
            if not is_target:
                continue
            column = np.asarray(X[:, p], dtype=np.float64)
            if not np.isfinite(column).any():
                raise ValueError(f"fit: target column {p} holds no finite value; there is nothing to train on")
            vals_df_array.append(X[:, p])
            ts_l = len(self._timestamps)
            if self.compute_periodicity:
                if name in ("autoforecaster", "bats"):
                    init = TessMarUtils.get_init_samples(X[:, p].tolist(), upper_limit=200, lower_limit=8)
                    season, initial = init[1], init[2]
                    self.all_args["samples_per_season"] = season
                    self.all_args["initial_training_seasons"] = int(ts_l / season)
                self.all_args["error_history_length"] = 2
                self.all_args["error_horizon_length"] = 2
                if name in ("autoforecaster", "bats"):
                    self.all_args["min_training_data"] = initial
                    self.all_args["training_sample_size"] = initial
            try:
                self.model.append(self._getModel(**self.all_args))
            except Exception as error:  # noqa: BLE001 - reported when the target is trained
                logger.warning("Failed to instantiate Model. %r", error)
        # A value that makes the logarithm undefined switches the transform off for good: the
        # forecaster stays untransformed, for prediction and for later training runs.
        # `log_transformed_` records the transform this fit trained with.
        if self.log_transformed and vals_df_array:
            with np.errstate(divide="ignore", invalid="ignore"):
                logged = [np.log1p(1 + np.asarray(v, dtype=np.float64)) for v in vals_df_array]
            if any(np.isnan(v).any() for v in logged):
                self.log_transformed = False
            else:
                vals_df_array = logged
        self.log_transformed_ = bool(self.log_transformed)
        if self.debug:
            logger.debug("%s fit\nX == %s\ny == %s", self.__class__, X, y)
        for col in range(self.n_targets_):
            try:
                with warnings.catch_warnings():
                    # Told once, by `_report_training`, in this forecaster's words.
                    warnings.filterwarnings("ignore", message=_ENGINE_ADDITIVE_SEASON, category=UserWarning)
                    self._train_target(col, name, ts_l, vals_df_array, exogenous_matrix)
            except Exception as error:
                raise Exception("Failed to Fit Model." + str(self.model_name)) from error
            vals_df_array[col] = None
        initialised = [m.is_initialized() for m in self.model]
        self._report_training(initialised, ts_l)
        if all(initialised):
            self.set_model_fitted()
        elif hasattr(self, "is_fitted_"):
            del self.is_fitted_
        return self

    def _report_training(self, initialised, rows):
        """Warns, naming the model, about every target whose model did not initialise, whose
        Holt-Winters season fell back to additive, or whose forecasts run off."""
        # The models exist, so the engine package loaded.
        from quilta_ts_libs.deps.pavi.data_structures.forecasting.OnlinePredictor import additive_season_note

        for col, (model, ready) in enumerate(zip(self.model, initialised)):
            needed = self._rows_needed(rows)
            if not ready and needed is not None and rows is not None and rows < needed:
                if self._uninitialised_ is None:
                    self._uninitialised_ = (str(self.model_name), str(col), str(rows), str(needed))
                warnings.warn(
                    f"TessMarForecaster: the {self.model_name} model of target {col} did not initialise: the series "
                    f"of {rows} values is too short, the model needs at least {needed} values ({model})",
                    UserWarning,
                    stacklevel=3,
                )
                continue
            if not ready:
                rejected = (getattr(self, "_hw_rejected_", None) or {}).get(col)
                if rejected is not None:
                    reason, advice = rejected
                    text = _coded(_NOT_KEPT_CODE, str(self.model_name), str(col), reason,
                                  "try " + advice)
                else:
                    text = _coded(_NOT_KEPT_CODE, str(self.model_name), str(col),
                                  f"it did not initialise on {rows} rows ({model})", "fit it on a longer series")
                if getattr(self, "_not_fitted_", None) is None:
                    self._not_fitted_ = text
                warnings.warn(f"TessMarForecaster: {text}", UserWarning, stacklevel=3)
                continue
            note = additive_season_note(str(model))
            if note is not None and note.startswith(_DATA_NOT_POSITIVE):
                # The engine names the first such value and its position: "data <= 0, the first 0
                # at position 11 of the 218 training values".
                detail = note[len(_DATA_NOT_POSITIVE):].lstrip(", ")
                warnings.warn(
                    f"TessMarForecaster: target {col} has values <= 0, so its multiplicative Holt-Winters model was "
                    "fitted with an additive season" + (f" ({detail})" if detail.startswith("the first") else ""),
                    UserWarning,
                    stacklevel=3,
                )
            if self._exogenous_name() or not hasattr(model, "forecast_at_many"):
                continue
            horizon = max(int(self.prediction_horizon), 1) if self.prediction_horizon else 1
            interval = model.average_interval
            if not interval > 0:
                continue
            last = model.last_time_updated
            path = np.asarray(model.forecast_at_many(last + interval * np.arange(1, horizon + 1)), dtype=np.float64)
            if not np.isfinite(path).all():
                warnings.warn(
                    f"TessMarForecaster: the {self.model_name} model of target {col} gives non-finite forecasts "
                    f"within {horizon} steps ({model})",
                    UserWarning,
                    stacklevel=3,
                )

    def _rows_needed(self, rows):
        """Values an ARIMA or ARMA model needs before it initialises (None for the other
        algorithms): the training size given, or the engine's size derived from the greatest
        orders (three values per quantity of the largest candidate, at least 30)."""
        if str(self.algorithm).lower() not in ("arima", "arma"):
            return None
        size = self.all_args.get("min_training_data", _DEFAULT_SHARE)
        if size is not None and 0 < size < 1 and rows:
            size = int(round(size * rows, 14))
        if size is not None and size >= 1:
            return int(size)
        orders = []
        for key in ("p_max", "q_max"):
            value = self.all_args.get(key)
            orders.append(_ENGINE_MAX_ORDER if value is None or value < 0 else int(value))
        return max(_ENGINE_MIN_ARIMA_ROWS, _ENGINE_VALUES_PER_QUANTITY * (sum(orders) + 3))

    def _train_target(self, col, name, ts_l, vals_df_array, exogenous_matrix):
        if name in ("arima", "arma") and ts_l > _ARIMA_RETRY_MIN_ROWS:
            initialised = False
            attempt = 0
            last_error = None
            while not initialised and attempt < _ARIMA_ATTEMPTS:
                size = TessMarUtils.get_arima_init_size(attempt, ts_l)
                attempt += 1
                try:
                    self.all_args["min_training_data"] = size
                    self.model[col] = self._getModel(**self.all_args)
                    self._feed(self.model[col], vals_df_array[col])
                    initialised = self.model[col].is_initialized()
                except Exception as error:  # noqa: BLE001 - the next attempt runs
                    last_error = error
            if not self.model[col].is_initialized():
                logger.warning("Failed to train/update Model. %r", last_error)
        elif name in EXOGENOUS_MODELS:
            self.model[col].update_model(np.asarray(vals_df_array[col], dtype=np.float64).tolist(), exogenous_matrix)
            self.is_exogenous_pipeline_ = True
        elif name == _name_table().hw and self.algorithm_type == "multiplicative":
            self.initialize_hw_multiplicative(col, vals_df_array)
        else:
            self._feed(self.model[col], vals_df_array[col])

    def _feed(self, model, values):
        # One bulk call, the model's training history: fitted whole, however few the rows.
        _train(model, list(self._timestamps), np.asarray(values, dtype=np.float64).tolist())

    def _fill_missing_attributes(self, X):
        for attr, default in (
            ("is_exogenous_pipeline_", False), ("feature_column_indices", None), ("difference_all_data", False),
            ("diff_eta", True), ("disable_difference", False),
        ):
            if not hasattr(self, attr):
                setattr(self, attr, [] if default is None else default)
        if not hasattr(self, "n_targets_"):
            if not _is_minus_one(self.target_column_indices):
                self.n_targets_ = len(self.target_column_indices)
            else:
                self.n_targets_ = len(X[0])
            self.n_features_ = -1
            self.exog_column_indices = []
            self.last_exogenous_values = []
            self.feature_column_indices = []

    def _check_ts_icol_loc(self):
        """`ts_icol_loc` is -1 or a list holding the time column's position; a bare position
        (or anything else) is refused, showing the list form."""
        value = self.ts_icol_loc
        if _is_minus_one(value) or _is_list_like(value):
            return
        position = value if isinstance(value, (int, np.integer)) and not isinstance(value, bool) and value >= 0 else 0
        raise TypeError(
            f"ts_icol_loc={value!r} is not a list: give the time column's position in a list, e.g. "
            f"ts_icol_loc=[{int(position)}], or -1 for no time column"
        )

    def _fit_time_columns(self):
        """1 when the training table held a time column (`ts_icol_loc` names one), else 0."""
        return 0 if (_is_minus_one(self.ts_icol_loc) or _is_empty_list(self.ts_icol_loc)) else 1

    def _call_time_column(self, ts_col_loc=-1):
        """Position of the time column that a prediction call reads from its rows, -1 for none:
        the call's `ts_col_loc` unless it is -1, else the one of `ts_icol_loc`. An empty
        `ts_icol_loc` means none on the history road, as that road reads the rows; the
        exogenous road still reads the call's."""
        if _is_empty_list(self.ts_icol_loc) and not self.is_exogenous_pipeline_:
            return -1
        if not _is_minus_one(ts_col_loc):
            return ts_col_loc[0] if _is_list_like(ts_col_loc) else ts_col_loc
        if _is_list_like(self.ts_icol_loc) and len(self.ts_icol_loc) > 0:
            return self.ts_icol_loc[0]
        return -1

    def _named_columns(self):
        """The positions that `target_column_indices` and `feature_column_indices` name (none
        for -1), in increasing order."""
        named = set()
        for value in (self.target_column_indices, getattr(self, "feature_column_indices", -1)):
            if _is_list_like(value):
                named.update(int(p) for p in value)
        return sorted(named)

    def _refuse_named_time_column(self, ts_col_loc):
        """A time column named by the call (`ts_col_loc`) at a position that a target or feature
        column also names: the positions of the rows are read as they stand, so one column
        cannot be both. Refused, naming both and the two layouts that work."""
        if _is_minus_one(ts_col_loc) or (_is_list_like(ts_col_loc) and len(ts_col_loc) == 0):
            return
        position = ts_col_loc[0] if _is_list_like(ts_col_loc) else ts_col_loc
        roles = []
        for name in ("target_column_indices", "feature_column_indices"):
            value = getattr(self, name, -1)
            if _is_list_like(value) and position in [int(p) for p in value]:
                roles.append("%s=%r" % (name, list(value)))
        if not roles:
            return
        named = self._named_columns()
        free = next(p for p in range(len(named) + 1) if p not in named)
        if self._fit_time_columns():
            training = "the time column at position %d as at fit (ts_icol_loc=%r) and ts_col_loc=-1" % (
                self.ts_icol_loc[0], list(self.ts_icol_loc))
        else:
            training = "no time column and ts_col_loc=-1"
        raise ValueError(
            "ts_col_loc=%r names column %d of X as the time column, but %s also names column %d: the "
            "positions of X are read as they stand, so one column cannot be both. Pass the rows in the "
            "training layout (the value columns at the positions the column parameters name, %s), or put "
            "the time column where no named column is (the named columns are %r; e.g. at position %d with "
            "ts_col_loc=%d)" % (ts_col_loc, position, " and ".join(roles), position, training, named, free, free)
        )

    def _refuse_wider(self, X, ts_col_loc=-1):
        """Rows with more value columns than the training table would have their first columns
        read as the training columns: refused, naming both counts. A time column is not a value
        column: the one the call names (`ts_col_loc`, else `ts_icol_loc`) is left out of the
        rows' count, the training one out of the training count. Narrower rows meet the
        time-column and target-count errors of the history road. A time column that the call
        names where a target or feature column is named is refused first."""
        self._refuse_named_time_column(ts_col_loc)
        expected = getattr(self, "n_features_in_", None)
        if expected is None or not _has_rows(X):
            return
        got = column_count(X)
        fit_time = self._fit_time_columns()
        call_column = self._call_time_column(ts_col_loc)
        call_time = 0 if call_column == -1 else 1
        if got - call_time <= expected - fit_time:
            return
        if call_time == fit_time:  # the rows are laid out as the training table
            check_n_features(self, X)
            return
        raise ValueError(
            "X has %d features besides its time column (column %s), but TessMarForecaster is expecting %d "
            "features as input: it was fitted on %d value column(s) and is now given %d; pass the value "
            "columns of the training table, in the same order, beside the time column"
            % (got - call_time, call_column, expected - fit_time, expected - fit_time, got - call_time)
        )

    def _continue_training(self, X):
        """Continuation mode of `fit`: the fitted models learn the rows `X` that follow the
        training rows, through the history road of `predict`. The rows are absorbed into
        copies of the models, which then become `model`; nothing else changes."""
        if self.is_exogenous_pipeline_:
            return self._continue_exogenous(X)
        models = self.get_models_copy()
        if X is not None and not _has_rows(X) and getattr(X, "ndim", 0) == 2 and X.shape[1] > 0:
            # No row to learn, and still a layout to answer for: one of fewer target columns than
            # trained on is refused as it is with rows.
            self._time_column_and_targets(X.shape[1], -1)
        self._predict(X, models=models)
        self.model = models
        return self

    def _continue_exogenous(self, X):
        # The exogenous models take whole series with their exogenous rows: the new rows are
        # appended to copies, which then become the models.
        # No rows (those given were all trained on): nothing to learn, the layout still answered for.
        X = check_array(X, accept_sparse=True, ensure_all_finite=False, ensure_min_samples=0)
        if hasattr(X, "toarray"):
            X = X.toarray()
        self._refuse_wider(X)
        has_time_column = not (_is_minus_one(self.ts_icol_loc) or _is_empty_list(self.ts_icol_loc))
        ts_col = self.ts_icol_loc[0] if has_time_column else -1
        if ts_col >= X.shape[1]:
            raise RuntimeError(_coded("QUILTATSLIBS0005E", str(ts_col)))
        targets = [
            p for p in range(X.shape[1])
            if (_is_minus_one(self.target_column_indices) and p != ts_col)
            or (not _is_minus_one(self.target_column_indices) and p in self.target_column_indices)
        ]
        if len(targets) < self.n_targets_:
            raise RuntimeError(_coded("QUILTATSLIBS0006E", str(len(targets)), str(self.n_targets_)))
        if X.shape[0] == 0:
            return self
        exog = []
        if not _is_minus_one(self.exog_column_indices) and self.exog_column_indices:
            exog = self._get_exogenous_matrix(X, self.exog_column_indices, ts_col)
        values = X[:, targets]
        if self._log_transform_in_force():
            with np.errstate(divide="ignore", invalid="ignore"):
                values = np.log1p(1 + values)
            if np.isnan(values).any():
                raise Warning(_coded("QUILTATSLIBS0007E"))
        models = self.get_models_copy()
        for k in range(self.n_targets_):
            models[k].update_model(values[:, k].tolist(), exog)
        self.model = models
        if has_time_column:
            self._timestamps.extend(int(v) for v in X[:, ts_col])
        else:
            start = self._timestamps[-1] + 1 if self._timestamps else 0
            self._timestamps.extend(range(start, start + X.shape[0]))
        self._totalsamples = len(self._timestamps)
        if exog:
            self.last_exogenous_values = exog[-1]
        return self

    def predict(self, X=None, prediction_horizon=-1, ts_col_loc=-1, prediction_type="forecast",
                supporting_features=None):
        """Forecasts: after the history rows `X` (forecast mode), or per window of `X`
        (prediction_type "sliding_window"). One column per target.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns), optional
            Rows laid out as at ``fit`` that follow the training rows; the fitted models are
            copied and trained on them first (the fitted models stay as they are; a row whose
            time does not increase is skipped with a logged warning). None or no rows:
            forecast straight after the training rows. Exogenous algorithms are not trained
            on `X`: its last exogenous rows serve as future inputs when
            ``supporting_features`` is not given.
        prediction_horizon : int, default -1
            Steps (rows) ahead; -1: the forecaster's ``prediction_horizon``.
        ts_col_loc : int, default -1
            Position of the time column of `X`; -1: that of ``ts_icol_loc``.
        prediction_type : str, default "forecast"
            "forecast", or "sliding_window" for one forecast block per window of `X`.
        supporting_features : array-like, optional
            Exogenous algorithms: future exogenous rows, one per step.

        Returns
        -------
        numpy.ndarray
            Forecasts, one row per step and one column per target.

        Calls may overlap: each works on model copies of its own, so a fitted forecaster can
        be shared between threads for prediction.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            The forecaster is not fitted, or its models did not initialise at fit (for an ARIMA
            on too short a series the message says how many values it needs).
        Exception
            `X` holds a missing value.
        RuntimeError
            The time column lies outside `X`, or `X` has fewer target columns than training.
        """
        return self._predict(X, prediction_horizon, ts_col_loc, prediction_type, supporting_features)

    def _predict(self, X=None, prediction_horizon=-1, ts_col_loc=-1, prediction_type="forecast",
                 supporting_features=None, models=None):
        # Every call works on model copies of its own (`models`, or fresh ones), so calls on one
        # fitted forecaster may overlap: nothing of a call is kept on the forecaster.
        self._check_ts_icol_loc()
        if X is not None:
            X = check_array(X, dtype=np.float64, ensure_all_finite=False, ensure_2d=False, ensure_min_samples=0)
            if np.isnan(X).sum() > 0:
                raise Exception(_coded("QUILTATSLIBS0067E"))
            self._refuse_wider(X, ts_col_loc)
        kwargs = dict(X=X, prediction_horizon=prediction_horizon, ts_col_loc=ts_col_loc,
                      supporting_features=supporting_features)
        if prediction_type.lower() == Score.PREDICT_SLIDING_WINDOW and prediction_horizon <= 1:
            return self.predict_sliding_window(**kwargs)
        if prediction_type.lower() == Score.PREDICT_SLIDING_WINDOW and prediction_horizon > 1:
            return self.predict_multi_step_sliding_window(**kwargs)
        return self.predict_on_history_single(**kwargs, models=models)

    def predict_sliding_window(self, X, prediction_horizon=1, ts_col_loc=-1, supporting_features=None):
        """One forecast block per row of `X`, the rows handed over one at a time."""
        return self._slide(X, prediction_horizon, ts_col_loc, supporting_features, multi_step=False)

    def predict_multi_step_sliding_window(self, X, prediction_horizon=1, ts_col_loc=-1, supporting_features=None):
        """One `prediction_horizon`-step forecast block per window of `X`."""
        return self._slide(X, prediction_horizon, ts_col_loc, supporting_features, multi_step=True)

    def _slide(self, X, prediction_horizon, ts_col_loc, supporting_features, multi_step):
        if X is not None and np.isnan(np.asarray(X, dtype=np.float64)).sum() > 0:
            raise Exception(_coded("QUILTATSLIBS0067E"))
        self._check_ts_icol_loc()
        self._refuse_wider(X, ts_col_loc)
        preds = []
        pr_l = []
        X = np.asarray(X) if X is not None else None
        if ts_col_loc == -1 and not _is_minus_one(self.ts_icol_loc):
            ts_col_loc = self.ts_icol_loc[0]
        # One copy of the models for this call: every window updates and forecasts from it.
        models = self.get_models_copy()
        if not self.is_exogenous_pipeline_:
            if multi_step:
                pr_l = self.predict_on_history_single(X=None, prediction_horizon=prediction_horizon,
                                                      ts_col_loc=ts_col_loc, supporting_features=supporting_features,
                                                      models=models)
            else:
                pr_l = self.predict_on_history_single(X=None, prediction_horizon=prediction_horizon,
                                                      ts_col_loc=ts_col_loc, models=models)
            preds.extend(list(row) for row in pr_l)
        if X is not None and X.ndim > 0 and len(X) > 0:
            windows = len(X) - prediction_horizon + 1 if multi_step else len(X)
            for count in range(windows):
                pr_l = []
                if count + 1 != windows or self.is_exogenous_pipeline_:
                    pr_l = self.predict_on_history_single(X=[X[count]], prediction_horizon=prediction_horizon,
                                                          ts_col_loc=ts_col_loc, ph_offset=count, models=models)
                preds.extend(list(row) for row in pr_l)
        return np.array(preds)

    def _get_exogenous_matrix(self, X, feature_column_indices, ts_col, future_exog=False):
        """Rows of exogenous values (64-bit floats), one per row of `X`: the listed columns but the
        time column, or, for future values, the first `n_features_` columns."""
        columns = []
        if len(feature_column_indices) == 0:
            return []
        if future_exog is False:
            for p in feature_column_indices:
                if p != ts_col:
                    columns.append(X[:, p])
        else:
            for p in range(X.shape[1]):
                if p < self.n_features_:
                    columns.append(X[:, p])
        if not columns or len(X) == 0:
            return []
        return np.asarray(columns, dtype=np.float64).T.tolist()

    def predict_on_history_single(self, X, prediction_horizon=-1, ts_col_loc=-1, supporting_features=None,
                                  ph_offset=-1, models=None):
        """Forecasts after absorbing the history rows `X` into model copies (forecast-only from
        the fitted models when there are none, and always for exogenous models).

        `models` are the copies to update, which then carry the rows absorbed; without them
        the call takes fresh copies of its own. The fitted models never change."""
        skip_update = not _has_rows(X)
        self._refuse_wider(X, ts_col_loc)
        x_offset = 0
        if not skip_update:
            X = check_array(X, accept_sparse=True)
            if hasattr(X, "toarray"):
                X = X.toarray()
            x_offset = X.shape[0] if ph_offset == -1 else ph_offset
        exogenous_features = [getattr(self, "last_exogenous_values", None)]
        if self.is_exogenous_pipeline_:
            if ts_col_loc != -1:
                ts_c = ts_col_loc
            elif _is_list_like(self.ts_icol_loc) and len(self.ts_icol_loc) > 0:
                ts_c = self.ts_icol_loc[0]
            else:
                ts_c = -1
            ph = prediction_horizon if prediction_horizon > 0 else self.prediction_horizon
            ex_matrix = None
            if _has_rows(supporting_features):
                supporting_features = check_array(supporting_features, accept_sparse=True)
                if hasattr(supporting_features, "toarray"):
                    supporting_features = supporting_features.toarray()
                ex_matrix = self._get_exogenous_matrix(supporting_features, self.exog_column_indices, ts_c,
                                                       future_exog=True)
                if ex_matrix is not None and len(ex_matrix) > 0:
                    exogenous_features = ex_matrix[:ph]
            if ex_matrix is None and _has_rows(X):
                ex_matrix = self._get_exogenous_matrix(X, self.exog_column_indices, ts_c)
                if ex_matrix is not None and len(ex_matrix) > 0:
                    exogenous_features = ex_matrix[-ph:] if len(ex_matrix) >= ph else ex_matrix
            skip_update = True
        if self.debug:
            logger.debug("%s predict\nX == %s", self.__class__, X)
        self._check_fitted()
        h = self.prediction_horizon if prediction_horizon == -1 else prediction_horizon
        if skip_update:
            forecasts = self._forecast_only(h, x_offset, exogenous_features)
        else:
            if models is None:
                models = self.get_models_copy()
            self._absorb_history(X, ts_col_loc, models)
            prev_ts = self.get_last_updated(models)
            interval = self._step_interval(models)
            forecasts = self._forecast_path(models, prev_ts, interval, h)
        forecasts = np.array(forecasts)
        if self._log_transform_in_force():
            forecasts = np.expm1(forecasts) - 1
        return forecasts

    def _log_transform_in_force(self):
        """Whether the models see log-transformed values: `log_transformed`, which a fit on
        values that make the logarithm undefined has switched off."""
        return bool(self.log_transformed)

    def _check_fitted(self):
        if getattr(self, "is_fitted_", False):
            return
        short = getattr(self, "_uninitialised_", None)
        if short:
            raise NotFittedError(_coded(_TOO_SHORT_CODE, *short))
        not_fitted = getattr(self, "_not_fitted_", None)
        if not_fitted:
            raise NotFittedError(not_fitted)
        raise NotFittedError(_coded("QUILTATSLIBS0056E"))

    def _step_interval(self, models):
        interval = self.get_train_interval()
        if len(models) > 0 and not (interval > 0):
            raise RuntimeError(
                "no initialised model gives the spacing of the observations, so forecast times cannot be "
                "stepped; fit the forecaster again"
            )
        return interval

    def _forecast_only(self, h, x_offset, exogenous_features):
        if self._exogenous_name():
            if h <= 0:
                return []
            rows = [exogenous_features[i] if i < len(exogenous_features) else exogenous_features[-1] for i in range(h)]
            steps = np.arange(1, h + 1, dtype=np.int64) + x_offset
            missing = [row is None for row in rows]
            if any(missing) and not all(missing):  # some steps without regressor values: one call each
                return [[m.forecast_ahead(i + 1 + x_offset, rows[i]) for m in self.model] for i in range(h)]
            # Every step of every model in one engine call per model; no values: the last row trained on.
            rows = None if all(missing) else np.asarray(rows, dtype=np.float64).reshape(h, -1)
            columns = [np.asarray(m.forecast_ahead_many(steps, rows), dtype=np.float64) for m in self.model]
            if not columns:
                return [[] for _ in range(h)]
            return np.column_stack(columns).tolist()
        prev_ts = self.get_last_updated()
        interval = self._step_interval(self.model)
        return self._forecast_path(self.model, prev_ts, interval, h)

    @staticmethod
    def _forecast_path(models, last, interval, h):
        """Rows of forecasts at last + interval, ..., last + h * interval: one engine call per model."""
        if h <= 0:
            return []
        times = last + interval * np.arange(1, h + 1, dtype=np.float64)
        columns = [np.asarray(m.forecast_at_many(times), dtype=np.float64) for m in models]
        if not columns:
            return [[] for _ in range(h)]
        return np.column_stack(columns).tolist()

    def _absorb_history(self, X, ts_col_loc, models):
        n_rows, n_cols = X.shape
        ts_col = self._time_column_and_targets(n_cols, ts_col_loc)
        if ts_col == -1:
            last_update = self.get_last_updated(models) + 1
            pred_timestamps = list(range(last_update, last_update + n_rows))
        else:
            pred_timestamps = X[:, ts_col]
        vals_df_array = []
        for c in range(n_cols):
            if (c != ts_col and _is_minus_one(self.target_column_indices)) or (
                not _is_minus_one(self.target_column_indices) and c in self.target_column_indices
            ):
                vals_df_array.append(X[:, c])
        if self._log_transform_in_force():
            with np.errstate(divide="ignore", invalid="ignore"):
                lg_val = np.log1p(1 + np.array(vals_df_array, dtype=np.float64))
            if np.isnan(lg_val).any():
                raise Warning(_coded("QUILTATSLIBS0007E"))
            vals_df_array = lg_val
        if self.debug:
            logger.debug("%s history rows\nX == %s", self.__class__, X)
        times = np.asarray(pred_timestamps).astype(np.int64)
        prev_ts = self.get_last_updated(models)
        # A row whose time does not pass every earlier one is skipped (and reported once).
        if n_rows:
            reach = np.maximum.accumulate(np.r_[prev_ts, times[:-1]])
            keep = times > reach
        else:
            keep = np.zeros(0, dtype=bool)
        if not keep.all():
            first = int(np.flatnonzero(~keep)[0])
            logger.warning(
                "Skipping %d history row(s) whose time stamps do not increase (the first at row %d: time %d after %d)",
                int((~keep).sum()), first, int(times[first]), int(reach[first]),
            )
        if keep.any():
            kept = times[keep]
            for k in range(self.n_targets_):
                # A failed update is an error of this call, not a skipped row.
                models[k].update_model(kept, np.asarray(vals_df_array[k], dtype=np.float64)[keep])

    def _time_column_and_targets(self, n_cols, ts_col_loc):
        """The time column of history rows of `n_cols` columns (-1 for none), refusing one outside
        them and a layout of fewer target columns than trained on (RuntimeError)."""
        if _is_empty_list(self.ts_icol_loc) or (ts_col_loc == -1 and _is_minus_one(self.ts_icol_loc)):
            return -1
        pred_cols = len(self.target_column_indices) if not _is_minus_one(self.target_column_indices) else n_cols - 1
        ts_col = ts_col_loc if ts_col_loc != -1 else self.ts_icol_loc
        if _is_list_like(ts_col):
            ts_col = ts_col[0]
        if ts_col < 0 or ts_col >= n_cols:
            raise RuntimeError(_coded("QUILTATSLIBS0005E", str(ts_col)))
        if pred_cols < self.n_targets_:
            raise RuntimeError(_coded("QUILTATSLIBS0006E", str(pred_cols), str(self.n_targets_)))
        return ts_col

    @classmethod
    def get_exogenous_modelnames(cls):
        return EXOGENOUS_MODELS

    @classmethod
    def get_model_id(cls, algorithm_name, **params):
        """The model identifier: "st_" and one digit per matching rule of the algorithm's settings."""
        # True and False match by identity here (0 is not False); the anomaly detectors match by value.
        from quilta_ts_libs.tessmar import tessmar_utils

        return tessmar_utils.model_id(algorithm_name, params, loose_equality=False)

    @classmethod
    def get_param_dist(cls, size=None):
        """Candidate settings for a parameter search: a new dict from keyword to candidates."""
        names = _name_table()
        return {
            "algorithm": [names.hw, names.arima, names.arma, names.bats, names.autoforecaster],
            "algorithm_type": ["additive", "multiplicative"],
        }

    def score(self, X, y=None, sample_weight=None):
        """Minus the mean sMAPE (0 to 200) of the forecast of the rows that follow the training
        data. Higher is better.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns)
            The rows that follow the training data, with the training columns (targets, and
            exogenous inputs for the exogenous algorithms); one forecast step per row.
        y : array-like of shape (n_rows,) or (n_rows, n_targets), optional
            The true target values, used instead of the target columns of `X`.
        sample_weight : array-like of shape (n_rows,), optional
            Weights of the rows.

        Returns
        -------
        float
            Minus the weighted mean over rows of the targets' mean sMAPE, in percent.
        """
        X = check_array(X, accept_sparse=True, ensure_all_finite=False)
        if hasattr(X, "toarray"):
            X = X.toarray()
        # The rows scored follow the training rows, with the training columns.
        check_n_features(self, X)
        n_rows, n_cols = X.shape
        has_time_column = not (_is_minus_one(self.ts_icol_loc) or _is_empty_list(self.ts_icol_loc))
        ts_col = self.ts_icol_loc[0] if has_time_column else -1
        if y is None:
            if _is_minus_one(self.target_column_indices):
                targets = [p for p in range(n_cols) if p != ts_col]
            else:
                targets = [p for p in range(n_cols) if p in self.target_column_indices]
            y = X[:, targets]
        y = np.asarray(y, dtype=np.float64).reshape(n_rows, -1)
        future = None
        if self.is_exogenous_pipeline_ and not _is_minus_one(self.exog_column_indices) and self.exog_column_indices:
            future = np.asarray(self._get_exogenous_matrix(X, self.exog_column_indices, ts_col))
        y_pred = np.asarray(self.predict(None, prediction_horizon=n_rows, supporting_features=future),
                            dtype=np.float64).reshape(n_rows, -1)
        denominator = np.abs(y) + np.abs(y_pred)
        denominator = np.where(denominator < 1e-12, 1.0, denominator)
        ratios = 200.0 * np.abs(y - y_pred) / denominator
        per_row = np.nanmean(ratios, axis=1)
        return -float(np.average(per_row, weights=sample_weight))

    def __getstate__(self):
        state = self.__dict__.copy()
        # Built for the state alone: pickling leaves the forecaster as it is, so a fitted
        # forecaster may be pickled while other threads predict with it.
        state["model_dumps"] = [pickle.dumps(m) for m in self.model]
        # The models travel once, as their serialised texts; the prediction copies are rebuilt
        # by the next prediction.
        state["model"] = []
        state["model_update_predict"] = None
        state["tmts_context"] = None
        return state

    def __setstate__(self, state):
        self.__dict__.update(state)
        for attr, default in (
            ("is_exogenous_pipeline_", False), ("feature_column_indices", None), ("difference_all_data", True),
            ("diff_eta", True), ("disable_difference", False),
        ):
            if not hasattr(self, attr):
                setattr(self, attr, [] if default is None else default)
        self.model = []
        for dump in self.model_dumps:
            self.model.append(pickle.loads(dump))

    def set_model_fitted(self):
        self.is_fitted_ = True

    @classmethod
    def get_estimators(cls, log_transform=False, target_column_indices=-1, time_column_index=-1,
                       prediction_horizon=-1, lookback_win=1):
        """The four preset forecasters: Holt-Winters additive and multiplicative, ARIMA and BATS.

        Parameters
        ----------
        log_transform : bool, default False
            Ignored: the presets never log-transform.
        target_column_indices : list of int or -1, default -1
            Target column positions of every preset.
        time_column_index : list of int or -1, default -1
            Their ``ts_icol_loc``.
        prediction_horizon : int, default -1
            Their ``prediction_horizon`` (steps).
        lookback_win : int, default 1
            Their ``lookback_win``.

        Returns
        -------
        list of TessMarForecaster
            Four new, unfitted forecasters.
        """
        log_transform = False
        names = _name_table()
        shared = dict(log_transform=log_transform, prediction_horizon=prediction_horizon, lookback_win=lookback_win,
                      target_column_indices=target_column_indices, ts_icol_loc=time_column_index)
        return [
            TessMarForecaster(algorithm=names.hw, algorithm_type="additive", min_training_data=0.99, **shared),
            TessMarForecaster(algorithm=names.hw, algorithm_type="multiplicative", min_training_data=0.99, **shared),
            TessMarForecaster(algorithm=names.arima, use_full_error_history=True, force_model=False,
                              min_training_data=-1, **shared),
            TessMarForecaster(algorithm=names.bats, training_sample_size=0.25, box_cox_transform=False, **shared),
        ]

    def get_models_copy(self, verbose=False):
        """Independent copies of the fitted engine models, rebuilt from their serialised state."""
        if self.model is None or self.model == []:
            logger.warning("No model defined")
            return None
        try:
            strings = [pickle.dumps(m) for m in self.model]
            return [pickle.loads(s) for s in strings]
        except Exception as error:
            raise RuntimeError("Model Copy failed: %r" % (error,)) from error

    def _exogenous_name(self):
        return str(self.model_name).lower() in EXOGENOUS_MODELS


def _is_minus_one(value):
    return not _is_list_like(value) and value == -1


def _is_empty_list(value):
    return _is_list_like(value) and len(value) == 0
