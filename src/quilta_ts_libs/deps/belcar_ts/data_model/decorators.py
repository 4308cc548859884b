"""Argument decorators of the blocks: they convert one series argument into the kind the block
works on (`dm_arg`: the data-model container; `pavi_arg`: an engine series) and, when asked,
convert the block's result back into the caller's kind.

The decorated function keeps its own signature. Callers may add the keyword arguments
`key_source`, `timestamp_source` and `value_source` (the column sources of the conversion,
None when not given); the decorator takes them out before calling the function, unless the
function names them itself. Without them, a block passed as `instance` whose `get_params()` holds
them gives them. With `persist_source_args` the sources of a call are kept on the
block (the first positional argument) and serve its later calls that give none.
"""

import functools
import inspect

from quilta_ts_libs.deps.belcar_ts.data_model import conversions

_SOURCE_NAMES = (conversions.KEY_SOURCE_ARG, conversions.TIMESTAMP_SOURCE_ARG, conversions.VALUE_SOURCE_ARG)
_PERSISTED_ATTR = "_source_args"


def _decorate(converter, func, arg_name, inverse_conversion, shape_change, ignore_types, persist_source_args):
    signature = inspect.signature(func)
    own_params = signature.parameters
    ignore_types = tuple(ignore_types or ())

    @functools.wraps(func)
    def wrapper(*args, **kwargs):
        instance = kwargs.get("instance") if "instance" in own_params else kwargs.pop("instance", None)
        sources = {name: kwargs.pop(name) for name in _SOURCE_NAMES if name in kwargs and name not in own_params}
        if not sources and instance is not None and hasattr(instance, "get_params"):
            # A block whose parameters name the column sources (engine transformer blocks).
            params = instance.get_params()
            sources = {name: params[name] for name in _SOURCE_NAMES if name in params}
        block = args[0] if args else None
        if persist_source_args and sources and block is not None:
            setattr(block, _PERSISTED_ATTR, dict(sources))
        if not sources and block is not None:
            sources = dict(getattr(block, _PERSISTED_ATTR, None) or {})
        bound = signature.bind(*args, **kwargs)
        if arg_name not in bound.arguments:
            return func(*args, **kwargs)
        value = bound.arguments[arg_name]
        if ignore_types and isinstance(value, ignore_types):
            return func(*bound.args, **bound.kwargs)
        converted, inverse = converter(
            value,
            sources.get(conversions.KEY_SOURCE_ARG),
            sources.get(conversions.TIMESTAMP_SOURCE_ARG),
            sources.get(conversions.VALUE_SOURCE_ARG),
        )
        bound.arguments[arg_name] = converted
        result = func(*bound.args, **bound.kwargs)
        if inverse_conversion:
            return inverse(result, shape_change)
        return result

    return wrapper


def _factory(converter):
    def make(
        func=None,
        *,
        arg_name="X",
        inverse_conversion=False,
        shape_change=False,
        ignore_types=None,
        persist_source_args=False,
    ):
        def decorator(function):
            return _decorate(
                converter, function, arg_name, inverse_conversion, shape_change, ignore_types, persist_source_args
            )

        return decorator if func is None else decorator(func)

    return make


dm_arg = _factory(conversions._to_dm_converter)  # pylint: disable=protected-access
dm_arg.__name__ = "dm_arg"
dm_arg.__doc__ = """Decorator (or, given the function first, the wrapped function) that hands the argument
`arg_name` to the function as a data-model `MultiTimeSeries`; values of `ignore_types` pass
unconverted. With `inverse_conversion` the result goes back into the caller's kind."""

pavi_arg = _factory(conversions._to_pavi_converter)  # pylint: disable=protected-access
pavi_arg.__name__ = "pavi_arg"
pavi_arg.__doc__ = """Decorator (or, given the function first, the wrapped function) that hands the argument
`arg_name` to the function as an engine series (single or multi); with `inverse_conversion` the
engine result goes back into the caller's kind, `shape_change` saying whether the function may
have changed the number of rows."""
