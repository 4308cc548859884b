"""Forecast-residual anomaly pipeline over the multi-target trend-to-residual forecaster."""

import numpy as np

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts._pipeline_base import row_max
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.residual_detector._base import Base
from quilta_ts_libs.deps.belcar_ts.blocks.forecasting import MCurveDeviationPredictor

__all__ = ["MCurveDeviationPredictorAD"]

_DEFAULT_STEPS = [("mt2r", MCurveDeviationPredictor())]


class MCurveDeviationPredictorAD(Base):
    """The multi-target trend-to-residual forecaster; rows whose forecast misses are anomalous."""

    def __init__(
        self,
        steps=_DEFAULT_STEPS,
        *,
        feature_columns=None,
        target_columns=None,
        lookback_win=10,
        pred_win=1,
        time_column=None,
        store_lookback_history=True,
        observation_window=10,
        distance_metric="euclidean",
        scoring_method="otsu_label",
        scoring_threshold=10,
        **kwargs,
    ):
        super().__init__(
            steps=steps,
            feature_columns=feature_columns,
            target_columns=target_columns,
            lookback_win=lookback_win,
            pred_win=pred_win,
            time_column=time_column,
            store_lookback_history=store_lookback_history,
            distance_metric=distance_metric,
            observation_window=observation_window,
            scoring_method=scoring_method,
            scoring_threshold=scoring_threshold,
            **kwargs,
        )

    def get_pipeline_name(self):
        """To return unique pipeline name."""
        return "CurveDeviationPredictor"

    def decision_function(self, X):
        """The largest anomaly score of each row (NaN ignored; NaN for a row without one), as
        one column; larger is more anomalous."""
        scores = np.asarray(self.anomaly_score(X), dtype=np.float64)
        return row_max(scores).reshape(-1, 1)
