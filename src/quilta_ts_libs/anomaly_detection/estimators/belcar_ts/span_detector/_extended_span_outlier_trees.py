"""Window anomaly pipelines over an isolation forest of flattened lookback windows, on the
series as it is or after making it stationary; both refit on the training series and the new
rows whenever they score."""

from sklearn.ensemble import IsolationForest

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.span_detector._base import ExtendedBase
from quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection import DetectorAdapter
from quilta_ts_libs.deps.belcar_ts.blocks.transformers import DataStationarizer, Flatten

__all__ = ["DSExtendedSpanOutlierTrees", "ExtendedSpanOutlierTrees"]

RANDOM_STATE = 42


def _forest():
    return DetectorAdapter(
        base_learner=IsolationForest(random_state=RANDOM_STATE),
        fit_function="fit",
        predict_function="decision_function",
        score_sign=-1,
    )


class ExtendedSpanOutlierTrees(ExtendedBase):
    """Window flattening and an isolation forest."""

    _STEPS = [("Flatten", Flatten()), ("IsolationForest", _forest())]

    def __init__(
        self,
        steps=_STEPS,
        *,
        feature_columns=None,
        target_columns=None,
        lookback_win=50,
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
        return "ExtendedWindowIsolationForest"


class DSExtendedSpanOutlierTrees(ExtendedBase):
    """Stationarising, window flattening and an isolation forest."""

    _STEPS = [
        ("DataStationarity", DataStationarizer()),
        ("Flatten", Flatten()),
        ("IsolationForest", _forest()),
    ]

    def __init__(
        self,
        steps=_STEPS,
        *,
        feature_columns=None,
        target_columns=None,
        lookback_win=10,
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
        return "DataStationExtendedWindowIsolationForest"
