"""The package-level factory ``time_series``."""

import sys

import numpy as np


_FRAME_PARAMS = ("ts_column", "value_column", "granularity", "start_time")
_ARRAY_PARAMS = ("granularity", "start_time")


def _merge_keywords(args, kwargs, names, what):
    """The positional arguments followed by the keyword ones, in the order of `names`."""
    unknown = sorted(set(kwargs) - set(names))
    if unknown:
        raise TypeError("time_series: unexpected keyword argument '{}' ({} takes {})".format(
            unknown[0], what, ", ".join(names)))
    given = dict(zip(names, args))
    for name in kwargs:
        if name in given:
            raise TypeError("time_series: got multiple values for argument '{}'".format(name))
    given.update(kwargs)
    last = max((names.index(n) for n in given), default=-1)
    return tuple(given.get(n) for n in names[: last + 1])


def time_series(data, *args, **kwargs):
    """A host ``TimeSeries``.

    ``time_series(array, granularity=None, start_time=None)``: ticks 0, 1, ... along the
    first axis. ``time_series(frame, ts_column=None, value_column=None, granularity=None,
    start_time=None)``: ticks from the time column (row positions without one).

    Parameters
    ----------
    data : ndarray, list, pandas.Series or pandas.DataFrame
        The values (one per tick along the first axis) or the table.
    *args, **kwargs
        For an array ``granularity`` (datetime.timedelta, the length of one tick) and
        ``start_time`` (datetime.datetime of tick 0); for a table first ``ts_column`` and
        ``value_column`` (str or list of str) before those two; by position or keyword.

    Returns
    -------
    TimeSeries

    Raises
    ------
    TypeError
        For more positional arguments than the input kind takes.
    """
    from quilta_ts_libs.deps.pavi._engine.context import _get_context

    converters = _get_context().java_bridge.converters
    # pandas is not imported here (it is slow to load): a frame or a series exists only once
    # the caller has loaded pandas.
    pd = sys.modules.get("pandas")
    if pd is not None and isinstance(data, pd.DataFrame):
        if len(args) > 4:
            raise TypeError("time_series: a frame takes ts_column, value_column, granularity, start_time")
        args = _merge_keywords(args, kwargs, _FRAME_PARAMS, "a frame")
        return converters.from_df_to_ts(data, *args)
    if pd is not None and isinstance(data, pd.Series):
        data = data.to_numpy()
    if len(args) > 2:
        raise TypeError("time_series: an array takes granularity and start_time")
    args = _merge_keywords(args, kwargs, _ARRAY_PARAMS, "an array")
    if not isinstance(data, np.ndarray):
        data = np.asarray(data)
    if data.ndim == 0:
        data = data.reshape(1)
    return converters.from_numpy_to_ts(data, *args)
