"""Checking values against the operators' JSON schemas (draft-04 with the `tavoType` keyword).

Hyper-parameters are checked with jsonschema's draft-04 validator, extended by:

- `tavoType`: "Any" admits any value, "operator" an operator of the framework or an estimator
  object (anything with a `fit`), "tuple" an array given as a list or a tuple;
- Python's forms of JSON values: a tuple is an array, numpy integers, floats and booleans count
  as JSON integers, numbers and booleans.

Only the keys a caller gives are checked: the "required" list of a hyper-parameter schema names
every constructor argument, defaults included, so it is not enforced, and no default is filled
in. Schemas are used as they are (no JSON round trip), so NaN or estimator objects inside them
are fine.

Data are checked leniently: numpy arrays, pandas frames and series count as arrays, and only
their first row is looked at, so a check costs the same for any number of rows.
"""

import numbers

import jsonschema
import numpy as np
from jsonschema import validators

__all__ = ["HyperparameterError", "DataSchemaError", "hyperparameter_validator", "check_data"]


class HyperparameterError(ValueError):
    """A hyper-parameter value breaks its schema; `key` names it, `rule` the schema keyword."""

    def __init__(self, message, key=None, rule=None):
        super().__init__(message)
        self.key = key
        self.rule = rule


class DataSchemaError(ValueError):
    """An argument of `fit`, `predict`, ... breaks the operator's data schema."""

    def __init__(self, message, key=None, rule=None):
        super().__init__(message)
        self.key = key
        self.rule = rule


def _is_array(checker, instance):
    return isinstance(instance, (list, tuple))


def _is_integer(checker, instance):
    if isinstance(instance, (bool, np.bool_)):
        return False
    return isinstance(instance, (int, np.integer))


def _is_number(checker, instance):
    if isinstance(instance, (bool, np.bool_)):
        return False
    return isinstance(instance, numbers.Number)


def _is_boolean(checker, instance):
    return isinstance(instance, (bool, np.bool_))


_TYPE_CHECKER = validators.Draft4Validator.TYPE_CHECKER.redefine_many(
    {"array": _is_array, "integer": _is_integer, "number": _is_number, "boolean": _is_boolean}
)


def is_operator_or_estimator(value):
    """True for an operator of the framework or an estimator object."""
    from quilta_ts_libs._platform.tavo.operators import Operator

    if isinstance(value, Operator):
        return True
    return not isinstance(value, type) and callable(getattr(value, "fit", None))


def _tavo_type(validator, kind, instance, schema):
    if kind == "Any":
        return
    if kind == "operator":
        if not is_operator_or_estimator(instance):
            yield jsonschema.ValidationError(
                f"{instance!r} is not an operator or an estimator object"
            )
    elif kind == "tuple":
        if not isinstance(instance, (list, tuple)):
            yield jsonschema.ValidationError(f"{instance!r} is not a tuple or an array")
    else:
        yield jsonschema.ValidationError(f"unknown tavoType {kind!r}")


def _json_equal(a, b):
    """Equality of JSON values: booleans differ from numbers, NaN equals NaN, arrays and
    objects compare item by item."""
    if _is_nan(a) or _is_nan(b):
        return _is_nan(a) and _is_nan(b)
    if isinstance(a, (bool, np.bool_)) or isinstance(b, (bool, np.bool_)):
        return isinstance(a, (bool, np.bool_)) and isinstance(b, (bool, np.bool_)) and a == b
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return len(a) == len(b) and all(_json_equal(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(_json_equal(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple, dict)) or isinstance(b, (list, tuple, dict)):
        return False
    try:
        return bool(a == b)
    except Exception:  # objects whose comparison does not give a truth value
        return a is b


def _enum(validator, enums, instance, schema):
    if not any(_json_equal(instance, e) for e in enums):
        yield jsonschema.ValidationError(f"{instance!r} is not one of {enums!r}")


def _is_nan(value):
    return isinstance(value, (float, np.floating)) and value != value


TavoValidator = validators.extend(
    validators.Draft4Validator,
    validators={"tavoType": _tavo_type, "enum": _enum},
    type_checker=_TYPE_CHECKER,
)


def _without_required(hyperparams_schema):
    """The hyper-parameter schema with the "required" list of its first object removed."""
    schema = dict(hyperparams_schema)
    parts = schema.get("allOf")
    if parts:
        first = dict(parts[0])
        first.pop("required", None)
        schema["allOf"] = [first] + list(parts[1:])
    else:
        schema.pop("required", None)
    return schema


_TYPE_TESTS = {
    "array": lambda v: isinstance(v, (list, tuple)),
    "integer": lambda v: _is_integer(None, v),
    "number": lambda v: _is_number(None, v),
    "boolean": lambda v: _is_boolean(None, v),
    "string": lambda v: isinstance(v, str),
    "object": lambda v: isinstance(v, dict),
    "null": lambda v: v is None,
}

# keywords that change nothing about validity
_NOTES = {"description", "default", "relevantToOptimizer", "$schema", "title"}


def _compile(schema):
    """A predicate that is true only for values that `TavoValidator` accepts under `schema`,
    or None when the schema uses a keyword the predicates do not cover. A false predicate
    proves nothing: the full validator then decides and explains."""
    if not isinstance(schema, dict):
        return None
    tests = []
    for key, value in schema.items():
        if key in _NOTES:
            continue
        if key == "type":
            kinds = value if isinstance(value, list) else [value]
            if any(k not in _TYPE_TESTS for k in kinds):
                return None
            checks = [_TYPE_TESTS[k] for k in kinds]
            tests.append(lambda v, checks=checks: any(c(v) for c in checks))
        elif key == "enum":
            tests.append(lambda v, enums=value: any(_json_equal(v, e) for e in enums))
        elif key in ("minimum", "maximum"):
            if schema.get("exclusive" + key.capitalize()):
                return None
            low = key == "minimum"
            tests.append(lambda v, bound=value, low=low: not _is_number(None, v)
                         or (v >= bound if low else v <= bound))
        elif key == "tavoType":
            if value == "Any":
                continue
            if value == "operator":
                tests.append(is_operator_or_estimator)
            elif value == "tuple":
                tests.append(lambda v: isinstance(v, (list, tuple)))
            else:
                return None
        elif key in ("minItems", "maxItems"):
            low = key == "minItems"
            tests.append(lambda v, n=value, low=low: not isinstance(v, (list, tuple))
                         or (len(v) >= n if low else len(v) <= n))
        elif key == "items":
            if isinstance(value, list):
                parts = [_compile(s) for s in value]
                if any(p is None for p in parts):
                    return None
                tests.append(lambda v, parts=parts: not isinstance(v, (list, tuple))
                             or all(p(x) for p, x in zip(parts, v)))
            else:
                part = _compile(value)
                if part is None:
                    return None
                tests.append(lambda v, part=part: not isinstance(v, (list, tuple))
                             or all(part(x) for x in v))
        elif key in ("anyOf", "allOf"):
            parts = [_compile(s) for s in value]
            if any(p is None for p in parts):
                return None
            combine = any if key == "anyOf" else all
            tests.append(lambda v, parts=parts, combine=combine: combine(p(v) for p in parts))
        elif key == "properties":
            parts = {name: _compile(s) for name, s in value.items()}
            if any(p is None for p in parts.values()):
                return None
            tests.append(lambda v, parts=parts: not isinstance(v, dict)
                         or all(parts[k](x) for k, x in v.items() if k in parts))
        elif key == "additionalProperties":
            if value is True:
                continue
            if value is not False:
                return None
            names = set(schema.get("properties", {}))
            tests.append(lambda v, names=names: not isinstance(v, dict) or set(v) <= names)
        elif key == "required":
            tests.append(lambda v, names=list(value): not isinstance(v, dict)
                         or all(n in v for n in names))
        else:
            return None
    if not tests:
        return lambda v: True
    if len(tests) == 1:
        return tests[0]
    return lambda v: all(t(v) for t in tests)


class HyperparameterChecker:
    """The validator of a hyper-parameter schema, with a quick test that passes the common
    valid case without building error objects."""

    def __init__(self, schema):
        self.validator = TavoValidator(schema)
        self.quick = _compile(schema)

    def iter_errors(self, instance):
        if self.quick is not None and self.quick(instance):
            return iter(())
        return self.validator.iter_errors(instance)


def hyperparameter_validator(hyperparams_schema):
    """A checker for dictionaries of given hyper-parameters (the "required" list is not
    enforced; the schema's sub-schemas are used as they are, not copied)."""
    return HyperparameterChecker(_without_required(hyperparams_schema))


def _error_key(error):
    path = [p for p in error.absolute_path]
    if path:
        return path[0]
    if error.validator == "additionalProperties" and isinstance(error.instance, dict):
        allowed = set(error.schema.get("properties", {}))
        extra = [k for k in error.instance if k not in allowed]
        if extra:
            return extra[0]
    return None


def _rank(error):
    if error.validator == "type":
        return 3
    if error.validator == "enum" and list(error.validator_value) == [None]:
        return 2
    if error.validator == "tavoType":
        return 1
    return 0


def _best(errors):
    error = jsonschema.exceptions.best_match(errors)
    if error is None:
        return None
    # best_match stops at the anyOf/oneOf whose branches all failed; report the error of the
    # branch that fits the value best: a branch that only admits null, or that refuses the
    # value's type, says least about what was wrong
    while error.context:
        context = list(error.context)
        rank = min(_rank(e) for e in context)
        deeper = jsonschema.exceptions.best_match([e for e in context if _rank(e) == rank])
        if deeper is None:
            break
        error = deeper
    return error


def _holds(error, inner):
    """Whether `inner` is among the errors of the branches of `error`, at any depth."""
    return any(e is inner or _holds(e, inner) for e in error.context)


def check_hyperparameters(validator, operator_name, hyperparams):
    """Raise `HyperparameterError` naming the key and the rule when `hyperparams` break the
    schema of `validator`."""
    errors = list(validator.iter_errors(hyperparams))
    error = _best(errors)
    if error is None:
        return
    key = _error_key(error)
    rule = error.validator
    where = f"hyper-parameter {key!r}" if key is not None else "hyper-parameters"
    message = error.message
    # A constraint between hyper-parameters (an anyOf over the whole object) says in its
    # description what it asks; the failing branch alone would only name one refused value.
    for top in errors:
        if (top.validator in ("anyOf", "oneOf") and not top.absolute_path
                and isinstance(top.schema, dict) and top.schema.get("description")
                and _holds(top, error)):
            message = f"{top.schema['description']} ({message})"
            break
    raise HyperparameterError(
        f"Invalid value for {where} of operator {operator_name} (rule {rule!r}): {message}",
        key=key,
        rule=rule,
    )


def _data_sample(value):
    """A small JSON-like stand-in for data: frames and arrays become lists of their first row."""
    if hasattr(value, "iloc") and hasattr(value, "shape"):  # pandas frame or series
        value = value.to_numpy()
    if isinstance(value, np.ndarray):
        if value.ndim == 0:
            return value.item()
        head = value[:1]
        return head.tolist() if head.dtype != object else [_data_sample(v) for v in head]
    if isinstance(value, (list, tuple)):
        return [_data_sample(v) for v in value[:1]]
    return value


_DATA_VALIDATORS = {}


def check_data(schema, operator_name, method, arguments):
    """Check the given (not None) `arguments` of `method` against the matching properties of
    the operator's input schema; arguments the schema does not name are not checked."""
    if not schema:
        return
    properties = schema.get("properties", {})
    for key, value in arguments.items():
        if value is None or key not in properties:
            continue
        sub = properties[key]
        cached = _DATA_VALIDATORS.get(id(sub))
        if cached is None or cached[0] is not sub:
            cached = (sub, TavoValidator(sub))
            _DATA_VALIDATORS[id(sub)] = cached
        error = _best(cached[1].iter_errors(_data_sample(value)))
        if error is not None:
            raise DataSchemaError(
                f"Invalid argument {key!r} of {operator_name}.{method} (rule "
                f"{error.validator!r}): the value is not accepted by the schema: {error.message}",
                key=key,
                rule=error.validator,
            )

