"""Pointwise anomaly detection by the engine's forecast intervals, with every forecasting model
trained through the engine's updatable anomaly detector: the training values are judged in time
order and each one is learnt after it is judged, so the model's state after `fit` is the state
a streaming detector would reach on the same series. Values are judged afterwards, as by
`PointwiseBoundedForecastingDetector`, without updating the trained models."""

import contextlib
import logging

import numpy as np

from quilta_ts_libs.anomaly_detection.estimators.constants import RUNMODE_TEST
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

    @contextlib.contextmanager
    def _column_lists(self):
        """The time stamp column as a list of one position for the duration of a call, when it
        is given as a single position (as a data-model block hands it on)."""
        given = self.ts_icol_loc
        if isinstance(given, (int, np.integer)) and not isinstance(given, bool) and given != -1:
            self.ts_icol_loc = [int(given)]
        try:
            yield
        finally:
            self.ts_icol_loc = given

    def fit(self, X, y=None, _reset_model=True, **fit_params):
        with self._column_lists():
            return super().fit(X, y, _reset_model=_reset_model, **fit_params)

    def predict(self, X=None):
        with self._column_lists():
            return super().predict(X)

    def anomaly_score(self, X=None, **predict_params):
        with self._column_lists():
            return super().anomaly_score(X, **predict_params)

    def _learn(self, k, values):
        detector = pavi.forecasters.updatable_anomaly_detector(
            self.model[k],
            self.confidence_interval,
            max_consecutive=max(int(self.max_anomaly_count), 0),
            update_anomalies=bool(self.update_with_anomaly),
        )
        detector.is_anomaly_many(self._timestamps, values)

    def train_forecast_model(self, vals_df_array, exogenous_matrix=None):
        from quilta_ts_libs.anomaly_detection.estimators.tessmar._detector_common import train_targets

        train_targets(self, vals_df_array, lambda raw: [float(v) for v in raw], self._learn, logger)
        return None
