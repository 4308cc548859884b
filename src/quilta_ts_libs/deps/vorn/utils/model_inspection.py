"""Recognising deep-learning models without importing a deep-learning framework."""

import sys


def check_model_type_is_dl(model):
    """True when `model` is an instance of scikeras' ``KerasRegressor`` or ``KerasClassifier``.

    Only a scikeras that is already loaded is consulted: a wrapper object cannot exist before
    its module is loaded, so the answer is the same as importing it, without pulling in
    TensorFlow for every check. Without scikeras the answer is False.
    """
    wrappers = sys.modules.get("scikeras.wrappers")
    if wrappers is None:
        return False
    for name in ("KerasRegressor", "KerasClassifier"):
        cls = getattr(wrappers, name, None)
        if isinstance(cls, type) and isinstance(model, cls):
            return True
    return False
