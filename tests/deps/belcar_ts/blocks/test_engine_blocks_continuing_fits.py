"""Continuing fits of the engine forecaster blocks as a daily job makes them: each day the job
reads its history back (through CSV, JSON or parquet), adds the new day and fits the whole, and
may run again before the next day. The forecaster is handed the later rows alone, so a missing
value the first fit took long ago does not fail the later fits, while one among the new rows is
refused naming its row; the record of the rows trained on matches a frame's columns as the layout
does (the columns 0 and 1 of a frame are the columns "0" and "1" of its CSV), so another series is
refused whatever the labels' type; blocks saved and pickled by c8940826, whose record kept digests,
keep the rows a fit reads again as numbers, so reruns of a history read back are no-ops and other
values are refused also when later rows follow. Every block answers as the same block fitted on
the array of the values it trained on. The cases are drawn by seeded generators over calendars x
zones x units, as in the roads test."""

import os
import pickle
import sys

import numpy as np
import pandas as pd
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

from test_engine_blocks_frame_time_roads import (  # noqa: E402
    ALARMS,
    CASES,
    FIT,
    FORECASTERS,
    IDS,
    NEW,
    SAVES,
    _answers,
    _assert_same,
    _class,
    _frame,
    _in_other_zone,
    _layout,
    _old_cases,
    _other_series,
    _quiet,
    _seed,
)
from test_engine_blocks_second_fits import _values_through  # noqa: E402

FC_IDS = IDS[:len(FORECASTERS)]
# The engine's refusal of missing values, which a continuing fit names the row in.
MISSING = "QUILTATSLIBS0067E: The input data holds missing values (NaN)"
OTHER_VALUES = "continues its training at a second fit, .* holds other values"


def _read_back(rows, road):
    """The rows with their values read back through `road` (in the form that road gives them)
    and their stamps as they were: the history a job keeps and reads again."""
    return _values_through(road, rows.reset_index(drop=True)).set_axis(rows.index)


def _as_fitted(rows, labels):
    """The float64 array of `rows` in the columns fitted on (`labels`), each found by its text."""
    by_text = {str(c): c for c in rows.columns}
    return np.column_stack([pd.to_numeric(pd.Series(rows[by_text[str(c)]]).astype("float64")) for c in labels])


def _pickled(block):
    return pickle.loads(pickle.dumps(block))


def _saved(block, folder):
    block.save(os.fspath(folder))
    return type(block).load(os.fspath(folder))


# ---------------------------------------------------------------- a missing value long ago

# where the first fit's rows hold a missing value
GAPS = {"the first row": lambda rng: 0, "a row inside": lambda rng: int(rng.integers(1, FIT - 1)),
        "the last row trained on": lambda rng: FIT - 1}
JOB_ROADS = ["CSV", "JSON", "CSV", "parquet"]
KEPT = ["in memory", "saved and loaded", "pickled"]
DAYS = 4


@pytest.mark.parametrize("path", FORECASTERS, ids=FC_IDS)
def test_a_daily_job_goes_on_past_a_missing_value_long_ago_and_refuses_one_among_new_rows(path, tmp_path):
    """Over generated calendars x zones x units, one or two columns, a missing value at the first
    row, inside, or at the last row of the first fit, the history read back through CSV, JSON or
    parquet, the block kept in memory, saved and loaded, or pickled midway: each day the job fits
    the whole history plus the new day and reruns once, and the block answers as the same block
    fitted on the array (with the same missing value) fed the new rows alone. A missing value
    among new rows is refused with the engine's text, naming the row, its stamp and its column,
    and the block answers as before. An alarm beside it, whose fit starts afresh, refits the
    whole history with the old missing value as an alarm fitted afresh on its array."""
    cls, p = _class(path), FORECASTERS.index(path)
    for k, (calendar, zone, unit, seed) in enumerate(CASES[p::5][:6]):
        frame, as_column, rng = _frame(calendar, zone, unit, seed)
        columns = ["v", "w"][:1 + (k + p) % 2]
        if len(columns) == 2:
            frame["w"] = _other_series(frame, rng)["v"]
        gap, road, kept = list(GAPS)[k % 3], JOB_ROADS[(k + p) % 4], KEPT[(k // 2 + p) % 3]
        frame.iloc[GAPS[gap](rng), int(rng.integers(len(columns)))] = np.nan
        what = "%s, %s, %s, %s, %s, unit %s, seed %d, %s" % (columns, gap, road, calendar, zone, unit, seed, kept)
        values = frame.to_numpy()
        block = _quiet(cls(prediction_horizon=3).fit, _layout(frame.iloc[:FIT], as_column))
        by_array = cls(prediction_horizon=3).fit(values[:FIT])
        for day in range(FIT, FIT + DAYS):
            today = _layout(_in_other_zone(pd.concat([_read_back(frame.iloc[:day], road), frame.iloc[day:day + 1]]),
                                           rng), as_column)
            for run in range(2):
                _quiet(block.fit, today)
            by_array.fit(values[day:day + 1])
            if day == FIT + 1 and kept != "in memory":
                block = _saved(block, tmp_path / str(k)) if kept == "saved and loaded" else _pickled(block)
            new = _layout(frame.iloc[day + 1:day + 1 + NEW], as_column)
            _assert_same(_quiet(_answers, block, new, False),
                         _answers(by_array, values[day + 1:day + 1 + NEW], False), what + ", day %d" % day)
        end, more = FIT + DAYS, int(rng.integers(2, 6))
        at, column = int(rng.integers(0, more)), int(rng.integers(len(columns)))
        later = frame.iloc[end:end + more].copy()
        later.iloc[at, column] = np.nan
        rows = _layout(pd.concat([_read_back(frame.iloc[:end], road), later]), as_column)
        with pytest.raises(Exception) as refused:
            _quiet(block.fit, rows)
        stamp = pd.Series(rows["stamp"] if as_column else rows.index).iloc[end + at]
        text = str(refused.value)
        assert text.startswith(MISSING), (what, text)
        assert "Row %d of " % (end + at) in text and "(time stamp %s)" % stamp in text, (what, text)
        assert "holds a missing value in the column %r" % columns[column] in text, (what, text)
        new = _layout(frame.iloc[end:end + NEW], as_column)
        _assert_same(_quiet(_answers, block, new, False), _answers(by_array, values[end:end + NEW], False),
                     what + ": after the refusal")
        if k < 3:
            alarm_cls = _class(ALARMS[(k + p) % len(ALARMS)])
            alarm = _quiet(alarm_cls().fit, _layout(frame.iloc[:FIT], as_column))
            _quiet(alarm.fit, _layout(pd.concat([_read_back(frame.iloc[:end], road), frame.iloc[end:end + 1]]),
                                      as_column))
            afresh = alarm_cls().fit(values[:end + 1])
            new = _layout(frame.iloc[end + 1:end + 1 + NEW], as_column)
            _assert_same(_quiet(_answers, alarm, new, True), _answers(afresh, values[end + 1:end + 1 + NEW], True),
                         what + ": " + alarm_cls.__name__)


# ---------------------------------------------------------------- labels

# how the computed frame labels its columns
LABELLED = {"0/1": None, "'0'/'1'": lambda width: [str(c) for c in range(width)],
            "names": lambda width: ["v", "w"][:width]}
# (the computed frame's labels, the road its rows come back by); CSV makes "0" of 0, JSON 0 of "0"
LABEL_CASES = [("0/1", "CSV"), ("0/1", "CSV, columns in another order"), ("0/1", "JSON"), ("0/1", "parquet"),
               ("'0'/'1'", "JSON"), ("'0'/'1'", "CSV"), ("names", "CSV"), ("names", "JSON, columns in another order")]


def _labelled(values, index, labels):
    if LABELLED[labels] is None:
        return pd.DataFrame(values, index)
    return pd.DataFrame(values, index, columns=LABELLED[labels](values.shape[1]))


@pytest.mark.parametrize("path", FORECASTERS, ids=FC_IDS)
def test_the_rows_trained_on_are_matched_by_label_as_the_layout_matches_the_columns(path):
    """Over generated calendars x zones x units, one or two columns labelled 0/1 (a frame built
    from an array), "0"/"1" (a frame read from CSV) or by names, their rows read back through
    CSV, JSON or parquet (which give labels of the other type), in the columns' order or
    reversed: a second fit of the same rows is a no-op; another series on the same stamps, and
    with later rows after them, is refused; the same rows followed by later ones train on those,
    as the array's fit on their values read back; and the record goes on refusing another series,
    and a revised value among the first fit's rows, under the labels of either type."""
    cls, p = _class(path), FORECASTERS.index(path)
    for k, (labels, road) in enumerate(LABEL_CASES):
        calendar, zone, unit, seed = CASES[(7 * p + 3 * k) % len(CASES)]
        frame, as_column, rng = _frame(calendar, zone, unit, seed)
        width = 1 + (k + p) % 2
        values = np.column_stack([frame["v"], _other_series(frame, rng)["v"]])[:, :width] * 3.0 / 7.0
        others = np.column_stack([_other_series(frame, rng)["v"] for _ in range(width)])
        computed, other = _labelled(values, frame.index, labels), _labelled(others, frame.index, labels)
        fitted = list(computed.columns)
        base, _, reordered = road.partition(", ")
        what = "%d column(s) %s, %s, %s, %s, unit %s, seed %d" % (width, labels, road, calendar, zone, unit, seed)

        def through(rows):
            back = _read_back(rows, base)
            back = back[list(back.columns)[::-1]] if reordered else back
            return _layout(_in_other_zone(back, rng), as_column)

        block = _quiet(cls(prediction_horizon=3).fit, _layout(computed.iloc[:FIT], as_column))
        by_array = cls(prediction_horizon=3).fit(values[:FIT])
        want = _answers(by_array, values[FIT:FIT + NEW], False)
        _quiet(block.fit, through(computed.iloc[:FIT]))
        _assert_same(_quiet(_answers, block, _layout(computed.iloc[FIT:FIT + NEW], as_column), False), want,
                     what + ": the same rows")
        more = int(rng.integers(1, 8))
        for rows in (other.iloc[:FIT], other.iloc[int(rng.integers(0, FIT - 4)):FIT + more]):
            with pytest.raises(ValueError, match=OTHER_VALUES):
                _quiet(block.fit, through(rows))
        _assert_same(_quiet(_answers, block, _layout(computed.iloc[FIT:FIT + NEW], as_column), False), want,
                     what + ": after the refusals")
        back = through(computed.iloc[:FIT + more])
        _quiet(block.fit, back)
        by_array.fit(_as_fitted(back, fitted)[FIT:])
        want = _answers(by_array, values[FIT + more:FIT + more + NEW], False)
        later = computed.iloc[FIT + more:FIT + more + NEW]
        for new in (_layout(later, as_column), through(later)):
            _assert_same(_quiet(_answers, block, new, False), want,
                         what + ": later rows, predicted in the labels %r" % list(new.columns))
        # The first fit's rows are still kept, under the labels they were fitted with.
        revised = computed.iloc[:FIT + more + 2].copy()
        revised.iloc[int(rng.integers(0, FIT)), int(rng.integers(width))] *= 1.001
        for rows in (_layout(other.iloc[:FIT + more + 2], as_column), through(other.iloc[:FIT + more + 2]),
                     _layout(revised, as_column), through(revised)):
            with pytest.raises(ValueError, match=OTHER_VALUES):
                _quiet(block.fit, rows)
        _assert_same(_quiet(_answers, block, _layout(computed.iloc[FIT + more:FIT + more + NEW], as_column), False),
                     want, what + ": after the last refusals")


# ---------------------------------------------------------------- saves of c8940826

_MADE = _old_cases()
OLD_FORECASTERS = _MADE.PICKLED["c8940826"]
OLD_DAYS = 6


@pytest.mark.parametrize("case", OLD_FORECASTERS)
def test_saves_of_c8940826_go_on_with_a_daily_job_whose_reruns_are_no_ops(case, tmp_path):
    """A forecaster saved and pickled by c8940826 (whose record kept digests of the rows trained
    on), and this version's save and pickle of the same block fitted now: each day the job fits
    the whole history read back through CSV plus the new day and reruns it, some days saving and
    loading the block again. Each block answers as the array's block fed the new days alone
    (c8940826's as that version's save of the array, this version's as the array fitted now), and
    this version's save and pickle exactly as the block never saved; at the end,
    reruns of the history read back through CSV or as float32 with no new day are no-ops, and
    other values at stamps trained on (those of the first fit among them) are refused with or
    without later rows, leaving the blocks as they were."""
    made = _MADE
    cls = _class(made.CASES[case][0])
    folder = os.path.join(SAVES, "c8940826", case)
    frame, values = made.frame(case), made.values(case)[:, None]
    rng = np.random.default_rng(_seed("c8940826 daily job", case))
    # c8940826's blocks answer as its save of the array, this version's as the array fitted now
    by_array = {"c8940826": cls.load(os.path.join(folder, "array")),
                "now": cls(prediction_horizon=3).fit(values[:made.FIT])}
    never = _quiet(cls(prediction_horizon=3).fit, frame.iloc[:made.FIT])
    with open(os.path.join(folder, "frame.pkl"), "rb") as handle:
        old_pickle = pickle.load(handle)
    blocks = {"c8940826's save": cls.load(os.path.join(folder, "frame")), "c8940826's pickle": old_pickle,
              "this version's save": _saved(never, tmp_path / "now"), "this version's pickle": _pickled(never),
              "never saved": never}

    def check(after, what):
        new = frame.iloc[after:]
        want = {rev: _quiet(_answers, block, values[after:], False) for rev, block in by_array.items()}
        got = {name: _quiet(_answers, block, new, False) for name, block in blocks.items()}
        for name in blocks:
            _assert_same(got[name], want["c8940826" if name.startswith("c8940826") else "now"],
                         "%s, %s: %s" % (case, name, what))
        for name in ("this version's save", "this version's pickle"):
            for g, w in zip(got[name], got["never saved"]):
                np.testing.assert_array_equal(np.asarray(g), np.asarray(w), err_msg="%s, %s: %s" % (case, name, what))

    reloads = set(rng.choice(np.arange(made.FIT, made.FIT + OLD_DAYS), 2, replace=False).tolist())
    for day in range(made.FIT, made.FIT + OLD_DAYS):
        today = pd.concat([_read_back(frame.iloc[:day], "CSV"), frame.iloc[day:day + 1]])
        for name, block in blocks.items():
            for run in range(2):
                _quiet(block.fit, today)
            if day in reloads and name != "never saved":
                blocks[name] = _saved(block, tmp_path / ("%s %d" % (name, day)))
        for block in by_array.values():
            block.fit(values[day:day + 1])
        check(day + 1, "day %d" % day)
    end = made.FIT + OLD_DAYS
    history = frame.iloc[:end]
    for again in (_read_back(history, "CSV"), _read_back(history, "float32")):
        for block in blocks.values():
            _quiet(block.fit, again)
    check(end, "reruns with no new day")
    revised = frame.iloc[:end + 2].copy()
    revised.iloc[int(rng.integers(0, made.FIT)), 0] *= 1.001
    another = frame.iloc[:end + 2].assign(v=frame["v"].iloc[:end + 2] + 5.0)
    for rows in (revised, revised.iloc[:end], another, another.iloc[:end], _read_back(revised, "CSV")):
        for block in blocks.values():
            with pytest.raises(ValueError, match=OTHER_VALUES):
                _quiet(block.fit, rows)
    check(end, "after the refusals")


# ---------------------------------------------------------------- exogenous algorithms

EXOGENOUS = ["arimax", "arimax_palr", "arimax_rar", "arimax_rsar", "arimax_dmlr"]


@pytest.mark.parametrize("algorithm", EXOGENOUS)
def test_an_exogenous_forecaster_block_trains_on_the_later_rows_alone(algorithm):
    """Over generated series, a forecaster block of an exogenous algorithm (a target beside a
    regressor): a rerun of rows all trained on is a no-op (it learnt those rows twice before),
    the history followed by new days trains on the new days alone, as the block given only them,
    and a missing regressor value among the new rows is taken as such a block takes it (its
    algorithm takes its rows as they are, not through a prediction)."""
    from quilta_ts_libs.deps.belcar_ts.blocks.forecasting.classical_predictors import StatisticalForecaster

    for k in range(3):
        rng = np.random.default_rng(_seed("exogenous", algorithm, str(k)))
        n, fit, more = 150, int(rng.integers(90, 120)), int(rng.integers(1, 6))
        x = np.sin(2 * np.pi * np.arange(n) / int(rng.integers(6, 14))) + 0.1 * rng.standard_normal(n)
        frame = pd.DataFrame({"y": 5 + 2 * x + 0.1 * rng.standard_normal(n), "x": x},
                             index=pd.date_range("2021-01-01", periods=n, freq=["D", "h", "B"][k]))
        what = "%s, case %d, fit %d, more %d" % (algorithm, k, fit, more)

        def block():
            return _quiet(StatisticalForecaster(algorithm=algorithm, target_column_indices=["y"],
                                                feature_column_indices=["y", "x"]).fit, frame.iloc[:fit])

        first = _quiet(block().predict)
        rerun = block()
        _quiet(rerun.fit, _read_back(frame.iloc[:fit], "CSV"))
        np.testing.assert_allclose(_quiet(rerun.predict), first, rtol=1e-9, err_msg=what + ": a rerun")
        gapped = frame.copy()
        gapped.iloc[fit + int(rng.integers(0, more)), 1] = np.nan
        for rows in (frame, gapped):
            whole, alone = block(), block()
            _quiet(whole.fit, pd.concat([_read_back(rows.iloc[:fit], "CSV"), rows.iloc[fit:fit + more]]))
            _quiet(alone.fit, rows.iloc[fit:fit + more])
            np.testing.assert_allclose(_quiet(whole.predict), _quiet(alone.predict), rtol=1e-9,
                                       err_msg=what + ": the history and new days")


def test_the_forecaster_refuses_a_continuation_of_no_rows_in_fewer_target_columns_as_one_with_rows():
    """TessMarForecaster continuing its training on no rows (a block's fit of rows all trained on
    hands it none) answers for their layout as it does with rows: fewer target columns than
    trained on are refused naming the counts, a table of no columns by the validator."""
    from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster

    t = np.arange(100.0)
    for algorithm, width, fewer in (("hw", 2, 1), ("hw", 3, 2), ("arimax", 3, 1)):
        values = np.column_stack([t] + [5 + np.sin(t / (2 + j)) for j in range(width - 1)])
        kwargs = {"exog_column_indices": [2], "target_column_indices": [1]} if algorithm == "arimax" else {}
        model = _quiet(TessMarForecaster(algorithm=algorithm, ts_icol_loc=[0], **kwargs).fit, values)
        want = _quiet(model.predict)
        for count in (0, 5):
            rows = values[100 - count:, :fewer]
            with pytest.raises(RuntimeError, match="QUILTATSLIBS0006E"):
                _quiet(model.fit, rows)
        with pytest.raises(ValueError, match="0 feature"):
            model.fit(np.empty((0, 0)))
        _quiet(model.fit, np.empty((0, width)))
        np.testing.assert_array_equal(_quiet(model.predict), want)
