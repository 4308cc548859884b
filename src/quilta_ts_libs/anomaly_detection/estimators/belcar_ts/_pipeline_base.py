"""What the ready-made anomaly pipeline bases share.

A base keeps its constructor arguments as they came and builds, at every `fit`, a fresh
time-series pipeline over clones of its steps; the steps it was given are never fitted. The
ready-made pipelines build their default steps once and hand the same objects to every
instance, so this is what keeps one instance's fit from refitting another's steps.

Unlike the pipelines they wrap, the bases default the prediction type of `predict` and
`anomaly_score` to "sliding": one label or score per row of X, which is what scorers and
cross-validation expect of an estimator. `decision_function` is the row-wise largest score of
`anomaly_score`, larger for more anomalous rows.

New rows given to `predict` and `anomaly_score` must be at least one row (ValueError saying
that no new rows were given otherwise), have the training series' columns (ValueError naming
both shapes otherwise) and hold no NaN or infinity (ValueError naming the first such row and
column, as `fit` of the window pipelines does). X given as None stands for the training rows.

Column parameters left at None are taken from the series at `fit` without changing the
parameters: the window pipelines window every column; the forecast-residual pipelines forecast
the first column from the target columns.
"""

import warnings

import numpy as np
from sklearn.base import BaseEstimator, clone
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.anomaly_detection.estimators.utils.forecast_modes import ForecastModes
from quilta_ts_libs.anomaly_detection.estimators.utils.input_validator import (
    check_finite,
    check_new_rows_present,
)

SLIDING = ForecastModes.Sliding.value


def as_series(X):
    """X as a two-dimensional float64 array (a one-dimensional X is one column)."""
    values = np.asarray(X, dtype=np.float64)
    if values.ndim == 1:
        values = values.reshape(-1, 1)
    if values.ndim != 2:
        raise ValueError("X must be a series array of rows and columns, got %d dimensions"
                         % values.ndim)
    return values


def check_new_rows(X, fitted_shape, owner):
    """X as a series (`as_series`) after checking that it holds rows (ValueError saying that
    none were given otherwise), that it has the columns of the training series, whose shape is
    `fitted_shape` (ValueError naming both shapes otherwise), and that its values are finite
    (ValueError naming the first NaN or infinite cell otherwise)."""
    values = as_series(X)
    check_new_rows_present(values, owner)
    if fitted_shape[1] is not None and values.shape[1] != fitted_shape[1]:
        raise ValueError(
            "X has shape %s, but %s was fitted on a series of shape %s: new rows need the "
            "training series' %d column(s)"
            % (values.shape, owner, tuple(fitted_shape), fitted_shape[1])
        )
    check_finite(values, "labelling or scoring them")
    return values


def row_max(scores):
    """Largest non-NaN value of each row of a two-dimensional score array (NaN for a row
    without one)."""
    values = np.asarray(scores, dtype=np.float64)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.nanmax(values, axis=1)


def cloned_steps(steps, **settings):
    """A new step list of unfitted clones; `settings` are set on the clones that declare
    them."""
    if not steps:
        raise ValueError("steps must be a non-empty list of (name, estimator) pairs, got %r"
                         % (steps,))
    result = []
    for name, step in steps:
        copy = clone(step)
        declared = copy.get_params(deep=False)
        chosen = {key: value for key, value in settings.items() if key in declared}
        if chosen:
            copy.set_params(**chosen)
        result.append((name, copy))
    return result


def resolved_columns(columns, n_columns, default=None):
    """`columns`, or for None `default` (every one of `n_columns` columns when that is None
    too)."""
    if columns is not None:
        return columns
    return list(range(n_columns)) if default is None else list(default)


class PipelineBase(BaseEstimator):
    """Parameter handling and the scoring front of a ready-made anomaly pipeline base.

    Subclasses define `__init__` (every argument stored under its own name),
    `_PARAMETER_NAMES` (the names of those arguments; a subclass that adds a parameter of its
    own adds its name) and `_new_pipeline(X)`, which returns the unfitted time-series pipeline
    for the series X.
    """

    # Names of the base's constructor parameters: a ready-made pipeline forwards further
    # keywords to the base, and they must survive `get_params` and `clone`.
    _PARAMETER_NAMES = ()

    @classmethod
    def _get_param_names(cls):
        return sorted(cls._PARAMETER_NAMES)

    def __sklearn_clone__(self):
        # A ready-made pipeline may replace the steps it is given (the multi-target rule of the
        # gradient-boosted one), which scikit-learn's identity check after rebuilding refuses.
        params = self.get_params(deep=False)
        return type(self)(**{name: clone(value, safe=False) for name, value in params.items()})

    def get_pipeline_name(self):
        """The pipeline's name: its class name unless the ready-made pipeline names itself."""
        return type(self).__name__

    def _fitted(self):
        check_is_fitted(self, "pipeline_")
        return self.pipeline_

    @property
    def training_error_(self):
        """Scores of the training rows, one row each (NaN where none could be computed)."""
        return self._fitted().training_error_

    def fit(self, X, y=None):
        """Fit a new pipeline over clones of `steps` on the series X.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns)
            Training series, one row per time point, oldest first.
        y : ignored
            Passed on to the pipeline's `fit`.

        Returns
        -------
        self
        """
        values = as_series(X)
        pipeline = self._new_pipeline(values)
        pipeline.fit(values, y)
        self.pipeline_ = pipeline
        self.n_features_in_ = values.shape[1]
        self.training_shape_ = values.shape
        return self

    def _new_rows(self, X):
        """X as a series of at least one row, with the training series' columns and finite
        values (ValueError otherwise, see `check_new_rows`); None stays None."""
        self._fitted()
        if X is None:
            return None
        shape = getattr(self, "training_shape_", (None, getattr(self, "n_features_in_", None)))
        return check_new_rows(X, shape, type(self).__name__)

    def predict(self, X, prediction_type=SLIDING):
        """+1 (normal) / -1 (anomalous) labels; by default one per row of X.

        X must hold at least one row, the training series' columns and finite values
        (ValueError otherwise); None labels the training rows."""
        values = self._new_rows(X)
        return self._fitted().predict(values, prediction_type=prediction_type)

    def anomaly_score(self, X, return_threshold=False, prediction_type=SLIDING):
        """Scores (larger is more anomalous), and the thresholds with `return_threshold`; by
        default one row per row of X, which is checked as `predict` checks it."""
        values = self._new_rows(X)
        return self._fitted().anomaly_score(values, return_threshold=return_threshold,
                                            prediction_type=prediction_type)

    def decision_function(self, X):
        """One score per row of X: the row's largest anomaly score, larger for more
        anomalous rows (NaN for a row without a score)."""
        scores = np.asarray(self.anomaly_score(X), dtype=np.float64)
        if scores.ndim == 1:
            return scores
        return row_max(scores)
