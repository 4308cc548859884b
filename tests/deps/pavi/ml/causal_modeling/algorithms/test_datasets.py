"""The Sock Shop dataset: construction, training/test/error tables, tensors, known graph."""

import datetime
import time

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.datasets import SockShopDataset

from .conftest import (
    GRAPH_SERVICES,
    MINUTE_MS,
    SOCKSHOP_SERVICES,
    WINDOW,
    WINDOW_START_MS,
    embedding,
    write_json_lines,
)

import optional_stacks

torch = optional_stacks.need("torch", "torch")


@pytest.fixture
def non_utc_zone(monkeypatch):
    """The process time zone set to UTC+05:30 for one test."""
    monkeypatch.setenv("TZ", "Asia/Kolkata")
    time.tzset()
    yield
    monkeypatch.undo()
    time.tzset()


def reference_train_table(ds, start_ms, end_ms):
    """The training table built record by record, as a plain loop would."""
    n = ds.num_features
    records = []
    for service in ds.services:
        for rec in ds.train_df_dict[service].to_dict("records"):
            if start_ms < rec["timestamp"] <= end_ms:
                records.append(rec)
    records.sort(key=lambda r: r["timestamp"])
    times = sorted({r["timestamp"] for r in records})
    columns = ["{}_feature-{}".format(s, k) for s in sorted(ds.services) for k in range(1, n + 1)]
    cells = {c: [0.0] * len(times) for c in columns}
    for rec in records:
        for k in range(1, n + 1):
            cells["{}_feature-{}".format(rec["app"], k)][times.index(rec["timestamp"])] = rec["embeddings"][k - 1]
    table = pd.DataFrame(cells)
    table.insert(0, "timestamp", [str(t) for t in times])
    return table


def test_construction_skips_ds_store_and_sorts_services(sockshop_root):
    ds = SockShopDataset(str(sockshop_root))
    assert ds.services == sorted(SOCKSHOP_SERVICES)
    assert [p.split("/")[-2] for p in ds.train_fpath_list] == ds.services
    assert list(ds.train_df_dict) == ds.services and len(ds.train_df_dict["orders"]) == 8
    assert ds.test_fpath.endswith("test/sockshop-combined-windowed-logs.json")
    assert ds.error_fpath.endswith("test/sock_shop_abnormal_error_logs.csv")
    for name in ("num_features", "nodename_feature_list", "nodename_list", "feature_list", "train_df", "test_df", "error_df"):
        assert getattr(ds, name) is None


def test_empty_training_dir_and_dotless_name(tmp_path):
    (tmp_path / "training_cv").mkdir()
    ds = SockShopDataset(str(tmp_path))
    assert ds.train_fpath_list == [] and ds.services == [] and ds.train_df_dict == {}
    with pytest.raises(IndexError):
        ds.create_train_dataframe(*WINDOW)
    # Only names containing ".DS_Store" are skipped.
    (tmp_path / "training_cv" / "DS_Store").mkdir()
    with pytest.raises(FileNotFoundError):
        SockShopDataset(str(tmp_path))


def test_training_table_matches_a_plain_loop(sockshop_root, non_utc_zone):
    ds = SockShopDataset(str(sockshop_root))
    table = ds.create_train_dataframe(*WINDOW)
    start_ms, end_ms = WINDOW_START_MS, WINDOW_START_MS + 5 * MINUTE_MS
    pd.testing.assert_frame_equal(table, reference_train_table(ds, start_ms, end_ms))
    # Start bound out, end bound in, the half minute logged by even-listed services only.
    minutes = [1, 2, 2.5, 3, 4, 5]
    assert table["timestamp"].tolist() == [str(WINDOW_START_MS + int(m * MINUTE_MS)) for m in minutes]
    assert list(table.index) == list(range(6))
    assert list(table.columns[:3]) == ["timestamp", "carts_feature-1", "carts_feature-2"]
    assert table.columns[21] == "carts-db_feature-1" and table.shape == (6, 1 + 12 * 20)
    # "orders" logged minute 3 twice: the later record wins.
    assert table.loc[3, "orders_feature-1"] == embedding(99, 3)[0]
    assert ds.nodename_list == sorted(SOCKSHOP_SERVICES) and ds.num_features == 20
    assert ds.feature_list == ["feature-{}".format(k) for k in range(1, 21)]
    assert ds.nodename_feature_list == list(table.columns[1:])
    assert "date" not in ds.train_df_dict["carts"].columns
    table.iloc[0, 1] = -1.0
    assert ds.train_df.iloc[0, 1] != -1.0

    # A date-time bound is the same minute as its tuple; bounds one minute on shrink the window.
    same = ds.create_train_dataframe(datetime.datetime(*WINDOW[0]), WINDOW[1])
    pd.testing.assert_frame_equal(same, ds.train_df)
    later = ds.create_train_dataframe((2021, 6, 1, 10, 1), (2021, 6, 1, 10, 4))
    assert later["timestamp"].tolist()[0] == str(WINDOW_START_MS + 2 * MINUTE_MS) and len(later) == 4


def test_empty_window_gives_columns_and_no_rows(sockshop_root):
    ds = SockShopDataset(str(sockshop_root))
    table = ds.create_train_dataframe((2020, 1, 1, 0, 0), (2020, 1, 2, 0, 0))
    assert table.shape == (0, 241) and ds.generate_train_data().shape == (240, 0)


def test_tensors(sockshop_root):
    ds = SockShopDataset(str(sockshop_root))
    table = ds.create_train_dataframe(*WINDOW)
    train = ds.generate_train_data()
    assert train.dtype == torch.float32 and train.shape == (240, 6)
    np.testing.assert_array_equal(train[0].numpy(), table.iloc[:, 1].to_numpy(dtype=np.float32))
    assert not np.shares_memory(train.numpy(), ds.generate_train_data().numpy())

    test_table = ds.create_test_dataframe()
    assert list(test_table.columns) == ["timestamp", "instance_id", "embeddings"]
    # Sorted by time, "rabbitmq" dropped, the record without a time last, line numbers kept.
    assert list(test_table.index) == [1, 3, 6, 0, 4, 5]
    x, concurrent, stamps = ds.generate_test_data()
    assert x.dtype == torch.float32 and x.shape == (240, 2)
    assert stamps == ["100", "300"]
    assert concurrent == [["front-end", "carts", "user"], ["orders", "orders"]]
    nodes = ds.nodename_list

    def block(node, event):
        return x[nodes.index(node) * 20:(nodes.index(node) + 1) * 20, event].numpy()

    np.testing.assert_array_equal(block("front-end", 0), np.float32(embedding(0, 0)))
    np.testing.assert_array_equal(block("user", 0), np.float32(embedding(4, 1)))
    # The later of the two "orders" rows wins; its 25 components are cut to 20.
    np.testing.assert_array_equal(block("orders", 1), np.float32(embedding(1, 0, 25)[:20]))
    assert not block("rabbitmq", 0).any() and not block("rabbitmq", 1).any()
    assert not block("front-end", 1).any()
    assert np.count_nonzero(x.numpy().any(axis=1)) == 4 * 20 - 1  # feature 1 of front-end is 0.0


def test_feature_count_follows_the_training_table(tmp_path):
    """With embeddings of three numbers both tensors describe the same three variables per node."""
    train = tmp_path / "training_cv"
    for i, service in enumerate(["b", "a"]):
        (train / service).mkdir(parents=True)
        write_json_lines(train / service / "logs.json",
                         [{"timestamp": WINDOW_START_MS + MINUTE_MS, "app": service, "embeddings": [i, i + 0.5, i + 0.25]}])
    (tmp_path / "test").mkdir()
    write_json_lines(tmp_path / "test" / "sockshop-combined-windowed-logs.json",
                     [{"timestamp": 5, "instance_id": "b", "embeddings": [7.0, 8.0, 9.0]}])
    ds = SockShopDataset(str(tmp_path))
    ds.create_train_dataframe(*WINDOW)
    ds.create_test_dataframe()
    x, _, _ = ds.generate_test_data()
    assert ds.nodename_feature_list == ["a_feature-1", "a_feature-2", "a_feature-3", "b_feature-1", "b_feature-2", "b_feature-3"]
    assert x.shape == (ds.generate_train_data().shape[0], 1)
    assert x[:, 0].tolist() == [0.0, 0.0, 0.0, 7.0, 8.0, 9.0]


def test_error_table(sockshop_root):
    ds = SockShopDataset(str(sockshop_root))
    df = ds.create_error_dataframe()
    assert list(df.columns) == ["_ts", "_app", "message"] and list(df.index) == [2, 0, 1]
    df.iloc[0, 1] = "changed"
    assert ds.error_df.iloc[0, 1] == "user"


def test_ground_truth(sockshop_root):
    ds = SockShopDataset(str(sockshop_root))
    ds.create_train_dataframe(*WINDOW)
    gt = ds.compute_gt_graph()
    nodes = ds.nodename_list
    assert gt.shape == (12, 12) and gt.dtype == np.float64 and gt.sum() == 10 and set(np.unique(gt)) == {0.0, 1.0}
    row = gt[nodes.index("front-end")]
    assert [nodes[j] for j in np.flatnonzero(row)] == ["carts", "catalogue", "orders", "payment", "user"]
    assert not gt[nodes.index("rabbitmq")].any() and not gt[:, nodes.index("rabbitmq")].any()
    assert not gt[nodes.index("queue-master")].any() and gt[nodes.index("shipping"), nodes.index("queue-master")] == 1
    ds.nodename_list = [s for s in GRAPH_SERVICES if s != "payment"]
    with pytest.raises(ValueError, match="payment"):
        ds.compute_gt_graph()


@pytest.mark.parametrize(
    "method, message",
    [
        ("generate_train_data", "Run create_train_dataframe() first..."),
        ("compute_gt_graph", "Run create_train_dataframe() first..."),
        ("generate_test_data", "Run create_test_dataframe() first..."),
    ],
)
def test_methods_before_their_input_raise(method, message, sockshop_root):
    ds = SockShopDataset(str(sockshop_root))
    with pytest.raises(RuntimeError) as info:
        getattr(ds, method)()
    assert str(info.value) == message
