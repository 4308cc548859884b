"""The multi-series container `MultiTimeSeries` of the time-series data model and its views as a
pandas frame, a Spark frame and an engine series."""

from datetime import datetime  # noqa: F401  (kept for callers that read it from here)
from typing import Iterable, Tuple, Union

from pandas import RangeIndex
import numpy as np
import pandas as pd

from quilta_ts_libs.deps.belcar_core.data_model.base import DataBase
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter
from quilta_ts_libs.deps.belcar_core.toolkit import chanlog
from quilta_ts_libs.deps.belcar_ts.data_model.backends.base import MultiTimeSeriesBackendBase
from quilta_ts_libs.deps.belcar_ts.data_model.backends.pandas_backends import (  # noqa: F401
    PandasMultiTimeSeriesBackend,
    PandasTimeSeriesBackend,
)
from quilta_ts_libs.deps.belcar_ts.data_model.backends.util import (  # noqa: F401
    pd_timestamp_to_seconds,
    strip_periodic,
    timezoneoffset,
)
from quilta_ts_libs.deps.belcar_ts.toolkit.package_probe import HAVE_PYSPARK, HAVE_PAVI, pyspark, pavi
from quilta_ts_libs.deps.belcar_ts.toolkit.cluster_settings import cluster_settings_local

log = chanlog.use_channel("TSDM")
error = fault_reporter.get(log)

S_TO_MS = 1000

# Key of the one component when a series without key is presented as a multi-series.
_RESERVED_KEY = "BELCAR_TS_RESERVED"

# Separator of the combined key text of several key columns. A "-" or "%" inside a key value is
# percent-encoded first, so that the combined text splits back into exactly the values joined.
_KEY_SEP = "-"
_KEY_ESCAPES = (("%", "%25"), ("-", "%2D"))


def _encode_key_part(column):
    column = column.astype(str)
    for raw, coded in _KEY_ESCAPES:
        column = column.str.replace(raw, coded, regex=False)
    return column


def _decode_key_part(column):
    for raw, coded in reversed(_KEY_ESCAPES):
        column = column.str.replace(coded, raw, regex=False)
    return column


def _join_key_columns(key_df):
    """One text per row: the row's key values joined with "-" (values escaped, see `_KEY_ESCAPES`)."""
    if key_df.shape[1] == 1:
        return key_df.iloc[:, 0].astype(str)
    parts = [_encode_key_part(key_df.iloc[:, i]) for i in range(key_df.shape[1])]
    return parts[0].str.cat(parts[1:], sep=_KEY_SEP)


def _split_key_column(frame, key_columns):
    """Write the parts of the combined key column "key" into `key_columns` and drop "key"."""
    if len(key_columns) == 1:
        frame.rename(columns={"key": key_columns[0]}, inplace=True)
        return
    parts = frame["key"].astype(str).str.split(_KEY_SEP, n=len(key_columns) - 1, expand=True)
    for i, name in enumerate(key_columns):
        frame[name] = _decode_key_part(parts[i])
    frame.drop(columns="key", inplace=True)


class MultiTimeSeries(DataBase):
    _TEMP_TS_COL = "__ts"

    def __init__(self, *args, **kwargs):
        """Construct a container of keyed series (or of one series without key).

        Given `timeseries` (and `id_labels`) the keyword arguments are the message fields.
        Otherwise the first argument is the data: a pandas or Spark data frame with a
        `key_column` goes unchanged into a pandas or Spark data-frame back-end (with its
        `timestamp_column` and `value_columns`); an engine multi-series is read into a pandas
        back-end; anything else becomes one single series without key.
        """
        if "timeseries" in kwargs:
            self.timeseries = None
            self.id_labels = None
            wrapped = False
            for name, value in kwargs.items():
                if name == "timeseries" and value is not None and not isinstance(value, list):
                    self.timeseries = [value]
                    wrapped = True
                else:
                    setattr(self, name, value)
            if wrapped:
                self.id_labels = []
            return

        error.value_check("<BTS81128386I>", len(args) > 0, "must have at least the data argument", *args)
        data = args[0]
        keyed = (
            kwargs.get("key_column") is not None
            or (HAVE_PAVI and isinstance(data, pavi.data_structures.MultiTimeSeries))
        ) and not (HAVE_PAVI and isinstance(data, pavi.data_structures.TimeSeries))
        if not keyed:
            from quilta_ts_libs.deps.belcar_ts.data_model import TimeSeries

            kwargs.pop("key_column", None)
            self.timeseries = [TimeSeries(*args, **kwargs)]
            self.id_labels = []
            return

        if isinstance(data, pd.DataFrame):
            self._backend = PandasMultiTimeSeriesBackend(*args, **dict(kwargs))
            self._backend.value_columns_named = kwargs.get("value_columns") is not None
        elif HAVE_PYSPARK and isinstance(data, pyspark.sql.DataFrame):
            from quilta_ts_libs.deps.belcar_ts.data_model.backends._spark_backends import SparkMultiTimeSeriesBackend

            self._backend = SparkMultiTimeSeriesBackend(*args, **dict(kwargs))
        elif HAVE_PAVI and isinstance(data, pavi.data_structures.multi_time_series.MultiTimeSeries.MultiTimeSeries):
            self._backend = self._engine_backend(data, **kwargs)
        else:
            # Refused here: a container without back-end or fields would only fail at first use.
            error.value_check(
                "<BTS40517296E>", False, "cannot build a keyed series from data of type {}", type(data).__name__
            )

    @staticmethod
    def _engine_backend(data, key_column="key", timestamp_column=None, value_columns=None, **_):
        frame = data.to_df()
        key = "key" if key_column is None else key_column
        values = value_columns
        if values is None:
            values = [c for c in frame.columns if c not in ("time_tick", "key")]
        if isinstance(key, list):
            _split_key_column(frame, key)
        else:
            frame.rename(columns={"key": key}, inplace=True)
        if timestamp_column:
            frame.rename(columns={"time_tick": timestamp_column}, inplace=True)
        else:
            frame = frame.drop("time_tick", axis=1)
        values = list(values)
        if len(values) == 1:
            frame.rename(columns={"value": values[0]}, inplace=True)
        return PandasMultiTimeSeriesBackend(frame, key_column=key, timestamp_column=timestamp_column, value_columns=values)

    def _get_pd_df(self) -> Tuple[pd.DataFrame, Iterable[str], str, Iterable[str]]:
        """Convert the data to a pandas DataFrame, efficiently if possible"""
        backend = getattr(self, "_backend", None)
        if backend is not None and isinstance(backend, MultiTimeSeriesBackendBase):
            log.debug("Using backend pandas conversion")
            return backend.as_pandas()
        error.value_check(
            "<BTS98388946E>", self.timeseries is not None, "Cannot create pandas data frame without any timeseries present"
        )
        error.value_check(
            "<BTS75394521E>", self.id_labels is not None, "Cannot create pandas data frame without any key labels present"
        )
        key_columns = self.id_labels
        frames = []
        timestamp = None
        values = None
        for series in self.timeseries:
            if values is None:
                values = series.value_labels
                if series.timestamp_label != "":
                    timestamp = series.timestamp_label
            frame = series._get_pd_df()[0].copy(deep=False)
            for i in range(len(key_columns)):
                frame[key_columns[i]] = [series.ids[i]] * frame.shape[0]
            frames.append(frame)
        frame = pd.concat(frames, ignore_index=True)
        self._backend = PandasMultiTimeSeriesBackend(
            frame, key_column=key_columns, timestamp_column=timestamp, value_columns=values
        )
        return frame, key_columns, timestamp, values

    def _convert_df_col_list_to_np(self, df, col, df_is_copy):
        if str(df[col].dtype) == "object" and isinstance(df[col].iloc[0], list):
            if not df_is_copy:
                df = df.copy(deep=True)
                df_is_copy = True
            df[col] = df[col].apply(np.asarray)
        return df, df_is_copy

    def as_pavi(
        self, is_multi=None
    ) -> Union["pavi.data_structures.TimeSeries", "pavi.data_structures.MultiTimeSeries"]:
        """Get the view of this timeseries as a pavi series

        Returns:
            pavi_ts: an engine single series for a series without key (or, with `is_multi`, a
                one-component multi-series under the reserved key); an engine multi-series with
                one component per key otherwise.
        """
        if not HAVE_PAVI:
            raise EnvironmentError("Cannot view as pavi without pavi installed")
        if len(self.id_labels) == 0:
            series = self.timeseries[0].as_pavi()
            if is_multi:
                series = pavi.multi_time_series({_RESERVED_KEY: series})
            return series

        df, key_source, timestamp_source, value_source = self._get_pd_df()
        # The frame may be the back-end's own (the caller's) frame: work on a shallow copy so that
        # the column writes below never reach it.
        df = df.copy(deep=False)
        df_is_copy = False
        pavi_kwargs = {}
        if isinstance(key_source, str):
            pavi_kwargs["key_column"] = key_source
        else:
            key_name = str(key_source)
            df[key_name] = _join_key_columns(df[list(key_source)])
            pavi_kwargs["key_column"] = key_name

        value_list = list(value_source)
        if len(value_list) == 1:
            pavi_kwargs["value_column"] = value_list[0]
            to_check = value_list
        else:
            pavi_kwargs["value_column"] = value_source
            to_check = value_source
        for name in to_check:
            df, df_is_copy = self._convert_df_col_list_to_np(df, name, df_is_copy)

        temp_ts = type(self)._TEMP_TS_COL
        if timestamp_source is None or timestamp_source == "":
            ts_column = None
        else:
            freq = getattr(df[timestamp_source].dtype, "freq", None)
            if freq is None:
                ts_column = timestamp_source
            else:
                delta = _fixed_period_length(freq)
                if delta is not None:
                    pavi_kwargs["granularity"] = delta
                    first = min(df[timestamp_source].values)
                    pavi_kwargs["start_time"] = getattr(first, "start_time", first).to_pydatetime()
                    df[temp_ts] = RangeIndex(0, df.shape[0], 1)
                else:
                    log.debug3("Non-fixed period being treated as a sequence")
                    seconds = np.asarray([pd_timestamp_to_seconds(p) for p in df[timestamp_source]], dtype=np.float64)
                    df[temp_ts] = np.trunc(seconds * S_TO_MS).astype(np.int64)
                ts_column = temp_ts
        pavi_kwargs["ts_column"] = ts_column

        ts_name = pavi_kwargs.get("ts_column")
        if ts_name is not None:
            dtype = df[ts_name].dtype
            if isinstance(dtype, (np.dtype, float)) and np.issubdtype(dtype, (np.float64, float)):
                df[ts_name] = df[ts_name].astype(np.int64)
            if str(df[ts_name].dtype) == "datetime64[ns, UTC]":
                # The UTC clock time as a naive date-time, independent of the host's time zone.
                df[ts_name] = df[ts_name].dt.tz_convert(None)
        return pavi.multi_time_series(df, **pavi_kwargs)

    def as_pandas(self, include_timestamps=None, is_multi=None) -> "pd.DataFrame":
        """Get the view of this timeseries as a pandas DataFrame

        Returns:
            df: all rows of all series. `include_timestamps` None keeps the timestamp column as
                stored, true ensures one (a column "timestamp" numbering each key's rows from 0
                when none is stored), false removes the stored one. `is_multi` true gives a series
                without key the reserved key column "BELCAR_TS_RESERVED" of zeros.
        """
        if len(self.id_labels) == 0:
            frame = self.timeseries[0].as_pandas(include_timestamps=include_timestamps)
            if is_multi is not None and is_multi:
                frame = frame.copy(deep=True)
                frame[_RESERVED_KEY] = np.zeros(frame.shape[0], dtype=np.int32)
            return frame
        frame = self._get_pd_df()[0]
        ts = self._backend._timestamp_column
        if include_timestamps and ts is None:
            frame = frame.copy()
            frame["timestamp"] = frame.groupby(self._backend._key_column, sort=False).cumcount().to_numpy()
            return frame
        if include_timestamps is not None and not include_timestamps and ts is not None:
            return frame.loc[:, [c for c in frame.columns if c != ts]]
        return frame

    def as_spark(self, include_timestamps=None, is_multi=None) -> "pyspark.sql.DataFrame":
        if not HAVE_PYSPARK:
            raise NotImplementedError("pyspark must be available to use this method.")
        if len(self.id_labels) == 0:
            frame = self.timeseries[0].as_spark(include_timestamps=include_timestamps)
            if is_multi is not None and is_multi:
                from pyspark.sql import functions as F

                frame = frame.withColumn(_RESERVED_KEY, F.lit(0).cast("int"))
            return frame
        from pyspark.sql import SparkSession
        from quilta_ts_libs.deps.belcar_ts.data_model.backends._spark_backends import SparkMultiTimeSeriesBackend

        backend = getattr(self, "_backend", None)
        if backend is not None and isinstance(backend, SparkMultiTimeSeriesBackend):
            frame = backend._pyspark_df
            ts = backend._timestamp_column

            def append_timestamp_column(aspark_df, key_cols, timestamp_name):
                from pyspark.sql import Window
                from pyspark.sql import functions as F

                cols = [F.col(c) for c in key_cols]
                window = Window.partitionBy(*cols).orderBy(*[c.asc() for c in cols])
                return aspark_df.withColumn(timestamp_name, F.row_number().over(window) - 1)

            if include_timestamps and ts is None:
                frame = append_timestamp_column(aspark_df=frame, key_cols=self.id_labels, timestamp_name="timestamp")
            elif include_timestamps is not None and not include_timestamps and ts is not None:
                frame = frame.drop(ts)
            return frame
        frame = strip_periodic(self.as_pandas(include_timestamps=include_timestamps), create_copy=True)
        session = SparkSession.builder.config(conf=cluster_settings_local()).getOrCreate()
        return session.createDataFrame(frame)


def _fixed_period_length(freq):
    """The length of one period of a fixed-length frequency (a `timedelta`), else None."""
    if isinstance(freq, pd.tseries.offsets.Tick):
        return pd.Timedelta(freq).to_pytimedelta()
    delta = getattr(freq, "delta", None)
    if delta is not None:
        return pd.Timedelta(delta).to_pytimedelta()
    return None
