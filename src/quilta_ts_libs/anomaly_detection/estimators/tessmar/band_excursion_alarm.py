"""Pointwise anomaly detection by the engine's forecast intervals, with every forecasting model
trained through the engine's updatable anomaly detector: the training values are judged in time
order and each one is learnt after it is judged, so the model's state after `fit` is the state
a streaming detector would reach on the same series.

New rows are judged the same way, on a copy of each trained model: every value against the
one-step-ahead interval of the model that has learnt the rows before it, and learnt after it is
judged. Judging a whole test stretch from the end of training instead would widen the interval
with the horizon until nothing leaves it. A value judged anomalous reaches the copy as a missing
value whatever `update_with_anomaly` says (that setting governs training): learnt, a spike
would pull the next forecasts and flag the normal values after it. `max_anomaly_count` (when
above 0) still ends a run of anomalies, after which values count as normal and are learnt, so
a lasting level shift becomes the new normal. The trained models themselves stay as `fit` left
them, so the same rows always get the same answer."""

import logging
import warnings

import numpy as np

from quilta_ts_libs.anomaly_detection.estimators.constants import RUNMODE_TEST
from quilta_ts_libs.anomaly_detection.estimators.tessmar._detector_common import (
    check_column_count,
    check_numeric_values,
    check_two_dimensional,
    log_skip_notice,
    train_targets,
    value_columns,
    vote_rows,
)
from quilta_ts_libs.anomaly_detection.estimators.tessmar.interval_breach_detector import (
    PointwiseBoundedForecastingDetector,
)
from quilta_ts_libs.anomaly_detection.estimators.utils.forecast_detector_helpers import TessMarADUtils
from quilta_ts_libs.deps import pavi

logger = logging.getLogger(__name__)

__all__ = ["PointwiseBoundedAnomalyDetector", "TessMarADUtils"]


class PointwiseBoundedAnomalyDetector(PointwiseBoundedForecastingDetector):
    """Flags each target value outside the confidence bounds of its engine forecasting model; a
    row is anomalous (-1) when at least half of its targets are, normal (1) otherwise.

    The parameters are those of `PointwiseBoundedForecastingDetector`. Training goes through the
    engine's updatable anomaly detector at `confidence_interval`: `max_anomaly_count` (when
    above 0) caps the anomalies reported in a row, and `update_with_anomaly` False lets values
    judged anomalous reach the model as missing values. `ts_icol_loc` may also be a single
    column position.

    New rows are refused (ValueError) when they are none, not a 2-D table, laid out with
    another number of columns than at fit, or hold a target cell that is no finite number;
    labels are -1 and 1 only.
    """

    def __init__(
        self,
        confidence_interval=0.95,
        algorithm="hw",
        algorithm_type="additive",
        ts_icol_loc=-1,
        log_transform=False,
        lookback_win=1,
        target_column_indices=-1,
        feature_column_indices=-1,
        error_history_length=2,
        use_full_error_history=False,
        error_horizon_length=2,
        max_anomaly_count=-1,
        update_with_anomaly=True,
        run_mode=RUNMODE_TEST,
        **kwargs,
    ):
        super().__init__(
            confidence_interval=confidence_interval,
            algorithm=algorithm,
            ts_icol_loc=ts_icol_loc,
            log_transform=log_transform,
            lookback_win=lookback_win,
            target_column_indices=target_column_indices,
            feature_column_indices=feature_column_indices,
            error_history_length=error_history_length,
            use_full_error_history=use_full_error_history,
            error_horizon_length=error_horizon_length,
            max_anomaly_count=max_anomaly_count,
            algorithm_type=algorithm_type,
            update_with_anomaly=update_with_anomaly,
            run_mode=run_mode,
            **kwargs,
        )
        self.model_family = "PointwiseBounded"
        self.model_name = self.model_family + "_" + algorithm
        self.model_description = self.model_name

    def _time_columns(self):
        """The time stamp columns as a list; a single position (as a data-model block hands it
        on) becomes a list of that one position."""
        given = self.ts_icol_loc
        if isinstance(given, (int, np.integer)) and not isinstance(given, bool) and given != -1:
            return [int(given)]
        return given

    def _checked_rows(self, X):
        """The new rows as an array, refused (ValueError) when missing, without rows, not a
        table, with another number of columns than at fit, or with a target cell that is not a
        finite number."""
        if X is None:
            logger.warning("X Cannot be None")
            raise ValueError("X Cannot be None")
        X = np.asarray(X)
        if X.ndim >= 1 and X.shape[0] == 0:
            raise ValueError(
                "X has shape %s: no new rows were given to %s; pass at least one row to label "
                "or score" % (X.shape, type(self).__name__)
            )
        check_two_dimensional(X, "predict")
        check_column_count(self, X)
        check_numeric_values(self, X, value_columns(self, X, self._time_columns()))
        return X

    def _walk(self, X):
        """Judges the rows of X in time order, each target on a copy of its trained model.

        Returns the prepared table, the labels (rows, targets) with -1, 1 and 0 for a value
        that could not be judged, the values on the models' scale and the one-step bounds
        (rows, targets, 2) on that scale (NaN where a target failed).
        """
        X, stamps, columns = self._prepare(X)
        errors = []
        n = X.shape[0]
        labels = np.zeros((n, self.n_targets_), dtype=np.int64)
        values = np.full((n, self.n_targets_), np.nan)
        bounds = np.full((n, self.n_targets_, 2), np.nan)
        for k in range(self.n_targets_):
            try:
                if isinstance(stamps, Exception):
                    raise stamps
                _, v, ok = self._target_values(X, columns, k, stamps)
                v = np.where(ok, v, np.nan)
                model = TessMarADUtils.get_models_copy(self.model[k])
                if model is None:
                    raise RuntimeError("the trained model of target %d could not be copied" % k)
                detector = self._detector(model, learn_anomalies=False)
                flags, lower, upper = detector.is_anomaly_many_with_bounds(
                    stamps, v, self.confidence_interval
                )
                labels[:, k] = np.where(np.asarray(flags, dtype=bool), TessMarADUtils.ANOMALY,
                                        TessMarADUtils.NON_ANOMALY)
                labels[~ok, k] = TessMarADUtils.UNKNOWN_ANOMALY
                values[:, k] = v
                bounds[:, k, 0], bounds[:, k, 1] = lower, upper
                bounds[~ok, k, :] = np.nan
            except Exception as e:  # noqa: BLE001 - the target is left out of every row's vote
                errors.append(e)
                log_skip_notice(logger, None if isinstance(stamps, Exception) else stamps[0], None, e)
        return X, labels, values, bounds, errors

    def _detector(self, model, learn_anomalies=None):
        if learn_anomalies is None:
            learn_anomalies = bool(self.update_with_anomaly)
        return pavi.forecasters.updatable_anomaly_detector(
            model,
            self.confidence_interval,
            max_consecutive=max(int(self.max_anomaly_count), 0),
            update_anomalies=learn_anomalies,
        )

    def predict(self, X=None):
        """Labels of the rows of ``X`` (after the training rows in time): an (rows, 1) integer
        array of -1 (anomalous) and 1 (normal), the majority vote over the targets that could
        judge the row. Each value is judged against the one-step interval of its model after
        the rows before it (see the module); the trained models are not changed.

        Raises
        ------
        ValueError
            The new rows are refused (see the class).
        RuntimeError
            A row could be judged by none of its targets (every target's model failed); the
            error names the first such row and the first failure.
        sklearn.exceptions.NotFittedError
            The detector is not fitted.
        """
        _, labels, _, _, errors = self._walk(X)
        voted = vote_rows(labels)
        unjudged = np.flatnonzero(voted[:, 0] == TessMarADUtils.UNKNOWN_ANOMALY)
        if unjudged.size:
            raise RuntimeError(
                "%d of %d rows could not be judged by any target (the first is row %d): %s"
                % (unjudged.size, voted.shape[0], int(unjudged[0]), errors[0] if errors else "no label")
            )
        return voted

    def anomaly_score(self, X=None, **predict_params):
        """Per row and target, the [lower, upper] interval each value of ``X`` was judged
        against (one step ahead, as `predict` judges it), back on the data's scale: an array of
        shape (rows, targets, 2); [nan, nan] where a value could not be judged."""
        bounds = self._walk(X)[3]
        if getattr(self, "log_transformed", False):
            bounds = np.expm1(bounds)
        return bounds

    def decision_function(self, X=None):
        """One score per row of ``X``, higher for more anomalous rows: the largest, over the
        row's targets, distance of the value from the centre of the interval it was judged
        against, in standard errors of the forecast (the interval's half width over the normal
        quantile of `confidence_interval`). A value leaves its interval when its score exceeds
        that quantile. NaN for a row none of whose targets could be scored; a value outside an
        interval of zero width scores ``TessMarADUtils.MAX_ANOMALY_SCORE``, any value inside an
        infinite interval 0."""
        _, _, values, bounds, _ = self._walk(X)
        lower, upper = bounds[..., 0], bounds[..., 1]
        with np.errstate(invalid="ignore", divide="ignore"):
            centre = (lower + upper) / 2.0
            spread = (upper - lower) / 2.0 / TessMarADUtils.compute_PI_multiplier(self.confidence_interval)
            deviation = np.abs(values - centre)
            scores = deviation / spread
        scores = np.where(spread == 0, np.where(deviation == 0, 0.0, TessMarADUtils.MAX_ANOMALY_SCORE), scores)
        scores = np.where(np.isinf(lower) | np.isinf(upper), 0.0, scores)
        scores = np.where(np.isnan(values) | np.isnan(lower) | np.isnan(upper), np.nan, scores)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            return np.nanmax(scores, axis=1) if scores.shape[1] else np.full(scores.shape[0], np.nan)

    def _learn(self, k, values):
        self._detector(self.model[k]).is_anomaly_many(self._timestamps, values)

    def train_forecast_model(self, vals_df_array, exogenous_matrix=None):
        train_targets(self, vals_df_array, lambda raw: [float(v) for v in raw], self._learn, logger)
        return None
