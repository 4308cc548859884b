"""Converters between the series kinds that blocks accept and the kinds that blocks work on.

Each factory takes the caller's series and its key, timestamp and value column sources, and
returns the converted value together with its inverse: a closure that turns the block's result
back into the caller's kind (reusing a copy of the caller's own frame where the block kept the
number of rows).
"""

from enum import Enum
from typing import Callable, Iterable, Optional, Tuple, Union

import numpy as np
import pandas as pd

from quilta_ts_libs.deps.belcar_ts import data_model
from quilta_ts_libs.deps.belcar_ts.data_model import AnyTimeSeriesType
from quilta_ts_libs.deps.belcar_ts.toolkit.package_probe import HAVE_PYSPARK, pavi, pyspark

KEY_SOURCE_ARG = "key_source"
TIMESTAMP_SOURCE_ARG = "timestamp_source"
VALUE_SOURCE_ARG = "value_source"
TIMESTAMP_TARGET_NAME_ARG = "timestamp_target"
VALUE_TARGET_NAME_ARG = "value_target"

_DIFF_FRAMES_OPTION = "compute.ops_on_diff_frames"


class TimeSeriesType(Enum):
    SINGLE = 1
    MULTI = 2
    BOTH = 3


def _is_container(value):
    return isinstance(value, data_model.MultiTimeSeries)


def _is_spark(value):
    return HAVE_PYSPARK and isinstance(value, pyspark.sql.DataFrame)


def _is_pavi_single(value):
    return isinstance(value, pavi.data_structures.multi_time_series.MultiTimeSeries.TimeSeries)


def _is_pavi_multi(value):
    return isinstance(value, pavi.data_structures.multi_time_series.MultiTimeSeries.MultiTimeSeries)


def _to_dm_converter(
    input_arg,
    key_source: Union[str, Iterable[str]] = KEY_SOURCE_ARG,
    timestamp_source: Optional[str] = TIMESTAMP_SOURCE_ARG,
    value_source: Optional[Iterable[str]] = VALUE_SOURCE_ARG,
) -> Tuple[data_model.MultiTimeSeries, Callable]:
    """Convert Raw Time-Series Types (pandas, numpy, pavi, spark) to Data Model"""

    def _build(data):
        if _is_container(data):
            return data
        return data_model.MultiTimeSeries(
            data, key_column=key_source, timestamp_column=timestamp_source, value_columns=value_source
        )

    def _inverse_conversion(data, shape_change):  # pylint: disable=unused-argument
        return _build(data)

    return _build(input_arg), _inverse_conversion


def _engine_inverse(input_arg, key_source, timestamp_source, value_source, multi_only):
    """The inverse of the engine converters (see `_to_pavi_converter`)."""

    def _inverse_conversion(data, shape_change):
        if _is_pavi_multi(input_arg) and _is_pavi_multi(data):
            return data
        if not multi_only and _is_pavi_single(input_arg) and _is_pavi_single(data):
            return data
        to_dm = lambda series: _to_dm_converter(series, key_source, timestamp_source, value_source)[0]  # noqa: E731
        if not shape_change and (_is_container(input_arg) or isinstance(input_arg, pd.DataFrame) or _is_spark(input_arg)):
            if _is_container(input_arg):
                frame = input_arg.as_pandas().copy(deep=True)
            elif isinstance(input_arg, pd.DataFrame):
                frame = input_arg.copy(deep=True)
            else:
                frame = input_arg.pandas_api()
            targets = list(value_source) if value_source is not None else _value_names(to_dm(input_arg))
            result = _aligned_result(data, frame if not _is_spark(input_arg) else None, input_arg, key_source,
                                     timestamp_source, targets)
            if _is_spark(input_arg):
                import pyspark.pandas as ps

                ps.set_option(_DIFF_FRAMES_OPTION, True)
                try:
                    session = _spark_session(multi_only)
                    frame[targets] = session.createDataFrame(result).pandas_api()
                    frame = frame.to_spark()
                finally:
                    # Process-wide option: never left on, also when a step above failed.
                    ps.set_option(_DIFF_FRAMES_OPTION, False)
            else:
                frame[targets] = result.set_axis(frame.index, axis=0)
            container = to_dm(frame)
        else:
            container = to_dm(data)
        if isinstance(input_arg, pd.DataFrame):
            return container.as_pandas()
        if _is_pavi_multi(input_arg) or (not multi_only and _is_pavi_single(input_arg)):
            return container.as_pavi()
        if _is_spark(input_arg):
            return container.as_spark()
        return container

    return _inverse_conversion


def _engine_order(frame, key_source, timestamp_source):
    """Row positions of the caller's frame in the order in which the engine lists the observations
    of its result: by key text, then by time within a key (row order breaks ties)."""
    from quilta_ts_libs.deps.belcar_ts.data_model.multi_timeseries import _join_key_columns

    order = pd.DataFrame({"_pos": np.arange(len(frame))})
    by = []
    if key_source is not None:
        keys = [key_source] if isinstance(key_source, str) else list(key_source)
        order["_key"] = _join_key_columns(frame[keys]).to_numpy()
        by.append("_key")
    if timestamp_source:
        order["_ts"] = frame[timestamp_source].to_numpy()
        by.append("_ts")
    if by:
        order = order.sort_values(by, kind="stable")
    return order["_pos"].to_numpy()


def _aligned_result(data, frame, input_arg, key_source, timestamp_source, targets):
    """The value columns of the engine result `data`, one row per row of the caller's frame and in
    its order, named `targets` (RangeIndex). `frame` is the caller's pandas frame, or None for a
    Spark caller, whose key and timestamp columns are then collected to the driver."""
    selected = ["value"] if len(targets) == 1 else targets
    result = data.to_df()
    if "key" in result.columns:
        result = result.sort_values("key", kind="stable")
    result = result[selected].set_axis(targets, axis=1)
    if frame is None:
        needed = []
        if key_source is not None:
            needed += [key_source] if isinstance(key_source, str) else list(key_source)
        if timestamp_source:
            needed.append(timestamp_source)
        frame = input_arg.select(*needed).toPandas() if needed else pd.DataFrame(index=range(input_arg.count()))
    if len(result) != len(frame):
        raise ValueError(
            "the block's result has {} rows where its input has {}: a block that changes the number of rows "
            "must report a shape change".format(len(result), len(frame))
        )
    positions = _engine_order(frame, key_source, timestamp_source)
    inverse = np.empty(len(positions), dtype=np.int64)
    inverse[positions] = np.arange(len(positions))
    return result.iloc[inverse].reset_index(drop=True)


def _value_names(container):
    """The value column names of a container (used when no value source was given)."""
    if len(container.id_labels) == 0:
        return list(container.timeseries[0]._get_pd_df()[3])  # pylint: disable=protected-access
    return list(container._get_pd_df()[3])  # pylint: disable=protected-access


def _spark_session(multi_only):
    if multi_only:
        from pyspark.sql import SparkSession

        from quilta_ts_libs.deps.belcar_ts.toolkit.cluster_settings import cluster_settings_local

        return SparkSession.builder.config(conf=cluster_settings_local()).getOrCreate()
    from quilta_ts_libs._platform.dwen.spark.util.configfactory import sparksession_local

    return sparksession_local()


def _to_pavi_converter(
    input_arg: AnyTimeSeriesType,
    key_source: Union[str, Iterable[str]] = KEY_SOURCE_ARG,
    timestamp_source: Optional[str] = TIMESTAMP_SOURCE_ARG,
    value_source: Optional[Iterable[str]] = VALUE_SOURCE_ARG,
) -> Tuple[Union["pavi.data_structures.TimeSeries", "pavi.data_structures.MultiTimeSeries"], Callable]:
    """Convert a data model into pavi"""
    container = _to_dm_converter(input_arg, key_source, timestamp_source, value_source)[0]
    inverse = _engine_inverse(input_arg, key_source, timestamp_source, value_source, multi_only=False)
    return container.as_pavi(), inverse


def _to_pavi_mts_converter(
    input_arg: AnyTimeSeriesType,
    key_source: Union[str, Iterable[str]] = KEY_SOURCE_ARG,
    timestamp_source: Optional[str] = TIMESTAMP_SOURCE_ARG,
    value_source: Optional[Iterable[str]] = VALUE_SOURCE_ARG,
) -> Tuple["pavi.data_structures.MultiTimeSeries", Callable]:
    """Convert a data model into pavi"""
    container = _to_dm_converter(input_arg, key_source, timestamp_source, value_source)[0]
    inverse = _engine_inverse(input_arg, key_source, timestamp_source, value_source, multi_only=True)
    return container.as_pavi(is_multi=True), inverse
