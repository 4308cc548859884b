"""Value types that the engine keeps in typed columns instead of generic host objects."""

import numpy as np

#: exact types whose values go to the array path of host transforms
ARRAY_VALUE_TYPES = frozenset(
    {float, int, bool, np.ndarray, str, np.int8, np.int16, np.int32, np.int64, np.float32, np.float64}
)
#: exact types for which the builder chooser picks the array-backed assembler
ASSEMBLER_ARRAY_TYPES = frozenset({float, int, bool, np.ndarray, str})

_BOOL = {bool, np.bool_}
_NUMBER = {int, float, np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.float16,
           np.float32, np.float64}


def values_array(values):
    """An array of gathered values without coercion between kinds.

    Values of one kind (booleans; numbers; texts; arrays of one shape) become a typed array as
    numpy makes it; a mixture (numbers and texts, booleans and numbers, arrays of several
    shapes, other objects) becomes an object array holding the values unchanged.
    """
    kinds = {type(v) for v in values}
    if not kinds:
        return np.asarray(values, dtype=float)
    if kinds <= _BOOL or kinds <= _NUMBER or kinds == {str} or kinds == {np.ndarray}:
        if kinds == {np.ndarray} and len({v.shape for v in values}) != 1:
            return _objects(values)
        return np.asarray(values)
    return _objects(values)


def _objects(values):
    out = np.empty(len(values), dtype=object)
    for i, v in enumerate(values):
        out[i] = v
    return out
