"""Forecast-residual anomaly pipeline over random forest of flattened windows."""

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.residual_detector._base import Base
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.residual_detector._steps import (
    random_forest,
    scaled_windows,
)

__all__ = ["TreeVoteAlarm"]

_DEFAULT_STEPS = scaled_windows("randomforest", random_forest())


class TreeVoteAlarm(Base):
    """Scaler, window flattening and random forest; rows whose forecast misses are anomalous."""

    def __init__(
        self,
        steps=_DEFAULT_STEPS,
        *,
        feature_columns=None,
        target_columns=None,
        lookback_win=50,
        pred_win=1,
        time_column=None,
        store_lookback_history=True,
        observation_window=10,
        distance_metric="euclidean",
        scoring_method="otsu_label",
        scoring_threshold=2,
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
        return "RandomForest"
