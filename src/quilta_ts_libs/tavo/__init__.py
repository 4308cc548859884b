"""Operator wrappers: estimators of the library exposed as operators of the operator framework.

Each module makes one operator when it is loaded, from an implementation class (or the wrapped
class itself) and the JSON schemas of its hyper-parameters and data. The operators with a
capitalised name can also be taken from this package (`from quilta_ts_libs.tavo import
Flatten`), which loads their module on first access; the imputer operators `fill`, `next`,
`previous`, `cubic` and `unrolled_stepwise` share their module's name and are taken from it
(`from quilta_ts_libs.tavo.fill import fill`).
"""

from quilta_ts_libs.utils.lazy_exports import lazy_exports

# Operator name -> the module of this package that makes it.
_LAZY_HOMES = {
    "CurveDeviationPredictor": "curve_deviation_predictor",
    "DifferenceUnrolledBlender": "difference_unrolled_blender",
    "Flatten": "flatten",
    "LaggedColumnLearner": "lagged_column_learner",
    "LaggedGoalLearner": "lagged_goal_learner",
    "LeaderBlend": "leader_blend",
    "LocalScaler": "local_scaler",
    "LocalizedUnrolledBlender": "localized_unrolled_blender",
    "PointwiseBoundedAnomalyDetector": "band_excursion_alarm",
    "QuiltaForecastChain": "quilta_forecast_chain",
    "SpanNeighborDensity": "span_neighbor_density",
    "SpanOutlierTrees": "span_outlier_trees",
    "SpanProximity": "span_proximity",
    "SpanSubspaceFit": "span_subspace_fit",
    "TessMarForecaster": "tessmar_forecaster",
    "UnivariateSparseLinkAlarm": "sparse_link_alarm",
    "UnrolledBlender": "unrolled_blender",
    "WindowLocalScalerMTS": "window_local_scaler_mts",
    "WindowLocalScalerUTS": "window_local_scaler_uts",
}


__getattr__, __dir__ = lazy_exports(__name__, _LAZY_HOMES, globals())
