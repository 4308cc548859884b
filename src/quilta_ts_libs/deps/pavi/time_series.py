"""The series factory ``time_series``, taking its options by position or by keyword.

The package ``quilta_ts_libs.deps.pavi`` binds the same function under the same name.
"""

import sys

from quilta_ts_libs.deps.pavi._engine.factories import time_series as _positional

_FRAME_OPTIONS = ("ts_column", "value_column", "granularity", "start_time")
_ARRAY_OPTIONS = ("granularity", "start_time")


def time_series(data, *args, **kwargs):
    """A host ``TimeSeries``.

    ``time_series(frame, ts_column=None, value_column=None, granularity=None, start_time=None)``:
    ticks from the time column (row positions without one).
    ``time_series(array, granularity=None, start_time=None)``: ticks 0, 1, ... along the first
    axis. Options may be given by position, in this order, or by keyword.

    Raises
    ------
    TypeError
        For an option given twice, an unknown keyword or too many positional arguments.
    """
    pd = sys.modules.get("pandas")
    is_frame = pd is not None and isinstance(data, pd.DataFrame)
    names = _FRAME_OPTIONS if is_frame else _ARRAY_OPTIONS
    if not kwargs:
        return _positional(data, *args)
    if len(args) > len(names):
        raise TypeError(f"time_series: takes at most {len(names)} options ({', '.join(names)})")
    bound = list(args) + [None] * (len(names) - len(args))
    for key, value in kwargs.items():
        if key not in names:
            raise TypeError(f"time_series: unexpected keyword argument {key!r}")
        position = names.index(key)
        if position < len(args):
            raise TypeError(f"time_series: got multiple values for argument {key!r}")
        bound[position] = value
    while bound and bound[-1] is None:
        bound.pop()
    return _positional(data, *bound)
