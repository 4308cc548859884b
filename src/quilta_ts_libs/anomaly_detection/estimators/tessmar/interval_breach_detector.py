"""Pointwise anomaly detection by the engine's forecast intervals: one engine forecasting model per
target column; a value is anomalous when it leaves the bounds its model forecasts for its time,
and each row's label is the majority vote over its targets."""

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


def _row_timestamps(detector, X, prev_ts, interval, ts_loc):
    """One integer time per row: the time stamp column converted, or times projected from the
    end of training by repeated addition of the training interval; an error to report per target
    when the rows do not hold exactly one time stamp each."""
    if ts_loc != -1 and len(ts_loc) > 0:
        stamps = TessMarADUtils.get_vectorize_unixts()(X[:, ts_loc])
        if stamps.shape[1] != 1:
            # No row has a single time: every target of every row is skipped.
            return ValueError(f"a row needs exactly one time stamp, got {stamps.shape[1]} time stamp columns")
        return stamps[:, 0].astype(np.int64)
    steps = np.concatenate([[float(prev_ts)], np.full(X.shape[0], float(interval))])
    return np.trunc(np.cumsum(steps)[1:]).astype(np.int64)


class PointwiseBoundedForecastingDetector(ModelOptions, TSADEstimator):
    """Flags each target value that lies outside the confidence bounds its engine forecasting
    model gives for the value's time; a row is anomalous (-1) when at least half of its targets
    are, normal (1) otherwise.

    Parameters
    ----------
    confidence_interval : float, default 0.95
        Probability, strictly between 0 and 1, that the bounds hold a normal value.
    algorithm : str, default "hw"
        Name of the engine forecasting model of every target, such as "hw", "arima",
        "arma", "bats" or "autoforecaster".
    ts_icol_loc : list of int or -1, default -1
        Position of the time stamp column, e.g. [0]; -1: rows are ticks 0, 1, ... and rows
        given later continue at the trained spacing.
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
    max_anomaly_count : int, default -1
        Kept as an attribute; not read.
    algorithm_type : str, default "additive"
        Holt-Winters: "additive" or "multiplicative".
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
        ts_icol_loc=-1,
        log_transform=False,
        lookback_win=1,
        target_column_indices=-1,
        feature_column_indices=-1,
        error_history_length=2,
        use_full_error_history=False,
        error_horizon_length=2,
        max_anomaly_count=-1,
        algorithm_type="additive",
        update_with_anomaly=True,
        run_mode=RUNMODE_TEST,
        **kwargs,
    ):
        all_args = dict(kwargs)
        # The model options as given, which get_params reports beside the named parameters.
        self._model_options = dict(kwargs)
        self.ts_icol_loc = ts_icol_loc
        self.target_column_indices = target_column_indices
        self.feature_column_indices = feature_column_indices
        self.exog_column_indices = []
        self.debug = False
        self._timestamps = None
        self.prediction_horizon = 1
        self._totalsamples = None
        self.lookback_win = lookback_win
        # Switched on from the constructor; values are then judged on the scale the models learnt.
        self.log_transform = log_transform
        self.n_targets_ = -1
        self.n_features_ = -1
        self.run_mode = run_mode
        self.model_family = "PointwiseForecasting"
        self.model_name = self.model_family + "_" + algorithm
        self.model_description = self.model_name
        self.algorithm = algorithm
        self.algorithm_type = algorithm_type
        self.confidence_interval = confidence_interval
        self.update_with_anomaly = update_with_anomaly
        self.anomalies_replaced = False
        self.model = []
        self.error_history_length = error_history_length
        self.use_full_error_history = use_full_error_history
        self.error_horizon_length = error_horizon_length
        self.max_anomaly_count = max_anomaly_count
        self.all_args = all_args
        self.all_args["algorithm"] = self.algorithm

    def fit(self, X, y=None, _reset_model=True, **fit_params):
        """Train one engine forecasting model per target column.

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
        PointwiseBoundedForecastingDetector
            The detector itself; fitted only when every model initialised.

        Raises
        ------
        RuntimeError
            The time stamp column lies outside `X`.
        Exception
            A model cannot be built or trained (an exogenous algorithm among them).
        """
        check_two_dimensional(X, "fit")
        check_training_rows(self, X)
        ts_loc = self._time_columns()
        self.n_targets_ = target_count(self.target_column_indices, X, ts_loc)
        if self.model is None:
            self.model = []
        elif _reset_model:
            for m in self.model:
                m.reset_model()
            self.model = []
        X, vals_df_array, exogenous_matrix = load_training(
            self, X, y, "TTimestamp column not in proper range.", ts_loc
        )
        debug_fit(self, X, y)
        self.train_forecast_model(vals_df_array, exogenous_matrix)
        mark_fitted(self)
        return self

    def train_forecast_model(self, vals_df_array, exogenous_matrix=None):
        train_targets(
            self, vals_df_array, lambda raw: [float(v) for v in raw],
            lambda k, values: self.model[k].update_model(self._timestamps, values), logger,
        )
        return None

    def get_anomaly_flag(self, bounds, value):
        return None

    def _time_columns(self):
        """The time stamp columns as fit and predict read them: `ts_icol_loc`."""
        return self.ts_icol_loc

    def _checked_rows(self, X):
        """The new rows as an array, refused when missing, empty, not a table or laid out with
        another number of columns than at fit."""
        if X is None or len(X) == 0:
            logger.warning("X Cannot be None")
            raise ValueError("X Cannot be None")
        X = np.asarray(X)
        check_two_dimensional(X, "predict")
        check_column_count(self, X)
        return X

    def _prepare(self, X):
        check_fitted(self, logger)
        prev_ts = TessMarADUtils.get_last_updated(self)
        X = self._checked_rows(X)
        interval = TessMarADUtils.get_train_interval(self)
        ts_loc = self._time_columns()
        stamps = _row_timestamps(self, X, prev_ts, interval, ts_loc)
        return X, stamps, value_columns(self, X, ts_loc)

    def _target_values(self, X, columns, k, stamps):
        """Target k's values as floats (on the models' scale) and a mask of the readable ones."""
        raw = X[:, columns[k]]
        try:
            values = np.asarray(raw, dtype=float)
            ok = np.ones(len(values), dtype=bool)
        except (TypeError, ValueError):
            values = np.full(len(raw), np.nan)
            ok = np.zeros(len(raw), dtype=bool)
            for r, v in enumerate(raw):
                try:
                    values[r] = float(v)
                    ok[r] = True
                except (TypeError, ValueError) as e:
                    skip_notice(stamps[r], v, e)
        if getattr(self, "log_transformed", False):
            with np.errstate(divide="ignore", invalid="ignore"):
                values = np.log1p(values)
        return raw, values, ok

    def anomaly_score(self, X=None, **predict_params):
        """Per row and target, the [lower, upper] forecast bounds at the row's time.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns)
            Rows laid out as at ``fit``.
        **predict_params
            Not used.

        Returns
        -------
        numpy.ndarray of shape (n_rows, n_targets, 2)
            The bounds at ``confidence_interval``, back on the data's scale; [nan, nan] for a
            value or a target that could not be evaluated.

        Raises
        ------
        ValueError
            `X` is None or empty, not two-dimensional, or has another number of columns
            than at fit.
        sklearn.exceptions.NotFittedError
            The detector is not fitted.
        """
        X, stamps, columns = self._prepare(X)
        out = np.full((X.shape[0], self.n_targets_, 2), np.nan)
        for k in range(self.n_targets_):
            try:
                if isinstance(stamps, Exception):
                    raise stamps
                _, _, ok = self._target_values(X, columns, k, stamps)
                bounds = np.asarray(self.model[k].bounds_at_many(stamps, self.confidence_interval), dtype=float)
                if getattr(self, "log_transformed", False):
                    bounds = np.expm1(bounds)
                bounds[~ok] = np.nan
                out[:, k, :] = bounds
            except Exception as e:  # noqa: BLE001 - the target is left out, as per value
                skip_notice(None if isinstance(stamps, Exception) else stamps[0], None, e)
        return out

    def predict(self, X=None):
        """Labels of the rows of ``X``: an (rows, 1) integer array of -1 (anomalous) and 1 (normal);
        a row none of whose targets could be judged gets 0 (unknown).

        The fitted models are not updated.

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
        X, stamps, columns = self._prepare(X)
        labels = np.zeros((X.shape[0], self.n_targets_), dtype=np.int64)
        detector = pavi.forecasters.anomaly_detector(self.confidence_interval)
        for k in range(self.n_targets_):
            try:
                if isinstance(stamps, Exception):
                    raise stamps
                _, values, ok = self._target_values(X, columns, k, stamps)
                flags = np.asarray(detector.is_anomaly_many(self.model[k], stamps, values), dtype=bool)
                labels[:, k] = np.where(flags, TessMarADUtils.ANOMALY, TessMarADUtils.NON_ANOMALY)
                labels[~ok, k] = TessMarADUtils.UNKNOWN_ANOMALY
            except Exception as e:  # noqa: BLE001 - the target is left out of every row's vote
                skip_notice(None if isinstance(stamps, Exception) else stamps[0], None, e)
        return vote_rows(labels)

    def get_model_params(self):
        return self.all_args
