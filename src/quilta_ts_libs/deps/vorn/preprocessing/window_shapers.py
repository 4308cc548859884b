"""Window transformers under the names the time-series pipelines use.

`TimeTensorTransformer` and `TargetTransformer` are the library's window base class and
target-transformer marker. `Flatten` here is the lookback-window transformer with the pipelines'
parameter names (`feature_columns`, `target_columns`, `lookback_win`, `pred_win`); it windows
through the library's `Flatten`: each row holds the `lookback_win` rows before a position,
oldest first, the feature columns of one row side by side, and the targets are the following
`pred_win` rows of the target columns.
"""

from sklearn.base import BaseEstimator
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.vorn.transformers.feature_engineering.base import TargetTransformer
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import (
    Flatten as _LagFlatten,
)
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import (  # noqa: F401
    TimeTensorTransformer,
)

__all__ = ["Flatten", "TargetTransformer", "TimeTensorTransformer"]


class Flatten(TargetTransformer, BaseEstimator):
    """Flattened lookback windows as inputs, the next `pred_win` target rows as outputs.

    Parameters
    ----------
    feature_columns : list of int or None
        Columns whose past values form the inputs; None: every column.
    target_columns : list of int or None
        Columns whose following values form the outputs; None: column 0.
    lookback_win : int
        Rows in one window.
    pred_win : int
        Following rows per target (0: inputs only).
    """

    def __init__(self, feature_columns=None, target_columns=None, lookback_win=1, pred_win=1):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.lookback_win = lookback_win
        self.pred_win = pred_win

    def _windows(self, X):
        n_cols = X.shape[1] if getattr(X, "ndim", 2) == 2 else 1
        features = list(range(n_cols)) if self.feature_columns is None else list(self.feature_columns)
        targets = [0] if self.target_columns is None else list(self.target_columns)
        return _LagFlatten(feature_col_index=features, target_col_index=targets,
                           lookback_win=self.lookback_win, pred_win=self.pred_win)

    def fit(self, X, y=None):
        self.windows_ = self._windows(X).fit(X)
        return self

    def transform(self, X, y=None):
        check_is_fitted(self, "windows_")
        return self.windows_.transform(X)

    def fit_transform(self, X, y=None):
        return self.fit(X).transform(X)

    def inverse_transform(self, y):
        check_is_fitted(self, "windows_")
        return self.windows_.inverse_transform(y)
