"""Window anomaly pipeline over the time-series isolation forest of flattened lookback
windows."""

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.span_detector._base import Base
from quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection.vorn_detector_adapter import (
    DetectorAdapter,
)
from quilta_ts_libs.deps.belcar_ts.blocks.transformers.lag_window import Flatten
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.timeseries_isolation_forest import (
    TSIsolationForest,
)

__all__ = ["WindowedTSIsolationForest"]

RANDOM_STATE = 42


class WindowedTSIsolationForest(Base):
    """Window flattening and the time-series isolation forest (the step keeps the name
    "IsolationForest")."""

    _STEPS = [
        ("Flatten", Flatten()),
        (
            "IsolationForest",
            DetectorAdapter(
                base_learner=TSIsolationForest(
                    random_state=RANDOM_STATE, n_extra_estimators=200, fit_mode="offline"
                ),
                fit_function="fit",
                predict_function="decision_function",
                score_sign=-1,
            ),
        ),
    ]

    def __init__(
        self,
        steps=_STEPS,
        *,
        feature_columns=None,
        target_columns=None,
        lookback_win=1,
        pred_win=0,
        time_column=None,
        store_lookback_history=True,
        distance_metric="mse",
        observation_window=10,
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
        return "WindowTSIsolationForest"
