"""Window anomaly pipeline over a one-class support vector machine of flattened lookback
windows; it refits on the training series and the new rows whenever it scores."""

from sklearn.svm import OneClassSVM

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.span_detector._base import ExtendedBase
from quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection import DetectorAdapter
from quilta_ts_libs.deps.belcar_ts.blocks.transformers import Flatten

__all__ = ["BroadSpanBoundary"]

# Settings of the one-class SVM of the default steps (read once, when the module loads).
params = {}
params["nu"] = 0.5
params["kernel"] = "rbf"
params["degree"] = 3
params["coef0"] = 0.0
params["tol"] = 0.001


class BroadSpanBoundary(ExtendedBase):
    """Window flattening and a one-class support vector machine."""

    _STEPS = [
        ("Flatten", Flatten()),
        (
            "OneClassSVM",
            DetectorAdapter(
                base_learner=OneClassSVM(**dict(params)),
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
        return "ExtendedWindowOneClassSVM"
