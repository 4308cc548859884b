"""
Block implementation that wraps vorn.preprocessing.transformer.TSMinMaxScaler
"""

import numpy as np
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.deps.vorn.preprocessing.transformer import TSMinMaxScaler as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnTransformerMixin
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType
from quilta_ts_libs.deps.belcar_ts.wrapper_foundation import _series_call


@block("7c633854-a064-4099-9590-ea8e2f565900", "Block wrapper for vorn.preprocessing.transformer.TSMinMaxScaler", "0.0.1")
class TSMinMaxScaler(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__

    _WRAPPED_CLASS = WrappedEstimator
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
    # (the columns not named are handed on as they are)
    _HANDS_ON_OTHER_COLUMNS = True

    @_series_call
    def inverse_transform(self, X, *args, **kwargs):
        """The values `X` (a table as `transform` gives it, or a frame read as `transform` reads
        one) mapped back to the series' units: the columns the scaler scaled by the inverse of
        its scaling, the others as they are, so that `inverse_transform(transform(X))` is `X`'s
        array."""
        model = self._wrapped_model
        check_is_fitted(model, ["scale_factor_", "max_clm_", "clm_index_"])
        with self._convert_to_internal_timeseries_type(X, **dict(kwargs)) as (series, _):
            values = np.array(series, dtype=np.float64, copy=True)
            if values.ndim != 2 or values.shape[1] != len(model.scale_factor_):
                raise ValueError(
                    "X has {} columns, but {} was fitted on {}: inverse_transform takes the table transform "
                    "gives (every column of the series, the scaled ones among them)".format(
                        values.shape[1] if values.ndim == 2 else "not 2 dimensions and so no",
                        type(self).__name__, len(model.scale_factor_)))
            columns = list(model.clm_index_)
            values[:, columns] = model.max_clm_[columns] - values[:, columns] * model.scale_factor_[columns]
            return values
