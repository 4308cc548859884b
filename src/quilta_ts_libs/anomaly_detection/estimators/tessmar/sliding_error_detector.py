"""Anomaly detection by windowed forecast residuals: one engine forecasting model per target
column, wrapped in the engine's windowed residual detector, which judges each value's residual
window against the nearest past windows; each row's label is the majority vote over its targets."""

import logging

import numpy as np

from quilta_ts_libs.anomaly_detection.estimators.api.base import TSADEstimator
from quilta_ts_libs.anomaly_detection.estimators.constants import RUNMODE_TEST
from quilta_ts_libs.anomaly_detection.estimators.tessmar._detector_common import (
    ModelOptions,
    check_column_count,
    check_fitted,
    check_training_rows,
    check_two_dimensional,
    debug_fit,
    load_training,
    mark_fitted,
    skip_notice,
    target_count,
    train_targets,
    value_columns,
    vote_rows,
)
from quilta_ts_libs.anomaly_detection.estimators.utils.forecast_detector_helpers import TessMarADUtils
from quilta_ts_libs.deps import pavi

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")

EXOGENOUS_MODELS = TessMarADUtils.get_exogenous_modelnames()


class WindowedResidualAnomalyDetector(ModelOptions, TSADEstimator):
    """Flags a target value when the engine's windowed residual detector over the target's
    forecasting model flags it; a row is anomalous (-1) when at least half of its targets are.

    Each target's residuals (value minus forecast) are judged by a nearest-windows detector
    (``forecasters.windowed_knn_anomaly_detector``).

    Parameters
    ----------
    confidence_interval : float, default 0.95
        Quantile (a probability strictly between 0 and 1) of the past window scores above
        which a residual is anomalous.
    algorithm : str, default "hw"
        Name of the engine forecasting model of every target, such as "hw", "arima",
        "arma", "bats" or "autoforecaster".
    algorithm_type : str, default "additive"
        Holt-Winters: "additive" or "multiplicative".
    ts_icol_loc : any, default -1
        Not used: the detector always reads the rows as ticks 0, 1, ... (later rows continue
        at the trained spacing). ``get_params`` reports the value given; the attribute
        ``ts_icol_loc`` is an empty list.
    k_nearest_windows : int, default 1
        Nearest past windows averaged into a score (>= 1).
    min_windows : int, default 2
        Scores needed before any residual is judged.
    regular_interval : int or bool, default 1
        Whether the ticks come at a regular interval (gaps filled by ``interpolator``).
    window_size : int, default 4
        Residuals per window, the judged one last (>= 1).
    history_length : int, default -1
        Past residuals kept; -1 or fewer than ``k_nearest_windows + window_size``: the
        number of training rows. The value used is ``history_length_`` after ``fit``.
    interpolator : engine gap filler, optional
        Filler for missing values (see ``forecasters.interpolators``).
    log_transform : bool, default False
        Train on ``ln(1 + value)`` (dropped when a value makes it undefined) and judge values
        on that scale.
    lookback_win : int, default 1
        Kept as an attribute; not read.
    target_column_indices : list of int or -1, default -1
        Positions of the target columns; -1: every column but the time column.
    feature_column_indices : list of int or -1, default -1
        Positions of exogenous columns; exogenous algorithms are refused at ``fit``.
    error_history_length, use_full_error_history, error_horizon_length : default 2, False, 2
        Kept as attributes; the models take these settings from the keyword options
        (``error_history_length`` and ``error_horizon_length`` 2 when not given there).
    update_with_anomaly : bool, default True
        False: values labelled anomalous (-1) in the ``y`` given to ``fit`` are replaced by
        the mean of the other values before training.
    run_mode : str, default RUNMODE_TEST
        Kept as an attribute.
    **kwargs
        Options of the forecasting models (as ``TessMarForecaster`` takes them), kept in
        ``all_args``.
    """

    def __init__(
        self,
        confidence_interval=0.95,
        algorithm="hw",
        algorithm_type="additive",
        ts_icol_loc=-1,
        k_nearest_windows=1,
        min_windows=2,
        regular_interval=1,
        window_size=4,
        history_length=-1,
        interpolator=None,
        log_transform=False,
        lookback_win=1,
        target_column_indices=-1,
        feature_column_indices=-1,
        error_history_length=2,
        use_full_error_history=False,
        error_horizon_length=2,
        update_with_anomaly=True,
        run_mode=RUNMODE_TEST,
        **kwargs,
    ):
        all_args = dict(kwargs)
        # The model options as given, which get_params reports beside the named parameters.
        self._model_options = dict(kwargs)
        # Not read: the rows are ticks. get_params reports the argument as given.
        self._ts_icol_loc_given = ts_icol_loc
        self.ts_icol_loc = []
        self.target_column_indices = target_column_indices
        self.feature_column_indices = feature_column_indices
        self.exog_column_indices = []
        self.debug = False
        self.run_mode = run_mode
        self._timestamps = None
        self._totalsamples = None
        self.lookback_win = lookback_win
        # Switched on from the constructor; values are then judged on the scale the models learnt.
        self.log_transform = log_transform
        self.n_targets_ = -1
        self.n_features_ = -1
        self.model_family = "WindowedResidual"
        self.model_name = self.model_family + "_" + algorithm
        self.model_description = self.model_name
        self.algorithm = algorithm
        self.algorithm_type = algorithm_type
        self.confidence_interval = confidence_interval
        self.update_with_anomaly = update_with_anomaly
        self.model = []
        self.anomaly_detector = []
        self.anomalies_replaced = False
        self.error_history_length = error_history_length
        self.use_full_error_history = use_full_error_history
        self.error_horizon_length = error_horizon_length
        self.history_length = history_length
        self.k_nearest_windows = k_nearest_windows
        self.min_windows = min_windows
        self.regular_interval = regular_interval
        self.window_size = window_size
        self.interpolator = interpolator
        self.all_args = all_args
        self.all_args["algorithm"] = self.algorithm

    def get_params(self, deep=True):
        params = super().get_params(deep=deep)
        # a detector saved before the argument was kept reports the attribute
        params["ts_icol_loc"] = self.__dict__.get("_ts_icol_loc_given", self.ts_icol_loc)
        return params

    def set_params(self, **params):
        if "ts_icol_loc" in params:
            self._ts_icol_loc_given = params.pop("ts_icol_loc")
        return super().set_params(**params)

    def _time_columns(self):
        return self.ts_icol_loc

    def get_pipeline_name(self):
        """The pipeline's name: "WindowResidual" and the algorithm in capitals."""
        return "WindowResidual" + self.algorithm.upper()

    def _build_detector(self, model):
        inner = pavi.forecasters.windowed_knn_anomaly_detector(
            self.confidence_interval, self.k_nearest_windows, self.min_windows, self.regular_interval,
            self.window_size, self.history_length_, self.interpolator,
        )
        return pavi.forecasters.windowed_residual_anomaly_detector(
            regular_interval=self.regular_interval, window_size=self.window_size, interpolator=self.interpolator,
            model=model, anomaly_detector=inner,
        )

    def fit(self, X, y=None, _reset_model=True, **fit_params):
        """Train one engine forecasting model and its residual detector per target column, the
        detector judging every training value in turn.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns)
            The training table.
        y : array-like of shape (n_rows, n_columns) or (n_rows,), optional
            Labels per cell (-1: anomalous), or one per row for all its cells; read when
            ``update_with_anomaly`` is False.
        **fit_params
            Not used.

        Returns
        -------
        WindowedResidualAnomalyDetector
            The detector itself; fitted only when every model initialised.

        Raises
        ------
        Exception
            A model or detector cannot be built or trained (an exogenous algorithm among them).
        """
        check_two_dimensional(X, "fit")
        check_training_rows(self, X)
        self.n_targets_ = target_count(self.target_column_indices, X, self.ts_icol_loc)
        if self.model is None:
            self.model = []
            self.anomaly_detector = []
        elif _reset_model:
            for d in self.anomaly_detector:
                d.reset_detector()
            self.model = []
            self.anomaly_detector = []
        X, vals_df_array, exogenous_matrix = load_training(
            self, X, y, "Timestamp column is out of range."
        )
        # The history used goes to history_length_; the parameter stays as given.
        self.history_length_ = self.history_length
        if vals_df_array and (
            self.history_length == -1 or self.history_length < self.k_nearest_windows + self.window_size
        ):
            self.history_length_ = len(vals_df_array[0])
        if self.algorithm.lower() not in EXOGENOUS_MODELS:
            for m in self.model:
                self.anomaly_detector.append(self._build_detector(m))
        debug_fit(self, X, y)
        self.train_ad_model(vals_df_array, exogenous_matrix)
        mark_fitted(self)
        return self

    def train_ad_model(self, vals_df_array, exogenous_matrix=None):
        times = np.asarray(self._timestamps, dtype=np.int64)

        def after_trials(col, values):
            # The trials chose the training size; the target's detector is built now over
            # a fresh model of that size and learns from every value, as in the other branch.
            fresh = TessMarADUtils.create_model(caller_self=self, **self.all_args)
            detector = self._build_detector(fresh)
            detector.is_anomaly_many(times, values)
            self.model[col] = fresh
            self.anomaly_detector[col] = detector

        train_targets(
            self, vals_df_array, lambda raw: np.asarray(raw, dtype=float),
            lambda col, values: self.anomaly_detector[col].is_anomaly_many(times, values), logger, after_trials,
        )
        return None

    def get_anomaly_flag(self, bounds, value):
        return None

    def anomaly_score(self, X=None, **predict_params):
        """Not available for this detector.

        Raises
        ------
        NotImplementedError
            Always.
        """
        raise NotImplementedError("Anomaly score method not yet implemented.")

    def predict(self, X=None):
        """Labels of the rows of ``X``: an (rows, 1) integer array of -1 (anomalous) and 1 (normal);
        a row none of whose targets could be judged gets 0 (unknown). Works on copies of the fitted
        detectors, so the fitted state never changes.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns)
            Rows laid out as at ``fit``, after the training rows in time.

        Returns
        -------
        numpy.ndarray of shape (n_rows, 1)
            Integer labels.

        Raises
        ------
        ValueError
            `X` is None or empty, not two-dimensional, or has another number of columns
            than at fit.
        sklearn.exceptions.NotFittedError
            The detector is not fitted.
        """
        check_fitted(self, logger)
        if X is None or len(X) == 0:
            logger.warning("X Cannot be None")
            raise ValueError("X Cannot be None")
        X = np.asarray(X)
        check_two_dimensional(X, "predict")
        check_column_count(self, X)
        copies = TessMarADUtils.get_models_copy(self.anomaly_detector)
        rows = X.shape[0]
        ts_loc = self.ts_icol_loc
        shared_stamps = None
        if ts_loc != -1 and len(ts_loc) > 0:
            shared_stamps = TessMarADUtils.get_vectorize_unixts()(X[:, ts_loc])
        columns = value_columns(self, X)
        labels = np.zeros((rows, self.n_targets_), dtype=np.int64)
        for k in range(self.n_targets_):
            if shared_stamps is not None:
                stamps = shared_stamps
            else:
                m = self.model[k]
                steps = np.concatenate([[float(m.last_time_updated)], np.full(rows, float(m.average_interval))])
                stamps = np.cumsum(steps)[1:]
            try:
                stamps = np.asarray(stamps)
                if stamps.ndim == 2 and stamps.shape[1] != 1:
                    raise ValueError(f"a row needs exactly one time stamp, got {stamps.shape[1]} time stamp columns")
                ticks = np.trunc(stamps.reshape(rows).astype(float)).astype(np.int64)
                raw = X[:, columns[k]]
                values = np.full(rows, np.nan)
                ok = np.ones(rows, dtype=bool)
                for r, v in enumerate(raw) if raw.dtype.kind not in "iuf" else ():
                    try:
                        values[r] = float(v)
                    except (TypeError, ValueError) as e:
                        ok[r] = False
                        skip_notice(stamps.reshape(rows)[r], v, e)
                if raw.dtype.kind in "iuf":
                    values = raw.astype(float)
                if getattr(self, "log_transformed", False):
                    with np.errstate(divide="ignore", invalid="ignore"):
                        values = np.log1p(values)
                flags = np.asarray(copies[k].is_anomaly_many(ticks[ok], values[ok]), dtype=bool)
                labels[ok, k] = np.where(flags, TessMarADUtils.ANOMALY, TessMarADUtils.NON_ANOMALY)
            except Exception as e:  # noqa: BLE001 - the target is left out of every row's vote
                skip_notice(stamps.reshape(-1)[0] if np.size(stamps) else None, None, e)
        return vote_rows(labels)

    def get_model_params(self):
        return self.all_args
