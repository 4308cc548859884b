"""A value column that an engine forecaster or forecast-interval block does not read (a remark beside
the targets named) never trips a fit or a prediction, whatever it holds: "" (what `fillna("")`
writes and a CSV read with `keep_default_na=False` gives back), whitespace, texts, missing values,
alone or mixed, in object, string, category or Arrow string dtype. A daily job over such a history,
read back through CSV, JSON or parquet, answers each day as the same rows with the remark filled in
and as the block fitted on the array of its targets. Cases drawn by seeded generators over calendars
x zones x units, as in the roads tests."""

import io
import os
import sys

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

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

BLOCKS = FORECASTERS + ALARMS
IDS = [p.rsplit(".", 1)[1] for p in BLOCKS]
DTYPES = {"object": object, "string": "string", "category": "category", "Arrow string": pd.ArrowDtype(pa.string())}
# what a remark holds on a row
CONTENTS = {"empty": "", "whitespace": "  ", "text": "sensor cleaned", "missing": None}
# the remark column's make-up: one content on every row, or several mixed
MIXES = [["empty"], ["whitespace"], ["missing"], ["empty", "missing"], ["empty", "text"],
         ["empty", "whitespace", "text", "missing"]]
ROADS = ["CSV, keep_default_na=False", "JSON", "parquet", "as kept"]
DAYS = 3


def _remark(n, rng, mix, dtype):
    """A remark column of `n` rows drawn from the contents of `mix`, in `dtype`."""
    picks = rng.integers(0, len(mix), n)
    column = pd.Series(np.array([CONTENTS[mix[i]] for i in picks], dtype=object))
    return column if DTYPES[dtype] is object else column.astype(DTYPES[dtype])


def _read_back(rows, road, dtype):
    """The job's history read back through `road` (the remark saved with "" for no remark where the
    road is a file), its stamps as they were."""
    if road == "as kept":
        return rows.copy()
    values = rows.reset_index(drop=True)
    values["note"] = values["note"].astype(object).where(values["note"].notna(), "")
    if road.startswith("CSV"):
        back = pd.read_csv(io.StringIO(values.to_csv(index=False)), keep_default_na=False)
    elif road == "JSON":
        back = pd.read_json(io.StringIO(values.to_json(orient="records")), orient="records")
    else:
        buffer = io.BytesIO()
        values.to_parquet(buffer)
        buffer.seek(0)
        back = pd.read_parquet(buffer)
    if DTYPES[dtype] is not object:
        back["note"] = back["note"].astype(DTYPES[dtype])
    return back.set_axis(rows.index)


def _filled(rows):
    """The rows with their remark holding a text on every row, in its dtype."""
    rows = rows.copy()
    dtype = rows["note"].dtype
    texts = pd.Series(["ok"] * len(rows), index=rows.index)
    rows["note"] = texts.astype("category" if isinstance(dtype, pd.CategoricalDtype) else dtype)
    return rows


def _case(p, k):
    """Case `k` of block `p`: its stamps, value columns, targets and features named, the remark's
    dtype and make-up, and the road of the history."""
    calendar, zone, unit, seed = CASES[(17 * p + 7 * k + 3) % len(CASES)]
    values = ["v", "w"][:1 + (k + p) % 2]
    targets = ["v"] if len(values) == 1 or (k + p) % 3 else values
    features = values if (k // 2 + p) % 2 else None
    dtype = list(DTYPES)[(k + 2 * p) % len(DTYPES)]
    mix = MIXES[(3 * k + p) % len(MIXES)]
    return (calendar, zone, unit, seed), values, targets, features, dtype, mix, ROADS[(k + p) % len(ROADS)]


@pytest.mark.parametrize("path", BLOCKS, ids=IDS)
def test_a_column_the_block_does_not_read_never_trips_it_whatever_it_holds(path):
    """Over generated cases, a daily job fits the whole history read back plus the new day each day
    (a forecaster continues its training, an alarm refits), then predicts on new rows whose remark
    holds the case's contents: every fit and prediction goes through, and the block answers as the
    same new rows with the remark filled in and as the block fitted on the array of its targets
    (fed the new rows alone, for a forecaster; fitted afresh on the whole history, for an alarm).
    A forecaster's history comes back with its stamps in other zone objects and units."""
    cls, p = _class(path), BLOCKS.index(path)
    alarm = path in ALARMS
    for k in range(6):
        (calendar, zone, unit, seed), values, targets, features, dtype, mix, road = _case(p, k)
        frame, as_column, rng = _frame(calendar, zone, unit, seed)
        frame = pd.DataFrame({"v": frame["v"], "w": _other_series(frame, rng)["v"]}, index=frame.index)[values]
        frame.insert(int(rng.integers(0, len(values) + 1)), "note", _remark(len(frame), rng, mix, dtype).set_axis(frame.index))
        what = "targets %r, features %r, remark %s %s, %s, %s, %s, unit %s, seed %d" % (
            targets, features, dtype, mix, road, calendar, zone, unit, seed)
        named = dict(target_column_indices=targets)
        if features is not None:
            named["feature_column_indices"] = features
        array = frame[targets].to_numpy(dtype=float)
        block = _quiet(cls(**named).fit, _layout(frame.iloc[:FIT], as_column))
        by_array = _quiet(cls().fit, array[:FIT])
        for day in range(FIT, FIT + DAYS + 1):
            if day > FIT:
                history = pd.concat([_read_back(frame.iloc[:day - 1], road, dtype), frame.iloc[day - 1:day]])
                # (An alarm's fit starts afresh: its calendar is that of the stamps it is given.)
                _quiet(block.fit, _layout(history if alarm else _in_other_zone(history, rng), as_column))
                by_array = _quiet(cls().fit, array[:day]) if alarm else by_array.fit(array[day - 1:day])
            for count in (1, NEW):
                rows = frame.iloc[day:day + count]
                # today's rows hold no remark text at all on one of the days
                if day == FIT + 1:
                    rows = rows.assign(note=_remark(count, rng, [m for m in mix if m != "text"] or ["empty"],
                                                    dtype).set_axis(rows.index))
                got = _quiet(_answers, block, _layout(rows, as_column), alarm)
                _assert_same(got, _quiet(_answers, block, _layout(_filled(rows), as_column), alarm),
                             what + ", day %d, %d row(s): against the remark filled in" % (day, count))
                _assert_same(got, _quiet(_answers, by_array, array[day:day + count], alarm),
                             what + ", day %d, %d row(s): against the array" % (day, count))


def test_a_remark_of_empty_texts_alone_never_trips_a_continuing_fit():
    """The road that failed: a forecaster named its target beside a remark whose later rows hold only
    "" (the history read back from CSV with keep_default_na=False), refitted on the whole history
    each day: every day's fit goes through and the forecasts are those of the array block."""
    path = FORECASTERS[0]
    cls = _class(path)
    rng = np.random.default_rng(_seed("empty remarks", path))
    n = FIT + 12
    t = np.arange(n)
    frame = pd.DataFrame({"v": 50 + 4 * np.sin(2 * np.pi * t / 7) + 0.3 * rng.standard_normal(n)},
                         index=pd.date_range("2023-01-02", periods=n, freq="D"))
    frame["note"] = [""] * n
    frame.iloc[3, 1] = "new sensor"
    block = _quiet(cls(target_column_indices=["v"]).fit, frame.iloc[:FIT])
    by_array = _quiet(cls().fit, frame[["v"]].to_numpy()[:FIT])
    for day in range(FIT, n - 1):
        history = _read_back(frame.iloc[:day + 1], "CSV, keep_default_na=False", "object")
        _quiet(block.fit, history)
        by_array.fit(frame[["v"]].to_numpy()[day:day + 1])
        _assert_same([block.predict()], [by_array.predict()], "day %d" % (day - FIT))
        _assert_same([block.predict(frame.iloc[day + 1:day + 2])], [by_array.predict(frame[["v"]].to_numpy()[day + 1:day + 2])],
                     "day %d, today's row" % (day - FIT))


@pytest.mark.parametrize("path", FORECASTERS, ids=[p.rsplit(".", 1)[1] for p in FORECASTERS])
def test_frames_without_time_stamps_alike(path):
    """Frames without time stamps (a RangeIndex, an index stepping by 2), whose rows number on from
    those trained on: a continuing fit on the new rows and a prediction go through whatever the
    remark holds, answering as the rows with the remark filled in and as the array block."""
    cls, p = _class(path), FORECASTERS.index(path)
    for k in range(4):
        rng = np.random.default_rng(_seed("no stamps", path, str(k)))
        n, dtype, mix = FIT + 3 * NEW, list(DTYPES)[(k + p) % len(DTYPES)], MIXES[(2 * k + p) % len(MIXES)]
        t = np.arange(n)
        frame = pd.DataFrame({"v": 30 + 3 * np.sin(2 * np.pi * t / 7) + 0.2 * rng.standard_normal(n)},
                             index=pd.RangeIndex(0, (1 + k % 2) * n, 1 + k % 2))
        frame["note"] = _remark(n, rng, mix, dtype).set_axis(frame.index)
        what = "remark %s %s, index step %d" % (dtype, mix, 1 + k % 2)
        array = frame[["v"]].to_numpy()
        block = _quiet(cls(target_column_indices=["v"]).fit, frame.iloc[:FIT])
        by_array = _quiet(cls().fit, array[:FIT])
        for start in (FIT, FIT + NEW):
            if start > FIT:
                _quiet(block.fit, frame.iloc[FIT:start])
                by_array.fit(array[FIT:start])
            rows = frame.iloc[start:start + NEW]
            got = _quiet(_answers, block, rows, False)
            _assert_same(got, _quiet(_answers, block, _filled(rows), False), what + ": against the remark filled in")
            _assert_same(got, _answers(by_array, array[start:start + NEW], False), what + ": against the array")
