"""Continuing fits of the engine forecaster blocks judge the missing values of their later rows in
the columns the forecaster reads alone: its target columns and the supporting features named, or
every value column when no target is named. A daily job whose history holds a remark column the
block does not read (texts, categories, strings, Arrow strings, empty on most days) beside a named
target goes on, each day answering as the same block fed the new rows of its targets alone;
a missing value of a target or of a supporting feature read among the new rows is refused naming
that column, with advice that names only fills that never change a value once trained on; a job
that follows that advice (dropping the rows incomplete in the columns read, after interpolating
between known values alone or not) goes on day after day. The cases are drawn by seeded generators over
calendars x zones x units, as in the roads test."""

import os
import re
import sys

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

from test_engine_blocks_continuing_fits import FC_IDS, MISSING, _pickled, _read_back, _saved  # noqa: E402
from test_engine_blocks_frame_time_roads import (  # noqa: E402
    ALARMS,
    CASES,
    FIT,
    FORECASTERS,
    NEW,
    _answers,
    _assert_same,
    _class,
    _frame,
    _in_other_zone,
    _layout,
    _other_series,
    _quiet,
    _seed,
)

# the dtype of the remark column the block does not read
REMARKS = {"object": None, "string": "string", "category": "category", "Arrow string": pd.ArrowDtype(pa.string())}
# how the history comes back each day
ROADS = ["CSV", "JSON", "parquet", "parquet, Arrow dtypes", "as kept"]
# where the remark column stands among the value columns
PLACES = ["last", "first", "between"]
KEPT = ["in memory", "saved and loaded", "pickled"]
DAYS = 4
# What the refusal of a missing value advises: fills that never change a value once trained on.
ADVICE = re.compile(r"Drop the rows that are not \(frame\.dropna\((subset=(?P<subset>\[.*?\]))?\)\), filling first, "
                    r"if you wish, only the gaps between known values \(.*interpolate\(limit_area=\"inside\"\)\)")


def _remarks(n, rng, dtype):
    """A remark column of `n` rows, empty on most of them, in `dtype`."""
    texts = np.array([None] * n, dtype=object)
    some = rng.random(n) < 0.1
    texts[some] = ["checked", "sensor cleaned", "late reading"][int(rng.integers(3))]
    column = pd.Series(texts)
    return column if REMARKS[dtype] is None else column.astype(REMARKS[dtype])


def _case(p, k):
    """The layout of case `k` of forecaster `p`: the value columns, the target columns named and
    the supporting features named (None: not named), the remark's dtype and place, the road of
    the history and where the block is kept."""
    calendar, zone, unit, seed = CASES[(11 * p + 5 * k) % len(CASES)]
    width = 1 + (k + p) % 2
    values = ["v", "w"][:width]
    targets = values[:1] if width == 1 or (k + p) % 4 < 2 else values
    features = values if (k // 2 + p) % 2 else None
    remark, place = list(REMARKS)[(k + p) % len(REMARKS)], PLACES[(k + 2 * p) % 3]
    road = ROADS[(k + 2 * p) % len(ROADS)]
    return (calendar, zone, unit, seed), values, targets, features, (remark, place), road, KEPT[(k + p) % 3]


def _history(frame, road, remark):
    """The job's history read back through `road`, the remark column in its dtype again (a job
    reads it back as such)."""
    back = frame.copy() if road == "as kept" else _read_back(frame, road)
    if "Arrow" not in road:
        back["note"] = back["note"].astype(REMARKS[remark] or object)
    return back


def _filled(rows):
    """Rows to predict: their remark column holding a text on every row."""
    rows = rows.copy()
    dtype = rows["note"].dtype
    rows["note"] = pd.Series(["ok"] * len(rows), index=rows.index).astype(
        "category" if isinstance(dtype, pd.CategoricalDtype) else dtype)
    return rows


@pytest.mark.parametrize("path", FORECASTERS, ids=FC_IDS)
def test_a_daily_job_judges_missing_values_only_in_the_columns_the_forecaster_reads(path, tmp_path):
    """Over generated calendars x zones x units, one or two value columns, the targets named, the
    supporting features named or not, a remark column the block does not read (object, string,
    category or Arrow strings, empty on most rows; last, first or between the value columns), the
    history read back through CSV, JSON or parquet or kept as it is, the block kept in memory,
    saved and loaded, or pickled midway: each day the job fits the whole history plus the new day,
    and the block answers as the same block fitted on the array of its target columns fed the new
    rows alone. Later rows with
    missing values in the columns it does not read (the remark, a value column neither target nor
    feature) are trained on as such; a missing value of a target or of a feature read among them
    is refused with the engine's text, naming the row, its stamp and that column, and advising
    only fills that never change a value once trained on; the block then answers as before. An
    alarm beside it, whose fit starts afresh, refits the whole history as an alarm fitted afresh
    on the array of its targets."""
    cls, p = _class(path), FORECASTERS.index(path)
    for k in range(6):
        (calendar, zone, unit, seed), values, targets, features, (remark, place), road, kept = _case(p, k)
        frame, as_column, rng = _frame(calendar, zone, unit, seed)
        frame = pd.DataFrame({"v": frame["v"], "w": _other_series(frame, rng)["v"]}, index=frame.index)[values]
        frame.insert({"last": len(values), "first": 0, "between": 1}[place], "note",
                     _remarks(len(frame), rng, remark).set_axis(frame.index))
        read = sorted(set(targets) | set(features or []), key=values.index)
        unread = [c for c in values if c not in read]
        for column in unread:  # a value column nobody reads, missing long ago
            frame.iloc[int(rng.integers(0, FIT)), list(frame.columns).index(column)] = np.nan
        what = "targets %r, features %r, remark %s %s, %s, %s, %s, unit %s, seed %d, %s" % (
            targets, features, remark, place, road, calendar, zone, unit, seed, kept)
        array = frame[targets].to_numpy(dtype=float)
        named = dict(target_column_indices=targets)
        if features is not None:
            named["feature_column_indices"] = features
        block = _quiet(cls(prediction_horizon=3, **named).fit, _layout(frame.iloc[:FIT], as_column))
        by_array = cls(prediction_horizon=3).fit(array[:FIT])
        for day in range(FIT, FIT + DAYS):
            today = _layout(_in_other_zone(pd.concat([_history(frame.iloc[:day], road, remark),
                                                      frame.iloc[day:day + 1]]), rng), as_column)
            for run in range(2):
                _quiet(block.fit, today)
            by_array.fit(array[day:day + 1])
            if day == FIT + 1 and kept != "in memory":
                block = _saved(block, tmp_path / str(k)) if kept == "saved and loaded" else _pickled(block)
            new = _layout(_filled(frame.iloc[day + 1:day + 1 + NEW]), as_column)
            _assert_same(_quiet(_answers, block, new, False),
                         _answers(by_array, array[day + 1:day + 1 + NEW], False), what + ", day %d" % day)
        end, more = FIT + DAYS, int(rng.integers(2, 6))
        history = _history(frame.iloc[:end], road, remark)
        for column in read:
            at = int(rng.integers(0, more))
            later = frame.iloc[end:end + more].copy()
            later.iloc[at, list(later.columns).index(column)] = np.nan
            rows = _layout(_in_other_zone(pd.concat([history, later]), rng), as_column)
            with pytest.raises(Exception) as refused:
                _quiet(block.fit, rows)
            stamp = pd.Series(rows["stamp"] if as_column else rows.index).iloc[end + at]
            text = str(refused.value)
            assert type(refused.value) is Exception and text.startswith(MISSING), (what, text)
            assert "Row %d of " % (end + at) in text and "(time stamp %s)" % stamp in text, (what, text)
            assert "holds a missing value in the column %r" % column in text, (what, text)
            advice = ADVICE.search(text)
            assert advice and "interpolate()" not in text, (what, text)
            assert advice.group("subset") == repr(read), (what, text)
            _assert_same(_quiet(_answers, block, _layout(_filled(frame.iloc[end:end + NEW]), as_column), False),
                         _answers(by_array, array[end:end + NEW], False), what + ": after the refusal of %r" % column)
        # Missing values in the columns the block does not read are no concern of the fit.
        later = frame.iloc[end:end + more].copy()
        later["note"] = later["note"].where(np.zeros(more, dtype=bool))
        for column in unread:
            later.iloc[int(rng.integers(0, more)), list(later.columns).index(column)] = np.nan
        _quiet(block.fit, _layout(_in_other_zone(pd.concat([history, later]), rng), as_column))
        by_array.fit(array[end:end + more])
        new = _layout(_filled(frame.iloc[end + more:end + more + NEW]), as_column)
        _assert_same(_quiet(_answers, block, new, False), _answers(by_array, array[end + more:end + more + NEW], False),
                     what + ": later rows missing values in columns not read")
        if k < 2:
            alarm_cls = _class(ALARMS[(k + p) % len(ALARMS)])
            alarm = _quiet(alarm_cls(**named).fit, _layout(frame.iloc[:FIT], as_column))
            _quiet(alarm.fit, _layout(pd.concat([history, frame.iloc[end:end + 1]]), as_column))
            afresh = _quiet(alarm_cls().fit, array[:end + 1])
            new = _layout(_filled(frame.iloc[end + 1:end + 1 + NEW]), as_column)
            _assert_same(_quiet(_answers, alarm, new, True), _answers(afresh, array[end + 1:end + 1 + NEW], True),
                         what + ": " + alarm_cls.__name__)


def test_every_value_column_is_judged_where_no_target_is_named():
    """A block that names no target column reads every value column, and a missing value in any of
    them among the later rows is refused naming it, as before; its advice drops and interpolates
    over the whole frame."""
    for p, path in enumerate(FORECASTERS):
        cls = _class(path)
        calendar, zone, unit, seed = CASES[(13 * p + 1) % len(CASES)]
        frame, as_column, rng = _frame(calendar, zone, unit, seed)
        frame["w"] = _other_series(frame, rng)["v"]
        block = _quiet(cls().fit, _layout(frame.iloc[:FIT], as_column))
        later = frame.iloc[FIT:FIT + 3].copy()
        later.iloc[1, 1] = np.nan
        with pytest.raises(Exception) as refused:
            _quiet(block.fit, _layout(pd.concat([_read_back(frame.iloc[:FIT], "CSV"), later]), as_column))
        text = str(refused.value)
        assert text.startswith(MISSING) and "holds a missing value in the column 'w'" in text, (path, text)
        advice = ADVICE.search(text)
        assert advice and advice.group("subset") is None and "interpolate()" not in text, (path, text)


# ---------------------------------------------------------------- following the advice

# how the job fills its history each day, as the refusal advises
FILLS = {
    "dropna": lambda history, read: history.dropna(subset=read),
    "interpolate inside, dropna": lambda history, read: history.assign(
        **{str(c): history[c].interpolate(limit_area="inside") for c in read}).dropna(subset=read),
}
JOB_DAYS = 10


@pytest.mark.parametrize("fill", list(FILLS))
@pytest.mark.parametrize("path", FORECASTERS, ids=FC_IDS)
def test_a_job_that_follows_the_advice_goes_on_day_after_day(path, fill):
    """A daily job whose readings are missing on some days (today's among them, and for several
    days in a row), beside a remark column empty on most days, meets the refusal on its first
    missing reading and then does what it advises, each day: it drops the rows incomplete in the
    columns the block reads, or interpolates between their known values and drops the rows still
    incomplete. It goes on without a refusal, the block answering each day as the same block fed
    the rows it had not trained on of that day's filled history alone (the rows filled, once
    trained on, never change)."""
    cls, p = _class(path), FORECASTERS.index(path)
    for k in range(2):
        rng = np.random.default_rng(_seed("advice", path, fill, str(k)))
        n = FIT + JOB_DAYS + NEW
        index = pd.date_range("2022-03-01", periods=n, freq=["D", "h"][k])
        t = np.arange(n)
        frame = pd.DataFrame({"v": 10 + np.sin(2 * np.pi * t / 6) + 0.05 * rng.standard_normal(n),
                              "w": 30 + np.cos(t / 1.7) + 0.05 * rng.standard_normal(n)}, index=index)
        frame["note"] = _remarks(n, rng, list(REMARKS)[(k + p) % len(REMARKS)]).to_numpy()
        targets = ["v", "w"][:1 + (k + p) % 2]
        clean = frame.copy()
        # two days in a row, and two single days, each missing as today's reading on its day
        first = FIT + int(rng.integers(0, JOB_DAYS - 6))
        missing = sorted({first, first + 1, *(first + 3 + rng.choice(JOB_DAYS - first + FIT - 3, 2, replace=False))})
        for day in missing:
            frame.iloc[day, int(rng.integers(len(targets)))] = np.nan
        what = "%s, %s, targets %r, missing on %s" % (fill, ["D", "h"][k], targets, [int(d) - FIT for d in missing])
        block = _quiet(cls(prediction_horizon=3, target_column_indices=targets).fit, frame.iloc[:FIT])
        alone = _quiet(cls(prediction_horizon=3, target_column_indices=targets).fit, frame.iloc[:FIT])
        last = frame.index[FIT - 1]
        advised = False
        for day in range(FIT, FIT + JOB_DAYS):
            history = _read_back(frame.iloc[:day + 1], "CSV")
            if not advised and day >= missing[0]:
                with pytest.raises(Exception) as refused:
                    _quiet(block.fit, history)
                advice = ADVICE.search(str(refused.value))
                assert advice and advice.group("subset") == repr(targets), (what, str(refused.value))
                advised = True
            if advised:
                history = FILLS[fill](history, targets)
            _quiet(block.fit, history)
            rows = history[history.index > last]
            if len(rows):
                _quiet(alone.fit, rows)
                last = rows.index[-1]
            new = _filled(clean.iloc[day + 1:day + 1 + NEW])
            _assert_same(_quiet(_answers, block, new, False), _quiet(_answers, alone, new, False),
                         what + ", day %d" % (day - FIT))


@pytest.mark.parametrize("path", FORECASTERS, ids=FC_IDS)
def test_a_prediction_does_not_look_at_the_columns_the_forecaster_does_not_read(path):
    """A prediction on new rows whose remark column is empty on every one of them (in each of its
    dtypes), or whose value column neither target nor feature misses values, answers as the same
    rows with those columns complete and as the same block fitted on the array of its targets,
    after a first fit and after a continuing one; a missing target among the rows is still
    refused."""
    cls, p = _class(path), FORECASTERS.index(path)
    for k, remark in enumerate(REMARKS):
        calendar, zone, unit, seed = CASES[(7 * p + 3 * k) % len(CASES)]
        frame, as_column, rng = _frame(calendar, zone, unit, seed)
        frame = pd.DataFrame({"v": frame["v"], "w": _other_series(frame, rng)["v"]}, index=frame.index)
        frame["note"] = _remarks(len(frame), rng, remark).set_axis(frame.index)
        block = _quiet(cls(prediction_horizon=3, target_column_indices=["v"]).fit, _layout(frame.iloc[:FIT], as_column))
        by_array = cls(prediction_horizon=3).fit(frame[["v"]].to_numpy()[:FIT])
        what = "remark %s, %s, %s, unit %s, seed %d" % (remark, calendar, zone, unit, seed)
        for continued in (False, True):
            if continued:
                _quiet(block.fit, _layout(_read_back(frame.iloc[:FIT + 2], "CSV"), as_column))
                by_array.fit(frame[["v"]].to_numpy()[FIT:FIT + 2])
            start = FIT + 2 * continued
            for count in (1, NEW):
                rows = frame.iloc[start:start + count].copy()
                complete = _filled(rows)
                rows["note"] = rows["note"].where(np.zeros(count, dtype=bool))
                rows.iloc[int(rng.integers(count)), 1] = np.nan
                want = _answers(by_array, frame[["v"]].to_numpy()[start:start + count], False)
                _assert_same(_quiet(_answers, block, _layout(rows, as_column), False), want,
                             what + ", %d row(s), continued %s" % (count, continued))
                _assert_same(_quiet(_answers, block, _layout(complete, as_column), False), want, what)
                rows.iloc[0, 0] = np.nan
                with pytest.raises(Exception, match="missing values"):
                    _quiet(block.predict, _layout(rows, as_column))
