"""Passes through the steps and parameter pushing shared by the time-series pipelines."""

import copy
import inspect

import numpy as np
from sklearn.exceptions import NotFittedError
from sklearn.pipeline import Pipeline

from quilta_ts_libs.deps.vorn.preprocessing import window_shapers
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import TimeTensorTransformer

# Set by the fit of the pipelines whose fitted state lives in their steps alone (a private
# flag: their public attributes stay the constructor's parameters).
_FIT_COMPLETED = "_fit_completed"

_NOT_FITTED = ("This %(name)s instance is not fitted yet: call 'fit' with the training rows "
               "before using this estimator.")


def mark_fitted(pipeline):
    """Record on `pipeline` that its `fit` ran to the end."""
    setattr(pipeline, _FIT_COMPLETED, True)


def check_steps_fitted(pipeline):
    """Raise NotFittedError (an AttributeError and a ValueError too) unless `pipeline` was
    fitted: its `fit` ran to the end, or it was assembled from steps whose last one was
    fitted beforehand, as scikit-learn's `Pipeline` judges that."""
    if getattr(pipeline, _FIT_COMPLETED, False):
        return
    try:
        fitted = Pipeline.__sklearn_is_fitted__(pipeline)
    except (TypeError, ValueError, AttributeError):
        fitted = False
    if not fitted:
        raise NotFittedError(_NOT_FITTED % {"name": type(pipeline).__name__})


def check_fitted_attribute(pipeline, attribute):
    """Raise NotFittedError (an AttributeError too) when `pipeline` has no `attribute`, the
    state that its `fit` leaves. (scikit-learn's `check_is_fitted` would read the estimator
    tags first, which a pipeline of bare members cannot give.)"""
    if not hasattr(pipeline, attribute):
        raise NotFittedError(_NOT_FITTED % {"name": type(pipeline).__name__})


def minus_mean_score(scores, n_rows, window):
    """Minus the mean of the non-NaN anomaly scores (higher is better, as scikit-learn's
    model selection reads a score). ValueError, naming the rows and the window, when no score
    is a number: the `n_rows` rows of X gave no complete `window` to score."""
    values = np.asarray(scores, dtype=np.float64).reshape(-1)
    values = values[~np.isnan(values)]
    if values.size == 0:
        raise ValueError(
            "score found no anomaly score to average in X of %d rows (window %s): pass rows "
            "that make at least one complete window without missing values" % (n_rows, window)
        )
    return -float(values.mean())


def last_step_offers(name):
    """Availability check of a pipeline method that the last step must offer too (as
    scikit-learn's `Pipeline` offers `decision_function` only over a last step that has one)."""

    def check(pipeline):
        try:
            step = pipeline.steps[-1][1]
        except (IndexError, KeyError, TypeError):
            return False
        return hasattr(step, name)

    return check


def split_result(result, y):
    """(X, y) from what a step returned: a tuple gives its first two elements, else X alone."""
    if isinstance(result, tuple):
        return result[0], result[1]
    return result, y


def push_step_parameters(owner, names, skip_unset=False):
    """Set the pipeline's values of `names` on every step that declares them (one call per
    step, in the order of `names`); with `skip_unset`, values that are None are not pushed."""
    for _, step in owner.steps:
        declared = step.get_params()
        settings = {
            name: getattr(owner, name)
            for name in names
            if name in declared and not (skip_unset and getattr(owner, name) is None)
        }
        if settings:
            step.set_params(**settings)


def _is_window_step(step):
    """Whether a step cuts lookback windows: a `TimeTensorTransformer`, or one of the window
    transformers under the pipelines' column names (they window through one)."""
    if isinstance(step, TimeTensorTransformer):
        return True
    return isinstance(step, (window_shapers.Flatten, window_shapers._LibraryWindows))  # pylint: disable=protected-access


def zero_window_horizon(steps):
    """Window every windowing step with no horizon, so that each window ends at the row it
    scores (a horizon of one row would leave the last row unscored and put every score one row
    after its window)."""
    for _, step in steps:
        if _is_window_step(step) and "pred_win" in step.get_params():
            step.set_params(pred_win=0)


def rows_of(scores, n_rows):
    """Window scores (or labels) laid on the last `n_rows` rows they were made from: the last
    score stands at the last row; rows before the first window hold NaN, and scores of windows
    that end before those rows are left out. Returns a float array of `n_rows` rows (a column
    for a 0-D score)."""
    values = np.asarray(scores, dtype=np.float64)
    if values.ndim == 0:
        values = values.reshape(-1, 1)
    n_rows = int(n_rows)
    if values.shape[0] >= n_rows:
        return values[values.shape[0] - n_rows:]
    head = np.full((n_rows - values.shape[0],) + values.shape[1:], np.nan)
    return np.concatenate([head, values], axis=0)


def fit_transform_steps(steps, X, y=None, carry_targets=True):
    """Fit the transforming steps (all but the last) in order on (X, y); returns the pair. A step
    may return (X, y); with `carry_targets` false the next step still gets the original y."""
    for _, step in steps[:-1]:
        if hasattr(step, "fit_transform"):
            result = step.fit_transform(X, y)
        else:
            result = step.fit(X, y).transform(X)
        X, y_next = split_result(result, y)
        if carry_targets:
            y = y_next
    return X, y


def transform_windows(steps, X, is_lookback_appended, lookback_win, copy_input=True):
    """Transform X with the fitted transforming steps, telling the steps that declare them
    whether history is in front of X and the lookback window; returns the windows."""
    data = copy.copy(X) if copy_input else X
    for _, step in steps[:-1]:
        declared = inspect.signature(step.transform).parameters
        kwargs = {}
        if "is_lookback_appended" in declared:
            kwargs["is_lookback_appended"] = is_lookback_appended
        if "lookback_win" in declared:
            kwargs["lookback_win"] = lookback_win
        result = step.transform(data, **kwargs) if kwargs else step.transform(data)
        data = result[0] if isinstance(result, tuple) else result
    return data
