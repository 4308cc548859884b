"""Helpers of the windowed estimators: lookback size, job count and estimator checks.

The module imports without TensorFlow. Keras' scikit-learn regressor wrapper is named in the
type lists by a reference that resolves against the wrapper modules already loaded in the
process: a Keras model object can only exist once its module is loaded, so nothing is imported
here, and without TensorFlow the deep-learning check simply answers False.
"""

import sys
from os import cpu_count

from sklearn.base import BaseEstimator

# Modules that define a scikit-learn style ``KerasRegressor`` (scikeras, and the wrappers that
# older TensorFlow / Keras releases shipped).
_KERAS_WRAPPER_MODULES = (
    "scikeras.wrappers",
    "tensorflow.keras.wrappers.scikit_learn",
    "keras.wrappers.scikit_learn",
    "tf_keras.wrappers.scikit_learn",
)


def _loaded_keras_regressors():
    found = []
    for name in _KERAS_WRAPPER_MODULES:
        cls = getattr(sys.modules.get(name), "KerasRegressor", None)
        if isinstance(cls, type) and cls not in found:
            found.append(cls)
    return found


class _KerasRegressorMeta(type):
    def __instancecheck__(cls, obj):
        return any(isinstance(obj, k) for k in _loaded_keras_regressors())

    def __subclasscheck__(cls, sub):
        return any(issubclass(sub, k) for k in _loaded_keras_regressors())


class KerasRegressorRef(metaclass=_KerasRegressorMeta):
    """Stands for Keras' ``KerasRegressor`` in ``isinstance`` tests without importing Keras.

    ``isinstance(model, KerasRegressorRef)`` holds when ``model`` is an instance of the
    ``KerasRegressor`` class of a Keras scikit-learn wrapper module that is loaded.
    """


MODEL_TYPES_SUPPORTED_FOR_DEEP_LEARNING = [KerasRegressorRef]
MODEL_TYPES_SUPPORTED_AS_ESTIMATOR = [KerasRegressorRef, BaseEstimator]


def check_model_type_is_dl(model):
    """True when `model` is an instance of a deep-learning (Keras) model type."""
    for model_type in MODEL_TYPES_SUPPORTED_FOR_DEEP_LEARNING:
        if isinstance(model, model_type):
            return True
    return False


def check_object_is_estimator(model):
    """True when `model` is a Keras regressor or a scikit-learn estimator."""
    for model_type in MODEL_TYPES_SUPPORTED_AS_ESTIMATOR:
        if isinstance(model, model_type):
            return True
    return False


def get_optimized_n_jobs(n_jobs=-1, no_outputs=1):
    """Number of parallel jobs for `no_outputs` independent outputs.

    -1 asks for all processors but one. The result is the requested count capped at
    `no_outputs`, and never below 1 (a pool of 0 workers cannot run anything).
    """
    if n_jobs == -1:
        n_jobs = (cpu_count() or 1) - 1
    if n_jobs < 1:
        n_jobs = 1
    n_jobs = n_jobs if n_jobs < no_outputs else no_outputs
    return n_jobs if n_jobs >= 1 else 1


def get_max_lookback(lookback_win):
    """Rows of history that `lookback_win` needs.

    A value that is not a list is returned unchanged. For a list, each entry counts as itself,
    or, when it is a list of lag positions counted from 0, as its largest position plus one; the
    result is the largest of these, -1 for an empty list.
    """
    if not isinstance(lookback_win, list):
        return lookback_win
    largest = -1
    for entry in lookback_win:
        candidate = max(entry) + 1 if isinstance(entry, list) else entry
        if largest < candidate:
            largest = candidate
    return largest
