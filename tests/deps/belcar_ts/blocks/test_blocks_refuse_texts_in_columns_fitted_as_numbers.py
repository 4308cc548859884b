"""A value column a block was fitted on as numbers that comes back holding a value that is no number
(one "ERR" reading makes pandas read a CSV's whole column as texts) is refused by every block, in
every method after the fit (and a forecaster's fit that continues its training), naming the column
and the value, where the blocks read the column as the codes of its texts 0, 1, 2, ... (a scaler
scaled them, a detector flagged every row, a forecaster named by position forecast the column
beside it): given as texts read back from a CSV, as objects with texts among the numbers, as Arrow
and pandas strings. Beside it: numbers stored as objects, in pandas' masked and Arrow dtypes and
with missing values answer as the float64 numbers; numbers written as texts read as those numbers
in the place fitted on (or the engine's forecasters refuse them naming the column); a remark missing
in every row at the fit and written later moves no position; a column the series names itself as
a text column is still read as its codes; a copy, a pickle and a save answer as the block, and a
save or pickle made before fits noted their columns answers as then and refuses alike."""

import copy
import importlib
import io
import os
import pickle
import pkgutil
import re
import warnings

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest
import yaml

import quilta_ts_libs.deps.belcar_ts.blocks as blocks_package
from quilta_ts_libs.deps.belcar_ts.blocks.forecasting.base import ForecasterBase
from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries
from quilta_ts_libs.deps.belcar_ts.wrapper_foundation import SKLearnEstimatorWrapper


def _every_block():
    """{name: class} of every block of the package that takes a pandas frame (not a Spark one)."""
    found = {}
    for info in pkgutil.walk_packages(blocks_package.__path__, blocks_package.__name__ + "."):
        module = importlib.import_module(info.name)
        for name, cls in vars(module).items():
            if (isinstance(cls, type) and issubclass(cls, SKLearnEstimatorWrapper) and cls.__module__ == module.__name__
                    and cls._WRAPPED_CLASS is not None and cls._INTERNAL_TIMESERIES_IMPL != "spark"):
                found[name] = cls
    return found


BLOCKS = _every_block()
# Settings besides the defaults that a block needs to fit on 50 rows of three columns.
SETTINGS = {
    "CurveDeviationPredictor": {"prediction_win": 3},
    "MCurveDeviationPredictor": {"prediction_win": 3},
    "Flatten": {"lookback_win": 3},
    "DifferenceFlatten": {"lookback_win": 2, "feature_columns": [0], "target_columns": [0]},
    "GaussianGraphicalModel": {"sliding_window_size": 8, "sliding_window_data_cutoff": 4},
}
# Blocks that take arrays alone (a frame is refused whole, before any column is read).
ARRAYS_ALONE = {"Jitter", "Noise", "RampFault"}
# Blocks whose settings above (or defaults) name the first value column alone for them to read.
READ_FIRST_ALONE = {"CurveDeviationPredictor", "DifferenceFlatten"}
NAMES = sorted(set(BLOCKS) - ARRAYS_ALONE)
assert ARRAYS_ALONE <= set(BLOCKS) and len(NAMES) >= 40, sorted(BLOCKS)
METHODS = ("predict", "transform", "inverse_transform", "anomaly_score", "decision_function")
FIT_ROWS, LATER_ROWS = 50, 20
# Readings that are no numbers (none of them a text pandas reads as missing).
TOKENS = ["ERR", "#VALUE!", "1,5", "offline", "--", "12.3.4"]


def quiet(call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call()


def continues_training(block):
    return isinstance(block, ForecasterBase) and block._wraps_engine_forecaster()  # pylint: disable=protected-access


def calls_of(block):
    """{method: call(block, rows)} of every method of `block` that reads a series after its fit,
    a second fit among them where it continues the training of the first."""
    calls = {name: (lambda b, X, name=name: getattr(b, name)(X)) for name in METHODS if hasattr(block, name)}
    if continues_training(block):
        calls["fit (continuing)"] = lambda b, X: b.fit(X)
    return calls


def as_arrays(out):
    return [np.asarray(part, dtype=float) for part in (out if isinstance(out, tuple) else (out,))]


def outcome(call):
    """The arrays a call gives, or the type and text of its refusal."""
    try:
        return as_arrays(quiet(call))
    except Exception as error:  # pylint: disable=broad-except
        return type(error), str(error)


def assert_same(got, expected, where):
    if isinstance(expected, tuple):
        assert got == expected, where
        return
    assert not isinstance(got, tuple), (where, got)
    for part, want in zip(got, expected):
        np.testing.assert_allclose(part, want, rtol=1e-9, atol=1e-12, err_msg=str(where))


def drawn_case(seed):
    """Seeded frame of numbers to fit on (named or integer labels, a RangeIndex or days), its later
    rows, the label of the column that comes back holding texts and the texts put in it (one to
    three readings that are no numbers, in random rows)."""
    rng = np.random.default_rng(seed)
    columns = 3
    labels = [["a", "b", "c"], ["flow", "temp", "level"], [0, 1, 2]][seed % 3]
    values = np.cumsum(rng.normal(size=(FIT_ROWS + LATER_ROWS, columns)), axis=0) + rng.uniform(30, 90, columns)
    index = (pd.RangeIndex(FIT_ROWS + LATER_ROWS) if seed % 2 else
             pd.date_range("2024-03-01", periods=FIT_ROWS + LATER_ROWS, freq="D"))
    frame = pd.DataFrame(values, columns=labels, index=index)
    column = labels[int(rng.integers(columns))]
    rows = sorted(rng.choice(LATER_ROWS, size=int(rng.integers(1, 4)), replace=False))
    tokens = [TOKENS[int(k)] for k in rng.integers(len(TOKENS), size=len(rows))]
    return frame, column, dict(zip(rows, tokens))


def _read_back(later, column, readings, **kwargs):
    """The later rows as a CSV of them reads back, the readings put in the column: integer labels
    come back as their texts ("0", "1"), which the blocks read as those labels; the index as the
    frame has it."""
    written = later.astype({column: object})
    for row, token in readings.items():
        written.iloc[row, list(later.columns).index(column)] = token
    back = pd.read_csv(io.StringIO(written.to_csv()), index_col=0, **kwargs)
    back.index = later.index
    return back


def _objects(later, column, readings):
    """The column as objects: its numbers as floats, the readings among them."""
    given = later.astype({column: object})
    for row, token in readings.items():
        given.iloc[row, list(later.columns).index(column)] = token
    return given


def _texts(later, column, readings, dtype):
    """The column as texts in `dtype` (its numbers written out), the readings among them."""
    given = later.astype({column: str}).astype({column: object})
    for row, token in readings.items():
        given.iloc[row, list(later.columns).index(column)] = token
    return given.astype({column: dtype})


FORMS = {
    "texts read back from a CSV": lambda later, column, readings: _read_back(later, column, readings),
    "objects with texts among numbers": _objects,
    "Arrow strings read back from a CSV": lambda later, column, readings: _read_back(
        later, column, readings, dtype_backend="pyarrow"),
    "Arrow strings": lambda later, column, readings: _texts(later, column, readings, pd.ArrowDtype(pa.string())),
    "pandas strings": lambda later, column, readings: _texts(later, column, readings, "string[pyarrow]"),
}


@pytest.mark.parametrize("name", NAMES)
def test_a_column_fitted_as_numbers_that_comes_back_as_texts_is_refused_naming_it_and_the_value(name):
    cls = BLOCKS[name]
    for seed in range(5):
        frame, column, readings = drawn_case(seed + 7 * len(name))
        if name in READ_FIRST_ALONE:
            column = frame.columns[0]  # (the others do not trip it, see the test of columns not read)
        fit_rows, later = frame.iloc[:FIT_ROWS], frame.iloc[FIT_ROWS:]

        block = quiet(lambda: cls(**SETTINGS.get(name, {})).fit(fit_rows))

        def fitted():
            return copy.deepcopy(block)

        for method, call in calls_of(block).items():
            expected = outcome(lambda: call(fitted(), later))
            for form, make in FORMS.items():
                given = make(later, column, readings)
                where = (seed, method, form, column, readings)
                with pytest.raises(ValueError) as refusal:
                    quiet(lambda: call(fitted(), given))
                message = str(refusal.value)
                first = readings[min(readings)]
                assert repr(str(column)) in message and repr(first) in message, (where, message)
            # numbers stored as objects, in pandas' masked dtypes or in Arrow's: the numbers
            for same in (later.astype({column: object}), later.convert_dtypes(),
                         later.astype({column: pd.ArrowDtype(pa.float64())})):
                assert_same(outcome(lambda: call(fitted(), same)), expected, (seed, method, dict(same.dtypes)))
            # the numbers written as texts: read as those numbers, in the place fitted on (so that
            # positions and the defaults name the columns they named at the fit), or refused
            # naming the column (the engine's forecasters forecast no column of texts)
            for dtype in (object, "string[pyarrow]"):
                got = outcome(lambda: call(fitted(), _texts(later, column, {}, dtype)))
                if isinstance(got, tuple):
                    assert got[0] is ValueError and (repr(column) in got[1] or repr(str(column)) in got[1]), (
                        seed, method, got)
                else:
                    assert_same(got, expected, (seed, method, "numbers as texts", dtype))
            # a reading missing as NaN, as pd.NA in a masked dtype or as None among objects
            row = min(readings)
            with_nan = later.copy()
            with_nan.iloc[row, list(later.columns).index(column)] = np.nan
            expected = outcome(lambda: call(fitted(), with_nan))
            for missing in (with_nan.convert_dtypes(), _objects(later, column, {row: None})):
                assert_same(outcome(lambda: call(fitted(), missing)), expected, (seed, method, "missing"))


# A column named by position after a remark that was empty at the fit (as a CSV of a job's
# history reads it back before the first remark is written): the block, its settings and the parts
# of its answer that come of the columns of numbers (the engine's blocks take a column missing in
# every row they do not read; the transformers refuse a missing value anywhere).
BESIDE_AN_EMPTY_REMARK = [
    ("HWAdditive", {"target_column_indices": [1]}, slice(None)),
    ("ARIMA", {"target_column_indices": [2]}, slice(None)),
    ("StatisticalForecaster", {"target_column_indices": [1]}, slice(None)),
    ("SeasonalSumAlarm", {"target_column_indices": [1]}, slice(None)),
]


@pytest.mark.parametrize("name, settings, parts", BESIDE_AN_EMPTY_REMARK, ids=[case[0] for case in BESIDE_AN_EMPTY_REMARK])
def test_a_remark_empty_at_the_fit_and_written_later_moves_no_position(name, settings, parts):
    """Counted as a column of numbers at the fit (missing in every row), a remark that later holds
    texts is not refused and keeps its place: positions name the columns they named at the fit."""
    cls = BLOCKS[name]
    for seed in range(3):
        frame, _, _ = drawn_case(3 * seed)
        frame = frame.set_axis(["a", "b", "c"], axis=1)
        frame.insert(0, "note", np.nan)
        block = quiet(lambda: cls(**settings).fit(frame.iloc[:FIT_ROWS]))
        later = frame.iloc[FIT_ROWS:]
        call = first_call(block)
        expected = outcome(lambda: call(copy.deepcopy(block), later))
        assert not isinstance(expected, tuple), expected
        rng = np.random.default_rng(seed)
        written = later.astype({"note": object})
        written.loc[written.index[rng.random(LATER_ROWS) < 0.3], "note"] = "sensor cleaned"
        for given in (written, written.fillna(""), written.astype({"note": "string[pyarrow]"})):
            got = outcome(lambda: call(copy.deepcopy(block), given))
            assert not isinstance(got, tuple), (seed, got)
            for part, want in zip(got, expected):
                np.testing.assert_allclose(part[..., parts] if part.ndim > 1 else part,
                                           want[..., parts] if want.ndim > 1 else want, rtol=1e-9, err_msg=str(seed))


# ------------------------------------------------------------------ what the block keeps of its fit

KEPT = ["TSMinMaxScaler", "Log", "HBOS", "MinCovDet", "HWAdditive", "CurveDeviationPredictor", "SeasonalSumAlarm"]


def without_the_record(path):
    """The save at `path` as saves were written before fits noted which columns held numbers."""
    config_path = os.path.join(path, "config.yml")
    with open(config_path) as handle:
        config = yaml.safe_load(handle)
    config.pop("value_columns_of_numbers", None)
    config.pop("value_columns_of_numbers_missing_throughout", None)
    with open(config_path, "w") as handle:
        yaml.safe_dump(config, handle)


def kept_forms(block, tmp_path, tag):
    """The block as a deep copy, a pickle, a save loaded, a save without the record loaded, and
    unpickled without the record (as pickled before fits noted it)."""
    cls = type(block)
    saved, before = str(tmp_path / (tag + "-saved")), str(tmp_path / (tag + "-before"))
    block.save(saved)
    block.save(before)
    without_the_record(before)
    old = pickle.loads(pickle.dumps(block))
    old.__dict__.pop("_fitted_number_labels", None)
    old.__dict__.pop("_fitted_empty_labels", None)
    return {"deepcopy": copy.deepcopy(block), "pickle": pickle.loads(pickle.dumps(block)), "save": cls.load(saved),
            "save without the record": cls.load(before), "pickle without the record": old}


def first_call(block):
    return calls_of(block)["predict" if hasattr(block, "predict") else "transform"]


@pytest.mark.parametrize("name", KEPT)
def test_saves_and_pickles_keep_what_the_fit_held(name, tmp_path):
    """Fitted on numbers: every kept form answers the numbers as the block does and refuses the
    texts. Fitted on a series that names a text column among its value columns (read as its
    codes): the same series later reads it so in every kept form, and so does a plain frame in
    the forms that kept the record."""
    cls = BLOCKS[name]
    frame, column, readings = drawn_case(len(name))
    block = quiet(lambda: cls(**SETTINGS.get(name, {})).fit(frame.iloc[:FIT_ROWS]))
    later, call = frame.iloc[FIT_ROWS:], first_call(block)
    expected = outcome(lambda: call(copy.deepcopy(block), later))
    for kind, kept in kept_forms(block, tmp_path, "numbers").items():
        assert_same(outcome(lambda: call(copy.deepcopy(kept), later)), expected, kind)
        with pytest.raises(ValueError, match=repr(readings[min(readings)])):
            quiet(lambda: call(kept, _read_back(later, column, readings)))
    if getattr(block, "_wraps_engine_forecaster", lambda: False)():
        return  # (the engine's blocks forecast every value column they read: a text one is refused at the fit)
    rng = np.random.default_rng(3)
    texts = pd.DataFrame({"site": rng.choice(["north", "south", "east"], size=60),
                          "a": rng.normal(size=60), "b": rng.normal(size=60)})
    named = MultiTimeSeries(texts, value_columns=["site", "a", "b"])
    block = quiet(lambda: cls(**SETTINGS.get(name, {})).fit(named))
    expected = outcome(lambda: call(copy.deepcopy(block), named))
    assert not isinstance(expected, tuple), expected
    assert_same(outcome(lambda: call(copy.deepcopy(block), texts)), expected, "frame")
    for kind, kept in kept_forms(block, tmp_path, "texts").items():
        assert_same(outcome(lambda: call(copy.deepcopy(kept), named)), expected, kind)
        if "without the record" not in kind:
            # (fitted before fits noted it, a block reads a frame's column as numbers unless the series names it)
            assert_same(outcome(lambda: call(kept, texts)), expected, (kind, "frame"))


# Saves and pickles made before fits noted which columns held numbers: TSMinMaxScaler(
# feature_columns=["level"], target_columns=["flow"]) ("scaler"), HBOS() ("hbos") and
# HWAdditive(target_column_indices=[2]) ("hw"), each fitted on the first 50 rows of `made_on()`.
SAVED_BEFORE = os.path.join(os.path.dirname(__file__), "saved_before_number_columns")
MADE = {"scaler": lambda: BLOCKS["TSMinMaxScaler"](feature_columns=["level"], target_columns=["flow"]),
        "hbos": lambda: BLOCKS["HBOS"](), "hw": lambda: BLOCKS["HWAdditive"](target_column_indices=[2])}


def made_on():
    rng = np.random.default_rng(21)
    values = np.cumsum(rng.normal(size=(70, 3)), axis=0) + [40.0, 60.0, 80.0]
    return pd.DataFrame(values, columns=["flow", "temp", "level"],
                        index=pd.date_range("2024-03-01", periods=70, freq="D"))


@pytest.mark.parametrize("tag", sorted(MADE))
def test_a_save_or_pickle_made_before_answers_as_then_and_refuses_the_texts(tag, tmp_path):
    frame = made_on()
    later = frame.iloc[50:]
    made = MADE[tag]()
    call = first_call(made)
    expected = outcome(lambda: call(quiet(lambda: made.fit(frame.iloc[:50])), later))
    with open(os.path.join(SAVED_BEFORE, tag + ".pkl"), "rb") as handle:
        pickled = pickle.load(handle)
    loaded = type(made).load(os.path.join(SAVED_BEFORE, tag))
    loaded.save(str(tmp_path / "again"))
    for kind, kept in {"save": loaded, "pickle": pickled, "saved again": type(made).load(str(tmp_path / "again"))}.items():
        assert_same(outcome(lambda: call(copy.deepcopy(kept), later)), expected, kind)
        for column in frame.columns:
            given = _read_back(later, column, {4: "ERR"})
            if tag == "hw" and column != "level":
                # (a column the forecaster does not read: it forecasts the column it named by position)
                assert_same(outcome(lambda: call(copy.deepcopy(kept), given)), expected, (kind, column))
                continue
            with pytest.raises(ValueError, match="(?s)%r.*'ERR'" % column):
                quiet(lambda: call(copy.deepcopy(kept), given))


# ------------------------------------------------------------------ columns a block does not read

def naming_one_column(cls, column):
    """Settings that name the value column `column` alone where the block has column parameters
    (a forecaster's target, a transformer's features and targets), besides those of SETTINGS."""
    settings = dict(SETTINGS.get(cls.__name__, {}))
    params = cls._VAL_COLS_PARAM or []  # pylint: disable=protected-access
    params = [params] if isinstance(params, str) else list(params)
    for param in params:
        if param in ("target_column_indices", "feature_columns", "target_columns"):
            settings[param] = [column]
    return settings


def changes(got, expected):
    return isinstance(got, tuple) or any(
        part.shape != want.shape or not np.allclose(part, want, rtol=1e-9, atol=1e-12, equal_nan=True)
        for part, want in zip(got, expected))


@pytest.mark.parametrize("name", NAMES)
def test_a_column_the_block_does_not_read_never_trips_it(name):
    """Whether a block reads a value column is seen from its answers: where one of them changes
    when the column's numbers change (each scaled and moved at random), a reading "ERR" in the
    column (read back from a CSV) is refused naming the column; where none changes and the
    block's column parameters name another column, the reading leaves every answer as it was
    (a block without column parameters is handed every column: one whose answers do not
    change, a flag that stays, is left out)."""
    cls = BLOCKS[name]
    named_alone = bool(cls._VAL_COLS_PARAM)  # pylint: disable=protected-access
    for seed in range(2):
        frame, _, readings = drawn_case(seed + 3 * len(name))
        frame = frame.set_axis(["a", "b", "c"], axis=1)
        block = quiet(lambda: cls(**naming_one_column(cls, ["a", "b", "c"][seed % 3])).fit(frame.iloc[:FIT_ROWS]))
        later = frame.iloc[FIT_ROWS:]
        rng = np.random.default_rng(seed)
        calls = {method: call for method, call in calls_of(block).items() if method != "fit (continuing)"}
        expected = {method: outcome(lambda: call(copy.deepcopy(block), later)) for method, call in calls.items()}
        calls = {method: call for method, call in calls.items() if not isinstance(expected[method], tuple)}
        for column in later.columns:
            moved = later.assign(**{column: later[column] * rng.uniform(-20, 20, len(later)) + 100})
            reads = any(changes(outcome(lambda: call(copy.deepcopy(block), moved)), expected[method])
                        for method, call in calls.items())
            given = _read_back(later, column, readings)
            for method, call in calls.items():
                where = (seed, method, column, readings, "read" if reads else "not read")
                if reads:
                    with pytest.raises(ValueError, match=repr(column)):
                        quiet(lambda: call(copy.deepcopy(block), given))
                elif named_alone:
                    assert_same(outcome(lambda: call(copy.deepcopy(block), given)), expected[method], where)


# ------------------------------------------------------------------ the fit's cost, the advice

@pytest.mark.parametrize("name", ["TSMinMaxScaler", "Log"])
def test_a_fit_notes_its_columns_of_numbers_without_a_copy_of_the_frame(name):
    """Noting which columns hold numbers (and which of them no value) reads them one by one:
    a fit on a wide frame of numbers allocates far less than a copy of the frame, even one of
    booleans (an eighth of it)."""
    import tracemalloc  # pylint: disable=import-outside-toplevel

    frame = pd.DataFrame(np.random.default_rng(0).normal(size=(20000, 400)))
    quiet(lambda: BLOCKS[name]().fit(frame.iloc[:50]))  # (imports and caches made before)
    tracemalloc.start()
    try:
        quiet(lambda: BLOCKS[name]().fit(frame))
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < frame.to_numpy().nbytes / 32, (peak, frame.to_numpy().nbytes)


@pytest.mark.parametrize("labels", [[0, 1, 2], ["a", "b", "c"], [0, "x", 2.5], ["0", "1", "2"]],
                         ids=["integers", "texts", "mixed", "texts of integers"])
@pytest.mark.parametrize("name", ["TSMinMaxScaler", "MinCovDet", "HWAdditive"])
def test_the_advice_runs_on_the_callers_frame_and_mends_it(name, labels):
    """The refusal's advice names the column by the caller's own label: run on the caller's
    frame, it makes the frame one the block answers, as the numbers with the readings missing."""
    cls = BLOCKS[name]
    for seed in range(3):
        frame, _, readings = drawn_case(3 * seed)
        frame = frame.set_axis(labels, axis=1)
        column = labels[seed]
        block = quiet(lambda: cls(**SETTINGS.get(name, {})).fit(frame.iloc[:FIT_ROWS]))
        later = frame.iloc[FIT_ROWS:]
        call = first_call(block)
        given = _objects(later, column, readings)
        with pytest.raises(ValueError) as refusal:
            quiet(lambda: call(copy.deepcopy(block), given))
        advice = re.search(r"e\.g\. (frame\[.*?\] = pd\.to_numeric\(frame\[.*?\], errors=\"coerce\"\))",
                           str(refusal.value))
        assert advice, str(refusal.value)
        namespace = {"frame": given.copy(), "pd": pd}
        exec(advice.group(1), namespace)  # pylint: disable=exec-used
        missing = later.copy()
        for row in readings:
            missing.iloc[row, labels.index(column)] = np.nan
        assert_same(outcome(lambda: call(copy.deepcopy(block), namespace["frame"])),
                    outcome(lambda: call(copy.deepcopy(block), missing)), (seed, column))
