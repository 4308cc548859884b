"""This is an utility file to properly document the anomaly detector compatible with
vorn pipeline"""

# Each list holds entries (estimator, sign, scoring method, key): a new unfitted detector, the
# direction of its scores (the output of the named method times the sign grows with how
# anomalous a row is), the name of that method and the entry's name. The detectors are built
# once, when the module loads, and shared by every reader: fit a clone (sklearn.base.clone) of
# an entry's estimator, not the estimator itself, unless sharing the fitted state is meant.

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.outlier_committee import OutlierCommittee
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.anomaly_robust_pca import AnomalyRobustPCA
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.bayesian_gmm_outlier import BayesianGMMOutlier
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.extended_isolation_forest import ExtendedIsolationForest
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.sparsity_projection import GraphPgscps
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.newton_precision import GraphQUIC
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.gmm_outlier import GMMOutlier
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.squared_distance_test import HotellingT2
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.lof_closest_point import LOFClosestPointAnomalyModel
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.closest_point import ClosestPointAnomalyModel
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.negative_sample_anomaly import NSA
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.neural_network_nsa import NeuralNetworkNSA
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.pca_q import AnomalyPCA_Q
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.pca_t2 import AnomalyPCA_T2
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.random_partition_forest import RandomPartitionForest
from sklearn.ensemble import RandomForestClassifier
from sklearn.ensemble import IsolationForest
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.sample_svdd import SampleSVDD
from sklearn.covariance import EmpiricalCovariance, EllipticEnvelope, LedoitWolf, MinCovDet, OAS, ShrunkCovariance
from sklearn.neighbors import KernelDensity
from sklearn.svm import OneClassSVM
from quilta_ts_libs.deps.vorn.anomaly_detection.dependency_network_detector import GaussianGraphicalModel
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.cusum import CUSUM
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.spad import SPAD
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.extended_spad import ExtendedSPAD
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.oob import OOB
from quilta_ts_libs.deps.vorn.deep_learning.anomaly_detector import DNNAutoEncoder

RANDOM_STATE = 42

outlier_stage_plan = [
    (IsolationForest(random_state=RANDOM_STATE), -1, "decision_function", "isolationforest"),
    (ClosestPointAnomalyModel(), 1, "anomaly_score", "closestpointanomalymodel"),
    (MinCovDet(random_state=RANDOM_STATE), 1, "mahalanobis", "mincovdet"),
    (OutlierCommittee(random_state=RANDOM_STATE), 1, "anomaly_score", "outliercommittee"),
    (
        NSA(scale=True, sample_ratio=25.0, sample_delta=0.05, base_model=RandomForestClassifier(random_state=2)),
        1,
        "anomaly_score",
        "nsa",
    ),
    (
        OutlierCommittee(predict_only=True, random_state=RANDOM_STATE),
        1,
        "anomaly_score",
        "predictonly_outliercommittee",
    ),
    (AnomalyRobustPCA(), 1, "anomaly_score", "anomalyrobustpca"),
    (ExtendedIsolationForest(), 1, "anomaly_score", "extendedisolationforest"),
    (LOFClosestPointAnomalyModel(), 1, "anomaly_score", "lofclosestpointanomalymodel"),
    (
        NeuralNetworkNSA(
            scale=True, sample_ratio=25.0, sample_delta=0.05, batch_size=10, epochs=1, dropout=0.85,
            layer_width=150, n_hidden_layers=2,
        ),
        -1,
        "anomaly_score",
        "neuralnetworknsa",
    ),
    (AnomalyPCA_T2(), 1, "anomaly_score", "anomalypca_t2"),
    (AnomalyPCA_Q(), 1, "anomaly_score", "anomalypca_q"),
    (SampleSVDD(), -1, "anomaly_score", "samplesvdd"),
    (EmpiricalCovariance(), 1, "mahalanobis", "empiricalcovariance"),
    (EllipticEnvelope(random_state=RANDOM_STATE), 1, "mahalanobis", "ellipticenvelope"),
    (LedoitWolf(), 1, "mahalanobis", "ledoitwolf"),
    (OAS(), 1, "mahalanobis", "oas"),
    (ShrunkCovariance(), 1, "mahalanobis", "shrunkcovariance"),
    (OneClassSVM(), -1, "decision_function", "oneclasssvm"),
    (GaussianGraphicalModel(sliding_window_size=0, scale=False), 1, "predict", "gaussiangraphicalmodel"),
    (GMMOutlier(random_state=RANDOM_STATE, method="quantile"), 1, "decision_function", "gmmoutlier"),
    (CUSUM(), 1, "predict", "cusum"),
    (KernelDensity(), -1, "score_samples", "kerneldensity"),
    (GraphPgscps(), 1, "mahalanobis", "graphpgscps"),
    (HotellingT2(), 1, "decision_function", "hotellingt2"),
    (SPAD(), -1, "decision_function", "spad"),
    (ExtendedSPAD(), -1, "decision_function", "extendedspad"),
    (OOB(), 1, "decision_function", "oob"),
    (DNNAutoEncoder(random_state=RANDOM_STATE), 1, "predict", "DNNAutoEncoder"),
]

_extension = [
    (GaussianGraphicalModel(sliding_window_size=0, scale=True), 1, "predict", "gaussiangraphicalmodel_base"),
    (
        GaussianGraphicalModel(sliding_window_size=0, base_learner=GraphQUIC(), scale=False),
        1,
        "predict",
        "gaussiangraphicalmodel_scale",
    ),
    (
        GaussianGraphicalModel(sliding_window_size=0, base_learner=GraphQUIC(), scale=True),
        1,
        "predict",
        "gaussiangraphicalmodel_scale_lo",
    ),
    (
        GaussianGraphicalModel(sliding_window_size=0, base_learner=GraphPgscps(), scale=False),
        1,
        "predict",
        "gaussiangraphicalmodel_lo",
    ),
]
for _method in ("quantile", "stddev"):
    if _method == "stddev":
        _extension.append(
            (GMMOutlier(random_state=RANDOM_STATE, method="stddev"), 1, "decision_function", "gmmoutlier_stddev")
        )
    for _cov in ("tied", "diag", "full", "spherical"):
        _extension.append(
            (
                GMMOutlier(random_state=RANDOM_STATE, covariance_type=_cov, method=_method),
                1,
                "decision_function",
                f"gmmoutlier_{_cov}_{_method}",
            )
        )
for _method in ("quantile", "stddev"):
    _extension.append(
        (
            BayesianGMMOutlier(random_state=RANDOM_STATE, method=_method),
            1,
            "decision_function",
            f"bayesiangmmoutlier_{_method}",
        )
    )
    for _cov in ("tied", "diag", "full", "spherical"):
        _extension.append(
            (
                BayesianGMMOutlier(random_state=RANDOM_STATE, covariance_type=_cov, method=_method),
                1,
                "decision_function",
                f"bayesiangmmoutlier_{_cov}_{_method}",
            )
        )

extended_outlier_stage_plan = outlier_stage_plan + _extension
del _extension, _method, _cov

pyod_algorithms = []

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.anomaly_pca import AnomalyPCA  # noqa: E402
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.kde import KDE  # noqa: E402
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.sparse_structure_learning import (  # noqa: E402
    SparseStructureLearning,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.hbos import HBOS  # noqa: E402

outlier_algorithms = [
    (HBOS(), 1, "decision_function", "hbos"),
    (SparseStructureLearning(), 1, "decision_function", "sparsestructurelearning"),
    (KDE(), 1, "decision_function", "kde"),
    (AnomalyPCA(), 1, "decision_function", "pca"),
]
