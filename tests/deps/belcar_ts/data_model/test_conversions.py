import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.deps import pavi
from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries, conversions as cv
from quilta_ts_libs.deps.belcar_ts.data_model.decorators import dm_arg, pavi_arg

ENGINE_FACTORIES = [cv._to_pavi_converter, cv._to_pavi_mts_converter]


def caller_frame():
    """Rows not sorted by key or time, keys of mixed types with a hyphen."""
    return pd.DataFrame(
        {"k": ["b-c", "a", "a", 3, "b-c"], "ts": [2, 2, 1, 4, 1], "v": [3.0, 2.0, 1.0, 5.0, 6.0], "other": list("pqrst")}
    )


def doubled(series):
    """The block: doubles every value (the number of rows is kept)."""
    frame = series.to_df()
    frame["value"] = frame["value"] * 2
    if "key" in frame:
        return pavi.multi_time_series(frame, key_column="key", ts_column="time_tick", value_column="value")
    return pavi.time_series(frame, "time_tick", "value")


def test_vocabulary_and_container_converter():
    assert cv.TimeSeriesType(2) is cv.TimeSeriesType.MULTI
    assert [m.value for m in cv.TimeSeriesType] == [1, 2, 3]
    m = MultiTimeSeries(caller_frame(), key_column="k")
    converted, inverse = cv._to_dm_converter(m, "x", "y", ["z"])
    assert converted is m and inverse(m, True) is m
    defaults = cv._to_dm_converter(pd.DataFrame({"key_source": [1], "timestamp_source": [2], "value_source": [3.0]}))[0]
    assert defaults._backend.as_pandas()[1:] == ("key_source", "timestamp_source", ["value_source"])


@pytest.mark.parametrize("factory", ENGINE_FACTORIES)
@pytest.mark.parametrize("kind", ["pandas", "container"])
def test_table_path_keeps_the_callers_rows(factory, kind):
    df = caller_frame()
    before = df.copy()
    given = df if kind == "pandas" else MultiTimeSeries(df, key_column="k", timestamp_column="ts", value_columns=["v"])
    series, inverse = factory(given, "k", "ts", ["v"])
    assert isinstance(series, pavi.data_structures.MultiTimeSeries)
    out = inverse(doubled(series), False)
    out = out if kind == "pandas" else out.as_pandas()
    pd.testing.assert_frame_equal(out, before.assign(v=before["v"] * 2))
    pd.testing.assert_frame_equal(df, before)
    reshaped = inverse(doubled(series), True)
    reshaped = reshaped if kind == "pandas" else reshaped.as_pandas()
    assert sorted(zip(reshaped["k"], reshaped["ts"], reshaped["v"])) == sorted(
        zip(df["k"].astype(str), df["ts"], df["v"] * 2)
    )


def test_engine_inputs_pass_through_and_other_kinds_get_a_container():
    single = pavi.time_series(pd.DataFrame({"t": [1, 2], "value": [1.0, 2.0]}), "t", "value")
    multi = pavi.multi_time_series(pd.DataFrame({"k": ["a"], "t": [1], "value": [1.0]}), key_column="k", ts_column="t", value_column="value")
    result_single, result_multi = doubled(single), doubled(multi)
    assert cv._to_pavi_converter(single, None, None, ["value"])[1](result_single, False) is result_single
    assert cv._to_pavi_converter(multi, "key", None, ["value"])[1](result_multi, False) is result_multi
    assert cv._to_pavi_mts_converter(multi, "key", None, ["value"])[1](result_multi, False) is result_multi
    series, inverse = cv._to_pavi_mts_converter(single, None, None, ["value"])
    assert isinstance(inverse(doubled(series), False), MultiTimeSeries)
    series, inverse = cv._to_pavi_converter(np.array([1.0, 2.0]), None, None, ["value"])
    back = inverse(doubled(series), False)
    assert isinstance(back, MultiTimeSeries) and list(back.as_pandas()["value"]) == [2.0, 4.0]


def test_a_kept_shape_that_the_block_broke_is_reported():
    df = caller_frame()
    series, inverse = cv._to_pavi_converter(df, "k", "ts", ["v"])
    shorter = pavi.multi_time_series(series.to_df().iloc[:2], key_column="key", ts_column="time_tick", value_column="value")
    with pytest.raises(ValueError, match="report a shape change"):
        inverse(shorter, False)


def test_decorators_convert_the_named_argument():
    class Block:
        @dm_arg(arg_name="X", ignore_types=[np.ndarray])
        def fit(self, X, scale=1):
            return X, scale

        @pavi_arg(arg_name="timeseries", persist_source_args=True)
        def train(self, timeseries):
            return timeseries

    block = Block()
    array = np.ones(3)
    assert block.fit(array, 2) == (array, 2)
    container, scale = block.fit(X=caller_frame(), scale=3, key_source="k", timestamp_source="ts", value_source=["v"])
    assert isinstance(container, MultiTimeSeries) and container.id_labels == ["k"] and scale == 3
    assert isinstance(block.train(caller_frame(), key_source="k", timestamp_source="ts", value_source=["v"]), pavi.data_structures.MultiTimeSeries)
    assert isinstance(block.train(caller_frame()), pavi.data_structures.MultiTimeSeries)  # the persisted sources

    def run(self, X):
        return doubled(X)

    wrapped = pavi_arg(run, shape_change=False, arg_name="X", inverse_conversion=True)
    df = caller_frame()
    out = wrapped(block, X=df, instance=block, key_source="k", timestamp_source="ts", value_source=["v"])
    pd.testing.assert_frame_equal(out, df.assign(v=df["v"] * 2))
