"""Main entry point for creating observation collections (bounded series)."""

from quilta_ts_libs.deps.pavi._engine.context import _get_context
from quilta_ts_libs.deps.pavi._others import builder
from quilta_ts_libs.deps.pavi.data_structures import BoundTimeSeries
import quilta_ts_libs.deps.pavi.dtypes  # noqa: F401
import numpy
import sys


def observations(*args, **kwargs):
    """A bounded series from arrays, from observation records, or empty.

    ``observations(values)``, ``observations(time_ticks, values)`` or the keywords
    ``values``, ``time_ticks``, ``period`` (spacing of generated ticks, default 1) and
    ``sort`` (order by tick; the caller's arrays are not changed). Ticks out of order are
    stable-sorted into an engine-owned copy in any case. ``observations(obs1, obs2, ...)``
    builds from ``Observation`` records; ``observations()`` is empty.

    Parameters
    ----------
    time_ticks : 1-D integer array, optional
        Tick of each value (integer time indices); without it the ticks are 0, `period`,
        2 * `period`, ...
    values : 1-D or 2-D array
        One value (or row) per tick; the array is wrapped without a copy, so changing it
        afterwards changes the series.
    period : int, default 1
        Spacing of generated ticks.
    sort : bool, default False
        Sort copies of the arrays by tick first.

    Returns
    -------
    BoundTimeSeries
    """
    tsc = _get_context()
    if "values" in kwargs:
        return _numpy_array(tsc, *args, **kwargs)
    if len(args) == 0:
        return _empty(tsc)
    if isinstance(args[0], numpy.ndarray):
        return _numpy_array(tsc, *args, **kwargs)
    return _of(*args)


def _numpy_array(tsc, *args, **kwargs):
    period = kwargs["period"] if "period" in kwargs else 1
    sort = kwargs["sort"] if "sort" in kwargs else False
    if len(args) == 2:
        time_ticks, values = args[0], args[1]
        ticks_given = True
    else:
        values = args[0] if len(args) == 1 else kwargs["values"]
        default_ticks = numpy.arange(0, len(values) * period, period)
        ticks_given = "time_ticks" in kwargs
        time_ticks = kwargs["time_ticks"] if ticks_given else default_ticks
    if sort:
        # A stable order, applied to copies: the caller's arrays are left as they are.
        inds = numpy.argsort(time_ticks, kind="stable")
        time_ticks = numpy.asarray(time_ticks)[inds]
        values = numpy.asarray(values)[inds]
    if ticks_given and "period" not in kwargs:
        # The engine scans the ticks for their smallest and largest gap in the same pass
        # that checks their order; below two ticks there is no gap.
        iat = (sys.maxsize, -sys.maxsize + 1) if len(time_ticks) < 2 else None
    else:
        iat = (period, period)
    from quilta_ts_libs.deps.pavi.data_structures.cross_language.PythonObservationCollection import (
        PythonObservationCollection,
    )

    collection = PythonObservationCollection((time_ticks, values), iat=iat)
    j_bound = tsc.packages.time_series.core.timeseries.BoundTimeSeries(collection)
    return BoundTimeSeries(tsc, j_bound, collection)


def _empty(tsc):
    return BoundTimeSeries(tsc)


def _of(*args):
    b = builder()
    for obs in args:
        b.add(obs)
    return b.result()
