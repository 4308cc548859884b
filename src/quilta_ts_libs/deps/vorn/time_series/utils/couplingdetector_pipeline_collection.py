"""Relationship anomaly pipelines by model name, for the anomaly runner.

| name | last step |
|---|---|
| "Covariance" | `GaussianGraphicalModel` over scikit-learn's `EmpiricalCovariance` |
| "GMM_L1" | `GaussianGraphicalModel` over `GraphQUIC` (l1-penalised precision) |
| "GMM_L0" | `GaussianGraphicalModel` over `GraphPgscps` (l0-constrained precision) |
| "MachineTranslation" | `Covariate_predictor` (each target predicted from the other targets) |

Every pipeline standardises its columns first (`TSStandardScaler`, whose `feature_columns` are
the column positions the caller sets before fitting) and scores rows, keeping the last
`lookback_win` training rows as history when a window is given.
"""

from sklearn.covariance import EmpiricalCovariance

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.Covariate_predictor import (
    Covariate_predictor,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.newton_precision import GraphQUIC
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.sparsity_projection import GraphPgscps
from quilta_ts_libs.deps.vorn.anomaly_detection.dependency_network_detector import (
    GaussianGraphicalModel,
)
from quilta_ts_libs.deps.vorn.preprocessing.transformer import TSStandardScaler
from quilta_ts_libs.deps.vorn.time_series.pipeline import CouplingDetector

__all__ = ["COUPLING_MODELS", "get_couplingdetector_anomaly_estimator"]

COUPLING_MODELS = ("Covariance", "GMM_L1", "GMM_L0", "MachineTranslation")


def _model(anomaly_estimator, target_columns):
    if anomaly_estimator == "Covariance":
        return GaussianGraphicalModel(base_learner=EmpiricalCovariance())
    if anomaly_estimator == "GMM_L1":
        return GaussianGraphicalModel(base_learner=GraphQUIC())
    if anomaly_estimator == "GMM_L0":
        return GaussianGraphicalModel(base_learner=GraphPgscps())
    if anomaly_estimator == "MachineTranslation":
        return Covariate_predictor(target_columns=target_columns)
    raise ValueError(
        "Unknown relationship model %r: use one of %s"
        % (anomaly_estimator, ", ".join(repr(name) for name in COUPLING_MODELS))
    )


def get_couplingdetector_anomaly_estimator(
    feature_columns=None,
    anomaly_estimator="GMM_L1",
    lookback_win=None,
    target_columns=None,
    time_column=None,
    scoring_method="iid",
    observation_window=10,
    scoring_threshold=10,
):
    """An unfitted `CouplingDetector` for the relationship model `anomaly_estimator` (one of
    "Covariance", "GMM_L1", "GMM_L0", "MachineTranslation"); any other name, the window
    estimators of the window anomaly pipeline included, raises ValueError."""
    model = _model(anomaly_estimator, target_columns)
    positions = None
    if feature_columns is not None and all(isinstance(c, int) for c in feature_columns):
        positions = list(feature_columns)
    targets = list(target_columns) if target_columns is not None else positions
    scaler = TSStandardScaler(
        feature_columns=positions if positions is not None else [0],
        target_columns=targets if targets is not None else [0],
    )
    return CouplingDetector(
        [("scaler", scaler), ("model", model)],
        feature_columns=feature_columns,
        target_columns=target_columns,
        lookback_win=lookback_win,
        time_column=time_column,
        store_lookback_history=lookback_win is not None,
        observation_window=observation_window,
        scoring_method=scoring_method,
        scoring_threshold=scoring_threshold,
    )
