"""Forecast-residual anomaly pipeline over the trend-to-residual forecaster."""

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.residual_detector._base import Base
from quilta_ts_libs.deps.belcar_ts.blocks.forecasting import CurveDeviationPredictor

__all__ = ["CurveDeviationPredictorAD"]

_DEFAULT_STEPS = [("t2r", CurveDeviationPredictor())]


class CurveDeviationPredictorAD(Base):
    """The trend-to-residual forecaster; rows whose forecast misses are anomalous."""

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
