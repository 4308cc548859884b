"""
Forecaster block over the statistical engine forecaster; the caller picks the model:
`algorithm` "bats"; `algorithm` "arima"; `algorithm` "hw" with `algorithm_type` "additive";
`algorithm` "hw" with `algorithm_type` "multiplicative". For Holt-Winters the type defaults to
additive; without arguments the forecaster's defaults apply (`algorithm` "hw", `algorithm_type`
"additive"). The other model names of the forecaster pass as given.
"""
from quilta_ts_libs.deps.pavi.sklearn_wrappers.forecasters.tessmar_forecasters import TessMarForecaster
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin
from .base import ForecasterBase


@block("99f002b3-9a6d-4fbf-b89f-be276d2364sy", "Forecasters", "0.0.1")
class StatisticalForecaster(ForecasterBase, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = TessMarForecaster
    _TS_COL_PARAM = "ts_icol_loc"
    _VAL_COLS_PARAM = ["target_column_indices", "feature_column_indices"]
