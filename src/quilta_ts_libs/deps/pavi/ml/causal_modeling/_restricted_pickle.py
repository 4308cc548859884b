"""Reading pickles whose objects may only be of known, inert kinds.

A pickle names the callables that rebuild its objects; a plain unpickler imports and calls
whatever it names, so a foreign file can run any code. ``load`` resolves only the names of an
allow-list: builtin containers and scalars, numpy arrays, scalars and dtypes, and pandas
frames, series, indexes and their blocks. Callers that need more (a fitted scikit-learn
transformer, say) name the extra classes. Anything else is refused with
``pickle.UnpicklingError`` before it is imported or called.
"""

import importlib
import io
import pickle

_BUILTINS = frozenset(
    ("builtins", name)
    for name in (
        "bool", "bytearray", "bytes", "complex", "dict", "float", "frozenset", "int", "list",
        "range", "set", "slice", "str", "tuple",
    )
)
# Raw bytes under protocol 2 come as `_codecs.encode(text, "latin1")`.
_CODECS = frozenset({("_codecs", "encode")})

_NUMPY = frozenset(
    {
        ("numpy", "ndarray"),
        ("numpy", "dtype"),
        ("numpy._core.multiarray", "_reconstruct"),
        ("numpy._core.multiarray", "scalar"),
        ("numpy._core.numeric", "_frombuffer"),
    }
)

_PANDAS = frozenset(
    {
        ("pandas.core.frame", "DataFrame"),
        ("pandas.core.series", "Series"),
        ("pandas.core.indexes.base", "Index"),
        ("pandas.core.indexes.base", "_new_Index"),
        ("pandas.core.indexes.range", "RangeIndex"),
        ("pandas.core.internals.managers", "BlockManager"),
        ("pandas.core.internals.managers", "SingleBlockManager"),
        ("pandas._libs.internals", "_unpickle_block"),
    }
)

#: The default allow-list: builtin, numpy and pandas data.
DATA_CLASSES = _BUILTINS | _CODECS | _NUMPY | _PANDAS

# Module names of older writers: Python 2's builtins, numpy 1's `numpy.core`.
_RENAMED_MODULES = {
    "__builtin__": "builtins",
    "numpy.core.multiarray": "numpy._core.multiarray",
    "numpy.core.numeric": "numpy._core.numeric",
}


def _qualified(entry):
    if isinstance(entry, tuple):
        return entry
    return (entry.__module__, entry.__qualname__)


class RestrictedUnpickler(pickle.Unpickler):
    """An unpickler that resolves only the (module, name) pairs it is given."""

    def __init__(self, file, allowed=DATA_CLASSES, **kwargs):
        super().__init__(file, **kwargs)
        self._allowed = frozenset(allowed)

    def find_class(self, module, name):
        key = (_RENAMED_MODULES.get(module, module), name)
        if key not in self._allowed:
            raise pickle.UnpicklingError(f"refusing to load {module}.{name}: not an allowed data type")
        return getattr(importlib.import_module(key[0]), key[1])


def load(file, extra=()):
    """Reads one object from the binary stream ``file``.

    ``extra`` adds allowed classes or functions, given as objects or (module, name) pairs.
    """
    return RestrictedUnpickler(file, DATA_CLASSES | {_qualified(e) for e in extra}).load()


def loads(data, extra=()):
    """Reads one object from the bytes ``data`` (see ``load``)."""
    return load(io.BytesIO(data), extra)
