"""The Sock Shop microservice-log dataset for the recurrent-unit Granger-causality estimator.

Layout under ``root_dir`` (the files are supplied by the user)::

    training_cv/<service>/logs.json                     JSON Lines: timestamp (ms), app, embeddings
    test/sockshop-combined-windowed-logs.json           JSON Lines: timestamp, instance_id, embeddings
    test/sock_shop_abnormal_error_logs.csv              CSV with at least the column "_ts"

Each service is one node of the causal graph and the components of its embedding vectors are
the node's features. ``create_train_dataframe`` and ``create_test_dataframe`` build the tables,
``generate_train_data`` and ``generate_test_data`` turn them into float32 tensors (one row per
node and feature, one column per time step), ``compute_gt_graph`` gives the known graph.

Services are taken in sorted order, so the feature count and every result are the same
whatever order the file system lists the folders in. A method whose input is not built yet
raises ``RuntimeError`` naming the method to run first.
"""

import datetime
import json
import os

import numpy as np
import pandas as pd

_TRAIN_FIRST = "Run create_train_dataframe() first..."
_TEST_FIRST = "Run create_test_dataframe() first..."

_GT_EDGES = (
    ("front-end", "orders"),
    ("front-end", "payment"),
    ("front-end", "user"),
    ("front-end", "catalogue"),
    ("front-end", "carts"),
    ("orders", "orders-db"),
    ("orders", "shipping"),
    ("user", "user-db"),
    ("carts", "carts-db"),
    ("shipping", "queue-master"),
)


def _torch():
    try:
        import torch
    except ImportError as exc:  # pragma: no cover - depends on the installation
        raise ImportError(
            "the Sock Shop tensors need PyTorch: install the extra 'quilta_ts_libs[torch]'"
        ) from exc
    return torch


def _read_json_lines(path):
    with open(path) as handle:
        return [json.loads(line) for line in handle]


def _as_datetime(bound):
    # Exactly a tuple (year, month, day, hour, minute) names the start of that minute.
    if type(bound) is tuple:
        year, month, day, hour, minute = bound
        return datetime.datetime.combine(datetime.date(year, month, day), datetime.time(hour, minute))
    return bound


def _record_times(millis):
    """Epoch milliseconds as naive UTC date-times (exact: no detour through float seconds)."""
    if not pd.api.types.is_numeric_dtype(millis):
        raise TypeError("record times must be numbers of milliseconds since the epoch")
    return pd.to_datetime(millis, unit="ms")


def _timestamp_text(value):
    if isinstance(value, str):
        return value
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)) and float(value).is_integer():
        return str(int(value))
    return str(value)


def _leading_components(cells, n):
    """The first ``n`` components of every embedding as an (rows, n) float64 array.

    A cell that holds no sequence raises TypeError; one with fewer than ``n`` components
    raises IndexError.
    """
    cells = list(cells)
    lengths = [len(cell) for cell in cells]
    if not cells:
        return np.zeros((0, n))
    if min(lengths) < n:
        short = lengths.index(min(lengths))
        raise IndexError(f"embedding {short} has {lengths[short]} components, {n} needed")
    if min(lengths) == max(lengths):
        return np.asarray(cells, dtype=np.float64)[:, :n]
    return np.asarray([cell[:n] for cell in cells], dtype=np.float64)


def _feature_names(n):
    return ["feature-{}".format(k) for k in range(1, n + 1)]


def _check_known(names, known, first_feature):
    unknown = [name for name in pd.unique(names) if name not in known]
    if unknown:
        raise KeyError("{}_{}".format(unknown[0], first_feature))


def _tensor(table):
    values = table.to_numpy()[:, 1:].T.astype(np.float32)
    return _torch().tensor(values, dtype=_torch().float32)


class SockShopDataset:
    """The Sock Shop logs under ``root_dir``: training logs are read at construction."""

    def __init__(self, root_dir):
        train_dir = os.path.join(root_dir, "training_cv")
        train_fpath_list = [
            os.path.join(train_dir, entry, "logs.json")
            for entry in sorted(os.listdir(train_dir))
            if ".DS_Store" not in entry
        ]
        train_df_dict = {}
        services = []
        for path in train_fpath_list:
            service = os.path.basename(os.path.dirname(path))
            train_df_dict[service] = pd.DataFrame(_read_json_lines(path))
            services.append(service)
        self.train_fpath_list = train_fpath_list
        self.services = services
        self.train_df_dict = train_df_dict
        self.test_fpath = os.path.join(root_dir, "test", "sockshop-combined-windowed-logs.json")
        self.error_fpath = os.path.join(root_dir, "test", "sock_shop_abnormal_error_logs.csv")
        self.num_features = None
        self.nodename_feature_list = None
        self.nodename_list = None
        self.feature_list = None
        self.train_df = None
        self.test_df = None
        self.error_df = None

    def create_error_dataframe(self):
        """The abnormal-error table sorted by "_ts" (stored as ``error_df``)."""
        df = pd.read_csv(self.error_fpath)
        df = df.sort_values(by="_ts", kind="stable", na_position="last")
        self.error_df = df.copy(deep=True)
        return df

    def create_test_dataframe(self):
        """The test table: "timestamp", "instance_id", "embeddings", sorted by time, without
        the records of "rabbitmq"; row labels are the records' line numbers."""
        df = pd.DataFrame(_read_json_lines(self.test_fpath))
        df = df.sort_values(by="timestamp", kind="stable", na_position="last")
        df = df[["timestamp", "instance_id", "embeddings"]]
        df = df[df["instance_id"] != "rabbitmq"]
        self.test_df = df.copy(deep=True)
        return df

    def create_train_dataframe(self, start_date, end_date):
        """The training table of the records with start_date < time <= end_date.

        Bounds are (year, month, day, hour, minute) tuples or naive date-times, read as UTC.
        One row per distinct record time (the "timestamp" column holds it as text), then per
        service in sorted order its ``num_features`` columns "<service>_feature-<k>"; a
        service without a record at a row's time has 0.0 there, and of several records of one
        service at one time the last (in file order) gives the values. A window without
        records gives the columns and no rows.
        """
        start_date = _as_datetime(start_date)
        end_date = _as_datetime(end_date)
        num_features = len(self.train_df_dict[self.services[0]].loc[0, "embeddings"])
        features = _feature_names(num_features)
        frames = []
        for service in self.services:
            df = self.train_df_dict[service].copy(deep=True)
            df["date"] = _record_times(df["timestamp"])
            frames.append(df[(df["date"] > start_date) & (df["date"] <= end_date)])
        records = pd.concat(frames) if frames else pd.DataFrame(columns=["timestamp", "app", "embeddings"])
        records = records.sort_values(by="timestamp", kind="stable")

        sorted_services = sorted(self.services)
        columns = ["{}_{}".format(s, f) for s in sorted_services for f in features]
        if len(records):
            _check_known(records["app"], set(sorted_services), features[0])
            # The last record of a service at one time wins, as a row-by-row fill would do it.
            records = records.drop_duplicates(subset=["timestamp", "app"], keep="last")
            values = pd.DataFrame(
                _leading_components(records["embeddings"], num_features), columns=features
            )
            values["timestamp"] = records["timestamp"].to_numpy()
            values["app"] = records["app"].to_numpy()
            wide = values.pivot(index="timestamp", columns="app", values=features)
            wide.columns = ["{}_{}".format(app, f) for f, app in wide.columns]
            wide = wide.reindex(columns=columns, fill_value=0.0).fillna(0.0)
            times = [_timestamp_text(t) for t in wide.index]
            body = wide.to_numpy(dtype=np.float64)
        else:
            times = []
            body = np.zeros((0, len(columns)))
        table = pd.DataFrame(body, columns=columns)
        table.insert(0, "timestamp", pd.Series(times, dtype=object))

        nodename_feature_list = list(table.columns[1:])
        self.num_features = num_features
        self.nodename_feature_list = nodename_feature_list
        self.nodename_list = sorted({name.split("_")[0] for name in nodename_feature_list})
        self.feature_list = [name.split("_")[1] for name in nodename_feature_list[:num_features]]
        self.train_df = table.copy(deep=True)
        return table

    def generate_test_data(self):
        """(tensor, concurrent_lists, timestamp_list) of the test table.

        The tensor has ``num_features`` rows per node of ``nodename_list`` (the same variables,
        row for row, as the training tensor) and one column per distinct test timestamp in
        ascending order; a node without a record at a time has zeros, and of several records
        the last in table order gives the values. ``concurrent_lists`` holds each time's
        instance ids in table order, ``timestamp_list`` each time as text.
        """
        if self.test_df is None:
            raise RuntimeError(_TEST_FIRST)
        if self.nodename_list is None:
            raise RuntimeError(_TRAIN_FIRST)
        torch = _torch()
        nodes = list(self.nodename_list)
        n_features = self.num_features
        df = self.test_df[self.test_df["timestamp"].notna()]
        codes, times = pd.factorize(df["timestamp"].to_numpy(), sort=True)
        n_events = len(times)
        instance_ids = df["instance_id"].to_numpy(dtype=object)
        _check_known(instance_ids, set(nodes), "feature-1")
        position = {name: i for i, name in enumerate(nodes)}
        node_of = np.fromiter((position[i] for i in instance_ids), dtype=np.int64, count=len(instance_ids))
        values = _leading_components(df["embeddings"], n_features)

        out = np.zeros((len(nodes) * n_features, n_events), dtype=np.float32)
        # The last row of a (node, event) pair wins: keep the last occurrence of each pair.
        pair = node_of * max(n_events, 1) + codes
        _, last_from_end = np.unique(pair[::-1], return_index=True)
        last = len(pair) - 1 - last_from_end
        rows = node_of[last, None] * n_features + np.arange(n_features)[None, :]
        out[rows, codes[last, None]] = values[last]

        order = np.argsort(codes, kind="stable")
        bounds = np.cumsum(np.bincount(codes, minlength=n_events))[:-1]
        concurrent_lists = [list(group) for group in np.split(instance_ids[order], bounds)] if n_events else []
        timestamp_list = [_timestamp_text(t) for t in times]
        return torch.tensor(out, dtype=torch.float32), concurrent_lists, timestamp_list

    def generate_train_data(self):
        """The training tensor: one row per variable column of ``train_df``, one column per row."""
        if self.train_df is None:
            raise RuntimeError(_TRAIN_FIRST)
        return _tensor(self.train_df)

    def compute_gt_graph(self):
        """The known graph as an n x n float64 matrix over ``nodename_list`` (1.0 = edge)."""
        if self.nodename_list is None:
            raise RuntimeError(_TRAIN_FIRST)
        nodes = self.nodename_list
        graph = np.zeros((len(nodes), len(nodes)), dtype=np.float64)
        for first, second in _GT_EDGES:
            graph[nodes.index(first), nodes.index(second)] = 1.0
        return graph
