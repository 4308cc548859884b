import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.deps import pavi
from quilta_ts_libs.deps.belcar_ts.toolkit import container_bridges as cb


def frame():
    return pd.DataFrame({"t": [3, 1, 2], "a": [1.0, 2.0, 3.0], "b": [4.0, 5.0, 6.0], "c": [7.0, 8.0, 9.0]})


def engine_arrays(series):
    ticks, values = series.to_numpy()
    return ticks, values


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: cb._validate_has_col_args(None, None), ValueError, "Missing required conversion columns: ['timestamp_source', 'value_source']"),
        (lambda: cb._validate_has_col_args(0, None), ValueError, "Missing required conversion columns: ['value_source']"),
        (lambda: cb._validate_has_col_args(None, []), ValueError, "Missing required conversion columns: ['timestamp_source']"),
        (lambda: cb._validate_no_col_args(0, None), ValueError, "Received conversion arguments ['timestamp_source'] but no conversion needed"),
        (lambda: cb._validate_no_col_args("t", []), ValueError, "Received conversion arguments ['timestamp_source', 'value_source'] but no conversion needed"),
        (lambda: cb._validate_pandas_cols(frame(), "t", ["a", "x", "x"]), KeyError, "Unknown data frame column(s): ['x', 'x']"),
        (lambda: cb._validate_pandas_cols(frame(), None, []), KeyError, "Unknown data frame column(s): [None]"),
        (lambda: cb._validate_pandas_cols(frame().rename(columns={"t": 0}), 0, []), TypeError, "Argument 'timestamp_source' has incorrect type (expected str, got int)"),
        (lambda: cb.to_ndarray(frame(), timestamp_source="t", ignore_unused_col_args=True), ValueError, "['value_source']"),
        (lambda: cb.to_ndarray(frame(), timestamp_source=0, value_source="a"), TypeError, "(expected str, got int)"),
        (lambda: cb.to_ndarray([(1, 2.0)], timestamp_source=0), ValueError, "Received conversion arguments ['timestamp_source']"),
        (lambda: cb.to_pavi_unbound(np.ones((2, 2)), timestamp_source=0), ValueError, "Received conversion arguments ['timestamp_source']"),
        (lambda: cb.to_ndarray(pavi.observations(np.arange(2), np.ones(2)), value_source=[]), ValueError, "['value_source'] but"),
        (lambda: cb.to_pavi_unbound(np.ones((3, 1))), IndexError, "a time-tick column and at least one value column"),
        (lambda: cb.to_pavi_unbound([]), IndexError, "a time-tick column and at least one value column"),
        (lambda: cb.to_ndarray([(1, 2.0)], 0), TypeError, "positional"),
    ],
    ids=["has-both", "has-value", "has-ts", "no-ts", "no-both", "cols-repeat", "cols-none", "cols-int", "frame-needs-values",
         "frame-int-ts", "raw-refuses", "array-to-engine-refuses", "bound-empty-list", "one-column", "empty-raw", "second-positional"],
)
def test_checks_and_messages(call, error, text):
    with pytest.raises(error) as info:
        call()
    assert text in str(info.value)


def test_to_ndarray_per_input_kind():
    df = frame()
    expected = df[["t", "c", "a"]].to_numpy()
    np.testing.assert_array_equal(cb.to_ndarray(df, timestamp_source="t", value_source=["c", "a"]), expected)
    np.testing.assert_array_equal(cb.to_ndarray(df, timestamp_source="t", value_source=("c", "a")), expected)
    assert cb.to_ndarray(df, timestamp_source="t", value_source="a", dtype=np.float32).dtype == np.float32

    array = np.ones((2, 2))
    assert cb.to_ndarray(array, dtype=int) is array
    np.testing.assert_array_equal(cb.to_ndarray([(1, 2.0), (2, 3.5)]), [[1, 2.0], [2, 3.5]])
    np.testing.assert_array_equal(cb.to_ndarray([(1, (2.0, 3.0)), (2, (4.0, 5.0))]), [[1, 2, 3], [2, 4, 5]])
    assert cb.to_ndarray([(1, [2.0, 3.0])], dtype=object).shape == (1, 2)  # a list value is not spread
    assert cb.to_ndarray([]).shape == (0,)
    assert cb.to_ndarray(iter([(1, 2.0)]), ignore_unused_col_args=True, timestamp_source="t").shape == (1, 2)

    bound = pavi.observations(np.array([1, 2, 4]), np.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]))
    np.testing.assert_array_equal(cb.to_ndarray(bound), [[1, 1, 2], [2, 3, 4], [4, 5, 6]])
    unbound = bound.to_time_series()
    np.testing.assert_array_equal(cb.to_ndarray(unbound), cb.to_ndarray(unbound[:]))


def test_to_pavi_unbound_per_input_kind():
    df = frame()
    one = cb.to_pavi_unbound(df, timestamp_source="t", value_source="a")
    ticks, values = engine_arrays(one)
    order = np.argsort(df["t"].to_numpy())
    np.testing.assert_array_equal(ticks, df["t"].to_numpy()[order])
    np.testing.assert_array_equal(values, df["a"].to_numpy()[order])
    two = cb.to_pavi_unbound(df, timestamp_source="t", value_source=["b", "a"])
    np.testing.assert_array_equal(cb.to_ndarray(two), df[["t", "b", "a"]].to_numpy()[order])

    array = np.column_stack([np.arange(4), np.arange(4.0), 2 * np.arange(4.0), 3 * np.arange(4.0)])
    back = cb.to_ndarray(cb.to_pavi_unbound(array))
    np.testing.assert_array_equal(back, array)  # array -> engine -> array
    assert cb.to_pavi_unbound(one) is one
    bound = one[:]
    np.testing.assert_array_equal(cb.to_ndarray(cb.to_pavi_unbound(bound)), cb.to_ndarray(bound.to_time_series()))
    plain = cb.to_ndarray(cb.to_pavi_unbound([(1, 2.0), (2, 3.0)]))
    tupled = cb.to_ndarray(cb.to_pavi_unbound([(1, (2.0,)), (2, (3.0,))]))
    np.testing.assert_array_equal(plain, tupled)
    assert cb.get_val_col_names_for_df(3) == ["val0", "val1", "val2"] and cb.get_val_col_names_for_df(-2) == []


def test_flags_guard_the_optional_packages(monkeypatch):
    monkeypatch.setattr(cb, "HAVE_PANDAS", False)
    with pytest.raises(ValueError, match="no conversion needed"):
        cb.to_ndarray(frame(), timestamp_source="t", value_source="a")
    from quilta_ts_libs.deps.belcar_ts.toolkit import package_probe

    monkeypatch.setattr(package_probe, "HAVE_PYSPARK", False)
    assert not cb._have_pyspark()


@pytest.mark.slow
def test_spark_inputs(spark):
    df = frame()
    sdf = spark.createDataFrame(df)
    np.testing.assert_array_equal(cb.to_ndarray(sdf, timestamp_source="t", value_source=["c", "a"]), df[["t", "c", "a"]].to_numpy())
    series = cb.to_pavi_unbound(sdf, timestamp_source="t", value_source=["a"])
    np.testing.assert_array_equal(engine_arrays(series)[1], df.sort_values("t")["a"].to_numpy())


def test_to_raw_timeseries_per_input_kind():
    df = frame()
    single = cb.to_raw_timeseries(df, timestamp_source="t", value_source="a")
    assert iter(single) is single and list(single) == list(zip(df["t"], df["a"])) and list(single) == []
    assert list(cb.to_raw_timeseries(df, timestamp_source="t", value_source=iter(["c", "a", "c"]))) == list(
        zip(df["t"], zip(df["c"], df["a"], df["c"]))
    )
    assert list(cb.to_raw_timeseries(df, timestamp_source="t", value_source=[])) == []
    raw = [(1, 2.0)]
    assert cb.to_raw_timeseries(raw) is raw
    assert cb.to_raw_timeseries(raw, timestamp_source=0, ignore_unused_col_args=True) is raw

    array = df.to_numpy()
    pairs = list(cb.to_raw_timeseries(array, timestamp_source=0, value_source=[-1, np.int64(1)]))
    assert pairs == [(r[0], (r[-1], r[1])) for r in array]
    np.testing.assert_array_equal(cb.to_ndarray(cb.to_raw_timeseries(df, timestamp_source="t", value_source=["a", "b"])),
                                  df[["t", "a", "b"]].to_numpy())  # frame -> raw -> array
    with pytest.raises(IndexError, match="Invalid column values: 9, 4, x"):
        cb.to_raw_timeseries(array, timestamp_source=9, value_source=[4, "x"])
    with pytest.raises(ValueError, match="Cannot convert non-2D ndarray with dimension 1 to timeseries"):
        cb.to_raw_timeseries(np.ones(3), timestamp_source=0, value_source=0)

    series = cb.to_pavi_unbound(df, timestamp_source="t", value_source=["a", "b"])
    order = np.argsort(df["t"].to_numpy())
    assert list(cb.to_raw_timeseries(series)) == list(zip(df["t"].to_numpy()[order], zip(df["a"][order], df["b"][order])))
    assert list(cb.to_raw_timeseries(series[:])) == list(cb.to_raw_timeseries(series))
