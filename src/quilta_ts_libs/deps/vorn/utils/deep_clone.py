"""Independent copies of estimators, also of Keras networks and their scikit-learn wrappers.

A Keras network is not copied by ``copy.deepcopy``: it is rebuilt from its architecture, given
the source's weights and compiled with the source's optimizer and loss. A fitted scikeras
wrapper is rebuilt around such a clone of its network. Keras is never imported here unless
the object to copy is already a Keras object, so its module is loaded.
"""

import copy
import importlib
import sys

from quilta_ts_libs.deps.vorn.utils.model_inspection import check_model_type_is_dl

# Fragments of the class text of Keras networks: Keras 2 (``keras.engine``) and Keras 3
# (``keras.src.models``).
_NETWORK_FRAGMENTS = ("keras.engine", "keras.src.models")
_WRAPPER_FRAGMENT = "keras.wrappers"


def _clone_model_function():
    # The network's own Keras is loaded; prefer the stand-alone package when it is.
    if "keras" in sys.modules:
        return importlib.import_module("keras.models").clone_model
    return importlib.import_module("tensorflow.keras.models").clone_model


def _clone_network(network):
    clone_model = _clone_model_function()
    clone = clone_model(network)
    clone.set_weights(network.get_weights())
    clone.compile(network.optimizer, network.loss)
    return clone


def _has_fitted_model(obj):
    try:
        getattr(obj, "model_")
    except Exception:
        return False
    return True


def deeper_copy(option, model_type="regression"):
    """Return an independent copy of `option`, leaving `option` untouched.

    A tuple is taken as a (name, object) pair: the result is the new pair (name, copy), the
    name not copied and items after the second dropped. Anything else is copied whole.
    `model_type` chooses the wrapper class rebuilt around a fitted Keras wrapper's network:
    "regression" a ``KerasRegressor``, "classification" a ``KerasClassifier``, any other
    value the bare cloned network.
    """
    is_pair = isinstance(option, tuple)
    if is_pair:
        name, obj = option[0], option[1]
    else:
        obj = option
    class_text = str(type(obj))
    if any(fragment in class_text for fragment in _NETWORK_FRAGMENTS):
        result = _clone_network(obj)
    elif (
        _WRAPPER_FRAGMENT in class_text or check_model_type_is_dl(obj)
    ) and _has_fitted_model(obj):
        network = _clone_network(obj.model_)
        wrappers = importlib.import_module("scikeras.wrappers")

        def wrap_model():
            return network

        if model_type == "regression":
            result = wrappers.KerasRegressor(build_fn=wrap_model)
        elif model_type == "classification":
            result = wrappers.KerasClassifier(build_fn=wrap_model)
        else:
            result = network
    else:
        result = copy.deepcopy(obj)
    if is_pair:
        return (name, result)
    return result
