"""
Implementation of linear regression method from DWEN.
"""
from quilta_ts_libs._platform.dwen.methods.regression.regression import LinearRegression as WrappedRegressor
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin
from .base import ForecasterBase


@block("27757ceb-876b-42ae-8976-bc16a1a7f672", "Linear Regression", "0.0.1")
class LinearRegression(ForecasterBase, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedRegressor
    _VAL_COLS_PARAM = "feature_columns"
    _INTERNAL_TIMESERIES_IMPL = "spark"
