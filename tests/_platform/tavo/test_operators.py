"""The operator framework: hyper-parameter checks, forwarding, training and pipelines."""

import copy
import math
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.linear_model import Ridge
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs._platform.tavo import docstrings
from quilta_ts_libs._platform.tavo.schemas import hyperparameter_validator
from quilta_ts_libs._platform.tavo.operators import (
    BasePipeline,
    DataSchemaError,
    HyperparameterError,
    OperatorPipeline,
    TrainableIndividualOp,
    TrainedIndividualOp,
    TrainedPipeline,
    make_operator,
    make_pipeline,
)

A1 = {"type": "array", "items": {"tavoType": "Any"}}
A2 = {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}}

STEP = {
    "type": "array",
    "tavoType": "tuple",
    "minItems": 2,
    "maxItems": 2,
    "items": [{"type": "string"}, {"anyOf": [{"tavoType": "operator"}, {"enum": [None]}]}],
}

PROPERTIES = {
    "mode": {"enum": ["a", "b"], "default": "a"},
    "count": {"type": "integer", "minimum": 1, "default": 1},
    "rate": {"type": "number", "default": 0.5},
    "flag": {"type": "boolean", "default": False},
    "name": {"type": "string", "default": ""},
    "columns": {
        "anyOf": [{"type": "array", "items": {"type": "integer", "minimum": 0}}, {"enum": [-1]}],
        "default": [0],
    },
    "step": STEP,
    "model": {"anyOf": [{"tavoType": "operator"}, {"enum": [None]}], "default": None},
    "anything": {"tavoType": "Any", "default": None},
    "missing": {"enum": [np.nan, 0], "default": np.nan},
    "unsafe_default": {"tavoType": "Any", "default": StandardScaler()},
}

# A conditional between two hyper-parameters: mode "b" needs a count of at least 3.
CONDITION = {
    "anyOf": [
        {"type": "object", "properties": {"mode": {"enum": ["a"]}}},
        {"type": "object", "properties": {"count": {"type": "integer", "minimum": 3}}},
    ]
}


class _RecorderImpl:
    """Records what the framework hands it."""

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        self.calls = []

    def fit(self, X, y=None, **fit_params):
        self.calls.append(("fit", X, y, fit_params))
        self.fitted_ = True
        return self

    def predict(self, X, *args, **kwargs):
        return ("predict", X, args, kwargs)

    def transform(self, X, *args, **kwargs):
        return ("transform", X, args, kwargs)

    def predict_proba(self, X, *args, **kwargs):
        return ("predict_proba", X, args, kwargs)

    def anomaly_score(self, X, *args, **kwargs):
        return ("anomaly_score", X, args, kwargs)

    def decision_function(self, X, *args, **kwargs):
        return ("decision_function", X, args, kwargs)

    def viz_label(self, X, *args, **kwargs):
        return ("viz_label", X, args, kwargs)


SCHEMAS = {
    "$schema": "http://json-schema.org/draft-04/schema#",
    "description": "Recorder.",
    "documentation_url": "https://example.invalid/recorder.html",
    "type": "object",
    "tags": {"pre": [], "op": ["estimator"], "post": []},
    "properties": {
        "hyperparams": {
            "allOf": [
                {
                    "type": "object",
                    "additionalProperties": False,
                    "required": list(PROPERTIES),
                    "relevantToOptimizer": ["count"],
                    "properties": PROPERTIES,
                },
                CONDITION,
            ]
        },
        "input_fit": {
            "type": "object",
            "required": ["X", "y"],
            "properties": {"X": {"anyOf": [A1, A2]}, "y": {"tavoType": "Any"}},
        },
        "input_predict": {
            "type": "object",
            "required": ["X"],
            "properties": {"X": {"anyOf": [A1, A2]}, "kind": {"enum": ["x", "y"]}},
        },
    },
}

Recorder = make_operator(_RecorderImpl, SCHEMAS)
RidgeOp = make_operator(
    Ridge,
    {"properties": {"hyperparams": {"allOf": [{"type": "object", "additionalProperties": False,
                                                "properties": {"alpha": {"type": "number"}}}]}}},
)


@pytest.mark.parametrize(
    "hyperparams",
    [
        {},
        {"mode": "b", "count": 3},
        {"count": np.int64(4), "rate": 1, "flag": np.bool_(True), "name": "n"},
        {"columns": [0, 2]},
        {"columns": (1,)},
        {"columns": -1},
        {"step": ("scale", StandardScaler())},
        {"step": ["scale", None]},
        {"step": ("ridge", RidgeOp)},
        {"model": RidgeOp(alpha=1.0)},
        {"model": Ridge()},
        {"model": None},
        {"anything": object()},
        {"missing": float("nan")},
        {"missing": np.nan},
        {"missing": 0},
    ],
)
def test_accepted_hyperparameters_reach_the_implementation_unchanged(hyperparams):
    op = Recorder(**hyperparams)
    assert isinstance(op, TrainableIndividualOp)
    assert op.impl.kwargs == hyperparams  # no schema default filled in
    assert all(op.impl.kwargs[k] is v for k, v in hyperparams.items())


@pytest.mark.parametrize(
    "hyperparams, key, rule",
    [
        ({"mode": "c"}, "mode", "enum"),
        ({"count": "3"}, "count", "type"),
        ({"count": 2.0}, "count", "type"),
        ({"count": True}, "count", "type"),
        ({"rate": "fast"}, "rate", "type"),
        ({"flag": 1}, "flag", "type"),
        ({"count": 0}, "count", "minimum"),
        ({"columns": [0, -3]}, "columns", "minimum"),
        ({"columns": -2}, "columns", "enum"),
        ({"step": ("only",)}, "step", "minItems"),
        ({"step": ("a", None, "extra")}, "step", "maxItems"),
        ({"step": (1, None)}, "step", "type"),
        ({"step": "scale"}, "step", "type"),
        ({"model": "ridge"}, "model", "tavoType"),
        ({"model": Ridge}, "model", "tavoType"),
        ({"missing": 1.5}, "missing", "enum"),
        ({"colour": "red"}, "colour", "additionalProperties"),
        ({"mode": "b", "count": 2}, "count", "minimum"),
    ],
)
def test_refused_hyperparameters_name_the_key_and_the_rule(hyperparams, key, rule):
    with pytest.raises(HyperparameterError) as caught:
        Recorder(**hyperparams)
    assert (caught.value.key, caught.value.rule) == (key, rule)
    assert repr(key) in str(caught.value) and repr(rule) in str(caught.value)
    assert isinstance(caught.value, ValueError)


def test_schema_with_nan_and_estimator_defaults_is_used_as_it_is():
    defaults = Recorder.hyperparam_defaults()
    assert math.isnan(defaults["missing"])
    assert defaults["unsafe_default"] is PROPERTIES["unsafe_default"]["default"]
    assert Recorder.get_schema() is SCHEMAS
    assert Recorder.hyperparam_schema("count") is PROPERTIES["count"]


def test_configuration_merges_and_leaves_the_original_alone():
    first = Recorder(mode="b", count=3)
    second = first(count=5)
    assert second.hyperparams() == {"mode": "b", "count": 5}
    assert first.hyperparams() == {"mode": "b", "count": 3}
    with pytest.raises(HyperparameterError):
        first(count=2)  # the merged set breaks the conditional
    assert repr(second) == "Recorder(mode='b', count=5)"


def test_methods_forward_every_extra_argument():
    op = Recorder()
    X = np.ones((3, 2))
    for method in ["predict", "transform", "predict_proba", "anomaly_score",
                   "decision_function", "viz_label"]:
        name, got, args, kwargs = getattr(op, method)(X, 7, kind="x", extra=[1])
        assert (name, got, args, kwargs) == (method, X, (7,), {"kind": "x", "extra": [1]})


def test_fit_trains_a_fresh_implementation_and_keeps_the_trainable_unfitted():
    op = Recorder(count=2)
    X, y = np.ones((4, 2)), np.arange(4.0)
    trained = op.fit(X, y, sample_weight="w")
    assert isinstance(trained, TrainedIndividualOp)
    assert trained.impl is not op.impl and not hasattr(op.impl, "fitted_")
    assert trained.impl.calls == [("fit", X, y, {"sample_weight": "w"})]
    assert trained.impl.kwargs == {"count": 2}
    assert trained.hyperparams() == {"count": 2}


@pytest.mark.parametrize(
    "call",
    [
        lambda op: op.fit("not an array", None),
        lambda op: op.fit(np.ones(3), None).predict(5),
        lambda op: op.predict(np.ones(3), kind="z"),
    ],
)
def test_data_arguments_are_checked(call):
    with pytest.raises(DataSchemaError):
        call(Recorder())


@pytest.mark.parametrize(
    "X",
    [
        np.ones((1000, 3)),
        np.ones(5),
        pd.DataFrame({"a": [1.0, 2.0], "b": ["x", "y"]}),
        pd.Series([1.0, 2.0]),
        [[1, 2], [3, 4]],
        np.ones((0, 2)),
    ],
)
def test_frames_and_arrays_count_as_arrays(X):
    trained = Recorder().fit(X, None)
    assert trained.predict(X)[1] is X
    assert Recorder().predict(None)[1] is None  # a None argument is not checked


def test_estimator_class_as_implementation():
    X = np.arange(20.0).reshape(10, 2)
    y = X @ [1.0, -2.0]
    trained = RidgeOp(alpha=0.1).fit(X, y)
    np.testing.assert_allclose(trained.predict(X), Ridge(alpha=0.1).fit(X, y).predict(X))
    assert RidgeOp.name() == "Ridge" and Recorder.name() == "Recorder"
    with pytest.raises(TypeError):
        make_operator(Ridge(), {})


def test_docstrings_come_from_the_schemas():
    op = make_operator(_RecorderImpl, SCHEMAS)
    docstrings.set_docstrings(op)
    assert op.__doc__.startswith("Recorder\n\nRecorder.")
    assert "count : integer, default 1" in op.__doc__
    assert "https://example.invalid/recorder.html" in op.__doc__


class _PairStep:
    """A windowing-like step: transform(X, y) returns the pair of every row but the last and
    the next value of column 0."""

    def fit(self, X, y=None):
        self.seen_y_ = y
        return self

    def transform(self, X, y=None):
        X = np.asarray(X)
        return X[:-1], X[1:, 0]


PairOp = make_operator(_PairStep, {})


def test_pipeline_hands_pairs_on_and_exports_a_scikit_learn_pipeline():
    X = np.random.RandomState(0).normal(size=(30, 2)).cumsum(axis=0)
    pipe = PairOp >> RidgeOp(alpha=0.3)
    assert isinstance(pipe, BasePipeline) and isinstance(make_pipeline(PairOp, RidgeOp), BasePipeline)
    direct = Ridge(alpha=0.3).fit(X[:-1], X[1:, 0])
    trained = pipe.fit(X)
    assert isinstance(trained, TrainedPipeline)
    np.testing.assert_allclose(trained.predict(X), direct.predict(X[:-1]))
    assert trained._final_estimator is trained.steps_list()[-1].impl
    exported = pipe.export_to_sklearn_pipeline()
    assert isinstance(exported, OperatorPipeline)
    assert [name for name, _ in exported.steps] == ["_pairstep", "ridge"]
    np.testing.assert_allclose(exported.fit(X).predict(X), direct.predict(X[:-1]))
    np.testing.assert_allclose(clone(exported).fit(X).predict(X), direct.predict(X[:-1]))
    # the pipeline's own operators stay unfitted
    assert not hasattr(pipe.steps_list()[-1].impl, "coef_")
    for copied in (copy.deepcopy(trained), pickle.loads(pickle.dumps(trained))):
        np.testing.assert_allclose(copied.predict(X), direct.predict(X[:-1]))
    with pytest.raises(TypeError):
        make_pipeline(PairOp, Ridge())


def test_duplicate_step_names_are_numbered():
    exported = (RidgeOp >> PairOp >> RidgeOp).export_to_sklearn_pipeline()
    assert [name for name, _ in exported.steps] == ["ridge-1", "_pairstep", "ridge-2"]


def test_pickled_operator_checks_again():
    op = pickle.loads(pickle.dumps(Recorder(count=2)))
    assert op.hyperparams() == {"count": 2}
    with pytest.raises(HyperparameterError):
        op(count=0)


def test_quick_check_never_accepts_what_the_validator_refuses():
    checker = hyperparameter_validator(SCHEMAS["properties"]["hyperparams"])
    assert checker.quick is not None
    values = [None, True, 0, 1, -1, -2, 3, 2.5, np.int32(2), np.float64(0.1), np.nan, "a", "b",
              "passthrough", [], [0], [0, -1], (1, 2), ("n", None), ("n", Ridge()), ("n", 1),
              ("n", None, 1), {"a": 1}, Ridge(), Ridge, RidgeOp, object()]
    agreed = 0
    for key in list(PROPERTIES) + ["unknown"]:
        for value in values:
            instance = {key: value}
            full = not list(checker.validator.iter_errors(instance))
            if checker.quick(instance):
                assert full, (key, value)
            agreed += checker.quick(instance) == full
    assert agreed > 0.9 * len(values) * (len(PROPERTIES) + 1)
