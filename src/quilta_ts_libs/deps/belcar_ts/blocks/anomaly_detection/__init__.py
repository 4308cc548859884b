"""Anomaly-detection blocks: outlier detectors and forecast-interval detectors as registered
blocks, each class under its own name (loaded on first access)."""

import importlib

_BLOCKS = {
    "Mssa": "singular_spectrum_detector",
    "AnomalyPCA_T2": "subspace_statistic",
    "AnomalyPCA": "subspace_residual",
    "HotellingT2": "mean_distance_statistic",
    "AnomalyRobustPCA": "resilient_subspace",
    "MinCovDet": "robust_scatter",
    "ZeroRAnomalyDetector": "baseline_flagger",
    "KDE": "density_scorer",
    "ExtendedSPAD": "broad_bin_probability",
    "HBOS": "bin_frequency_scorer",
    "BayesianGMMOutlier": "mixture_likelihood",
    "SPAD": "bin_probability",
    "LOFClosestPointAnomalyModel": "vorn_lof_closest_point",
    "OutlierCommittee": "vorn_outlier_committee",
    "ClosestPointAnomalyModel": "vorn_closest_point_anomaly_model",
    "OOB": "fringe_detector",
    "RandomPartitionForest": "split_tree_ensemble",
    "ExtendedIsolationForest": "oblique_cut_trees",
    "GraphPgscps": "gradient_precision_detector",
    "GraphQUIC": "quadratic_precision_detector",
    "PenalizedPrecision": "vorn_penalized_precision",
    "GaussianGraphicalModel": "normal_structure_detector",
    "CovarianceAnomaly": "dispersion_shift_detector",
    "DetectorAdapter": "vorn_detector_adapter",
    "BoxcoxAlarm": "boxcox_alarm",
    "SeasonalSumAlarm": "seasonal_sum_alarm",
    "SeasonalProductAlarm": "seasonal_product_alarm",
}

__all__ = sorted(_BLOCKS)


def __getattr__(name):
    module = _BLOCKS.get(name)
    if module is None:
        raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))
    return getattr(importlib.import_module("." + module, __name__), name)
