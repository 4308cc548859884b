"""A transformer block reads a frame as it was fitted, and its positions and defaults count the
numeric value columns alone: a block fitted with a column of time stamps read as a value (their
nanoseconds, or their text as read from a CSV) reads the parsed frame so too; columns of text or
time stamps and the block's key and time columns are never counted, so position 0 is the first
numeric value column; the scaler block's inverse_transform undoes its transform exactly."""

import io
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.pipeline import Pipeline

from quilta_ts_libs.deps.belcar_ts.blocks.transformers import DataStationarizer, Flatten, Log, TSMinMaxScaler

ROWS = 36
RNG = np.random.default_rng(23)
VALUES = np.cumsum(RNG.normal(size=(ROWS, 3)), axis=0) + [40.0, 60.0, 80.0]
NAMES = ["a", "b", "c"]
STAMPS = pd.date_range("2024-01-01", periods=ROWS, freq="D")


def out(result):
    return np.asarray(result[0] if isinstance(result, tuple) else result, dtype=float)


def quietly(call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call()


def as_csv(frame):
    buffer = io.StringIO()
    frame.to_csv(buffer, index=False)
    buffer.seek(0)
    return pd.read_csv(buffer)


READ_BY_LABEL = [
    (Flatten, {"feature_columns": ["a", "b"], "target_columns": ["a"], "lookback_win": 3}),
    (TSMinMaxScaler, {"feature_columns": ["a", "b"], "target_columns": ["a"]}),
    (Log, {"feature_columns": ["c"], "target_columns": ["a"]}),
    (DataStationarizer, {"feature_columns": ["b"], "target_columns": ["b"]}),
]


@pytest.mark.parametrize("cls, settings", READ_BY_LABEL, ids=[case[0].__name__ for case in READ_BY_LABEL])
def test_a_block_fitted_on_stamps_read_as_values_reads_the_parsed_frame_as_fitted(cls, settings):
    parsed = pd.DataFrame(VALUES, columns=NAMES).assign(time=STAMPS)[["time", *NAMES]]
    # the stamps as nanoseconds: the values the parsed column stands for
    numbers = parsed.assign(time=parsed["time"].astype("int64"))
    block = quietly(lambda: cls(**settings).fit(numbers))
    np.testing.assert_array_equal(quietly(lambda: out(block.transform(parsed))),
                                  quietly(lambda: out(block.transform(numbers))))
    # fitted on the frame read back from a CSV (the stamps as text), the parsed frame answers alike
    # in every column the settings read
    text = as_csv(parsed)
    block = quietly(lambda: cls(**settings).fit(text))
    got, expected = (quietly(lambda frame=frame: out(block.transform(frame))) for frame in (parsed, text))
    read = slice(None) if cls is Flatten else slice(1, None)
    np.testing.assert_allclose(got[:, read], expected[:, read], rtol=1e-12)
    # a fresh fit on the parsed frame reads its stamps as its time, as before
    np.testing.assert_allclose(quietly(lambda: out(cls(**settings).fit(parsed).transform(parsed))),
                               quietly(lambda: out(cls(**settings).fit(parsed[NAMES]).transform(parsed[NAMES]))),
                               rtol=1e-12)


EXTRA = {
    "time as text": lambda: STAMPS.strftime("%Y-%m-%d").to_numpy(),
    "text key": lambda: np.where(np.arange(ROWS) % 3 == 0, "x", "y"),
    "second stamps": lambda: STAMPS + pd.Timedelta(hours=1),
}
BY_POSITION = [
    (TSMinMaxScaler, {}), (TSMinMaxScaler, {"feature_columns": [2, 0], "target_columns": [1]}),
    (Log, {}), (Log, {"feature_columns": [1], "target_columns": [2]}),
    (Flatten, {"lookback_win": 2}), (Flatten, {"feature_columns": [1, 2], "target_columns": [2], "lookback_win": 2}),
]


@pytest.mark.parametrize("cls, settings", BY_POSITION, ids=[str(k) for k in range(len(BY_POSITION))])
def test_positions_and_defaults_count_the_numeric_value_columns_alone(cls, settings):
    expected = quietly(lambda: out(cls(**settings).fit(VALUES).transform(VALUES)))
    rng = np.random.default_rng(len(settings))
    for case in range(6):
        frame = pd.DataFrame(VALUES, columns=NAMES)
        extras = rng.choice(list(EXTRA), size=1 + case % 2, replace=False)
        for name in extras:
            frame.insert(int(rng.integers(0, frame.shape[1] + 1)), name, EXTRA[name]())
        if case % 3 == 0:  # beside one column of parsed stamps, the series' time
            frame.insert(int(rng.integers(0, frame.shape[1] + 1)), "time", STAMPS)
        got = quietly(lambda: out(cls(**settings).fit(frame).transform(frame)))
        # the columns of text or stamps never reach the transformer, nor what it passes on
        np.testing.assert_allclose(got, expected, rtol=1e-12, err_msg=str(list(frame.columns)))


@pytest.mark.parametrize("site", [["x", "y"], [7, 9]])
def test_the_window_block_counts_no_key_or_time_column_it_names(site):
    keyed = pd.concat([pd.DataFrame(VALUES[:, :2] + k, columns=["a", "b"]).assign(site=s, time=STAMPS)
                       for k, s in enumerate(site)], ignore_index=True)[["site", "time", "a", "b"]]
    common = {"id_column": "site", "time_column": "time", "lookback_win": 2}
    by_label = quietly(lambda: out(Flatten(feature_columns=["a", "b"], target_columns=["b"], **common)
                                   .fit(keyed).transform(keyed)))
    by_position = quietly(lambda: out(Flatten(feature_columns=[0, 1], target_columns=[1], **common)
                                      .fit(keyed).transform(keyed)))
    np.testing.assert_array_equal(by_position, by_label)
    assert by_label.shape[1] == 4  # two features over two lags: no key among them


def test_a_position_past_the_numeric_value_columns_is_refused_naming_the_labels():
    frame = pd.DataFrame(VALUES, columns=NAMES).assign(time=STAMPS.strftime("%Y-%m-%d"))
    with pytest.raises(ValueError, match=r"(?s)by their labels.*\['a', 'b', 'c', 'time'\]"):
        quietly(lambda: TSMinMaxScaler(feature_columns=[3], target_columns=[0]).fit(frame))
    with pytest.raises(ValueError, match=r"(?s)numeric value columns.*\['time', 'site'\]"):
        quietly(lambda: Flatten().fit(pd.DataFrame({"time": STAMPS.strftime("%Y-%m-%d"), "site": "x"})))


@pytest.mark.parametrize("settings", [{}, {"feature_columns": [0, 2], "target_columns": [1]},
                                      {"feature_columns": [2], "target_columns": [2]}])
def test_the_scaler_block_inverts_the_columns_it_scaled(settings):
    values = VALUES * [1.0, 50.0, 0.01] + [0.0, -3.0, 7.0]
    for X in (values, pd.DataFrame(values, columns=NAMES).assign(time=STAMPS)):
        block = TSMinMaxScaler(**settings).fit(X)
        scaled = block.transform(X)
        np.testing.assert_allclose(block.inverse_transform(scaled), values, rtol=0, atol=1e-10)
        # a frame of scaled values is read as transform reads one (by label, fitted on a frame)
        frame = pd.DataFrame(scaled, columns=NAMES)
        frame = frame[["c", "a", "b"]] if isinstance(X, pd.DataFrame) else frame
        np.testing.assert_allclose(block.inverse_transform(frame), values, rtol=0, atol=1e-10)
        pipeline = Pipeline([("scale", TSMinMaxScaler(**settings))]).fit(X)
        np.testing.assert_allclose(pipeline.inverse_transform(pipeline.transform(X)), values, rtol=0, atol=1e-10)
    with pytest.raises(ValueError, match="inverse_transform takes the table transform gives"):
        block.inverse_transform(scaled[:, :1])


def test_only_the_scaler_block_offers_an_inverse():
    for block in (Log(), Flatten(), DataStationarizer()):
        assert not hasattr(block, "inverse_transform"), type(block).__name__
        assert not hasattr(Pipeline([("step", block)]), "inverse_transform")
    assert hasattr(Pipeline([("step", TSMinMaxScaler())]), "inverse_transform")
