"""Every transformer and forecaster block reads the numeric value columns of a frame alone: beside
a column of text (dates read back from a CSV without `parse_dates`), categories, pandas strings,
Arrow strings, a text key or a second column of time stamps, in any place, its defaults, its
columns named by position and a target named alone answer as on the frame of its numeric columns,
or the block refuses the frame naming that column; so a pipeline of two blocks answers as the
blocks one after the other and as on the numeric frame. Frames in pandas' masked and Arrow dtypes,
an object column of numbers and a boolean column are read as float64 (booleans 0 and 1)."""

import importlib
import io
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.pipeline import Pipeline

from .test_frames_read_as_arrays import CASES, FORECASTERS, TRAIN, VALUES, NAMES, ROWS, answer, block_class

STAMPS = pd.date_range("2023-01-02", periods=ROWS, freq="D")
# The column put beside the numeric ones: (its label, its values); "second stamps" comes with the
# frame's time column "t" first.
EXTRA = {
    "text dates": ("when", lambda rng: STAMPS.strftime("%Y-%m-%d").to_numpy()),
    "category": ("grade", lambda rng: pd.Categorical(rng.choice(["low", "high"], size=ROWS))),
    "string dtype": ("label", lambda rng: pd.array(rng.choice(["p", "q", "r"], size=ROWS), dtype="string")),
    "arrow string": ("note", lambda rng: pd.array(rng.choice(["p", "q"], size=ROWS), dtype="string[pyarrow]")),
    "text key": ("site", lambda rng: np.full(ROWS, "site-7")),
    "second stamps": ("seen", lambda rng: (STAMPS + pd.Timedelta(hours=5)).to_numpy()),
}
PLACES = {"first": 0, "between": 2, "last": 3}


def target_alone(base, settings):
    """A target named by label alone (the other settings at their defaults; a block whose
    features are its targets names them alike)."""
    if "target_column_indices" in settings:
        return {"target_column_indices": ["b"]}
    return {"target_columns": ["b"], **({"feature_columns": ["b"]} if "feature_columns" in base else {})}


def settings_of(kind, base, settings):
    return {"defaults": {}, "positions": settings, "target alone": target_alone(base, settings)}[kind]


def framed(extra, place, rng):
    frame = pd.DataFrame(VALUES, columns=NAMES)
    label, values = EXTRA[extra]
    frame.insert(PLACES[place], label, values(rng))
    if extra == "second stamps":
        frame.insert(0, "t", STAMPS)
    return frame


def outcome(call):
    """('ok', arrays) or ('refused', message)."""
    try:
        return "ok", call()
    except ValueError as error:
        return "refused", str(error)


def assert_as_numeric(got, expected, label, where):
    kind, value = got
    if kind == "refused":
        assert repr(label) in value, (where, value)
        return
    assert len(value) == len(expected), where
    for part, reference in zip(value, expected):
        assert part.shape == reference.shape, where
        np.testing.assert_allclose(part, reference, rtol=1e-10, err_msg=str(where))
    return True


@pytest.mark.parametrize("name, package, base, settings", CASES, ids=[case[0] for case in CASES])
def test_a_block_reads_the_numeric_value_columns_alone(name, package, base, settings):
    cls = block_class(name, package)
    rng = np.random.default_rng(len(name))
    answered = 0
    for kind in ("defaults", "positions", "target alone"):
        given = {**base, **settings_of(kind, base, settings)}
        expected = answer(cls(**given), pd.DataFrame(VALUES, columns=NAMES), package)
        for extra in EXTRA:
            for place in PLACES:
                frame = framed(extra, place, rng)
                got = outcome(lambda: answer(cls(**given), frame, package))
                answered += bool(assert_as_numeric(got, expected, EXTRA[extra][0], (kind, extra, place)))
    if package != FORECASTERS or name.endswith("CurveDeviationPredictor"):
        # these read an array: the columns of text or stamps never reach them
        assert answered == 3 * len(EXTRA) * len(PLACES)


FIRSTS = [("TSMinMaxScaler", {}), ("Log", {}), ("TSMinMaxScaler", {"feature_columns": [2, 0], "target_columns": [1]})]
SECONDS = [("HWAdditive", FORECASTERS, {}), ("ARIMA", FORECASTERS, {}),
           ("CurveDeviationPredictor", FORECASTERS, {"prediction_win": 3}),
           ("AdvancedSummaryStatistics", "quilta_ts_libs.deps.belcar_ts.blocks.transformers", {}),
           ("FFTFeatures", "quilta_ts_libs.deps.belcar_ts.blocks.transformers", {}),
           ("Flatten", "quilta_ts_libs.deps.belcar_ts.blocks.transformers", {"lookback_win": 3})]
TRANSFORMERS = "quilta_ts_libs.deps.belcar_ts.blocks.transformers"


def by_pipeline(first, second, package, X):
    steps = Pipeline([("first", first), ("second", second)])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if package == FORECASTERS:
            out = steps.fit(X.iloc[:TRAIN]).predict(X.iloc[TRAIN:])
        else:
            out = steps.fit(X).transform(X)
    return [np.asarray(part, dtype=float) for part in (out if isinstance(out, tuple) else (out,))]


def by_hand(first, second, package, X):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if package == FORECASTERS:
            first.fit(X.iloc[:TRAIN])
            out = second.fit(first.transform(X.iloc[:TRAIN])).predict(first.transform(X.iloc[TRAIN:]))
        else:
            out = second.fit(first.fit(X).transform(X)).transform(first.transform(X))
    return [np.asarray(part, dtype=float) for part in (out if isinstance(out, tuple) else (out,))]


@pytest.mark.parametrize("second, package, base", SECONDS, ids=[case[0] for case in SECONDS])
def test_a_pipeline_of_two_blocks_answers_as_the_blocks_one_after_the_other(second, package, base):
    rng = np.random.default_rng(len(second) + 1)
    numeric = pd.DataFrame(VALUES, columns=NAMES)
    for first, settings in FIRSTS:
        make_first = lambda: block_class(first, TRANSFORMERS)(**settings)  # noqa: E731
        make_second = lambda: block_class(second, package)(**base)  # noqa: E731
        expected = by_pipeline(make_first(), make_second(), package, numeric)
        for part, reference in zip(by_hand(make_first(), make_second(), package, numeric), expected):
            np.testing.assert_allclose(part, reference, rtol=1e-10)
        for extra in EXTRA:
            place = list(PLACES)[int(rng.integers(len(PLACES)))]
            frame = framed(extra, place, rng)
            where = (first, settings, extra, place)
            got = outcome(lambda: by_pipeline(make_first(), make_second(), package, frame))
            # the first block passes on the numeric columns alone, so the pipeline answers
            assert got[0] == "ok", (where, got[1])
            assert_as_numeric(got, expected, EXTRA[extra][0], where)
            assert_as_numeric(outcome(lambda: by_hand(make_first(), make_second(), package, frame)), expected,
                              EXTRA[extra][0], where)


def _as_csv_read(frame, **kwargs):
    return pd.read_csv(io.StringIO(frame.to_csv(index=False)), **kwargs)


DTYPE_FRAMES = {
    "convert_dtypes (Float64)": lambda f: f.convert_dtypes(),
    "read_csv pyarrow": lambda f: _as_csv_read(f, dtype_backend="pyarrow"),
    "read_csv numpy_nullable": lambda f: _as_csv_read(f, dtype_backend="numpy_nullable"),
    "Float64 and Int64": lambda f: f.astype({"a": "Float64"}).assign(c=np.round(f["c"]).astype("Int64")),
    "float32 beside float64": lambda f: f.astype({"b": np.float32}),
    "object column of numbers": lambda f: f.astype({"b": object}),
}


@pytest.mark.parametrize("name, package, base, settings", CASES, ids=[case[0] for case in CASES])
def test_masked_arrow_and_boolean_columns_read_as_float64(name, package, base, settings):
    cls = block_class(name, package)
    numeric = pd.DataFrame(VALUES, columns=NAMES)
    for kind in ("defaults", "positions"):
        given = {**base, **settings_of(kind, base, settings)}
        for label, make in DTYPE_FRAMES.items():
            frame = make(numeric)
            reference = frame.apply(lambda column: column.astype(np.float64)).to_numpy(dtype=np.float64)
            expected = answer(cls(**given), pd.DataFrame(reference, columns=NAMES), package)
            got = answer(cls(**given), frame, package)
            for part, want in zip(got, expected):
                np.testing.assert_allclose(part, want, rtol=1e-6 if "float32" in label else 1e-10,
                                           err_msg="%s, %s" % (kind, label))
        # a boolean column is a value of 0 and 1, in NumPy's bool and pandas' boolean dtype
        flags = np.random.default_rng(4).random(ROWS) < 0.4
        for flag in (flags, pd.array(flags, dtype="boolean"), pd.array(flags, dtype="bool[pyarrow]")):
            frame = pd.DataFrame(VALUES, columns=NAMES).assign(d=flag)
            both = np.column_stack([VALUES, flags.astype(np.float64)])
            expected = answer(cls(**given), pd.DataFrame(both, columns=NAMES + ["d"]), package)
            got = answer(cls(**given), frame, package)
            for part, want in zip(got, expected):
                np.testing.assert_allclose(part, want, rtol=1e-10, err_msg="%s, bool %s" % (kind, frame["d"].dtype))


DETECTORS = ["HBOS", "KDE", "HotellingT2", "AnomalyPCA", "CovarianceAnomaly", "SPAD"]


@pytest.mark.parametrize("name", DETECTORS)
def test_a_detector_block_reads_the_numeric_value_columns_alone(name):
    """The detectors that take every column read those of numbers: a text key, dates as text or
    categories beside them change nothing."""
    cls = getattr(importlib.import_module("quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection"), name)
    rng = np.random.default_rng(len(name))
    noisy = VALUES + rng.normal(scale=0.5, size=VALUES.shape)

    def scores(frame):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return np.asarray(cls().fit(frame.iloc[:TRAIN]).predict(frame), dtype=float)

    expected = scores(pd.DataFrame(noisy, columns=NAMES))
    for extra in ("text dates", "category", "string dtype", "text key"):
        for place in PLACES:
            frame = pd.DataFrame(noisy, columns=NAMES)
            label, values = EXTRA[extra]
            frame.insert(PLACES[place], label, values(rng))
            np.testing.assert_allclose(scores(frame), expected, rtol=1e-10, err_msg="%s, %s" % (extra, place))
