"""Benchmark datasets of timestamped events for the Hawkes-process causal discovery.

``Data`` is one benchmark item: a ``tes`` that also carries variable, feature and event-type
names and converts itself into a table, arrays, a plain ``tes`` and an engine series.
``Dataset`` is the keyed collection that the named datasets fill in their constructors from
one bz2-compressed pickle under ``root`` (the files are supplied by the user).

The data files are read with a restricted unpickler: only builtin containers and scalars,
numpy arrays and pandas tables can come out of them, so a foreign file cannot run code.
"""

import bz2
import os

import numpy as np
import pandas as pd

from quilta_ts_libs.deps.pavi.ml.causal_modeling import _restricted_pickle
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.input_matrices import tes
from quilta_ts_libs.deps.pavi.time_series import time_series


def _events(column):
    # The stored one-column array as one entry per event. Squeezing alone would turn the
    # (1, 1) column of a single event into a 0-d value and lose the event's row.
    return np.atleast_1d(column.squeeze())


class Data(tes):
    """One benchmark item: timestamps "ts", event ids "eid" and the names of the events."""

    def set_variable_names(self, variable_names):
        self._datadict["variable_names"] = variable_names

    def get_variable_names(self):
        return self._datadict["variable_names"]

    def set_feature_names_dict(self, feature_names_dict):
        self._datadict["feature_names_dict"] = feature_names_dict

    def get_feature_names_dict(self):
        return self._datadict["feature_names_dict"]

    def set_event_type_names(self, event_type_names):
        self._datadict["event_type_names"] = event_type_names

    def get_event_type_names(self):
        return self._datadict["event_type_names"]

    def to_dataframe(self, ts_column="timestamp", value_column="value"):
        """A new table: column ``ts_column`` the timestamps, ``value_column`` the event ids,
        one row per event (also for a single event)."""
        df = pd.DataFrame()
        df[ts_column] = _events(self.get_ts())
        df[value_column] = _events(self.get_eid())
        return df

    def to_array(self):
        """An n x 2 object array: timestamps, event ids, each element keeping its own kind."""
        return self.to_dataframe().to_numpy(dtype=object)

    def to_array_tuple(self):
        """The pair (timestamps, event ids) of one-dimensional object arrays."""
        arr = self.to_array()
        return arr[:, 0], arr[:, 1]

    def to_timestamped_event_sequence(self, ts_column="timestamp", value_column="value"):
        """A new plain ``tes`` with the item's timestamps and event ids."""
        df = self.to_dataframe(ts_column, value_column)
        out = tes()
        out.set_ts(df[ts_column].to_numpy())
        out.set_eid(df[value_column].to_numpy())
        return out

    def to_timeseries(self, ts_column="timestamp", value_column="value", scaling_factor=None):
        """An engine series of the event ids on ticks ``int64(scaling_factor * timestamp)``.

        The factor defaults to ``to_timeseries_scaling_factor()`` (seconds to milliseconds);
        the cast truncates toward zero.
        """
        if scaling_factor is None:
            scaling_factor = self.to_timeseries_scaling_factor(ts_column, value_column)
        df = self.to_dataframe(ts_column, value_column).copy()
        df[ts_column] = (df[ts_column] * scaling_factor).astype("int64")
        return time_series(df, ts_column=ts_column, value_column=value_column)

    def to_timeseries_scaling_factor(self, ts_column="timestamp", value_column="value"):
        return 1000


class Dataset:
    """Keyed collection of benchmark items; ``keys`` records every assignment in order."""

    def __init__(self):
        self._dataset_dict = {}
        self.keys = []

    def __setitem__(self, key, data):
        self._dataset_dict[key] = data
        self.keys.append(key)

    def __getitem__(self, key):
        return self._dataset_dict[key]

    def get_keys(self):
        return self.keys

    def get_size(self):
        return len(self.keys)


def _read_pickle_bz2(root, file_name):
    with bz2.open(os.path.join(root, file_name)) as stream:
        return _restricted_pickle.load(stream)


def _fill(dataset, event_types_of, timestamps_of):
    """One item per raw record, keyed 0, 1, ...: names are the sorted distinct event types."""
    for key, record in enumerate(dataset.raw_data_list):
        item = Data()
        names = sorted(set(event_types_of(record)))
        item.set_event_type_names(names)
        item.set_variable_names(names)
        item.set_ts(timestamps_of(record))
        item.set_eid(event_types_of(record))
        dataset[key] = item


class Sparse5Dataset(Dataset):
    """"Sparse5.pickle.bz2": a list of records with "et" (event types) and "ts" (times)."""

    def __init__(self, root):
        super().__init__()
        records = _read_pickle_bz2(root, "Sparse5.pickle.bz2")
        size = len(records)
        self.raw_data_list = records
        self.size = size
        self._populate()

    def _populate(self):
        _fill(self, lambda r: r["et"], lambda r: r["ts"])


class Dense10Dataset(Dataset):
    """"Dense10.pickle.bz2": one record whose "temporalEvents" holds "etype" and "ts"."""

    def __init__(self, root):
        super().__init__()
        self.raw_data_list = [_read_pickle_bz2(root, "Dense10.pickle.bz2")]
        self.size = 1
        self._populate()

    def _populate(self):
        _fill(self, lambda r: r["temporalEvents"]["etype"], lambda r: r["temporalEvents"]["ts"])


class CloudDataset(Dataset):
    """"cloud.pickle.bz2": one record with "eventtypes" and "timestamp"."""

    def __init__(self, root):
        super().__init__()
        self.raw_data_list = [_read_pickle_bz2(root, "cloud.pickle.bz2")]
        self.size = 1
        self._populate()

    def _populate(self):
        _fill(self, lambda r: r["eventtypes"], lambda r: r["timestamp"])


class VelmoraDataset(Dataset):
    """"data_Velmora.pickle.bz2": a table of network events, cleaned and filtered to one item.

    Duplicates go, rows are sorted by "FIRSTOCCURRENCE" (epoch milliseconds); kept are router
    events ("ENTITYTYPE" == "Router") of a non-zero cause type ("DRAVCAUSETYPE") between
    2015-01-01 and 2015-07-01 UTC inclusive, then only event types ("EVENTID") with more than
    10 of those events.
    """

    def __init__(self, root):
        super().__init__()
        df = _read_pickle_bz2(root, "data_Velmora.pickle.bz2")
        df = df.drop_duplicates()
        df = df.sort_values(by="FIRSTOCCURRENCE")
        # The window bounds are midnights read as UTC, whatever the process time zone.
        tstart = pd.Timestamp("2015-01-01").value / 1e9
        tend = pd.Timestamp("2015-07-01").value / 1e9
        nmin = 10
        seconds = df["FIRSTOCCURRENCE"] / 1000
        keep = (
            (df["ENTITYTYPE"] == "Router")
            & (df["DRAVCAUSETYPE"] != 0)
            & (seconds >= tstart)
            & (seconds <= tend)
        )
        df = df[keep].reset_index(drop=True)
        counts = df["EVENTID"].value_counts(dropna=True)
        delete_event_types = set(counts.index[counts <= nmin])
        if delete_event_types:
            df = df[~df["EVENTID"].isin(delete_event_types).to_numpy()].reset_index(drop=True)
        record = {
            "timestamps": df["FIRSTOCCURRENCE"].to_numpy() / 1000.0,
            "eventtypes": df["EVENTID"].to_numpy(),
            "dataframe": df,
        }
        self.raw_data_list = [record]
        self.size = 1
        self._populate()

    def _populate(self):
        _fill(self, lambda r: r["eventtypes"], lambda r: r["timestamps"])


class Velmora4KSubsetDataset(Dataset):
    """"Velmora_4K_subset.pickle.bz2": one record with "event_types" and "timestamps"."""

    def __init__(self, root):
        super().__init__()
        self.raw_data_list = [_read_pickle_bz2(root, "Velmora_4K_subset.pickle.bz2")]
        self.size = 1
        self._populate()

    def _populate(self):
        _fill(self, lambda r: r["event_types"], lambda r: r["timestamps"])
