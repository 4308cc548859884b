"""The single-series data-model class `TimeSeries`: one series without key (or one component of a
keyed set), held either in its message fields or in a pandas back-end."""

import numpy as np
import pandas as pd

from quilta_ts_libs.deps.belcar_core.data_model.base import DataBase
from quilta_ts_libs.deps.belcar_ts.data_model.backends.pandas_backends import PandasTimeSeriesBackend
from quilta_ts_libs.deps.belcar_ts.toolkit.package_probe import HAVE_PAVI, HAVE_PYSPARK, pavi, pyspark

# Name of the synthetic timestamp column.
TIMESTAMP_COL = "timestamp"


def _frame_of(data, timestamp_column, value_columns):
    """(frame, timestamp column or None, value columns or None) of any accepted single-series data."""
    if isinstance(data, pd.DataFrame):
        return data, timestamp_column, value_columns
    if isinstance(data, pd.Series):
        name = data.name if data.name is not None else "value"
        return data.to_frame(name=name), None, [name]
    if HAVE_PYSPARK and isinstance(data, pyspark.sql.DataFrame):
        return data.toPandas(), timestamp_column, value_columns
    if HAVE_PAVI and isinstance(data, (pavi.data_structures.TimeSeries, pavi.data_structures.MultiTimeSeries)):
        if isinstance(data, pavi.data_structures.MultiTimeSeries):
            raise TypeError("an engine multi-series needs a key_column")
        frame = data.to_df()
        values = [c for c in frame.columns if c != "time_tick"]
        if value_columns is not None and len(list(value_columns)) == len(values):
            frame = frame.rename(columns=dict(zip(values, value_columns)))
            values = list(value_columns)
        if timestamp_column:
            frame = frame.rename(columns={"time_tick": timestamp_column})
            return frame, timestamp_column, values
        return frame.drop(columns="time_tick"), None, values
    array = np.asarray(data)
    if array.ndim == 1:
        return pd.DataFrame({"value": array}), None, ["value"]
    if array.ndim == 2:
        names = ["value_{}".format(i) for i in range(array.shape[1])]
        return pd.DataFrame(array, columns=names), None, names
    raise TypeError("cannot build a series from {}".format(type(data).__name__))


class TimeSeries(DataBase):
    """One series: a timestamp column (or none) and value columns, plus the key values `ids` when
    it is a component of a keyed set.

    Built from data (a pandas frame with `timestamp_column` and `value_columns`, a pandas series,
    a Spark frame, an engine single series, or a 1-D/2-D array) or from its message fields.
    The message form holds integer ticks and float values; other column types stay in data form.
    """

    def __init__(self, *args, **kwargs):
        if not args:
            # message-field form, as the data model's readers call it
            for field in type(self).fields:
                object.__setattr__(self, "_" + field, kwargs.pop(field, None))
            if kwargs:
                raise ValueError("Unknown field " + next(iter(kwargs)))
            return
        kwargs.pop("key_column", None)
        timestamp_column = kwargs.pop("timestamp_column", None)
        value_columns = kwargs.pop("value_columns", None)
        named = value_columns is not None
        if kwargs or len(args) > 1:
            raise TypeError("TimeSeries takes one data argument, timestamp_column and value_columns")
        frame, timestamp_column, value_columns = _frame_of(args[0], timestamp_column, value_columns)
        for field in type(self).fields:
            object.__setattr__(self, "_" + field, DataBase._MISSING_ATTRIBUTE)
        self._backend = PandasTimeSeriesBackend(frame, timestamp_column, value_columns)
        self._backend.value_columns_named = named

    def _get_pd_df(self):
        """(frame, [], timestamp column or None, value columns) of this series."""
        backend = getattr(self, "_backend", None)
        if backend is None:
            labels = list(self.value_labels or [])
            values = np.asarray(self.values or [], dtype=np.float64).reshape(-1, len(labels)) if labels else None
            frame = pd.DataFrame(values, columns=labels) if labels else pd.DataFrame()
            ts = self.timestamp_label or None
            if ts:
                frame.insert(0, ts, np.asarray(self.timestamps or [], dtype=np.int64))
            backend = PandasTimeSeriesBackend(frame, ts, labels)
            self._backend = backend
        return backend.as_pandas()

    def as_pandas(self, include_timestamps=None):
        """The series as a pandas frame: the timestamp column as stored (None), ensured (true: a
        column "timestamp" numbering the rows from 0 when none is stored) or removed (false)."""
        frame, _, ts, _ = self._get_pd_df()
        if include_timestamps and ts is None:
            frame = frame.copy()
            frame[TIMESTAMP_COL] = np.arange(len(frame), dtype=np.int64)
        elif include_timestamps is not None and not include_timestamps and ts is not None:
            frame = frame.loc[:, [c for c in frame.columns if c != ts]]
        return frame

    def as_spark(self, include_timestamps=None):
        """The series as a Spark frame of the process's session (started with the local settings
        when none is active)."""
        from pyspark.sql import SparkSession

        from quilta_ts_libs.deps.belcar_ts.data_model.backends.util import strip_periodic
        from quilta_ts_libs.deps.belcar_ts.toolkit.cluster_settings import cluster_settings_local

        frame = strip_periodic(self.as_pandas(include_timestamps=include_timestamps), create_copy=True)
        session = SparkSession.builder.config(conf=cluster_settings_local()).getOrCreate()
        return session.createDataFrame(frame)

    def as_pavi(self):
        """The series as an engine single series (ticks from the timestamp column, else row positions)."""
        if not HAVE_PAVI:
            raise EnvironmentError("Cannot view as pavi without pavi installed")
        frame, _, ts, values = self._get_pd_df()
        value_column = values[0] if len(values) == 1 else list(values)
        return pavi.time_series(frame, ts, value_column)
