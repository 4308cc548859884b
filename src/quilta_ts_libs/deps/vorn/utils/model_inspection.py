"""Looking at estimators from the outside: deep-learning wrappers, estimator checks, fitted
meta attributes, and a callable holder of network build functions.

scikeras is never imported here: a wrapper object cannot exist before its module is loaded,
so looking the wrappers up among the loaded modules gives the same answers as importing them,
without pulling in TensorFlow for every check, and works where scikeras is not installed.
"""

import sys

import numpy as np
from sklearn.base import BaseEstimator

__all__ = [
    "BuildFnWrapper",
    "check_model_type_is_dl",
    "check_object_is_estimator",
    "get_estimator_meta_attributes",
]


class BuildFnWrapper(object):
    # Holds a network build function; calling the wrapper calls the function with exactly the
    # caller's arguments. A pickled wrapper carries its function (by reference, or with the
    # code of whatever callable object it holds): unpickle only wrappers from trusted sources,
    # as any pickle may run code when loaded.
    def __init__(self, func):
        self.func = func

    @property
    def __call__(self):
        return self.func


def _loaded_keras_wrappers():
    wrappers = sys.modules.get("scikeras.wrappers")
    if wrappers is None:
        return ()
    found = (getattr(wrappers, "KerasRegressor", None), getattr(wrappers, "KerasClassifier", None))
    return tuple(cls for cls in found if isinstance(cls, type))


def check_model_type_is_dl(model):
    """True when `model` is an instance of scikeras' ``KerasRegressor`` or ``KerasClassifier``
    (subclasses included); False otherwise, and always False without scikeras."""
    return any(isinstance(model, cls) for cls in _loaded_keras_wrappers())


def check_object_is_estimator(model):
    """True when `model` is an instance of scikit-learn's ``BaseEstimator`` or of one of
    scikeras' two wrappers; False otherwise. Works without scikeras installed."""
    if isinstance(model, BaseEstimator):
        return True
    return check_model_type_is_dl(model)


def get_estimator_meta_attributes(est):
    """return estimator meta data"""
    names = ["coef_", "intercept_", "alpha_", "lambda_", "sigma_", "tree_", "feature_importances_",
             "n_features_", "n_outputs_"]
    meta = {}
    for name in names:
        try:
            getattr(est, name)
        except Exception:
            continue
        value = getattr(est, name)
        meta[name] = value.tolist() if isinstance(value, np.ndarray) else value
    return meta if meta else None
