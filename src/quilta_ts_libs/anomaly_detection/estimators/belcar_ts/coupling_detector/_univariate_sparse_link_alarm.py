"""Relationship anomaly pipeline over a Gaussian graphical model of flattened lookback
windows, its sparse precision matrix estimated by the quadratic-approximation solver."""

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.coupling_detector._sparse_link_alarm import (
    SparseLinkAlarm,
)
from quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection import (
    DetectorAdapter,
    GaussianGraphicalModel,
    GraphQUIC,
)
from quilta_ts_libs.deps.belcar_ts.blocks.transformers.lag_window import Flatten

__all__ = ["UnivariateSparseLinkAlarm"]


def _graph_model():
    solver = GraphQUIC()
    model = GaussianGraphicalModel(sliding_window_size=0, base_learner=solver, scale=True)
    return DetectorAdapter(base_learner=model, predict_function="predict", score_sign=1)


class UnivariateSparseLinkAlarm(SparseLinkAlarm):
    """Window flattening and a Gaussian graphical model scoring each whole window."""

    _STEPS = [("flatten", Flatten()), ("GGM_GraphLasso", _graph_model())]

    def __init__(
        self,
        steps=_STEPS,
        *,
        feature_columns=None,
        target_columns=None,
        lookback_win=None,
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
