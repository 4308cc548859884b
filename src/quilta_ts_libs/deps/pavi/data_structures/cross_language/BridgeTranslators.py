import datetime

import numpy as np
import pandas as pd

from quilta_ts_libs.deps.pavi.data_structures import TRS
from quilta_ts_libs.deps.pavi.data_structures.cross_language.Converters import Converters
from quilta_ts_libs.deps.pavi.data_structures.time_series.TimeSeries import TimeSeries

_EPOCH = datetime.datetime(1970, 1, 1, 0, 0, 0, 0)


def _default_trs(tsc, granularity, start_time):
    if granularity is None:
        granularity = datetime.timedelta(milliseconds=1)
    if start_time is None:
        start_time = _EPOCH
    return TRS(tsc, granularity, start_time)


def _datetime_millis(column, label, is_time_column):
    """Milliseconds since 1970-01-01 (UTC; naive stamps read as UTC), fractions kept.

    A missing stamp fails in the time column and becomes NaN in a value column.
    """
    if isinstance(column.dtype, pd.DatetimeTZDtype):
        column = column.dt.tz_convert("UTC").dt.tz_localize(None)
    missing = column.isna().to_numpy()
    if is_time_column and missing.any():
        raise ValueError(
            f"from_df_to_ts: the time column {label!r} holds missing time stamps (NaT); "
            "drop or fill those rows first"
        )
    ns = column.astype("datetime64[ns]").to_numpy().view("int64")
    millis = ns / 1_000_000
    if missing.any():
        millis = np.where(missing, np.nan, millis)
    return pd.Series(millis, index=column.index, name=column.name)


def _is_text(value, bridge):
    return isinstance(value, str) or bridge.is_instance_of_java_class(value, "java.lang.String")


def _object_array(items, n=None):
    items = list(items) if n is None else items
    out = np.empty(len(items), dtype=object)
    for i, v in enumerate(items):
        out[i] = v
    return out


class BridgeTranslators(Converters):
    def __init__(self, java_bridge):
        super().__init__(java_bridge)

    # ------------------------------------------------------------------ frames out

    def bound_ts_to_df(self, bound_ts, array_index_to_col=False):
        ticks, values = self.bound_ts_to_numpy(bound_ts)
        bridge = self._java_bridge._tsc.java_bridge
        if isinstance(values, dict):
            tick_name = self._determine_next_unused_col_name(values.keys(), "time_tick")
            values[tick_name] = ticks
            result = {}
            for k, v in values.items():
                if len(v) and v.ndim == 1 and _is_text(v[0], bridge):
                    v = v.flatten()
                if array_index_to_col:
                    if v.ndim > 1:
                        vt = v.T
                        for i in range(len(vt)):
                            result[self._determine_next_unused_col_name(values.keys(), str(k) + "." + str(i))] = vt[i]
                    else:
                        result[str(k)] = v
                else:
                    result[str(k)] = v.tolist() if v.ndim > 1 else v
            frame = {"time_tick": ticks}
            frame.update(result)
            return pd.DataFrame(frame)
        if len(values) and values.ndim == 1 and _is_text(values[0], bridge):
            values = values.flatten()
        if array_index_to_col:
            columns = {"time_tick": ticks}
            if values.ndim > 1:
                vt = values.T
                for i in range(len(vt)):
                    columns["value." + str(i)] = vt[i]
            else:
                columns["value"] = values
            return pd.DataFrame(columns)
        return pd.DataFrame({"time_tick": ticks, "value": values.tolist() if values.ndim > 1 else values})

    def _determine_next_unused_col_name(self, columns, col_name):
        if col_name not in columns:
            return col_name
        i = 0
        while col_name + "." + str(i) in columns:
            i += 1
        return col_name + "." + str(i)

    # ------------------------------------------------------------------ arrays out

    def bound_ts_to_numpy(self, bound_ts):
        if bound_ts._j_observations.isHostBacked():
            return self._to_numpy_host(bound_ts)
        return self._to_numpy_java(bound_ts)

    def _to_numpy_values(self, bound_ts, k=None):
        j = bound_ts._j_observations
        args = () if k is None else (k,)
        if j.isDirectBuffer(*args):
            values = np.asarray(j.getValueBuffer(*args))
        else:
            value_list = j.getValueList(*args)
            if value_list.size() == 0:  # an empty series of generic values
                return np.empty(0, dtype=object)
            first = value_list[0]
            if bound_ts._tsc.java_bridge.is_instance_of_java_class(first, "java.lang.String"):
                # The engine builds the list on each request: fetched once above, read here.
                values = _object_array([str(v) for v in value_list])
            else:
                values = _object_array(value_list)
        vector_length = j.getVectorLength(*args)
        if vector_length != 0:
            values = values.reshape([bound_ts.__len__(), vector_length])
        return values

    def _to_numpy_host(self, bound_ts):
        j = bound_ts._j_observations
        ticks = np.asarray(j.getTimeTickBuffer())
        if j.bufferIsDict():
            values = {}
            for k in j.getKeys():
                values[k] = self._to_numpy_values(bound_ts, k)
        else:
            values = self._to_numpy_values(bound_ts)
        return ticks, values

    def _to_numpy_java(self, bound_ts):
        it = bound_ts._raw_iter()
        if bound_ts.__len__() == 0:
            return np.array([]), np.array([])
        bridge = bound_ts._tsc.java_bridge
        own_bridge = self._java_bridge._tsc.java_bridge
        ticks = []
        tick, value = next(it)
        ticks.append(tick)
        is_jagged = False
        prev_list_len = 0

        def text(v):
            return str(v) if bridge.is_instance_of_java_class(v, "java.lang.String") else v

        def is_map(v):
            return isinstance(v, dict) or own_bridge.is_instance_of_java_class(v, "java.util.HashMap")

        def is_list(v):
            return isinstance(v, list) or bridge.is_instance_of_java_class(v, "java.util.ArrayList")

        if is_map(value):
            container = {key: [] for key in value.keys()}
        else:
            if is_list(value):
                prev_list_len = len(value)
            container = []
        while True:
            try:
                if isinstance(value, dict) or bridge.is_instance_of_java_class(value, "java.util.HashMap"):
                    for key, entry in value.items():
                        container[key].append(text(entry))
                elif is_list(value):
                    row = [text(e) for e in value]
                    if prev_list_len != 0 and not is_jagged:
                        is_jagged = len(value) != prev_list_len
                    prev_list_len = len(value)
                    container.append(row)
                else:
                    container.append(text(value))
                tick, value = next(it)
                ticks.append(tick)
            except StopIteration:
                break
        if isinstance(container, dict):
            converted = {key: np.array(v) for key, v in container.items()}
        elif is_jagged:
            converted = _object_array(container)
        else:
            converted = np.array(container)
        return np.array(ticks), converted

    # ------------------------------------------------------------------ arrays in

    def from_numpy_to_ts(self, np_array, granularity=None, start_time=None):
        timeseries_package = self._java_bridge.package_root.time_series.core.timeseries
        from quilta_ts_libs.deps.pavi.data_structures.cross_language.HostObservationCollection import (
            HostObservationCollection,
        )

        tsc = self._java_bridge._tsc
        ticks = np.arange(0, len(np_array), 1)
        if granularity is None and start_time is None:
            collection = HostObservationCollection((ticks, np_array), iat=(1, 1))
            bound = tsc.packages.time_series.core.timeseries.BoundTimeSeries(collection)
            j_ts = tsc.packages.time_series.core.timeseries.TimeSeries.fromObservations(bound, False, None)
            return TimeSeries(tsc, j_ts)
        trs = _default_trs(tsc, granularity, start_time)
        collection = HostObservationCollection((ticks, np_array), iat=(1, 1), trs=trs)
        bound = timeseries_package.BoundTimeSeries(collection)
        j_ts = tsc.packages.time_series.core.timeseries.TimeSeries.fromObservations(bound, False, trs._j_trs)
        return TimeSeries(tsc, j_ts, trs)

    def from_numpy_to_mts(self, np_array, granularity=None, start_time=None):
        import quilta_ts_libs.deps.pavi as pavi
        from quilta_ts_libs.deps.pavi.multi_time_series import _dict

        series = {}
        for i in range(len(np_array)):
            series[i] = pavi.time_series(np_array[i], granularity, start_time)
        return _dict(self._java_bridge._tsc, series, granularity, start_time)

    def from_df_to_ts(self, df, ts_column=None, value_column=None, granularity=None, start_time=None):
        tsc = self._java_bridge._tsc
        converted_ts = False
        # The caller's frame stays as it was: date-time columns are converted in a shallow copy.
        df = df.copy(deep=False)
        for c in df.columns:
            if pd.api.types.is_datetime64_any_dtype(df[c].dtype):
                is_ts = ts_column is not None and c == ts_column
                if is_ts:
                    converted_ts = True
                df[c] = _datetime_millis(df[c], c, is_ts)
        if ts_column is None:
            ticks = np.arange(len(df))
            iat = (1, 1)
        else:
            df = df.sort_values(by=[ts_column], kind="stable")
            ticks = df[ts_column]
            iat = None
        if granularity is None and start_time is None and not converted_ts:
            trs = None
            j_trs = None
        else:
            if converted_ts:
                granularity, start_time = None, None
            trs = _default_trs(tsc, granularity, start_time)
            j_trs = trs._j_trs
        if isinstance(value_column, list):
            values = {label: df[label] for label in value_column}
        elif value_column is None:
            values = {label: df[label] for label in df.columns if not label == ts_column}
        else:
            column = df[value_column]
            values = column.to_numpy() if column.dtype != object else column
        from quilta_ts_libs.deps.pavi.data_structures.cross_language.HostObservationCollection import (
            HostObservationCollection,
        )

        collection = HostObservationCollection((ticks, values), iat=iat)
        j_ts = self._java_bridge.package_root.time_series.core.timeseries.TimeSeries.fromObservations(
            collection, False, j_trs
        )
        return TimeSeries(tsc, j_ts, trs)

    # ------------------------------------------------------------------ keyed frames

    def from_df_observations_to_mts(
        self, df, key_column, ts_column=None, value_column=None, granularity=None, start_time=None
    ):
        import quilta_ts_libs.deps.pavi as pavi
        from quilta_ts_libs.deps.pavi.multi_time_series import _dict

        if value_column is None:
            value_column = list(df.columns)
            value_column.remove(key_column)
            if ts_column is not None:
                value_column.remove(ts_column)
        series = {}
        for key, group in df.groupby([key_column]):
            if isinstance(key, tuple) and len(key) == 1:
                key = key[0]
            series[key] = pavi.time_series(group, ts_column, value_column, granularity, start_time)
        return _dict(self._java_bridge._tsc, series, granularity, start_time)

    def from_df_instants_to_mts(self, df, key_columns=None, ts_column=None, granularity=None, start_time=None):
        import quilta_ts_libs.deps.pavi as pavi
        from quilta_ts_libs.deps.pavi.multi_time_series import _dict

        keys = key_columns if key_columns is not None else list(df.keys())
        series = {}
        for key in keys:
            if ts_column is not None and key == ts_column:
                continue
            series[key] = pavi.time_series(df, ts_column, key, granularity, start_time)
        return _dict(self._java_bridge._tsc, series, granularity, start_time)

    def bound_mts_to_numpy(self, bound_mts):
        result = {}
        for key, series in bound_mts.items():
            result[key] = series.to_numpy()
        return result

    def bound_mts_to_df(self, bound_mts, format="observations", array_index_to_col=False, key_col=None):  # noqa: A002
        if format == "observations":
            return self._to_df_observations(bound_mts, array_index_to_col, key_col)
        return self._to_df_instants(bound_mts, array_index_to_col)

    def _to_df_observations(self, bound_mts, array_index_to_col=False, key_col=None):
        frames = []
        name = "key" if key_col is None else key_col
        for key, series in bound_mts.items():
            frame = series.to_df(array_index_to_col)
            name = self._determine_next_unused_col_name(frame.columns, name)
            frame[name] = str(key)
            frames.append(frame)
        if not frames:
            return pd.DataFrame({"time_tick": np.array([], dtype=np.int64), name: np.array([], dtype=object)})
        result = pd.concat(frames)
        result.sort_values(by="time_tick", inplace=True, kind="stable")
        result.reset_index(drop=True, inplace=True)
        return result

    def _to_df_instants(self, bound_mts, array_index_to_col=False):
        # One row per distinct tick (equal ticks pair first with first); a key without an
        # observation at a tick gets a missing value there.
        merged = None
        for key, series in bound_mts.items():
            frame = series.to_df(array_index_to_col)
            tick_name = next(c for c in frame.columns if "time_tick" in str(c))
            renamed = {c: (str(c) if c == tick_name else str(key) + "." + str(c)) for c in frame.columns}
            frame = frame.rename(columns=renamed).rename(columns={str(tick_name): "time_tick"})
            frame["\0occurrence"] = frame.groupby("time_tick").cumcount()
            if merged is None:
                merged = frame
            else:
                merged = merged.merge(frame, on=["time_tick", "\0occurrence"], how="outer", sort=False)
        if merged is None:
            return pd.DataFrame()
        merged = merged.sort_values(by=["time_tick", "\0occurrence"], kind="stable")
        merged = merged.drop(columns="\0occurrence").reset_index(drop=True)
        if merged["time_tick"].dtype.kind == "f" and merged["time_tick"].notna().all():
            merged["time_tick"] = merged["time_tick"].astype(np.int64)
        return merged
