"""deeper_copy: generic deep copies, option pairs, and the Keras network and wrapper branches.

Keras is not a dependency; its branches are driven by small stand-in modules put in
``sys.modules``, which is where the copy looks for an already loaded Keras.
"""

import sys
import types

import numpy as np
import pytest
from sklearn.linear_model import Ridge
from sklearn.pipeline import Pipeline

from quilta_ts_libs.deps.vorn.utils.deep_clone import deeper_copy
from quilta_ts_libs.deps.vorn.utils.model_inspection import check_model_type_is_dl


class Optimizer:
    """Stand-in optimizer rebuilt from its configuration, as Keras optimizers are."""

    def __init__(self, learning_rate):
        self.learning_rate = learning_rate

    def get_config(self):
        return {"learning_rate": self.learning_rate}

    @classmethod
    def from_config(cls, config):
        return cls(**config)


class Network:
    """Stand-in network: architecture `layers`, weights, and what compile received."""

    def __init__(self, layers, weights=None):
        self.layers = layers
        self.weights = weights if weights is not None else [np.zeros(n) for n in layers]
        self.optimizer, self.loss = Optimizer(0.25), object()
        self.compiled_with = None

    def get_weights(self):
        return [w.copy() for w in self.weights]

    def set_weights(self, weights):
        self.weights = weights

    def compile(self, optimizer, loss):
        self.compiled_with = (optimizer, loss)


Network.__module__ = "keras.engine.sequential"  # a network's class text


def clone_model(network):
    return Network(list(network.layers))


class KerasRegressor:
    def __init__(self, build_fn=None):
        self.build_fn = build_fn


class KerasClassifier(KerasRegressor):
    pass


@pytest.fixture
def fake_keras(monkeypatch):
    keras, models = types.ModuleType("keras"), types.ModuleType("keras.models")
    models.clone_model = clone_model
    wrappers = types.ModuleType("scikeras.wrappers")
    wrappers.KerasRegressor, wrappers.KerasClassifier = KerasRegressor, KerasClassifier
    modules = {"keras": keras, "keras.models": models, "scikeras.wrappers": wrappers}
    for name, module in modules.items():
        monkeypatch.setitem(sys.modules, name, module)


def fitted_network():
    return Network([2, 3], weights=[np.arange(2.0), np.arange(3.0)])


def test_generic_copies_and_pairs():
    model = Ridge(alpha=2.0)
    name = "step"
    copied = deeper_copy((name, model, "ignored"))
    assert type(copied) is tuple and len(copied) == 2
    assert copied[0] is name and copied[1] is not model and copied[1].alpha == 2.0
    bare = deeper_copy(model)
    assert isinstance(bare, Ridge) and bare is not model
    as_list = deeper_copy(["step", model])
    assert isinstance(as_list, list) and as_list[1] is not model
    pipe = Pipeline([("r", model)])
    assert deeper_copy(pipe, "classification").steps[0][1] is not model
    with pytest.raises(IndexError):
        deeper_copy(("only-name",))


def test_without_keras_nothing_is_recognised(monkeypatch):
    monkeypatch.delitem(sys.modules, "scikeras.wrappers", raising=False)
    assert check_model_type_is_dl(Ridge()) is False


def test_network_is_rebuilt_with_weights_and_compile_settings(fake_keras):
    source = fitted_network()
    name, copied = deeper_copy(("net", source))
    assert name == "net" and copied is not source and copied.layers == source.layers
    for mine, theirs in zip(copied.weights, source.weights):
        np.testing.assert_array_equal(mine, theirs)
        assert mine is not theirs
    optimizer, loss = copied.compiled_with
    # A new optimizer of the same configuration: Keras binds an optimizer to the variables it
    # first trained, so the source's own object would refuse the clone's.
    assert optimizer is not source.optimizer and type(optimizer) is Optimizer
    assert optimizer.get_config() == {"learning_rate": 0.25} and loss is source.loss
    source.optimizer = "adam"
    assert deeper_copy(source).compiled_with[0] == "adam"


@pytest.mark.parametrize(
    "class_text, is_network",
    [
        ("keras.engine.sequential", True),
        ("keras.models", True),
        ("keras.src.models.sequential", True),
        ("tf_keras.src.engine.sequential", True),
        ("sklearn.linear_model", False),
    ],
)
def test_network_class_texts(fake_keras, monkeypatch, class_text, is_network):
    monkeypatch.setattr(Network, "__module__", class_text)
    monkeypatch.setitem(sys.modules, "tf_keras", sys.modules["keras"])
    monkeypatch.setitem(sys.modules, "tf_keras.models", sys.modules["keras.models"])
    source = fitted_network()
    copied = deeper_copy(source)
    assert (copied.compiled_with is not None) is is_network


@pytest.mark.parametrize(
    "wrapper_class, model_type, result_class",
    [
        (KerasRegressor, "regression", KerasRegressor),
        (KerasRegressor, None, KerasRegressor),
        (KerasClassifier, None, KerasClassifier),
        (KerasClassifier, "regression", KerasRegressor),
        (KerasClassifier, "classification", KerasClassifier),
        (KerasRegressor, "Regression", Network),
    ],
)
def test_fitted_wrapper_is_rebuilt_around_a_cloned_network(
    fake_keras, wrapper_class, model_type, result_class
):
    wrapper = wrapper_class()
    wrapper.model_ = fitted_network()
    assert check_model_type_is_dl(wrapper)
    copied = deeper_copy(wrapper, model_type=model_type)
    assert type(copied) is result_class
    network = copied.build_fn() if result_class is not Network else copied
    assert network is not wrapper.model_
    np.testing.assert_array_equal(network.weights[1], wrapper.model_.weights[1])


def test_unfitted_wrapper_is_deep_copied(fake_keras):
    wrapper = KerasRegressor(build_fn="settings")
    copied = deeper_copy(wrapper)
    assert type(copied) is KerasRegressor and copied is not wrapper
    assert copied.build_fn == "settings"
