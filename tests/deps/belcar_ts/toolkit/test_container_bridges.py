import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.deps import pavi
from quilta_ts_libs.deps.belcar_ts.toolkit import container_bridges as cb

import optional_stacks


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


# ----------------------------------------------------------------------------- Spark targets
class _RecordingSession:
    """Stands in for the Spark session: keeps the data and keywords of each frame creation."""

    def __init__(self):
        self.calls = []

    def createDataFrame(self, data, **kwargs):  # noqa: N802 (Spark's name)
        rows = data if isinstance(data, pd.DataFrame) else [tuple(zip(r.__fields__, r)) for r in data]
        self.calls.append((rows, kwargs))
        return type("Frame", (), {})()


@pytest.fixture
def session(monkeypatch):
    optional_stacks.need("test", "pyspark")
    fake = _RecordingSession()
    monkeypatch.setattr(cb, "_spark_session", lambda: fake)
    return fake


def _pairs(n):
    return [(i, (np.float64(i) / 2, np.int64(10 * i))) for i in range(n)]


@pytest.mark.parametrize(
    "make, kwargs, names, rows",
    [
        (lambda: _pairs(2), {}, ("timestamp", "val0", "val1"), [(0, 0.0, 0), (1, 0.5, 10)]),
        (lambda: iter(_pairs(2)), {}, ("timestamp", "val0", "val1"), [(0, 0.0, 0), (1, 0.5, 10)]),
        (lambda: (p for p in _pairs(3)), {"timestamp_target": "t"}, ("t", "val0", "val1"),
         [(0, 0.0, 0), (1, 0.5, 10), (2, 1.0, 20)]),
        (lambda: [(1, 2.0), (2, np.float32(3.5))], {}, ("timestamp", "val0"), [(1, 2.0), (2, 3.5)]),
        (lambda: [(1, [1, 2]), (2, np.array([3, 4]))], {}, ("timestamp", "val0"), [(1, [1, 2]), (2, [3, 4])]),
        (lambda: iter(_pairs(2)), {"value_target": ["x", "y"]}, ("timestamp", "x", "y"), [(0, 0.0, 0), (1, 0.5, 10)]),
        (lambda: np.array([[3, 1.0, 4.0], [1, 2.0, 5.0]]), {"timestamp_source": 0, "value_source": [2, 1]},
         ("timestamp", "val0", "val1"), [(3.0, 4.0, 1.0), (1.0, 5.0, 2.0)]),
        (lambda: pavi.observations(np.array([1, 2]), np.array([[1.0, 2.0], [3.0, 4.0]])), {"value_target": ("x", "y")},
         ("timestamp", "x", "y"), [(1, 1.0, 2.0), (2, 3.0, 4.0)]),
        (lambda: pavi.observations(np.array([1, 2]), np.array([1.0, 3.0])).to_time_series(), {"timestamp_target": "tt"},
         ("tt", "val0"), [(1, 1.0), (2, 3.0)]),
    ],
    ids=["list", "iterator", "generator", "scalars", "list-values", "named", "array", "bound", "unbound"],
)
def test_to_spark_df_row_path(session, make, kwargs, names, rows):
    """Rows carry plain Python values (numpy's turned by `tolist`), the first pair of a one-pass
    input included, under the given or generated names; the frame records its column roles."""
    source = make()
    frame = cb.to_spark_df(source, **kwargs, samplingRatio=None)
    (got, created_with), = session.calls
    assert created_with == {"samplingRatio": None}
    assert [tuple(name for name, _ in row) for row in got] == [names] * len(rows)
    values = [tuple(value for _, value in row) for row in got]
    assert values == rows
    assert all(type(v) in (int, float, list) for row in values for v in row)
    assert frame.timestamp_target == names[0]
    assert list(frame.value_target) == list(names[1:])
    if "value_target" in kwargs:
        assert frame.value_target is kwargs["value_target"]


def test_to_spark_df_frame_path_and_refusals(session, monkeypatch):
    df = frame()
    for value_source in (["b", "a"], ("b", "a")):
        out = cb.to_spark_df(df, timestamp_source="t", value_source=value_source)
        sent, _ = session.calls[-1]
        pd.testing.assert_frame_equal(sent, df[["t", "b", "a"]])  # other columns dropped, order kept
        assert out.timestamp_target == "t" and out.value_target is value_source
    out = cb.to_spark_df(df, timestamp_source="t", value_source=iter(["c"]))
    assert list(session.calls[-1][0].columns) == ["t", "c"] and out.value_target == ["c"]

    refusals = [
        (lambda: cb.to_spark_df(df, timestamp_source="t", value_source="a", timestamp_target=""), ValueError,
         "Changing column names is not supportred when the source is a data frame type"),
        (lambda: cb.to_spark_df(df, timestamp_source="t", value_source="a", value_target=[]), ValueError, "supportred"),
        (lambda: cb.to_spark_df(df, timestamp_source="t", value_target=["x"]), ValueError,
         "Missing required conversion columns: ['value_source']"),
        (lambda: cb.to_spark_df(df, timestamp_source="t", value_source="zz"), KeyError, "['zz']"),
        (lambda: cb.to_spark_df(np.ones((2, 2)), timestamp_source=0), ValueError, "['value_source']"),
        (lambda: cb.to_spark_df([(1, 2.0)], value_source=0), ValueError,
         "Received conversion arguments ['value_source'] but no conversion needed"),
        (lambda: cb.to_spark_df([]), ValueError, "Provided time series should contain at least one time point."),
        (lambda: cb.to_spark_df(iter([(1, 2.0, 3.0)])), ValueError, "too many values to unpack"),
        (lambda: cb.to_spark_df([(1, 2.0)], timestamp_target=7), TypeError,
         "Argument 'timestamp_target' has incorrect type (expected str, got int)"),
        (lambda: cb._raw_timeseries_to_spark([(1, 2.0)], timestamp_target="t"), TypeError, "value_target"),
    ]
    for call, error, text in refusals:
        with pytest.raises(error) as info:
            call()
        assert text in str(info.value)
    # Unused column arguments are tolerated on request; the targets are still handed on.
    cb.to_spark_df([(1, 2.0)], timestamp_source="t", ignore_unused_col_args=True, value_target=["v"])
    assert [name for name, _ in session.calls[-1][0][0]] == ["timestamp", "v"]

    # A type error of the target name comes before the session is asked for.
    monkeypatch.setattr(cb, "_spark_session", lambda: pytest.fail("session obtained"))
    with pytest.raises(TypeError):
        cb._pavi_bound_to_spark(pavi.observations(np.arange(2), np.ones(2)), None, None, timestamp_target=b"t",
                                value_target=None)


def test_to_spark_df_without_pyspark(monkeypatch):
    from quilta_ts_libs.deps.belcar_ts.toolkit import package_probe

    monkeypatch.setattr(package_probe, "HAVE_PYSPARK", False)
    for source, kwargs in ((object(), {}), (frame(), {"timestamp_source": "t"})):
        with pytest.raises(RuntimeError, match="Cannot run without 'pyspark' installed"):
            cb.to_spark_df(source, **kwargs)


def test_spark_type_conversion():
    class Broken:
        @property
        def tolist(self):
            raise RuntimeError("no")

    broken = Broken()
    converted = cb._spark_type_conversion(np.float32(1.5))
    assert converted == 1.5 and type(converted) is float
    assert cb._spark_type_conversion(np.arange(4).reshape(2, 2)) == [[0, 1], [2, 3]]
    assert cb._spark_type_conversion(broken) is broken and cb._spark_type_conversion("x") == "x"


@pytest.mark.slow
def test_spark_round_trips(spark):
    """pandas -> raw -> Spark -> pandas, pandas -> Spark (Arrow) -> pandas and engine -> Spark
    -> array give the input back on the fixture's local master."""
    df = pd.DataFrame({"t": [5, 1, 3], "a": [1.5, -2.0, 3.25], "b": [4.0, 5.5, 6.0], "c": [0.0, 1.0, 2.0]})
    raw = cb.to_raw_timeseries(df, timestamp_source="t", value_source=["a", "b"])
    via_rows = cb.to_spark_df(raw, timestamp_target="t", value_target=["a", "b"])
    pd.testing.assert_frame_equal(via_rows.toPandas(), df[["t", "a", "b"]])
    via_arrow = cb.to_spark_df(df, timestamp_source="t", value_source=["b", "a"])
    pd.testing.assert_frame_equal(via_arrow.toPandas(), df[["t", "b", "a"]])
    assert cb.to_spark_df(via_arrow, timestamp_source="x", value_target=["y"]) is via_arrow
    np.testing.assert_array_equal(cb.to_ndarray(via_arrow, timestamp_source="t", value_source=["b", "a"]),
                                  df[["t", "b", "a"]].to_numpy())

    series = cb.to_pavi_unbound(df, timestamp_source="t", value_source=["a", "b"])
    from_engine = cb.to_spark_df(series)
    assert from_engine.columns == ["timestamp", "val0", "val1"] and from_engine.value_target == ["val0", "val1"]
    np.testing.assert_array_equal(from_engine.toPandas().to_numpy(), cb.to_ndarray(series))
