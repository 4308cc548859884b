"""Family bases of the anomaly-detection blocks.

`VORNAnomalyDetectorMixin` comes first among the bases of an outlier detector block: it declares
that a data-model series reaches the detector as one series (value columns side by side), and
scores with the fitted location and precision matrix when the detector has no `predict` of its
own (covariance estimators): the squared Mahalanobis distance of each row, larger for rows
farther from the training data.

`SKLearnAnomalyDetectorMixin` comes after the block mixins in the forecast-interval blocks; it
declares the single-series shape for them and forwards `anomaly_score`.
"""

import numpy as np

from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType
from quilta_ts_libs.deps.belcar_ts.wrapper_foundation import SKLearnEstimatorWrapper


def mahalanobis_scores(location, precision, X):
    """Squared Mahalanobis distance of each row of `X` from `location` under `precision`."""
    centred = np.asarray(X, dtype=float) - np.asarray(location, dtype=float)
    return np.einsum("ij,jk,ik->i", centred, np.asarray(precision, dtype=float), centred)


class VORNAnomalyDetectorMixin:
    """First base of the outlier detector blocks."""

    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE

    def predict(self, X, *args, **kwargs):
        """The wrapped detector's `predict` of `X`; for a detector without one, the squared
        Mahalanobis distance of each row from its fitted `location_` under its `precision_`."""
        if hasattr(self._wrapped_model, "predict"):
            return super().predict(X, *args, **kwargs)
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (series, _):
            return mahalanobis_scores(self._wrapped_model.location_, self._wrapped_model.precision_, series)


class SKLearnAnomalyDetectorMixin(SKLearnEstimatorWrapper):
    """Last base of the forecast-interval anomaly blocks."""

    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE

    def anomaly_score(self, X, *args, **kwargs):
        """The wrapped detector's `anomaly_score` of `X`."""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (series, call_kwargs):
            return self._wrapped_model.anomaly_score(series, *args, **call_kwargs)
