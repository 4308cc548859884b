"""Conversions of one time series between the containers that the time-series blocks meet: raw
series (iterables of (timestamp, values) pairs), two-dimensional numeric arrays, pandas frames,
Spark frames and the engine's bound and unbound series.

Array layout: one row per time point in source order, the timestamp (or time tick) in column 0
and the values in the following columns. The front doors recognise their input's container,
check the column arguments (`timestamp_source`, `value_source`) against what it needs, and hand
it to one converter; pandas, Spark and the engine are imported only when an input needs them.
Spark inputs are collected whole into the calling process (`toPandas`): the driver's memory bounds
the frames these conversions can take.
"""

import collections.abc
from datetime import datetime
import functools
from itertools import chain, islice
from typing import Any, Callable, Iterable, List, Optional, Tuple, Union  # noqa: F401

import numpy as np

from quilta_ts_libs.deps.belcar_core.toolkit import chanlog
from quilta_ts_libs.deps import belcar_ts
from quilta_ts_libs.deps.belcar_ts.data_model import AnyTimeSeriesType
from quilta_ts_libs.deps.belcar_ts.toolkit.package_probe import HAVE_NUMPY, HAVE_PANDAS, HAVE_PAVI, pd, pyspark, pavi
from quilta_ts_libs.deps.belcar_ts.toolkit.cluster_settings import cluster_settings_local
import quilta_ts_libs.deps.belcar_ts.toolkit.package_probe  # noqa: F401  (read at call time via belcar_ts)

log = chanlog.use_channel("TLKT")

Number = Union[int, float]
Timestamp = Union[Number, datetime]
RawTimeseries = Iterable[Tuple[Timestamp, Any]]

TIMESTAMP_SOURCE_ARG = "timestamp_source"
VALUE_SOURCE_ARG = "value_source"
TIMESTAMP_TARGET_NAME_ARG = "timestamp_target"
VALUE_TARGET_NAME_ARG = "value_target"
DEFAULT_TIMESTAMP_TARGET_NAME = "timestamp"
DEFAULT_VALUE_TARGET_PREFIX = "val"

_TYPE_MESSAGE = "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"


def _check_text(name, value):
    """Text parameters take None or exactly a `str` (a subclass is refused)."""
    if value is not None and type(value) is not str:  # pylint: disable=unidiomatic-typecheck
        raise TypeError(_TYPE_MESSAGE % (name, "str", type(value).__name__))


def _have_pyspark():
    return belcar_ts.toolkit.package_probe.HAVE_PYSPARK


def _normalise_value_source(value_source):
    if isinstance(value_source, (str, int)):
        return [value_source]
    return value_source


def _check_columns(required, timestamp_source, value_source, ignore_unused_col_args):
    if required:
        _validate_has_col_args(timestamp_source, value_source)
    elif not ignore_unused_col_args:
        _validate_no_col_args(timestamp_source, value_source)


# ----------------------------------------------------------------------------- front doors
def to_raw_timeseries(
    input_arg: AnyTimeSeriesType,
    *,
    timestamp_source: Optional[Union[str, int]] = None,
    value_source: Optional[Union[str, int]] = None,
    ignore_unused_col_args: bool = False,
) -> RawTimeseries:
    """The series as a lazy, one-pass iterator of (timestamp, values) pairs: the bare value for
    one value column, a tuple in column order for several.

    Frames and arrays need both column arguments (names, or indices for an array); other inputs
    take none (unless `ignore_unused_col_args`). Anything unrecognised is returned unchanged."""
    value_source = _normalise_value_source(value_source)
    if HAVE_PANDAS and isinstance(input_arg, pd.DataFrame):
        converter, required = _pandas_to_raw_timeseries, True
    elif isinstance(input_arg, np.ndarray):
        converter, required = _numpy_to_raw_timeseries, True
    elif _have_pyspark() and isinstance(input_arg, pyspark.sql.DataFrame):
        converter, required = _spark_to_raw_timeseries, True
    elif HAVE_PAVI and isinstance(input_arg, pavi.data_structures.BoundTimeSeries):
        converter, required = _pavi_bound_to_raw_timeseries, False
    elif HAVE_PAVI and isinstance(input_arg, pavi.data_structures.TimeSeries):
        converter, required = _pavi_unbound_to_raw_timeseries, False
    else:
        converter, required = None, False
    _check_columns(required, timestamp_source, value_source, ignore_unused_col_args)
    if converter is None:
        return input_arg
    return converter(input_arg, timestamp_source, value_source)


def to_ndarray(
    input_arg: AnyTimeSeriesType,
    *,
    timestamp_source: Optional[str] = None,
    value_source: Optional[str] = None,
    ignore_unused_col_args: bool = False,
    **kwargs,
) -> "np.ndarray":
    """The series as a 2-D array: timestamps in column 0, values in the following columns.

    Frames need both column arguments; other inputs take none (unless `ignore_unused_col_args`).
    Further keyword arguments reach the frame's `to_numpy` or numpy's `array` (e.g. `dtype`)."""
    value_source = _normalise_value_source(value_source)
    if HAVE_PANDAS and isinstance(input_arg, pd.DataFrame):
        converter, required = _pandas_to_ndarray, True
    elif _have_pyspark() and isinstance(input_arg, pyspark.sql.DataFrame):
        converter, required = _spark_to_ndarray, True
    elif HAVE_PAVI and isinstance(input_arg, pavi.data_structures.BoundTimeSeries):
        converter, required = _pavi_bound_to_ndarray, False
    elif HAVE_PAVI and isinstance(input_arg, pavi.data_structures.TimeSeries):
        converter, required = _pavi_unbound_to_ndarray, False
    elif isinstance(input_arg, np.ndarray):
        converter, required = None, False
    else:
        converter, required = _raw_timeseries_to_ndarray, False
    _check_columns(required, timestamp_source, value_source, ignore_unused_col_args)
    if converter is None:
        return input_arg
    return converter(input_arg, timestamp_source, value_source, **dict(kwargs))


def to_pavi_unbound(
    input_arg: AnyTimeSeriesType,
    *,
    timestamp_source: Optional[str] = None,
    value_source: Optional[str] = None,
    ignore_unused_col_args: bool = False,
    **kwargs,
) -> "pavi.data_structures.TimeSeries":
    """The series as an engine unbound series (ticks from the timestamp column or column 0).

    Frames need both column arguments; other inputs take none (unless `ignore_unused_col_args`)."""
    value_source = _normalise_value_source(value_source)
    from quilta_ts_libs.deps.pavi.data_structures.time_series.TimeSeries import TimeSeries

    if HAVE_PANDAS and isinstance(input_arg, pd.DataFrame):
        converter, required = _pandas_to_pavi_unbound, True
    elif _have_pyspark() and isinstance(input_arg, pyspark.sql.DataFrame):
        converter, required = _spark_to_pavi_unbound, True
    elif HAVE_PAVI and isinstance(input_arg, pavi.data_structures.BoundTimeSeries):
        converter, required = _pavi_bound_to_pavi_unbound, False
    elif HAVE_NUMPY and isinstance(input_arg, np.ndarray):
        converter, required = _ndarray_to_pavi_unbound, False
    elif isinstance(input_arg, TimeSeries):
        converter, required = None, False
    else:
        converter, required = _raw_timeseries_to_pavi_unbound, False
    _check_columns(required, timestamp_source, value_source, ignore_unused_col_args)
    if converter is None:
        return input_arg
    return converter(input_arg, timestamp_source, value_source, **dict(kwargs))


def to_spark_df(
    input_arg: AnyTimeSeriesType,
    *,
    timestamp_source: Optional[str] = None,
    value_source: Optional[str] = None,
    timestamp_target: Optional[str] = None,
    value_target: Optional[Iterable[str]] = None,
    ignore_unused_col_args: bool = False,
    **kwargs,
) -> "pyspark.sql.DataFrame":
    """The series as a Spark data frame of the process-wide session (get-or-create with the local
    settings of `cluster_settings_local`; never stopped here).

    A pandas frame needs both column arguments and keeps its column names (Spark ingests the
    selected columns itself, through Arrow when the session enables it); arrays need both column
    arguments (indices); engine and raw series take none (unless `ignore_unused_col_args`) and
    become one row per (timestamp, values) pair, their columns named `timestamp_target` (default
    "timestamp") and `value_target` (default val0, val1, ...). A Spark frame comes back as it is.
    The frame carries the attributes "timestamp_target" and "value_target" naming its columns.
    Further keyword arguments reach `createDataFrame` (e.g. `schema`). Every row is built in
    this process before Spark takes the data: the driver's memory bounds the series."""
    if not _have_pyspark():
        raise RuntimeError("Cannot run without 'pyspark' installed")
    value_source = _normalise_value_source(value_source)
    source_is_frame = False
    if HAVE_PANDAS and isinstance(input_arg, pd.DataFrame):
        converter, required, source_is_frame = _pandas_to_spark, True, True
    elif isinstance(input_arg, np.ndarray):
        converter, required = _ndarray_to_spark, True
    elif HAVE_PAVI and isinstance(input_arg, pavi.data_structures.BoundTimeSeries):
        converter, required = _pavi_bound_to_spark, False
    elif HAVE_PAVI and isinstance(input_arg, pavi.data_structures.TimeSeries):
        converter, required = _pavi_unbound_to_spark, False
    elif isinstance(input_arg, pyspark.sql.DataFrame):
        return input_arg
    else:
        converter, required = _raw_timeseries_to_spark, False
    _check_columns(required, timestamp_source, value_source, ignore_unused_col_args)
    kwargs = dict(kwargs)
    if source_is_frame:
        if timestamp_target is not None or value_target is not None:
            raise ValueError("Changing column names is not supportred when the source is a data frame type")
    else:
        kwargs[VALUE_TARGET_NAME_ARG] = value_target
        kwargs[TIMESTAMP_TARGET_NAME_ARG] = DEFAULT_TIMESTAMP_TARGET_NAME if timestamp_target is None else timestamp_target
    return converter(input_arg, timestamp_source, value_source, **kwargs)


def get_val_col_names_for_df(num_vals: int) -> List[str]:
    """Default names of `num_vals` value columns: val0, val1, ..."""
    return [DEFAULT_VALUE_TARGET_PREFIX + str(i) for i in range(num_vals)]


# ----------------------------------------------------------------------------- to raw series
def _rows(columns):
    """Row tuples of the given column sources, taken when the iteration first advances."""
    yield from zip(*(source() for source in columns))


def _pandas_to_raw_timeseries(data_frame: "pd.DataFrame", timestamp_source: str, value_source: Iterable[str]) -> RawTimeseries:
    _check_text("timestamp_source", timestamp_source)
    value_source = list(value_source)  # read once: one-shot iterables are accepted
    _validate_pandas_cols(data_frame, timestamp_source, value_source)
    timestamps = data_frame[timestamp_source]
    if len(value_source) == 1:
        return zip(timestamps, data_frame[value_source[0]])
    return zip(timestamps, _rows([functools.partial(data_frame.__getitem__, label) for label in value_source]))


def _numpy_to_raw_timeseries(array: "np.ndarray", ts_col_idx: int, val_col_idxs: int) -> RawTimeseries:
    ndim = len(array.shape)
    if ndim != 2:
        raise ValueError("Cannot convert non-2D ndarray with dimension " + str(ndim) + " to timeseries")
    n_cols = array.shape[1]
    val_col_idxs = list(val_col_idxs)  # read once: one-shot iterables are accepted
    candidates = [ts_col_idx] + val_col_idxs
    # numpy's own integers are column indices too.
    invalid = [c for c in candidates if not isinstance(c, (int, np.integer)) or c >= n_cols]
    if invalid:
        raise IndexError("Invalid column values: " + ", ".join(str(c) for c in invalid))
    timestamps = array[:, ts_col_idx]
    if len(val_col_idxs) == 1:
        return zip(timestamps, array[:, val_col_idxs[0]])
    return zip(timestamps, _rows([functools.partial(lambda i: array[:, i], i) for i in val_col_idxs]))


def _spark_to_raw_timeseries(data_frame: "pyspark.sql.DataFrame", timestamp_source: str, value_source: Iterable[str]) -> RawTimeseries:
    _check_text("timestamp_source", timestamp_source)
    return _pandas_to_raw_timeseries(data_frame.toPandas(), timestamp_source, value_source)


def _pavi_bound_to_raw_timeseries(timeseries: "pavi.data_structures.BoundTimeSeries", *_) -> RawTimeseries:
    ticks, values = timeseries.to_numpy()
    if isinstance(values, dict):
        # Values named by several columns come back one array per column: one tuple per tick.
        values = np.column_stack(list(values.values()))

    def pairs():
        for i in range(len(ticks)):
            value = values[i]
            yield ticks[i], tuple(value) if isinstance(value, np.ndarray) else value

    return pairs()


def _pavi_unbound_to_raw_timeseries(timeseries: "pavi.data_structures.TimeSeries", *_) -> RawTimeseries:
    return _pavi_bound_to_raw_timeseries(timeseries[:])


# ----------------------------------------------------------------------------- to arrays
def _pandas_to_ndarray(data_frame: "pd.DataFrame", timestamp_source: str, value_source: Iterable[str], **kwargs) -> "np.ndarray":
    _check_text("timestamp_source", timestamp_source)
    value_source = list(value_source)
    _validate_pandas_cols(data_frame, timestamp_source, value_source)
    return data_frame[[timestamp_source] + value_source].to_numpy(**kwargs)


def _spark_to_ndarray(data_frame: "pyspark.sql.DataFrame", timestamp_source: str, value_source: Iterable[str], **kwargs) -> "np.ndarray":
    _check_text("timestamp_source", timestamp_source)
    return _pandas_to_ndarray(data_frame.toPandas(), timestamp_source, value_source, **kwargs)


def _pavi_bound_to_ndarray(timeseries: "pavi.data_structures.BoundTimeSeries", *_, **kwargs) -> "np.ndarray":
    ticks, values = timeseries.to_numpy()
    if isinstance(values, dict):
        # Values named by several columns come back one array per column, in column order.
        return np.column_stack([ticks, *values.values()])
    return np.column_stack([ticks, values])


def _pavi_unbound_to_ndarray(timeseries: "pavi.data_structures.TimeSeries", *_, **kwargs):
    return _pavi_bound_to_ndarray(timeseries[:], **kwargs)


def _raw_timeseries_to_ndarray(timeseries: RawTimeseries, *_, **kwargs):
    rows = []
    for ts, val in timeseries:
        rows.append([ts, *val] if isinstance(val, tuple) else [ts, val])
    return np.array(rows, **kwargs)


# ----------------------------------------------------------------------------- to engine series
def _raw_timeseries_to_pavi_unbound(timeseries: RawTimeseries, *_, **kwargs) -> "pavi.data_structures.TimeSeries":
    return _ndarray_to_pavi_unbound(_raw_timeseries_to_ndarray(timeseries))


def _pandas_to_pavi_unbound(data_frame: "pd.DataFrame", timestamp_source: str, value_source: Iterable[str], **kwargs) -> "pavi.data_structures.TimeSeries":
    _check_text("timestamp_source", timestamp_source)
    count = sum(1 for _ in value_source)
    if count == 1:
        value_source = value_source[0]
    return pavi.time_series(data_frame, ts_column=timestamp_source, value_column=value_source)


def _spark_to_pavi_unbound(data_frame: "pyspark.sql.DataFrame", timestamp_source: str, value_source: Iterable[str], **kwargs):
    _check_text("timestamp_source", timestamp_source)
    count = sum(1 for _ in value_source)
    if count == 1:
        value_source = value_source[0]
    factory = pavi.time_series
    return factory(data_frame.toPandas(), ts_column=timestamp_source, value_column=value_source)


def _pavi_bound_to_pavi_unbound(bts: "pavi.data_structures.observations.BoundTimeSeries.BoundTimeSeries", *_, **kwargs):
    return bts.to_time_series()


def _ndarray_to_pavi_unbound(nd_array, *_, **kwargs):
    if np.ndim(nd_array) != 2 or np.shape(nd_array)[1] < 2:
        raise IndexError(
            "an array with a time-tick column and at least one value column is required, got shape {}".format(
                np.shape(nd_array)
            )
        )
    columns = nd_array.T
    values = np.column_stack(columns[1:]) if len(columns) > 2 else columns[1]
    return pavi.observations(columns[0], values).to_time_series()


# ----------------------------------------------------------------------------- to Spark frames
def _spark_session():
    """The process-wide Spark session: get-or-create with the local settings."""
    builder = pyspark.sql.SparkSession.builder
    return builder.config(conf=cluster_settings_local()).getOrCreate()


def _set_column_roles(df, timestamp_target, value_target):
    setattr(df, TIMESTAMP_TARGET_NAME_ARG, timestamp_target)
    setattr(df, VALUE_TARGET_NAME_ARG, value_target)
    return df


def _pandas_to_spark(data_frame: "pd.DataFrame", timestamp_source: str, value_source: Iterable[str], **kwargs) -> "pyspark.sql.DataFrame":
    _check_text("timestamp_source", timestamp_source)
    value_columns = list(value_source)  # read once: one-shot iterables are accepted
    _validate_pandas_cols(data_frame, timestamp_source, value_columns)
    all_cols = [timestamp_source] + value_columns
    session = _spark_session()
    # Spark ingests the selected columns itself (through Arrow when the session enables it).
    df = session.createDataFrame(data_frame[all_cols], **kwargs)
    if isinstance(value_source, collections.abc.Iterator):
        value_source = value_columns  # the caller's iterator is spent: record what it named
    return _set_column_roles(df, timestamp_source, value_source)


def _ndarray_to_spark(array: "np.ndarray", ts_col_idx: int, val_col_idxs: int, timestamp_target: str,
                      value_target: Optional[Iterable[str]], **kwargs) -> "pyspark.sql.DataFrame":
    _check_text("timestamp_target", timestamp_target)
    raw = _numpy_to_raw_timeseries(array, ts_col_idx, val_col_idxs)
    return _raw_timeseries_to_spark(raw, timestamp_target=timestamp_target, value_target=value_target, **kwargs)


def _raw_timeseries_to_spark(timeseries: RawTimeseries, *_, timestamp_target: str, value_target: Optional[Iterable[str]],
                             **kwargs) -> "pyspark.sql.DataFrame":
    _check_text("timestamp_target", timestamp_target)
    session = _spark_session()
    if value_target is None:
        head = list(islice(timeseries, 1))
        try:
            first = head[0]
        except IndexError:
            raise ValueError("Provided time series should contain at least one time point.") from None
        first_ts, first_val = first
        num_vals = len(first_val) if isinstance(first_val, tuple) else 1
        value_target = get_val_col_names_for_df(num_vals)
        if isinstance(timeseries, collections.abc.Iterator):
            # The first pair was consumed from a one-pass iterator: put it back in front.
            timeseries = chain([(first_ts, first_val)], timeseries)
    names = (timestamp_target, *value_target)
    row_helper = _make_row_helper(names)
    rows = (row_helper(ts, val) for ts, val in timeseries)
    df = session.createDataFrame(rows, **kwargs)
    return _set_column_roles(df, timestamp_target, value_target)


def _make_row_helper(names: List[str]) -> Callable:
    row_template = pyspark.sql.Row(*names)

    def row(ts, val):
        if isinstance(val, tuple):
            return row_template(_spark_type_conversion(ts), *(_spark_type_conversion(v) for v in val))
        return row_template(_spark_type_conversion(ts), _spark_type_conversion(val))

    return row


def _pavi_bound_to_spark(timeseries: "pavi.data_structures.BoundTimeSeries", *_, timestamp_target: str,
                         value_target: Optional[Iterable[str]], **kwargs) -> "pyspark.sql.DataFrame":
    _check_text("timestamp_target", timestamp_target)
    raw = _pavi_bound_to_raw_timeseries(timeseries)
    return _raw_timeseries_to_spark(raw, timestamp_target=timestamp_target, value_target=value_target, **kwargs)


def _pavi_unbound_to_spark(timeseries: "pavi.data_structures.TimeSeries", *_, timestamp_target: str,
                           value_target: Optional[Iterable[str]], **kwargs) -> "pyspark.sql.DataFrame":
    _check_text("timestamp_target", timestamp_target)
    raw = _pavi_unbound_to_raw_timeseries(timeseries)
    return _raw_timeseries_to_spark(raw, timestamp_target=timestamp_target, value_target=value_target, **kwargs)


def _spark_type_conversion(x: Any) -> Any:
    """numpy scalars and arrays as plain Python numbers and lists (their `tolist`)."""
    try:
        tolist = x.tolist
    except Exception:  # pylint: disable=broad-except  (no `tolist`: the value as it is)
        return x
    return tolist()


# ----------------------------------------------------------------------------- column checks
def _validate_has_col_args(timestamp_source: Union[str, int], value_source: Iterable[Union[str, int]]):
    if timestamp_source is not None and value_source is not None:
        return
    missing = []
    if timestamp_source is None:
        missing.append("timestamp_source")
    if value_source is None:
        missing.append("value_source")
    raise ValueError("Missing required conversion columns: " + str(missing))


def _validate_no_col_args(timestamp_source: Union[str, int], value_source: Iterable[Union[str, int]]):
    given = [name for name, value in ((TIMESTAMP_SOURCE_ARG, timestamp_source), (VALUE_SOURCE_ARG, value_source))
             if value is not None]
    if given:
        raise ValueError("Received conversion arguments " + str(given) + " but no conversion needed")


def _validate_pandas_cols(data_frame: "pd.DataFrame", timestamp_source: str, val_col_names: Iterable[str]):
    _check_text("timestamp_source", timestamp_source)
    candidates = [timestamp_source] + list(val_col_names)
    missing = [c for c in candidates if c not in data_frame.columns]
    if missing:
        raise KeyError("Unknown data frame column(s): " + str(missing))
