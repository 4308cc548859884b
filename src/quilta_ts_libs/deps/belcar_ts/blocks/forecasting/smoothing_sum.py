"""
Forecaster block over the statistical engine forecaster with the Holt-Winters model: sets
`algorithm` to "hw"; the type is the caller's `algorithm_type`, additive by default.
"""
from quilta_ts_libs.deps.pavi.sklearn_wrappers.forecasters.tessmar_forecasters import TessMarForecaster
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin
from .base import ForecasterBase


@block("99f002b3-9a6d-4fbf-b89f-be276d2399hw", "HWAdditive Forecasters", "0.0.1")
class HWAdditive(ForecasterBase, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = TessMarForecaster
    _TS_COL_PARAM = "ts_icol_loc"
    _VAL_COLS_PARAM = ["target_column_indices", "feature_column_indices"]

    def __init__(self, *args, **kwargs):
        # A value of the caller's equal to the fixed one stays (scikit-learn's clone checks that the
        # constructor keeps what it is given, also parameters read back from a save).
        if kwargs.get("algorithm") != "hw":
            kwargs["algorithm"] = "hw"
        super(SKLearnEstimatorMixin, self).__init__(*args, **dict(kwargs))
