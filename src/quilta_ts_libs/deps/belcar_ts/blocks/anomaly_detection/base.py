"""Family bases of the anomaly-detection blocks.

`VORNAnomalyDetectorMixin` comes first among the bases of an outlier detector block: it declares
that a data-model series reaches the detector as one series (value columns side by side), and
scores with the fitted location and precision matrix when the detector has no `predict` of its
own (covariance estimators): the squared Mahalanobis distance of each row, larger for rows
farther from the training data.

A detector without column parameters reads every value column of a data-model series, in the
series' order (the wrapper foundation's conversion maps column parameters and needs some); once
fitted on such a series it reads the columns it was fitted on, in the fitted order, as the
foundation does.

`SKLearnAnomalyDetectorMixin` comes after the block mixins in the forecast-interval blocks; it
declares the single-series shape for them and forwards `anomaly_score`. Their detector is built on
the statistical engine forecaster and reads its column parameters alike, so these blocks take a
data-model series as the engine forecaster blocks do (`EngineColumnsMixin`): a column parameter
left at -1 names no column (with the defaults every value column is a target), and columns named
by label reach the detector as positions.
"""

import contextlib

import numpy as np
from scipy.spatial.distance import cdist
from sklearn.exceptions import NotFittedError
from sklearn.utils import get_tags
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import (
    KEY_SOURCE_ARG,
    TIMESTAMP_SOURCE_ARG,
    VALUE_SOURCE_ARG,
    TimeSeriesType,
)
from quilta_ts_libs.deps.belcar_ts.blocks.forecasting.base import EngineColumnsMixin
from quilta_ts_libs.deps.belcar_ts.wrapper_foundation import (
    SKLearnEstimatorWrapper,
    _key_and_time_labels,
    numeric_array,
    _series_call,
    _series_columns,
)


def mahalanobis_scores(location, precision, X):
    """Squared Mahalanobis distance of each row of `X` from `location` under `precision`."""
    X = np.asarray(X, dtype=float)
    location = np.asarray(location, dtype=float).reshape(1, -1)
    return cdist(X, location, "mahalanobis", VI=np.asarray(precision, dtype=float))[:, 0] ** 2


class ValueColumnsMixin:
    """Conversion of a data-model series for a wrapped estimator without column parameters: the
    value columns of one series, as an array; every other input goes to the foundation's
    conversion."""

    @contextlib.contextmanager
    def _convert_to_internal_timeseries_type(self, data_model, **kwargs):
        cls = type(self)
        if (
            not isinstance(data_model, MultiTimeSeries)
            or cls._TS_COL_PARAM is not None
            or cls._VAL_COLS_PARAM is not None
            or cls._INTERNAL_TIMESERIES_IMPL != "numpy"
            or cls._INTERNAL_TIMESERIES_TYPE != TimeSeriesType.SINGLE
        ):
            with super()._convert_to_internal_timeseries_type(data_model, **kwargs) as converted:
                yield converted
            return
        if len(data_model.id_labels) > 0:
            raise ValueError("cannot provide a multi-time-series to a block that requires a single time-series")
        call_kwargs = {
            name: value for name, value in kwargs.items()
            if name not in (KEY_SOURCE_ARG, TIMESTAMP_SOURCE_ARG, VALUE_SOURCE_ARG)
        }
        other_labels = _key_and_time_labels(None, data_model.timeseries[0].timestamp_label)
        with self._noting_value_columns(data_model):
            frame = self._fitted_value_layout(
                _series_columns(
                    data_model.as_pandas(is_multi=False, include_timestamps=False),
                    self._value_labels_read(data_model.timeseries[0].value_labels),
                    other_labels,
                ),
                other_labels,
            )
        with self._value_columns_call(list(frame.columns)):
            yield numeric_array(frame), call_kwargs

    def _value_columns_call(self, labels):
        """Context around a wrapped call on the value columns `labels` (in the order of the
        array handed on): nothing here; a family base whose estimators name columns says how
        they reach them."""
        del labels
        return contextlib.nullcontext()


class VORNAnomalyDetectorMixin(ValueColumnsMixin):
    """First base of the outlier detector blocks."""

    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE

    def __sklearn_tags__(self):
        """The wrapped detector's scikit-learn tags: the block stands for it."""
        return get_tags(self._wrapped_model)

    def __sklearn_is_fitted__(self):
        """Whether the wrapped detector is fitted, as scikit-learn's fitted check sees it."""
        try:
            check_is_fitted(self._wrapped_model)
        except (NotFittedError, TypeError):
            return False
        return True

    @_series_call
    def predict(self, X, *args, **kwargs):
        """The wrapped detector's `predict` of `X`; for a detector without one, the squared
        Mahalanobis distance of each row from its fitted `location_` under its `precision_`."""
        if hasattr(self._wrapped_model, "predict"):
            return super().predict(X, *args, **kwargs)
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (series, _):
            return mahalanobis_scores(self._wrapped_model.location_, self._wrapped_model.precision_, series)


class SKLearnAnomalyDetectorMixin(EngineColumnsMixin, SKLearnEstimatorWrapper):
    """Last base of the forecast-interval anomaly blocks."""

    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE

    @_series_call(none_passes=True)
    def anomaly_score(self, X=None, *args, **kwargs):
        """The wrapped detector's `anomaly_score` of `X`."""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (series, call_kwargs):
            return self._wrapped_model.anomaly_score(series, *args, **call_kwargs)
