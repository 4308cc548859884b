"""Table preparer: time-ordered splits against hand-computed slices, x/y extraction, timestamps."""

import datetime
import logging
import time

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.utils import table_preparer as tp_module
from quilta_ts_libs.utils.constants import (
    LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION,
    LEARNING_TYPE_TIMESERIES_FORECASTING,
)
from quilta_ts_libs.utils.table_preparer import TablePreparer


def anomaly_table(n, times=None):
    rng = np.random.default_rng(0)
    return pd.DataFrame(
        {
            "t": np.arange(n) if times is None else times,
            "v1": rng.normal(size=n),
            "v2": rng.normal(size=n),
            "label": (rng.random(n) < 0.1).astype(float),
        }
    )


def test_defaults():
    a, b = TablePreparer(), TablePreparer()
    assert (a.holdout_param, a.evaluation_param, a.random_state, a.tshirt_size) == (0.2, 0, 20, "L")
    assert a.target_columns == [] and a.target_columns is not b.target_columns
    assert a.feature_columns == [] and a.feature_columns is not b.feature_columns
    assert a.return_timestamp_column is False and a.sep == "[,|\t]"
    assert a.learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION
    assert a.get_x_y_train() == (None, None) and a.get_x_y_all() == (None, None)
    assert a.get_lookback_window() is None
    window = object()
    a.set_lookback_window(window)
    assert a.get_lookback_window() is window


@pytest.mark.parametrize(
    "n, holdout, evaluation, train_end, test_end",
    [
        (1100, 0.2, 100, 780, 1000),  # holdout 0.2 of all 1100 rows = 220, before the tail
        (1100, 300, 0, 800, 1100),
        (1001, 0.2, 0, 801, 1001),    # 0.2 * 1001 truncated: 200 test rows
    ],
)
def test_splits_in_time_order(n, holdout, evaluation, train_end, test_end):
    ordered = anomaly_table(n)
    shuffled = ordered.sample(frac=1, random_state=1)
    prep = TablePreparer(holdout_param=holdout, evaluation_param=evaluation,
                         feature_columns=["v2", "v1"], timestamp_column="t",
                         anomaly_label_column="label")
    cleaned = prep.prep_data(shuffled, [])

    X = ordered[["v1", "v2"]].to_numpy()
    Y = ordered[["label"]].to_numpy()
    np.testing.assert_array_equal(prep.x, X)
    np.testing.assert_array_equal(prep.x_train, X[:train_end])
    np.testing.assert_array_equal(prep.y_train, Y[:train_end])
    np.testing.assert_array_equal(prep.x_test, X[train_end:test_end])
    np.testing.assert_array_equal(prep.y_test, Y[train_end:test_end])
    if evaluation:
        np.testing.assert_array_equal(prep.x_evaluation, X[test_end:])
        np.testing.assert_array_equal(prep.y_evaluation, Y[test_end:])
    else:
        assert prep.get_x_y_evaluation() == (None, None)
    assert (prep.train_size, prep.test_size, prep.evaluation_size) == (
        train_end, test_end - train_end, n - test_end)
    assert prep.original_time_values_on_holdout.tolist() == list(range(train_end, test_end))
    assert cleaned["t"].tolist() == list(range(n))
    assert prep.feature_columns == [0, 1] and prep.actual_used_feature_names == ["v1", "v2"]
    assert prep.anomaly_label_column == 0


def test_split_test_train_rounds_a_fraction_up_and_keeps_order():
    prep = TablePreparer()
    x = np.arange(1001.0)[:, None]
    x_train, x_test, y_train, y_test = prep.split_test_train(x, x[:, 0], 0.2)
    assert (len(x_train), len(x_test)) == (800, 201)
    np.testing.assert_array_equal(x_test[:, 0], np.arange(800.0, 1001.0))
    np.testing.assert_array_equal(y_train, np.arange(800.0))


@pytest.mark.parametrize("size", [0, 1.0, 10, 11, -1])
def test_split_test_train_refuses_bad_sizes(size):
    message = r"^\n Error in splitting x,y into Train/Test lists due to: "
    with pytest.raises(ValueError, match=message):
        TablePreparer().split_test_train(np.zeros((10, 2)), np.zeros(10), size)


def test_get_X_Y_reindexes_columns():
    df = pd.DataFrame(np.arange(50.0).reshape(10, 5), columns=list("abcde"))
    prep = TablePreparer(target_columns=[2], feature_columns=[3, 2], anomaly_label_column=4,
                         timestamp_column=-1)
    x, y = prep.get_X_Y(df)
    assert list(x.columns) == ["c", "d"] and list(y.columns) == ["e"]
    assert (prep.target_columns, prep.feature_columns) == ([0, 1], [1, 0])
    assert (prep.anomaly_label_column, prep.timestamp_column) == (0, -1)
    assert prep.orig_target_columns_idx == prep.orig_data_columns_idx == [2, 3]

    prep = TablePreparer(target_columns=[2], feature_columns=[3, 2], anomaly_label_column=4,
                         timestamp_column=0, return_timestamp_column=True)
    x, y = prep.get_X_Y(df)
    assert list(x.columns) == ["a", "c", "d"] and list(y.columns) == ["a", "e"]
    assert (prep.target_columns, prep.feature_columns) == ([1, 2], [2, 1])
    assert (prep.anomaly_label_column, prep.timestamp_column) == (1, 0)


@pytest.mark.parametrize("label", [None, -1])
def test_no_label_column_gives_a_nan_output(label):
    """-1, the validator's mark for no label column, must not select the table's last column."""
    df = pd.DataFrame(np.arange(50.0).reshape(10, 5), columns=list("abcde"))
    prep = TablePreparer(target_columns=[1], feature_columns=[2], anomaly_label_column=label,
                         timestamp_column=-1)
    x, y = prep.get_X_Y(df)
    assert list(x.columns) == ["b", "c"]
    assert y.shape == (10, 1) and y.isna().all().all() and list(y.index) == list(range(10))
    assert prep.anomaly_label_column == label

    prep = TablePreparer(feature_columns=["v1"], timestamp_column="t")
    prep.prep_data(anomaly_table(100))
    assert prep.anomaly_label_column == -1
    assert np.isnan(prep.y).all() and prep.y.shape == (100, 1)


def test_timestamp_mode_gives_posix_seconds():
    start = 1577836800.0  # 2020-01-01T00:00:00Z
    times = [t.isoformat() for t in pd.date_range("2020-01-01", periods=50, freq="h", tz="UTC")]
    prep = TablePreparer(holdout_param=10, evaluation_param=5, feature_columns=["v1", "v2"],
                         timestamp_column="t", anomaly_label_column="label",
                         return_timestamp_column=True)
    cleaned = prep.prep_data(anomaly_table(50, times=times), [])
    seconds = start + 3600.0 * np.arange(50)
    np.testing.assert_array_equal(prep.x[:, 0], seconds)
    np.testing.assert_array_equal(prep.x_train[:, 0], seconds[:35])
    np.testing.assert_array_equal(prep.y_test[:, 0], seconds[35:45])
    np.testing.assert_array_equal(prep.x_evaluation[:, 0], seconds[45:])
    assert prep.y.shape == (50, 2) and prep.x.shape == (50, 3)
    assert pd.api.types.is_datetime64_any_dtype(cleaned["t"])
    assert list(prep.original_time_values_on_holdout) == list(cleaned["t"].iloc[35:45])


@pytest.fixture
def away_from_utc(monkeypatch):
    """Run in a zone other than UTC, so that local and UTC readings of a time differ."""
    monkeypatch.setenv("TZ", "Asia/Kolkata")
    time.tzset()
    yield
    monkeypatch.undo()
    time.tzset()


def test_reformat_date_only_touches_date_times(away_from_utc):
    naive = [datetime.datetime(2020, 1, 1, 6), datetime.datetime(2020, 7, 1, 18, 30)]
    frame = pd.DataFrame({"n": [1, 2], "t": naive})
    assert TablePreparer._reformat_date(frame, 1) is frame
    # zone-less values are local times of the machine, as the standard conversion reads them
    assert frame["t"].tolist() == [time.mktime(d.timetuple()) for d in naive]
    assert frame["t"].iloc[0] == 1577858400.0 - 5.5 * 3600
    zoned = pd.DataFrame({"t": pd.to_datetime(["2020-01-01T00:00:00+02:00"])})
    assert TablePreparer._reformat_date(zoned, 0)["t"].tolist() == [1577829600.0]
    frame = pd.DataFrame({"t": ["2020-01-01"], "n": [5]})
    assert TablePreparer._reformat_date(frame, 0) is frame
    assert frame["t"].tolist() == ["2020-01-01"]
    with pytest.raises(ValueError, match="Unsupported input type in date column conversion"):
        TablePreparer._reformat_date(np.zeros((2, 2)), 0)


@pytest.mark.parametrize(
    "zone, start, wall_clock",
    [
        ("UTC", "2020-01-01", []),
        ("Asia/Kolkata", "1941-06-01", []),  # odd historical offsets of that zone
        ("Europe/Berlin", "2021-01-01", ["2021-03-28 02:30:00", "2021-10-31 02:30:00.25"]),
        ("America/New_York", "2021-01-01", ["2021-03-14 02:00:00", "2021-11-07 01:59:59.999999"]),
        ("Australia/Lord_Howe", "2021-01-01", ["2021-04-04 01:45:00", "2021-10-03 02:15:00"]),
        ("Europe/Amsterdam", "1937-01-01", ["1937-07-01 00:00:10", "1937-07-01 00:00:00"]),
    ],
)
def test_reformat_date_matches_the_standard_conversion_value_by_value(
        monkeypatch, zone, start, wall_clock):
    """Dense zone-less and zone-aware columns, skipped and repeated wall-clock times included,
    against datetime.timestamp of every value."""
    monkeypatch.setenv("TZ", zone)
    time.tzset()
    try:
        rng = np.random.default_rng(7)
        offsets = np.sort(rng.integers(0, 366 * 24 * 3600 * 10**9, 4000))
        naive = pd.Timestamp(start) + pd.to_timedelta(offsets, unit="ns")
        naive = naive.append(pd.DatetimeIndex(pd.to_datetime(wall_clock, format="ISO8601")))
        for values in (naive, naive.tz_localize("UTC").tz_convert("America/St_Johns")):
            frame = pd.DataFrame({"n": np.arange(len(values)), "t": values})
            with pytest.warns(UserWarning, match="nanoseconds"):
                expected = [v.to_pydatetime().timestamp() for v in frame["t"]]
            TablePreparer._reformat_date(frame, 1)
            assert frame["t"].dtype == np.float64
            np.testing.assert_array_equal(frame["t"].to_numpy(), expected)
    finally:
        monkeypatch.undo()
        time.tzset()


@pytest.mark.parametrize("timestamp_column, holdout", [(-1, 0.2), (None, 0.2), (0, 0)])
def test_no_holdout_time_stamps_without_time_column_or_holdout(timestamp_column, holdout):
    prep = TablePreparer(timestamp_column=timestamp_column, holdout_param=holdout)
    assert prep._get_original_time_values_on_holdout(pd.DataFrame({"t": range(10)})) is None


def test_train_hold_split_and_unready_preparer():
    prep = TablePreparer(holdout_param=300, feature_columns=["v1", "v2"])
    with pytest.raises(ValueError, match="Error in splitting"):
        prep.get_x_y_train_hold_data()
    prep.prep_data(anomaly_table(1100))
    x_train = prep.x_train
    x_tr, x_te, y_tr, y_te = prep.get_x_y_train_hold_data()
    assert (len(x_tr), len(x_te)) == (640, 160)
    np.testing.assert_array_equal(x_te, x_train[640:])
    assert prep.x_train is x_train and len(x_train) == 800
    with pytest.raises(NotImplementedError, match="Not implemented"):
        prep.read_X_Y_holdout_test("any.csv")


def test_verbose_split_logs_six_lines(monkeypatch, caplog):
    prep = TablePreparer()
    with caplog.at_level(logging.INFO, logger="quilta-ts-libs"):
        prep.split_test_train(np.zeros((800, 3)), np.zeros(800), 0.2)
    assert caplog.records == []
    monkeypatch.setattr(tp_module, "VERBOSE", True)
    with caplog.at_level(logging.INFO, logger="quilta-ts-libs"):
        prep.split_test_train(np.zeros((800, 3)), np.zeros(800), 0.2)
    lines = [r.getMessage() for r in caplog.records]
    assert lines[1:5] == [
        "== Type of input x/y: ndarrayndarray",
        "== input x/y.shape: (800, 3)(800,) test_size: 0.2",
        "== test_size: 0.2",
        "== shape of 4 dataframes X/y_train/test after splitting: (640, 3)(640,)(160, 3)(160,)",
    ]
    assert len(lines) == 6 and lines[5] == "*" * 70


def test_without_warning_list_warnings_are_logged(caplog):
    prep = TablePreparer(target_columns=["v1"], timestamp_column="t",
                         learning_type=LEARNING_TYPE_TIMESERIES_FORECASTING)
    with caplog.at_level(logging.WARNING):
        prep.prep_data(anomaly_table(60))
    assert "QUILTATSLIBS0007W" in caplog.text
    assert prep.train_size == 48 and prep.test_size == 12
