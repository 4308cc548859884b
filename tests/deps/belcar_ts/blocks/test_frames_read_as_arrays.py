"""A frame reaches a transformer or forecaster block as its array does: a frame made from the
array (integer labels 0, 1, ...), a frame with named columns and a frame with a DatetimeIndex
answer as the array, with the defaults and with columns named by position, by integer label, by
the text of an integer label or by name; a setting that names no column of the frame is refused
naming the labels it holds."""

import importlib
import warnings

import numpy as np
import pandas as pd
import pytest

ROWS, TRAIN = 40, 32
VALUES = np.cumsum(np.random.default_rng(11).normal(size=(ROWS, 3)), axis=0) + [40.0, 60.0, 80.0]
NAMES = ["a", "b", "c"]

# block, its module package, constructor arguments besides the columns, and column settings given
# by position (the same settings as labels are derived below); None: the block's defaults.
TRANSFORMERS = "quilta_ts_libs.deps.belcar_ts.blocks.transformers"
FORECASTERS = "quilta_ts_libs.deps.belcar_ts.blocks.forecasting"
CASES = [
    ("TSMinMaxScaler", TRANSFORMERS, {}, {"feature_columns": [2, 0], "target_columns": [1]}),
    ("Log", TRANSFORMERS, {}, {"feature_columns": [1], "target_columns": [2]}),
    ("DataStationarizer", TRANSFORMERS, {}, {"feature_columns": [0, 1], "target_columns": [2]}),
    ("Flatten", TRANSFORMERS, {"lookback_win": 3}, {"feature_columns": [1, 2], "target_columns": [2]}),
    ("DifferenceFlatten", TRANSFORMERS, {"lookback_win": 2, "feature_columns": [0], "target_columns": [0]},
     {"feature_columns": [2], "target_columns": [2]}),
    ("AdvancedSummaryStatistics", TRANSFORMERS, {}, {"feature_columns": [0, 2], "target_columns": [1]}),
    ("FFTFeatures", TRANSFORMERS, {}, {"feature_columns": [1], "target_columns": [0]}),
    ("HWAdditive", FORECASTERS, {}, {"target_column_indices": [1]}),
    ("HWMultiplicative", FORECASTERS, {}, {"target_column_indices": [2]}),
    ("ARIMA", FORECASTERS, {}, {"target_column_indices": [0]}),
    ("BATS", FORECASTERS, {}, {"target_column_indices": [1]}),
    ("StatisticalForecaster", FORECASTERS, {}, {"target_column_indices": [2]}),
    ("CurveDeviationPredictor", FORECASTERS, {"prediction_win": 3}, {"feature_columns": [1], "target_columns": [1]}),
    ("MCurveDeviationPredictor", FORECASTERS, {"prediction_win": 3},
     {"feature_columns": [0, 2], "target_columns": [2]}),
]


def block_class(name, package):
    return getattr(importlib.import_module(package), name)


def answer(block, X, package):
    """What the block gives for the rows after those it was fitted on (a forecaster: its
    forecast; a transformer: its transform of every row), as arrays."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if package == FORECASTERS:
            block.fit(X[:TRAIN] if isinstance(X, np.ndarray) else X.iloc[:TRAIN])
            out = block.predict(X[TRAIN:] if isinstance(X, np.ndarray) else X.iloc[TRAIN:])
        else:
            out = block.fit(X).transform(X)
    return [np.asarray(part, dtype=float) for part in (out if isinstance(out, tuple) else (out,))]


def relabel(settings, labels):
    """The settings with every position replaced by the label of that column."""
    return {name: [labels[k] for k in value] for name, value in settings.items()}


FRAMES = {
    "integer labels": lambda: pd.DataFrame(VALUES),
    "named": lambda: pd.DataFrame(VALUES, columns=NAMES),
    "named, DatetimeIndex": lambda: pd.DataFrame(
        VALUES, columns=NAMES, index=pd.date_range("2023-01-02", periods=ROWS, freq="D")),
    "named, time column": lambda: pd.DataFrame(VALUES, columns=NAMES).assign(
        t=pd.date_range("2023-01-02", periods=ROWS, freq="D"))[["t", *NAMES]],
}
# How a frame's settings are written: as the array's positions, or by the frame's labels (for
# integer labels also as their texts, the labels of the frame's CSV read back).
SPELLINGS = {
    "integer labels": [("positions", list(range(3))), ("texts", ["0", "1", "2"])],
    "named": [("positions", list(range(3))), ("labels", NAMES)],
    "named, DatetimeIndex": [("labels", NAMES)],
    "named, time column": [("labels", NAMES)],
}


@pytest.mark.parametrize("name, package, base, settings", CASES, ids=[case[0] for case in CASES])
def test_a_frame_answers_as_its_array(name, package, base, settings):
    cls = block_class(name, package)
    for given in (None, settings):
        expected = answer(cls(**{**base, **(given or {})}), VALUES, package)
        for frame_kind, make in FRAMES.items():
            for spelling, labels in SPELLINGS[frame_kind] if given else [("defaults", None)]:
                with_settings = {**base, **(relabel(given, labels) if given else {})}
                got = answer(cls(**with_settings), make(), package)
                assert len(got) == len(expected), (frame_kind, spelling)
                for part, reference in zip(got, expected):
                    np.testing.assert_allclose(part, reference, rtol=1e-10, err_msg="{}, {}".format(
                        frame_kind, spelling))


@pytest.mark.parametrize("name, package, base, settings", CASES, ids=[case[0] for case in CASES])
def test_a_setting_that_names_no_column_is_refused_naming_the_labels(name, package, base, settings):
    cls = block_class(name, package)
    param = next(iter(settings))
    for frame, wrong, shown in [
        (pd.DataFrame(VALUES, columns=NAMES), ["zz"], r"\['a', 'b', 'c'\]"),
        (pd.DataFrame(VALUES, columns=NAMES), [3], r"\['a', 'b', 'c'\]"),
        # integer labels name their columns: 5 names none, whatever the positions
        (pd.DataFrame(VALUES, columns=[4, 0, 7]), [5], r"\['4', '0', '7'\]"),
        (pd.DataFrame(VALUES), ["a"], r"\['0', '1', '2'\]"),
    ]:
        block = cls(**{**base, **settings, param: wrong})
        with warnings.catch_warnings(), pytest.raises(ValueError, match=r"(?s)by their labels.*" + shown):
            warnings.simplefilter("ignore")
            block.fit(frame)


def test_integer_labels_are_labels_not_positions():
    """On a frame labelled by whole numbers, a whole number names the column of that label."""
    from quilta_ts_libs.deps.belcar_ts.blocks.transformers import TSMinMaxScaler

    frame = pd.DataFrame(VALUES, columns=[2, 0, 1])
    by_label = TSMinMaxScaler(feature_columns=[0], target_columns=[0]).fit(frame).transform(frame)
    by_position = TSMinMaxScaler(feature_columns=[1], target_columns=[1]).fit(VALUES).transform(VALUES)
    np.testing.assert_allclose(by_label, by_position, rtol=1e-12)
    # a later frame with its columns in another order is read in the order fitted on
    block = TSMinMaxScaler(feature_columns=["b"], target_columns=["b"]).fit(pd.DataFrame(VALUES, columns=NAMES))
    again = block.transform(pd.DataFrame(VALUES[:, ::-1], columns=NAMES[::-1]))
    np.testing.assert_allclose(again, TSMinMaxScaler(feature_columns=[1], target_columns=[1]).fit(VALUES)
                               .transform(VALUES), rtol=1e-12)


@pytest.mark.parametrize("settings", [{}, {"id_column": "k"}, {"feature_columns": [1], "target_columns": [0]},
                                      {"feature_columns": ["b"], "target_columns": ["a"], "id_column": "k"}])
def test_a_keyed_series_reaches_the_keyed_window_block_as_the_array_of_its_values(settings):
    """The key column is the series' key, whether the block names it or not, never a value."""
    from quilta_ts_libs.deps.belcar_ts.blocks.transformers import Flatten
    from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries

    frame = pd.DataFrame(VALUES[:, :2], columns=["a", "b"]).assign(
        k=["x"] * (ROWS // 2) + ["y"] * (ROWS // 2), t=list(pd.date_range("2023-01-02", periods=ROWS // 2)) * 2)
    keyed = MultiTimeSeries(frame, key_column="k", timestamp_column="t", value_columns=["a", "b"])
    positions = {name: [NAMES.index(c) if isinstance(c, str) else c for c in value]
                 for name, value in settings.items() if name != "id_column"}
    block = Flatten(lookback_win=2, **settings)
    got = block.fit(keyed).transform(keyed)
    expected = Flatten(lookback_win=2, **positions).fit(VALUES[:, :2]).transform(VALUES[:, :2])
    for part, reference in zip(got, expected):
        np.testing.assert_allclose(part, reference, rtol=1e-12)
    assert block.get_params()["id_column"] == settings.get("id_column")


@pytest.mark.parametrize("target", [[1], ["b"]])
def test_a_target_named_by_position_is_the_column_a_second_fit_compares(target):
    """A forecaster block whose target is named by position on a frame with named columns reads
    that column as one named by label: a second fit with a revised value in it is refused, one in
    a column it does not read is not."""
    from quilta_ts_libs.deps.belcar_ts.blocks.forecasting import HWAdditive

    frame = pd.DataFrame(VALUES, columns=NAMES, index=pd.date_range("2023-01-02", periods=ROWS, freq="D"))
    for column, refused in [(1, True), (2, False)]:
        block = HWAdditive(target_column_indices=target).fit(frame.iloc[:TRAIN])
        revised = frame.copy()
        revised.iloc[TRAIN - 3, column] += 5.0
        with pytest.raises(ValueError, match="other values") if refused else warnings.catch_warnings():
            warnings.simplefilter("ignore")
            block.fit(revised.iloc[:TRAIN + 4])
