"""Independent copies of estimators, also of Keras networks and their scikit-learn wrappers.

A Keras network is not copied by ``copy.deepcopy``: it is rebuilt from its architecture, given
the source's weights and compiled with a fresh optimizer of the source's configuration and the
source's loss. A fitted scikeras wrapper is rebuilt around such a clone of its network. Keras is
never imported here unless the object to copy is already a Keras object, so its module is
loaded.
"""

import copy
import importlib
import sys

from quilta_ts_libs.deps.vorn.utils.model_inspection import check_model_type_is_dl

# Fragments of the class text of Keras networks: Keras 2 (``keras.engine``, ``keras.models``),
# tf-keras (``tf_keras.src.engine``) and Keras 3 (``keras.src.models``). The pipeline files
# recognise bare networks by the same rule.
_NETWORK_FRAGMENTS = ("keras.engine", "keras.models", "keras.src.engine", "keras.src.models")
_WRAPPER_FRAGMENT = "keras.wrappers"


def _is_keras_network(obj):
    """True when the class text of `obj` names a Keras network module."""
    class_text = str(type(obj))
    return any(fragment in class_text for fragment in _NETWORK_FRAGMENTS)


def _clone_model_function(network):
    # Clone with the Keras that defined the network: Keras 3 and tf-keras networks cannot be
    # cloned by each other's functions. Without either loaded, TensorFlow's Keras.
    top = type(network).__module__.split(".")[0]
    if top in ("keras", "tf_keras") and top in sys.modules:
        return importlib.import_module(top + ".models").clone_model
    return importlib.import_module("tensorflow.keras.models").clone_model


def _fresh_optimizer(optimizer):
    # An optimizer object is bound to the variables it first updated: current Keras refuses
    # to train a clone's new variables with the source's optimizer. Build a new optimizer of
    # the same class and configuration; names ("adam") and other values pass as they are.
    get_config = getattr(optimizer, "get_config", None)
    from_config = getattr(type(optimizer), "from_config", None)
    if callable(get_config) and callable(from_config):
        return from_config(get_config())
    return optimizer


def _clone_network(network):
    clone_model = _clone_model_function(network)
    clone = clone_model(network)
    clone.set_weights(network.get_weights())
    clone.compile(_fresh_optimizer(network.optimizer), network.loss)
    return clone


def _is_classifier_wrapper(obj):
    wrappers = sys.modules.get("scikeras.wrappers")
    classifier = getattr(wrappers, "KerasClassifier", None) if wrappers is not None else None
    if isinstance(classifier, type) and isinstance(obj, classifier):
        return True
    return getattr(obj, "_estimator_type", None) == "classifier"


def _has_fitted_model(obj):
    try:
        getattr(obj, "model_")
    except Exception:
        return False
    return True


def deeper_copy(option, model_type=None):
    """Return an independent copy of `option`, leaving `option` untouched.

    A tuple is taken as a (name, object) pair: the result is the new pair (name, copy), the
    name not copied and items after the second dropped. Anything else is copied whole.
    `model_type` chooses the wrapper class rebuilt around a fitted Keras wrapper's network:
    "regression" a ``KerasRegressor``, "classification" a ``KerasClassifier``, any other
    value the bare cloned network. Left out (None), it follows the source: a classifier
    wrapper comes back a ``KerasClassifier``, any other wrapper a ``KerasRegressor``.
    """
    is_pair = isinstance(option, tuple)
    if is_pair:
        name, obj = option[0], option[1]
    else:
        obj = option
    class_text = str(type(obj))
    if _is_keras_network(obj):
        result = _clone_network(obj)
    elif (
        _WRAPPER_FRAGMENT in class_text or check_model_type_is_dl(obj)
    ) and _has_fitted_model(obj):
        network = _clone_network(obj.model_)
        wrappers = importlib.import_module("scikeras.wrappers")

        def wrap_model():
            return network

        if model_type is None:
            model_type = "classification" if _is_classifier_wrapper(obj) else "regression"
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
