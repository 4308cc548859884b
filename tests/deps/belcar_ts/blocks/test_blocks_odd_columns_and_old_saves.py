"""Columns the counting of the numeric value columns must read as before: a sparse column reads as
its dense values; an object column holding no value (a field null in every record) is no numeric
column; a column a MultiTimeSeries names among its value columns is read, a text one as its codes;
a block loaded from a save made before saves recorded how they count the columns reads the columns
it was fitted on, and a new save answers after load as before; counting the columns of a wide
frame takes one pass over them a call."""

import decimal
import os
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
import yaml

from quilta_ts_libs.deps.belcar_ts.blocks import estimator_traits
from quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection import HBOS
from quilta_ts_libs.deps.belcar_ts.blocks.forecasting import CurveDeviationPredictor
from quilta_ts_libs.deps.belcar_ts.blocks.transformers import DataStationarizer, Log, TSMinMaxScaler
from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries

from .test_blocks_read_numeric_columns_alone import PLACES, settings_of
from .test_frames_read_as_arrays import CASES, FORECASTERS, NAMES, ROWS, TRAIN, VALUES, answer, block_class


def quiet(call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call()


@pytest.mark.parametrize("name, package, base, settings", CASES, ids=[case[0] for case in CASES])
def test_a_sparse_column_reads_as_its_dense_values(name, package, base, settings):
    cls = block_class(name, package)
    rng = np.random.default_rng(len(name) + 7)
    values = VALUES.copy()
    values[rng.random(values.shape) < 0.2] = 0.0  # (zeros, the fill value, among the values)
    dense = pd.DataFrame(values, columns=NAMES)
    for kind in ("defaults", "positions"):
        given = {**base, **settings_of(kind, base, settings)}
        try:
            expected = answer(cls(**given), dense, package)
        except Exception as refusal:  # (a model the zeros leave too few values to fit refuses both alike)
            expected = refusal
        for fill in (0.0, np.nan):
            label = NAMES[int(rng.integers(len(NAMES)))]
            frame = dense.astype({label: pd.SparseDtype(float, fill)})
            if isinstance(expected, Exception):
                with pytest.raises(type(expected)) as caught:
                    answer(cls(**given), frame, package)
                assert str(caught.value) == str(expected)
                continue
            for part, want in zip(answer(cls(**given), frame, package), expected):
                np.testing.assert_allclose(part, want, rtol=1e-10, err_msg="%s, %s sparse (%s)" % (kind, label, fill))


def nulls_frame(place, rng):
    frame = pd.DataFrame(VALUES + rng.normal(scale=0.1, size=VALUES.shape), columns=NAMES)
    frame.insert(PLACES[place], "remark", pd.Series([None] * ROWS, dtype=object))
    return frame


@pytest.mark.parametrize("name, package, base, settings", CASES, ids=[case[0] for case in CASES])
def test_an_object_column_of_none_is_no_numeric_column(name, package, base, settings):
    """Records whose field is null in every row: the block answers as on the other columns, or
    refuses the frame (naming the column, or, the engine forecaster, as a column without a finite
    value); it never reads it as a column of numbers (all NaN) that reaches its estimator."""
    cls = block_class(name, package)
    rng = np.random.default_rng(len(name) + 3)
    for kind in ("defaults", "positions"):
        given = {**base, **settings_of(kind, base, settings)}
        for place in PLACES:
            frame = nulls_frame(place, rng)
            expected = answer(cls(**given), frame.drop(columns="remark"), package)
            try:
                got = answer(cls(**given), frame, package)
            except ValueError as error:
                # (the engine forecaster judges every column itself: one without a finite value it refuses)
                assert "'remark'" in str(error) or "holds no finite value" in str(error), (kind, place, str(error))
                continue
            for part, want in zip(got, expected):
                np.testing.assert_allclose(part, want, rtol=1e-10, err_msg="%s, %s" % (kind, place))


def test_a_detector_leaves_out_an_object_column_of_none():
    rng = np.random.default_rng(8)
    for place in PLACES:
        frame = nulls_frame(place, rng)
        expected = quiet(lambda: HBOS().fit(frame.drop(columns="remark")).predict(frame.drop(columns="remark")))
        np.testing.assert_array_equal(quiet(lambda: HBOS().fit(frame).predict(frame)), expected)


def keyed_frame(rng, rows=300):
    frame = pd.DataFrame({"site": np.where(rng.random(rows) < 0.5, "on", "off"),
                          "a": rng.normal(size=rows), "b": rng.normal(size=rows)})
    frame.loc[int(rng.integers(rows)), "site"] = "fault"
    return frame


@pytest.mark.parametrize("seed", range(4))
def test_a_column_the_series_names_is_read_as_its_codes(seed):
    """A MultiTimeSeries built with value_columns naming a text column: the blocks read it (as
    its codes, in order of appearance), as a frame of those codes; a frame handed as it is has
    the column left out by the defaults."""
    rng = np.random.default_rng(seed)
    frame = keyed_frame(rng)
    coded = frame.assign(site=pd.factorize(frame["site"])[0].astype(float))
    named = MultiTimeSeries(frame, value_columns=["site", "a", "b"])
    got = np.asarray(quiet(lambda: HBOS().fit(named).predict(named)))
    np.testing.assert_array_equal(got, quiet(lambda: HBOS().fit(coded.to_numpy()).predict(coded.to_numpy())))
    scaled = np.asarray(quiet(lambda: TSMinMaxScaler().fit(named).transform(named)), dtype=float)
    assert scaled.shape == frame.shape
    np.testing.assert_allclose(scaled[:, 0], coded["site"])  # (positions and defaults skip it: passed on)
    np.testing.assert_allclose(scaled[:, 1:], quiet(lambda: TSMinMaxScaler().fit(frame[["a", "b"]]).transform(
        frame[["a", "b"]])))
    # the defaults on the frame itself count its numeric columns alone
    np.testing.assert_array_equal(np.asarray(quiet(lambda: HBOS().fit(frame).predict(frame))),
                                  quiet(lambda: HBOS().fit(frame[["a", "b"]]).predict(frame[["a", "b"]])))


def object_frame(rng, form, place):
    values = np.cumsum(rng.normal(size=(48, 3)), axis=0) + [40.0, 60.0, 80.0]
    frame = pd.DataFrame(values, columns=["a", "b", "c"])
    numbers = values[:, 1] * 2
    column = ([decimal.Decimal(repr(float(v))) for v in numbers] if form == "decimal" else list(numbers))
    frame.insert(PLACES[place], "z", pd.Series(column, dtype=object))
    return frame


def as_saved_before(path):
    """The save at `path` as saves were written before they recorded how they count the value
    columns (the same file without that entry)."""
    config_path = os.path.join(path, "config.yml")
    with open(config_path) as handle:
        config = yaml.safe_load(handle)
    assert config.pop("value_columns_counted") == "numbers"
    with open(config_path, "w") as handle:
        yaml.safe_dump(config, handle)


BLOCKS = {
    "Log": (lambda: Log(), lambda b, X: b.fit(X), lambda b, X: b.transform(X)),
    "TSMinMaxScaler": (lambda: TSMinMaxScaler(), lambda b, X: b.fit(X), lambda b, X: b.transform(X)),
    "DataStationarizer": (lambda: DataStationarizer(), lambda b, X: b.fit(X), lambda b, X: b.transform(X)),
    "CurveDeviationPredictor": (lambda: CurveDeviationPredictor(prediction_win=3),
                                lambda b, X: b.fit(X.iloc[:40]), lambda b, X: b.predict(X.iloc[40:])),
    "HBOS": (lambda: HBOS(), lambda b, X: b.fit(X), lambda b, X: b.predict(X)),
}


def as_floats(out):
    return [np.asarray(part, dtype=float) for part in (out if isinstance(out, tuple) else (out,))]


@pytest.mark.parametrize("name", sorted(BLOCKS))
def test_a_new_save_answers_after_load_as_before(name, tmp_path):
    make, fit, call = BLOCKS[name]
    cls = type(make())
    for seed, (form, place) in enumerate([(f, p) for f in ("object", "decimal") for p in PLACES]):
        frame = object_frame(np.random.default_rng(seed), form, place)
        block = quiet(lambda: fit(make(), frame))
        before = as_floats(quiet(lambda: call(block, frame)))
        path = str(tmp_path / ("%s-%d" % (name, seed)))
        block.save(path)
        after = as_floats(quiet(lambda: call(cls.load(path), frame)))
        for part, want in zip(after, before):
            np.testing.assert_array_equal(part, want, err_msg="%s, %s" % (form, place))


# Saves made before saves recorded how they count the value columns: Log() and
# CurveDeviationPredictor(prediction_win=3) fitted (the forecaster on the first 40 rows) on
# `object_frame(np.random.default_rng(5), form, "first")`, form "object" and "decimal"; and that
# Log pickled (log-object.pkl).
SAVED_BEFORE = os.path.join(os.path.dirname(__file__), "saved_before_counting")


@pytest.mark.parametrize("form", ["object", "decimal"])
def test_a_save_from_before_reads_the_columns_it_was_fitted_on(form, tmp_path):
    """Fitted when an object column (of numbers, or decimals as read_sql gives them) was not
    counted: loaded, Log logs (log1p) the first column of a numeric dtype of any such frame and
    CurveDeviationPredictor forecasts it, as they did; saved again they keep to it; a fit afresh
    of the loaded block counts the object column as numbers."""
    frame = object_frame(np.random.default_rng(5), form, "first")
    forecast = np.asarray(quiet(lambda: CurveDeviationPredictor.load(
        os.path.join(SAVED_BEFORE, "cdp-" + form)).predict(frame.iloc[40:])), dtype=float)
    alone = frame[["a", "b", "c"]]
    expected = quiet(lambda: CurveDeviationPredictor(prediction_win=3).fit(alone.iloc[:40]).predict(alone.iloc[40:]))
    np.testing.assert_allclose(forecast, np.asarray(expected, dtype=float), rtol=1e-10)
    loaded = Log.load(os.path.join(SAVED_BEFORE, "log-" + form))
    loaded.save(str(tmp_path / "again"))
    again = Log.load(str(tmp_path / "again"))
    with open(os.path.join(SAVED_BEFORE, "log-object.pkl"), "rb") as handle:
        pickled = pickle.load(handle)  # (a block pickled then, on the "object" frame)
    pickled.save(str(tmp_path / "pickled"))
    readers = (loaded, again, pickled, Log.load(str(tmp_path / "pickled")))
    for seed in range(6):
        frame = object_frame(np.random.default_rng(seed), form, "first")
        numeric = frame.astype({"z": float})
        logged = numeric.assign(a=np.log1p(numeric["a"])).to_numpy()
        for block in readers:
            np.testing.assert_allclose(np.asarray(quiet(lambda: block.transform(frame)), dtype=float), logged,
                                       rtol=1e-12, err_msg=str(seed))
    refit = np.asarray(quiet(lambda: loaded.fit(frame).transform(frame)), dtype=float)
    np.testing.assert_allclose(refit, np.asarray(quiet(lambda: Log().fit(frame).transform(frame)), dtype=float))
    np.testing.assert_allclose(refit[:, 0], np.log1p(numeric["z"]))


@pytest.mark.parametrize("seed", range(6))
def test_a_save_lacking_the_record_counts_as_before(seed, tmp_path):
    """A save without the entry of how it counts (a new save with the entry taken out): Log, which
    keeps no column of its fit, logs the first column of a numeric dtype, whatever the frame."""
    frame = object_frame(np.random.default_rng(seed), ("object", "decimal")[seed % 2], PLACES_OF[seed % 3])
    numeric = frame.astype({"z": float})
    path = str(tmp_path / "log")
    quiet(lambda: Log().fit(frame)).save(path)
    as_saved_before(path)
    first = [c for c in frame.columns if c != "z"][0]
    np.testing.assert_allclose(np.asarray(quiet(lambda: Log.load(path).transform(frame)), dtype=float),
                               numeric.assign(**{first: np.log1p(numeric[first])}).to_numpy(), rtol=1e-12)


PLACES_OF = list(PLACES)


class CountedLabel(str):
    """A column label that counts how often a text is made of it."""

    made = 0

    def __str__(self):
        CountedLabel.made += 1
        return str.__str__(self)


@pytest.mark.parametrize("block", [HBOS, TSMinMaxScaler])
def test_counting_the_columns_takes_one_pass_a_call(block):
    """Texts made of the column labels by a fitted block's call grow with the number of columns
    (a few a column), not with its square."""
    def per_column(width):
        values = np.random.default_rng(width).normal(size=(60, width))
        frame = pd.DataFrame(values, columns=[CountedLabel("c%d" % i) for i in range(width)])
        fitted = quiet(lambda: block().fit(frame))
        CountedLabel.made = 0
        quiet(lambda: fitted.predict(frame) if block is HBOS else fitted.transform(frame))
        return CountedLabel.made / width

    narrow, wide = per_column(50), per_column(400)
    assert wide <= narrow * 1.5 + 2, (narrow, wide)


MASKED_FORMS = ["float64", "Float64", "Int64", "float32", "Float32", "boolean", "int64", "bool"]


@pytest.mark.parametrize("seed", range(12))
def test_numbers_in_masked_dtypes_make_the_array_of_their_values(seed):
    """A frame of numbers in NumPy's and pandas' masked dtypes (missing values among them) is the
    array of their values, NaN where missing, booleans 0 and 1, in the dtype of the columns
    together, whatever path makes it."""
    from quilta_ts_libs.deps.belcar_ts.wrapper_foundation import numeric_array

    rng = np.random.default_rng(seed)
    columns = {}
    for position in range(int(rng.integers(1, 6))):
        form = MASKED_FORMS[int(rng.integers(len(MASKED_FORMS)))]
        values = rng.normal(size=30) * 10 if "loat" in form else rng.integers(-5, 5, size=30)
        column = pd.Series(values > 0 if form in ("bool", "boolean") else values).astype(form)
        if form[0].isupper() or form == "boolean":
            column[rng.random(30) < 0.3] = pd.NA
        columns["c%d" % position] = column
    frame = pd.DataFrame(columns)
    got = numeric_array(frame)
    expected = np.column_stack([frame[c].to_numpy(dtype=np.float64, na_value=np.nan) for c in frame])
    np.testing.assert_array_equal(got.astype(np.float64), expected)
    assert got.shape == frame.shape and got.dtype.kind in "biuf"
