"""Operators: estimators described by JSON schemas, configured with checked hyper-parameters.

`make_operator(impl_class, combined_schemas)` makes an operator from an implementation class
(or an estimator class) and its combined schema. Calling the operator with hyper-parameters
checks the given keys against the hyper-parameter schema (no default is filled in: what the
caller leaves out keeps the implementation's own default) and returns a new trainable operator
whose implementation object (`impl`) is built at once.

`fit` of a trainable operator builds a fresh implementation object from the same
hyper-parameters, fits it and returns a trained operator around it, so the trainable operator
stays unfitted. `predict`, `transform`, `predict_proba`, `anomaly_score`, `decision_function`
and `viz_label` forward to the implementation object with every extra positional and keyword
argument; the data arguments are checked leniently against the data schemas.

Operators combine into pipelines with `>>` or `make_pipeline`; `export_to_sklearn_pipeline`
of a pipeline gives a scikit-learn `Pipeline` of (copies of) the implementation objects, in
which a step whose `transform` returns a pair (X, y), a windowing step for instance, hands
both on to the next step.
"""

import copy
import inspect
import logging

from sklearn.base import clone
from sklearn.pipeline import Pipeline

from quilta_ts_libs._platform.tavo.schemas import (
    DataSchemaError,
    HyperparameterError,
    check_data,
    check_hyperparameters,
    hyperparameter_validator,
)

__all__ = [
    "Operator",
    "IndividualOp",
    "TrainableIndividualOp",
    "TrainedIndividualOp",
    "BasePipeline",
    "TrainablePipeline",
    "TrainedPipeline",
    "HyperparameterError",
    "DataSchemaError",
    "make_operator",
    "make_pipeline",
]

LOGGER = logging.getLogger(__name__)

_NO_DEFAULT = object()

# methods forwarded to the implementation object, with the data-schema key of their input
_FORWARDED = {
    "predict": "input_predict",
    "transform": "input_transform",
    "predict_proba": "input_predict_proba",
    "anomaly_score": "input_anomaly_score",
    "decision_function": "input_decision_function",
    "viz_label": "input_viz_label",
}


def _operator_name(impl_class):
    name = impl_class.__name__
    if name.startswith("_") and name.endswith("Impl"):
        name = name[1:-4]
    return name


def _bound_arguments(method, args, kwargs):
    """The arguments of a call of `method` by parameter name (only those that bind)."""
    try:
        signature = inspect.signature(method)
        bound = signature.bind_partial(*args, **kwargs)
    except (TypeError, ValueError):
        return dict(kwargs)
    arguments = {}
    for name, value in bound.arguments.items():
        kind = signature.parameters[name].kind
        if kind is inspect.Parameter.VAR_KEYWORD:
            arguments.update(value)
        elif kind is not inspect.Parameter.VAR_POSITIONAL:
            arguments[name] = value
    return arguments


class Operator:
    """Common base of individual operators and pipelines."""

    def name(self):
        raise NotImplementedError

    def __rshift__(self, other):
        return make_pipeline(self, other)

    def __rrshift__(self, other):
        return make_pipeline(other, self)


class _Shared:
    """What every operator made from one implementation class shares: the class, the schemas
    and the compiled hyper-parameter validator (built on first use, never pickled)."""

    def __init__(self, name, impl_class, schemas):
        self.name = name
        self.impl_class = impl_class
        self.schemas = schemas
        self._validator = None

    @property
    def validator(self):
        if self._validator is None:
            self._validator = hyperparameter_validator(self.hyperparams_schema)
        return self._validator

    @property
    def hyperparams_schema(self):
        return self.schemas.get("properties", {}).get("hyperparams", {})

    def build(self, hyperparams):
        """A new implementation object from `hyperparams`. An estimator object that is the
        very default object of its schema (one object shared by every reader of the schema) is
        handed on as an unfitted clone, so that no implementation object fits the shared one."""
        properties = self.hyperparams_schema.get("allOf", [{}])[0].get("properties", {})
        arguments = {}
        for key, value in hyperparams.items():
            schema = properties.get(key)
            default = schema.get("default", _NO_DEFAULT) if isinstance(schema, dict) else _NO_DEFAULT
            if value is default and hasattr(value, "get_params"):
                value = clone(value)
            arguments[key] = value
        return self.impl_class(**arguments)

    def data_schema(self, key):
        return self.schemas.get("properties", {}).get(key)

    def __getstate__(self):
        state = dict(self.__dict__)
        state["_validator"] = None
        return state

    def __deepcopy__(self, memo):
        # read-only: copies of an operator share it
        return self


class IndividualOp(Operator):
    """An operator made from one implementation class and its combined schema."""

    def __init__(self, shared, hyperparams=None, impl=None):
        self._shared = shared
        self._hyperparams = {} if hyperparams is None else dict(hyperparams)
        self._impl = impl

    # ------------------------------------------------------------------ description

    def name(self):
        return self._shared.name

    @property
    def impl_class(self):
        return self._shared.impl_class

    def get_schema(self):
        """The combined schema (the very dictionary the operator was made with)."""
        return self._shared.schemas

    def hyperparam_schema(self, name=None):
        """The hyper-parameter schema, or the property schema of hyper-parameter `name`."""
        schema = self._shared.hyperparams_schema
        if name is None:
            return schema
        return schema["allOf"][0]["properties"][name]

    def hyperparam_defaults(self):
        """The schema's "default" of each hyper-parameter (for information: they are not
        applied, the implementation's own defaults are)."""
        properties = self._shared.hyperparams_schema.get("allOf", [{}])[0].get("properties", {})
        return {k: v["default"] for k, v in properties.items() if "default" in v}

    def hyperparams(self):
        """The hyper-parameters given by the caller (a copy of the dictionary)."""
        return dict(self._hyperparams)

    def get_params(self, deep=True):
        return dict(self._hyperparams)

    def get_tags(self):
        return self._shared.schemas.get("tags", {})

    def documentation_url(self):
        return self._shared.schemas.get("documentation_url")

    def __repr__(self):
        args = ", ".join(f"{k}={v!r}" for k, v in self._hyperparams.items())
        return f"{self.name()}({args})"

    # ------------------------------------------------------------------ configuration

    def __call__(self, **hyperparams):
        """A trainable operator with this operator's hyper-parameters updated by
        `hyperparams` (checked; raises `HyperparameterError` naming the key and the rule) and
        its implementation object, built at once."""
        shared = self._shared
        hyperparams = {**self._hyperparams, **hyperparams}
        check_hyperparameters(shared.validator, shared.name, hyperparams)
        impl = shared.build(hyperparams)
        return TrainableIndividualOp(shared, hyperparams, impl)

    @property
    def impl(self):
        """The implementation object (built with the given hyper-parameters on first use)."""
        if self._impl is None:
            self._impl = self._shared.build(self._hyperparams)
        return self._impl

    def _check_data(self, key, method, arguments):
        check_data(self._shared.data_schema(key), self.name(), method, arguments)

    def _forward(self, method, args, kwargs):
        impl = self.impl
        bound = getattr(impl, method, None)
        if bound is None:
            raise AttributeError(f"operator {self.name()} has no method {method!r}")
        arguments = _bound_arguments(bound, args, kwargs)
        self._check_data(_FORWARDED[method], method, arguments)
        return bound(*args, **kwargs)

    def predict(self, *args, **kwargs):
        return self._forward("predict", args, kwargs)

    def transform(self, *args, **kwargs):
        return self._forward("transform", args, kwargs)

    def predict_proba(self, *args, **kwargs):
        return self._forward("predict_proba", args, kwargs)

    def anomaly_score(self, *args, **kwargs):
        return self._forward("anomaly_score", args, kwargs)

    def decision_function(self, *args, **kwargs):
        return self._forward("decision_function", args, kwargs)

    def viz_label(self, *args, **kwargs):
        return self._forward("viz_label", args, kwargs)

    def has_method(self, method):
        return callable(getattr(self._shared.impl_class, method, None))


class TrainableIndividualOp(IndividualOp):
    """An operator that can be fitted; `fit` returns a `TrainedIndividualOp`."""

    def fit(self, X, y=None, **fit_params):
        self._check_data("input_fit", "fit", {"X": X, "y": y})
        impl = self._shared.build(self._hyperparams)
        if y is None and "y" not in fit_params and not _takes_y(impl.fit):
            impl.fit(X, **fit_params)
        else:
            impl.fit(X, y, **fit_params)
        return TrainedIndividualOp(self._shared, self._hyperparams, impl)

    def clone(self):
        """An unfitted copy with the same hyper-parameters and a new implementation object."""
        return TrainableIndividualOp(
            self._shared, self._hyperparams, self._shared.build(self._hyperparams)
        )


class TrainedIndividualOp(TrainableIndividualOp):
    """A fitted operator: its implementation object holds the fitted state."""


def _takes_y(method):
    try:
        parameters = inspect.signature(method).parameters
    except (TypeError, ValueError):
        return True
    return "y" in parameters or any(
        p.kind is inspect.Parameter.VAR_POSITIONAL for p in parameters.values()
    ) or len([p for p in parameters.values() if p.kind in (
        inspect.Parameter.POSITIONAL_ONLY, inspect.Parameter.POSITIONAL_OR_KEYWORD)]) >= 2


def make_operator(impl_class, combined_schemas):
    """An operator (unconfigured, trainable) made from `impl_class` and its combined schema.

    `impl_class` is an implementation class whose constructor takes the hyper-parameters by
    name, or an estimator class used as it is.
    """
    if not isinstance(impl_class, type):
        raise TypeError(f"make_operator needs a class, not {type(impl_class).__name__}")
    if not isinstance(combined_schemas, dict):
        raise TypeError("make_operator needs the combined schema as a dictionary")
    shared = _Shared(_operator_name(impl_class), impl_class, combined_schemas)
    return TrainableIndividualOp(shared)


# ---------------------------------------------------------------------- pipelines


def _split(result, y):
    if isinstance(result, tuple) and len(result) == 2:
        return result[0], result[1]
    return result, y


def _transform_takes_y(step):
    return _takes_y(step.transform)


class OperatorPipeline(Pipeline):
    """A scikit-learn pipeline whose transforming steps may return the pair (X, y).

    Fitting hands each step the data and targets as the step before left them: a step whose
    `transform` takes y gets it, and a step that returns a pair (X, y) replaces both.
    Prediction feeds X alone through the steps and keeps the X part of a pair.
    """

    def _steps_before_last(self):
        return [(n, s) for n, s in self.steps[:-1] if s is not None and s != "passthrough"]

    def _fit_steps(self, X, y):
        for _, step in self._steps_before_last():
            step.fit(X, y)
            result = step.transform(X, y) if _transform_takes_y(step) else step.transform(X)
            X, y = _split(result, y)
        return X, y

    def _transform_steps(self, X):
        for _, step in self._steps_before_last():
            X, _ = _split(step.transform(X), None)
        return X

    def fit(self, X, y=None, **fit_params):
        Xt, yt = self._fit_steps(X, y)
        last = self._final_estimator
        if last is not None and last != "passthrough":
            if yt is None and not fit_params and not _takes_y(last.fit):
                last.fit(Xt)
            else:
                last.fit(Xt, yt, **fit_params)
        return self

    def predict(self, X, *args, **kwargs):
        return self._final_estimator.predict(self._transform_steps(X), *args, **kwargs)

    def predict_proba(self, X, *args, **kwargs):
        return self._final_estimator.predict_proba(self._transform_steps(X), *args, **kwargs)

    def decision_function(self, X, *args, **kwargs):
        return self._final_estimator.decision_function(self._transform_steps(X), *args, **kwargs)

    def anomaly_score(self, X, *args, **kwargs):
        return self._final_estimator.anomaly_score(self._transform_steps(X), *args, **kwargs)

    def transform(self, X, y=None):
        for _, step in self._steps_before_last() + [("last", self._final_estimator)]:
            if step is None or step == "passthrough":
                continue
            result = step.transform(X, y) if y is not None and _transform_takes_y(step) \
                else step.transform(X)
            X, y = _split(result, y)
        return X if y is None else (X, y)


def _step_names(ops):
    names, seen = [], {}
    for op in ops:
        base = op.name().lower()
        seen[base] = seen.get(base, 0) + 1
        names.append(base)
    counts = {}
    unique = []
    for base in names:
        if seen[base] > 1:
            counts[base] = counts.get(base, 0) + 1
            unique.append(f"{base}-{counts[base]}")
        else:
            unique.append(base)
    return unique


class BasePipeline(Operator):
    """A linear pipeline of operators, first to last."""

    def __init__(self, steps):
        flat = []
        for step in steps:
            if isinstance(step, BasePipeline):
                flat.extend(step.steps_list())
            elif isinstance(step, IndividualOp):
                flat.append(step)
            else:
                raise TypeError(
                    f"a pipeline step must be an operator, not {type(step).__name__}"
                )
        if not flat:
            raise ValueError("a pipeline needs at least one operator")
        self._steps = flat

    def name(self):
        return "pipeline"

    def steps_list(self):
        return list(self._steps)

    def __repr__(self):
        return " >> ".join(repr(s) for s in self._steps)

    def export_to_sklearn_pipeline(self):
        """A scikit-learn `OperatorPipeline` of copies of the implementation objects, named
        after the operators (a fitted pipeline exports fitted copies)."""
        names = _step_names(self._steps)
        return OperatorPipeline(
            [(name, copy.deepcopy(op.impl)) for name, op in zip(names, self._steps)]
        )

    def _exported(self):
        return OperatorPipeline(
            [(name, op.impl) for name, op in zip(_step_names(self._steps), self._steps)]
        )

    def predict(self, X, *args, **kwargs):
        return self._exported().predict(X, *args, **kwargs)

    def predict_proba(self, X, *args, **kwargs):
        return self._exported().predict_proba(X, *args, **kwargs)

    def transform(self, X, y=None):
        return self._exported().transform(X, y)

    def decision_function(self, X, *args, **kwargs):
        return self._exported().decision_function(X, *args, **kwargs)

    def anomaly_score(self, X, *args, **kwargs):
        return self._exported().anomaly_score(X, *args, **kwargs)


class TrainablePipeline(BasePipeline):
    """A pipeline of trainable operators; `fit` returns a `TrainedPipeline`."""

    def fit(self, X, y=None, **fit_params):
        self._steps[0]._check_data("input_fit", "fit", {"X": X, "y": y})
        # fresh implementation objects: the operators of this pipeline stay unfitted
        exported = OperatorPipeline(
            [(name, op._shared.build(op._hyperparams))
             for name, op in zip(_step_names(self._steps), self._steps)]
        )
        exported.fit(X, y, **fit_params)
        trained = [
            TrainedIndividualOp(op._shared, op._hyperparams, impl)
            for op, (_, impl) in zip(self._steps, exported.steps)
        ]
        return TrainedPipeline(trained)


class TrainedPipeline(TrainablePipeline):
    """A fitted pipeline of operators."""

    @property
    def _final_estimator(self):
        """The estimator that makes the final prediction: the wrapped estimator of the last
        step's implementation object when it wraps one, else that object."""
        impl = self._steps[-1].impl
        return getattr(impl, "_wrapped_model", impl)


def make_pipeline(*ops):
    """A trainable pipeline of the operators, first to last."""
    return TrainablePipeline(ops)
