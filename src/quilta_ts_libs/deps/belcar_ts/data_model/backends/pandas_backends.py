"""pandas back-ends of the single and multi-series containers."""

import numpy as np
import pandas as pd

from .base import MultiTimeSeriesBackendBase


def _as_list(columns):
    if columns is None:
        return None
    if isinstance(columns, str):
        return [columns]
    return list(columns)


def _value_columns(df, excluded, value_columns):
    """The given value columns as a list, else every column of `df` not in `excluded`, in order."""
    if value_columns is not None:
        return _as_list(value_columns)
    return [c for c in df.columns if c not in excluded]


class PandasTimeSeriesBackend:
    """One series without key held in a pandas frame: a timestamp column (or none) and value columns.

    Answers the fields of the single-series class: `ids` (empty), `timestamp_label` (the empty text
    when none), `value_labels`, `timestamps` (integer ticks) and `values` (row by row)."""

    # Whether the series' value columns were named where it was built (value_columns), not taken
    # as every column but the time column; the series sets it.
    value_columns_named = False

    def __init__(self, df, timestamp_column=None, value_columns=None):
        self._df = df
        self._timestamp_column = timestamp_column or None
        self._value_columns = _value_columns(df, {self._timestamp_column}, value_columns)

    def as_pandas(self):
        return self._df, [], self._timestamp_column, self._value_columns

    def get_attribute(self, data_model_class, name):  # pylint: disable=unused-argument
        if name == "ids":
            return []
        if name == "timestamp_label":
            return self._timestamp_column or ""
        if name == "value_labels":
            return list(map(str, self._value_columns))
        if name == "timestamps":
            if self._timestamp_column is None:
                return []
            return _ticks_as_int(self._df[self._timestamp_column]).tolist()
        if name == "values":
            return self._df[self._value_columns].to_numpy(dtype=np.float64).ravel().tolist()
        raise AttributeError(name)

    def cache_attribute(self, name, value):  # pylint: disable=unused-argument
        return False


def _ticks_as_int(column):
    """Integer ticks of a time column: datetimes as nanoseconds since 1970 (UTC), periods as their
    ordinals, numbers truncated."""
    dtype = column.dtype
    if isinstance(dtype, pd.PeriodDtype):
        return column.array.asi8
    if isinstance(dtype, pd.DatetimeTZDtype):
        return column.dt.tz_convert(None).to_numpy().astype("datetime64[ns]").astype(np.int64)
    if np.issubdtype(dtype, np.datetime64):
        return column.to_numpy().astype("datetime64[ns]").astype(np.int64)
    return column.to_numpy().astype(np.int64)


class PandasMultiTimeSeriesBackend(MultiTimeSeriesBackendBase):
    """A keyed set of series held in one pandas frame, kept as given (never copied)."""

    # Whether the value columns were named where the series was built (value_columns), not taken
    # as every column but the key and time columns; the series sets it.
    value_columns_named = False

    def __init__(self, df, key_column=None, timestamp_column=None, value_columns=None):
        if not isinstance(df, pd.DataFrame):
            raise TypeError("a pandas DataFrame is required, got {}".format(type(df).__name__))
        if key_column is None:
            raise ValueError("a keyed series needs a key_column")
        self._df = df
        self._key_column = key_column
        self._timestamp_column = timestamp_column or None
        keys = set(_as_list(key_column))
        self._value_columns = _value_columns(df, keys | {self._timestamp_column}, value_columns)

    def as_pandas(self):
        return self._df, self._key_column, self._timestamp_column, self._value_columns

    def get_attribute(self, data_model_class, name):  # pylint: disable=unused-argument
        if name == "id_labels":
            return list(_as_list(self._key_column))
        if name == "timeseries":
            return _series_of_frame(self._df, self._key_column, self._timestamp_column, self._value_columns)
        raise AttributeError(name)


def _series_of_frame(df, key_column, timestamp_column, value_columns):
    """One single-series object per key, in order of first appearance; key values become text."""
    from quilta_ts_libs.deps.belcar_ts.data_model.timeseries import TimeSeries

    keys = _as_list(key_column)
    columns = ([timestamp_column] if timestamp_column else []) + list(value_columns)
    series = []
    for key, group in df.groupby(keys, sort=False):
        key = key if isinstance(key, tuple) else (key,)
        ts = TimeSeries(group[columns].reset_index(drop=True), timestamp_column=timestamp_column,
                        value_columns=list(value_columns))
        ts.ids = [str(k) for k in key]
        series.append(ts)
    return series
