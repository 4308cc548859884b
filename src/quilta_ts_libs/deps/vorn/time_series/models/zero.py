"""Zero baseline forecaster: forecasts 0 for every target and step."""

import numpy as np
import pandas as pd

from quilta_ts_libs.deps.vorn.time_series.models.mean import MeanModel
from quilta_ts_libs.utils.array_shape import require_two_dimensional
from quilta_ts_libs.utils.column_checks import record_n_features


class ZeroModel(MeanModel):
    """A base line prediction model: predict 0.

    Same parameters and prediction modes as `MeanModel`; the value repeated is 0 instead of the
    training mean of each target column.
    """

    def fit(self, X, y=None):
        """Record the number of target columns of X (array or data frame); returns self."""
        if isinstance(X, pd.DataFrame):
            X = X.values
        width = np.asarray(require_two_dimensional(X, self))[:, self.target_columns].shape[1]
        self._mean = np.zeros((1, width))
        record_n_features(self, X)
        return self

    def __sklearn_tags__(self):
        # The values are never read: missing or infinite ones change no forecast.
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        return tags
