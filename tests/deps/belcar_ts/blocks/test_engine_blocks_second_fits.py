"""Second fits of the engine forecaster blocks and what the blocks read of a frame's values: the
same rows read back through another road (pandas' default CSV and JSON, parquet, Arrow dtypes,
float32, masked dtypes, the columns in another order) are the same data, and a second fit over
them is a no-op or trains on its later rows alone; values that really differ are refused, also
when later rows follow; a continuing fit reads a frame by its labels in the fitted order; pandas'
masked dtypes read as float64 with NaN; a damaged record of the rows trained on is refused at
load; saves of the version before still load and compare as they were made. Further: loaded
alarms clone, a series' value columns are honoured, one rule decides the value columns read, the
warning for a calendar set aside says why, and a long business-day frame keeps its calendar. The
cases are drawn by seeded generators over calendars x zones x units, as in the roads test."""

import copy
import io
import os
import pickle
import sys
import warnings

import numpy as np
import pandas as pd
import pytest
import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

from test_engine_blocks_frame_time_roads import (  # noqa: E402
    ALARMS,
    BLOCKS,
    CASES,
    FIT,
    FORECASTERS,
    IDS,
    MORE,
    NEW,
    OTHER_ZONES,
    SAVES,
    _answers,
    _assert_same,
    _class,
    _frame,
    _in_other_zone,
    _layout,
    _old_cases,
    _other_series,
    _outcome,
    _quiet,
    _seed,
)

FC_IDS = IDS[:len(FORECASTERS)]
AD_IDS = IDS[len(FORECASTERS):]


def _two_series(calendar, zone, unit, seed):
    """A generated frame of two value columns, v (level 10) and w (level 20 to 200), whose values
    are means (a seventh of a sum), which pandas' CSV reader does not always read back to the
    last bit."""
    frame, as_column, rng = _frame(calendar, zone, unit, seed)
    frame["w"] = _other_series(frame, rng)["v"]
    return frame * 3.0 / 7.0 + 0.0, as_column, rng


def _values_through(road, values):
    """The value columns `values` (a frame of floats) read back through `road`, in the form that
    road gives them."""
    if road == "CSV":
        return pd.read_csv(io.StringIO(values.to_csv(index=False)))
    if road == "JSON":
        return pd.read_json(io.StringIO(values.to_json(orient="records")), orient="records")
    if road.startswith("parquet"):
        buffer = io.BytesIO()
        values.to_parquet(buffer)
        buffer.seek(0)
        kwargs = {"dtype_backend": "pyarrow"} if "Arrow" in road else {}
        return pd.read_parquet(buffer, **kwargs)
    if road == "float32":
        return values.astype("float32")
    if road == "columns in another order":
        return values[list(values.columns)[::-1]]
    if road == "convert_dtypes":
        return values.convert_dtypes()
    raise AssertionError(road)


ROADS = ["CSV", "JSON", "parquet", "parquet, Arrow dtypes", "float32", "columns in another order", "convert_dtypes"]


def _rows(frame, start, end, road, as_column, rng):
    """The frame's rows start:end, their values read back through `road`, their stamps as the
    frame's (in another zone object or unit, the same instants)."""
    part = frame.iloc[start:end]
    back = _values_through(road, part[["v", "w"]].reset_index(drop=True))
    return _layout(_in_other_zone(back.set_axis(part.index), rng), as_column)


def _as_array(rows):
    """The values of rows read back (in any order or dtype) as the float64 array of [v, w]."""
    return np.column_stack([pd.to_numeric(pd.Series(rows["v"]).astype("float64")),
                            pd.to_numeric(pd.Series(rows["w"]).astype("float64"))])


# where the second fit's rows end: before the last stamp trained on, at it, or after it
WINDOWS = {"before": lambda rng: (int(rng.integers(0, FIT - 20)), FIT - int(rng.integers(2, 10))),
           "at": lambda rng: (int(rng.integers(0, FIT - 8)), FIT),
           "after": lambda rng: (int(rng.integers(0, FIT - 8)), FIT + int(rng.integers(1, MORE)))}


@pytest.mark.parametrize("path", FORECASTERS, ids=FC_IDS)
def test_the_same_rows_read_back_through_another_road_are_the_same_data(path, tmp_path):
    """Over generated calendars x zones x units x roads (pandas' default CSV and JSON, parquet, in
    Arrow dtypes, float32, masked dtypes, the columns in another order) x second fits that end
    before, at or after the last stamp trained on, on the block or on the block saved and loaded:
    a second fit of the frame's rows read back so is a no-op up to the last stamp trained on and
    trains on the later rows alone, as the array's second fit on their values; a revised value
    at a stamp trained on (relative 1e-3) and another series are refused, whether later rows
    follow or not, and the block answers as before."""
    cls = _class(path)
    cases = CASES[FORECASTERS.index(path)::5][:len(ROADS) * 2]
    for k, (calendar, zone, unit, seed) in enumerate(cases):
        frame, as_column, rng = _two_series(calendar, zone, unit, seed)
        road, window = ROADS[k % len(ROADS)], list(WINDOWS)[k % len(WINDOWS)]
        start, end = WINDOWS[window](rng)
        what = "%s, %s, %s, %s, unit %s, seed %d, rows %d:%d" % (road, window, calendar, zone, unit, seed, start, end)
        values = frame[["v", "w"]].to_numpy()
        block = _quiet(cls(prediction_horizon=3).fit, _layout(frame.iloc[:FIT], as_column))
        if k % 2:
            block.save(os.fspath(tmp_path / str(k)))
            block = cls.load(os.fspath(tmp_path / str(k)))
        by_array = cls(prediction_horizon=3).fit(values[:FIT])
        rows = _rows(frame, start, end, road, as_column, rng)
        _quiet(block.fit, rows)
        if end > FIT:
            by_array.fit(_as_array(rows)[FIT - start:])
        after = max(end, FIT)
        new = _layout(frame.iloc[after:after + NEW], as_column)
        _assert_same(_quiet(_answers, block, new, False), _answers(by_array, values[after:after + NEW], False), what)
        revised = frame.iloc[:FIT + MORE].copy()
        revised.iloc[int(rng.integers(0, FIT)), int(rng.integers(0, 2))] *= 1.001
        for other in (revised, _other_series(frame, rng)):
            later = int(rng.integers(FIT - 8, FIT + MORE))
            with pytest.raises(ValueError, match="continues its training at a second fit, .* holds other values"):
                _quiet(block.fit, _layout(other.iloc[:later], as_column))
        _assert_same(_quiet(_answers, block, new, False), _answers(by_array, values[after:after + NEW], False),
                     what + ": after the refusals")


@pytest.mark.parametrize("path", FORECASTERS[:3], ids=FC_IDS[:3])
def test_a_daily_job_that_keeps_its_history_as_csv_reruns_as_a_no_op(path):
    """A job fits on its computed frame, keeps the history as CSV, and each day reads it back,
    adds the new day's row, fits, and runs again before the next day: every rerun is a no-op and
    every day trains on its new row alone, as the array's fits; other values are still refused."""
    cls = _class(path)
    rng = np.random.default_rng(_seed("daily job", path))
    n = FIT + 6
    index = pd.date_range("2022-01-03", periods=n, freq="D", tz="Europe/Berlin")
    sums = 70 + 7 * np.sin(np.arange(n) / 2.0) + rng.standard_normal(n)
    computed = pd.DataFrame({"mean": sums / 7.0}, index=index)
    block = _quiet(cls(prediction_horizon=2).fit, computed.iloc[:FIT])
    by_array = cls(prediction_horizon=2).fit(computed.to_numpy()[:FIT])
    kept = computed.iloc[:FIT].to_csv()
    for day in range(FIT, n - 1):
        history = pd.read_csv(io.StringIO(kept), index_col=0, parse_dates=True)
        history.index = pd.to_datetime(history.index, utc=True).tz_convert("Europe/Berlin")
        today = pd.concat([history, computed.iloc[day:day + 1]])
        for run in range(3):
            _quiet(block.fit, today)
        by_array.fit(computed.to_numpy()[day:day + 1])
        _assert_same(_quiet(_answers, block, computed.iloc[day + 1:], False),
                     _answers(by_array, computed.to_numpy()[day + 1:], False), "day %d" % day)
        kept = today.to_csv()
    with pytest.raises(ValueError, match="holds other values"):
        _quiet(block.fit, today.assign(mean=today["mean"] + 1.0))


ORDERS = {"[w, v]": ["w", "v"], "[w, x, v]": ["w", "x", "v"], "[x, v, w]": ["x", "v", "w"]}


@pytest.mark.parametrize("path", FORECASTERS, ids=FC_IDS)
def test_a_continuing_fit_reads_a_frame_by_its_labels_in_the_fitted_order(path, tmp_path):
    """Over generated calendars x zones x units x column orders (the value columns swapped, a
    further column among them) x second fits that end before, at or after the last stamp
    trained on, on the block or on the block saved and loaded: a block fitted on [v, w] and then
    on rows whose columns come in another order trains each model on its own column, as the
    array's fits of [v, w], and answers so on frames in any order."""
    cls = _class(path)
    for k, (calendar, zone, unit, seed) in enumerate(CASES[FORECASTERS.index(path) + 2::7][:6]):
        frame, as_column, rng = _two_series(calendar, zone, unit, seed)
        frame["x"] = rng.uniform(0, 1, len(frame))
        order, window = list(ORDERS)[k % len(ORDERS)], list(WINDOWS)[(k // len(ORDERS) + k) % len(WINDOWS)]
        start, end = WINDOWS[window](rng)
        end = max(end, FIT + 24) if window == "after" else end
        what = "%s, %s, %s, %s, unit %s, seed %d" % (order, window, calendar, zone, unit, seed)
        values = frame[["v", "w"]].to_numpy()
        block = _quiet(cls(prediction_horizon=3).fit, _layout(frame[["v", "w"]].iloc[:FIT], as_column))
        if k % 2:
            block.save(os.fspath(tmp_path / str(k)))
            block = cls.load(os.fspath(tmp_path / str(k)))
        by_array = cls(prediction_horizon=3).fit(values[:FIT])
        _quiet(block.fit, _layout(_in_other_zone(frame[ORDERS[order]].iloc[start:end], rng), as_column))
        if end > FIT:
            by_array.fit(values[FIT:end])
        after = max(end, FIT)
        want = _answers(by_array, values[after:after + NEW], False)
        for columns in (["v", "w"], ORDERS[order]):
            new = _layout(frame[columns].iloc[after:after + NEW], as_column)
            _assert_same(_quiet(_answers, block, new, False), want, what + ": predicted on %s" % columns)


@pytest.mark.parametrize("path", FORECASTERS, ids=FC_IDS)
def test_a_continuing_fit_over_other_values_is_refused_also_when_later_rows_follow(path, tmp_path):
    """Over generated calendars x zones x units, the stamps in the index or a column, on the
    block or on the block saved and loaded: `for s in frames: block.fit(s)` where the next series
    holds other values at stamps trained on and goes on one or more rows past them is refused,
    naming the row, and the block answers as after its first fit; a fresh clone fits that series
    as the array of its values. The same rows again followed by new ones train on the new ones."""
    from sklearn.base import clone

    cls = _class(path)
    for k, (calendar, zone, unit, seed) in enumerate(CASES[FORECASTERS.index(path) + 4::9][:5]):
        frame, as_column, rng = _frame(calendar, zone, unit, seed)
        other = _other_series(frame, rng)
        start, more = int(rng.integers(0, FIT - 4)), [1, 2, int(rng.integers(3, MORE))][k % 3]
        what = "%s, %s, unit %s, seed %d, rows %d:%d" % (calendar, zone, unit, seed, start, FIT + more)
        v, w = frame["v"].to_numpy()[:, None], other["v"].to_numpy()[:, None]
        block = _quiet(cls(prediction_horizon=3).fit, _layout(frame.iloc[:FIT], as_column))
        if k % 2:
            block.save(os.fspath(tmp_path / str(k)))
            block = cls.load(os.fspath(tmp_path / str(k)))
        by_array = cls(prediction_horizon=3).fit(v[:FIT])
        rows = _layout(_in_other_zone(other.iloc[start:FIT + more], rng), as_column)
        with pytest.raises(ValueError, match=r"continues its training at a second fit, and row \d+ of .* is at or "
                                             r"before the last time stamp it was trained on .* holds other values"):
            _quiet(block.fit, rows)
        new = _layout(frame.iloc[FIT:FIT + NEW], as_column)
        _assert_same(_quiet(_answers, block, new, False), _answers(by_array, v[FIT:FIT + NEW], False), what)
        if FIT + more - start >= 48:
            fresh = _quiet(clone(block).fit, rows)
            want = _answers(cls(prediction_horizon=3).fit(w[start:FIT + more]), v[FIT + more:FIT + more + NEW], False)
            _assert_same(_quiet(_answers, fresh, _layout(frame.iloc[FIT + more:FIT + more + NEW], as_column), False),
                         want, what + ": a fresh clone")
        _quiet(block.fit, _layout(_in_other_zone(frame.iloc[start:FIT + more], rng), as_column))
        by_array.fit(v[FIT:FIT + more])
        new = _layout(frame.iloc[FIT + more:FIT + more + NEW], as_column)
        _assert_same(_quiet(_answers, block, new, False), _answers(by_array, v[FIT + more:FIT + more + NEW], False),
                     what + ": the same rows again and new ones")


# ---------------------------------------------------------------- pandas' masked dtypes

def _masked_forms(n, rng):
    """name -> (a frame of value columns in pandas' masked dtypes, pd.NA where missing, the float64
    array of its values, NaN where missing)."""
    v = 10 + np.sin(np.arange(n) / 1.5 + rng.uniform(0, 6)) + 0.05 * rng.standard_normal(n)
    gaps = (rng.random(n) < 0.08) & (np.arange(n) > 5) & (np.arange(n) < FIT - 1)
    with_nan = np.where(gaps, np.nan, v)
    whole = np.round(v * 10)
    flags = (rng.random(n) < 0.3).astype(float)
    return {
        "Float64 with NA": (pd.DataFrame({"v": pd.array(with_nan, dtype="Float64")}), with_nan[:, None]),
        "Float64 without NA": (pd.DataFrame({"v": pd.array(v, dtype="Float64")}), v[:, None]),
        "Int64 with NA": (pd.DataFrame({"v": pd.array(np.where(gaps, np.nan, whole), dtype="Int64")}),
                          np.where(gaps, np.nan, whole)[:, None]),
        "convert_dtypes(), boolean with NA beside": (
            pd.DataFrame({"v": with_nan, "flag": np.where(gaps, np.nan, flags).astype(object)}).assign(
                flag=lambda f: f["flag"].map(lambda x: None if x != x else bool(x))).convert_dtypes(),
            np.column_stack([with_nan, np.where(gaps, np.nan, flags)])),
    }


MASKED_INDEXES = ["business days", "RangeIndex", "stamps in a column", "MultiTimeSeries"]


@pytest.mark.parametrize("index", MASKED_INDEXES)
@pytest.mark.parametrize("path", BLOCKS, ids=IDS)
def test_masked_dtypes_read_as_float64_with_nan_where_missing(path, index, tmp_path):
    """Over generated masked columns (Float64, Int64, boolean; pd.NA where missing, as
    `convert_dtypes()` makes them) on business days, a RangeIndex, stamps in a column or a
    MultiTimeSeries, fitted and predicted, saved and loaded: the block answers as on the float64
    array with NaN where missing; a forecaster's second fit of the same rows as float64 is a
    no-op (without missing values: a continuing fit takes complete rows)."""
    from quilta_ts_libs.deps.belcar_ts.data_model.multi_timeseries import MultiTimeSeries

    cls, is_alarm = _class(path), path in ALARMS
    kwargs = {} if is_alarm else {"prediction_horizon": 3}
    rng = np.random.default_rng(_seed("masked", path, index))
    n = FIT + NEW
    for k, (form, (values, arr)) in enumerate(_masked_forms(n, rng).items()):
        what = "%s, %s" % (form, index)
        assert any(isinstance(d, pd.core.dtypes.dtypes.BaseMaskedDtype) for d in values.dtypes), what
        want = _outcome(lambda: _answers(_quiet(cls(**kwargs).fit, arr[:FIT]), arr[FIT:], is_alarm))
        stamps = pd.bdate_range("2021-03-01", periods=n)
        if index == "RangeIndex":
            frame = values
        elif index == "business days":
            frame = values.set_axis(stamps)
        else:
            frame = values.assign(stamp=stamps)[["stamp"] + list(values.columns)]

        def parts(rows):
            part = frame.iloc[rows]
            if index == "MultiTimeSeries":
                return MultiTimeSeries(part, timestamp_column="stamp", value_columns=list(values.columns))
            return part

        def fitted():
            block = _quiet(cls(**kwargs).fit, parts(slice(0, FIT)))
            if k % 2:
                block.save(os.fspath(tmp_path / ("%d" % k)))
                block = cls.load(os.fspath(tmp_path / ("%d" % k)))
            return block

        got = _outcome(lambda: _answers(fitted(), parts(slice(FIT, None)), is_alarm))
        if isinstance(want, str):  # a multiplicative model does not train on a column of 0s and 1s
            assert got == want, what
            continue
        _assert_same(got, want, what)
        if not is_alarm and index in ("business days", "stamps in a column") and not np.isnan(arr).any():
            block = fitted()
            floats = frame.assign(**{c: frame[c].astype("float64") for c in values.columns})
            _quiet(block.fit, floats.iloc[:FIT])
            _assert_same(_quiet(_answers, block, frame.iloc[FIT:], False), want, what + ": the same rows as float64")


# ---------------------------------------------------------------- the record of the rows trained on

def _damaged(entry, rng):
    """A copy of the saved record `entry` with one seeded damage, and its name."""
    entry = copy.deepcopy(entry)
    keys = list(entry)
    key = keys[int(rng.integers(len(keys)))]
    junk = [None, -1, 0, 2 ** 70, 1.5, "x", True, [], {}, [1, 2], float("nan"), "ffffffffffffffff", [[1.0]]]
    damage = int(rng.integers(9))
    name = "%s: " % key
    if damage == 0:
        del entry[key]
        name += "removed"
    elif damage in (1, 2, 3):
        entry[key] = junk[int(rng.integers(len(junk)))]
        name += "set to %r" % (entry[key],)
    elif isinstance(entry[key], list) and entry[key]:
        items = entry[key]
        at = int(rng.integers(len(items)))
        if damage == 4:
            del items[at]
            name += "an item removed"
        elif damage == 5:
            items[at] = junk[int(rng.integers(len(junk)))]
            name += "item %d set to %r" % (at, items[at])
        elif damage == 6:
            items.reverse()
            name += "reversed"
        elif damage == 7:
            items.append(items[at])
            name += "an item repeated"
        elif isinstance(items[at], list) and items[at]:
            items[at] = items[at][:-1]
            name += "a row cut"
        else:
            items[at] = items[at] + 1 if isinstance(items[at], int) else items[at][:-1]
            name += "item %d moved" % at
    elif isinstance(entry[key], int):
        entry[key] = entry[key] * int(rng.integers(-3, 3)) + int(rng.integers(-2, 2))
        name += "set to %r" % entry[key]
    else:
        entry = [entry]
        name = "the record in a list"
    return entry, name


@pytest.mark.parametrize("path", FORECASTERS[:3], ids=FC_IDS[:3])
def test_a_damaged_record_of_the_rows_trained_on_is_refused_at_load_naming_it(path, tmp_path):
    """Over seeded damages of the saved record (fields removed, set to other types, negative,
    zero or huge numbers, items removed, reversed, repeated or changed, rows cut; in records of
    this version and of c8940826's digests): a load refuses the record with a ValueError that
    names the entry and what is wrong, or loads a record that is sound; a loaded block's second
    fits (the same rows, other values, later rows) answer or refuse as a block does, with no
    other error."""
    cls = _class(path)
    rng = np.random.default_rng(_seed("damaged", path))
    frame = pd.DataFrame({"v": 10 + np.sin(np.arange(FIT + MORE) / 2.0), "w": 50 + np.cos(np.arange(FIT + MORE) / 3.0)},
                         index=pd.bdate_range("2021-03-01", periods=FIT + MORE))
    folder = os.fspath(tmp_path / "saved")
    _quiet(cls(prediction_horizon=2).fit, frame.iloc[:FIT]).save(folder)
    with open(os.path.join(folder, "config.yml")) as handle:
        config = yaml.safe_load(handle)
    old = os.path.join(SAVES, "c8940826", "arima_business_days", "frame", "config.yml")
    with open(old) as handle:
        old_entry = yaml.safe_load(handle)["time_trained_rows"]
    refused = loaded = 0
    for k in range(90):
        entry, name = _damaged(config["time_trained_rows"] if k % 3 else old_entry, rng)
        damaged = dict(config, time_trained_rows=entry)
        where = os.fspath(tmp_path / ("d%d" % k))
        os.makedirs(where)
        os.symlink(os.path.join(folder, "artifacts"), os.path.join(where, "artifacts"))
        with open(os.path.join(where, "config.yml"), "w") as handle:
            yaml.safe_dump(damaged, handle)
        try:
            block = cls.load(where)
        except ValueError as error:
            assert "'time_trained_rows'" in str(error) and "is damaged" in str(error), (name, error)
            refused += 1
            continue
        loaded += 1
        for rows in (frame.iloc[:FIT], frame.iloc[:FIT] + 1.0, frame.iloc[FIT - 3:FIT + 3]):
            got = _outcome(lambda: block.fit(rows))
            assert not isinstance(got, str) or got.startswith("ValueError: ") and "holds other values" in got, (
                name, got)
    assert refused >= 40 and loaded >= 3, (refused, loaded)


@pytest.mark.parametrize("path", FORECASTERS, ids=FC_IDS)
def test_the_record_kept_over_a_long_history_stays_small_and_compares_by_label(path):
    """After many fits over a long history the record keeps at most 3 * 64 rows of the value
    columns read, by label; its saved form is a plain mapping of numbers and texts."""
    cls = _class(path)
    n = 2000
    rng = np.random.default_rng(_seed("long record", path))
    frame = pd.DataFrame({"v": 10 + np.sin(np.arange(n) / 3.0) + 0.05 * rng.standard_normal(n),
                          "w": 30 + np.cos(np.arange(n) / 5.0) + 0.05 * rng.standard_normal(n)},
                         index=pd.date_range("2015-01-01", periods=n, freq="h"))
    block = cls(prediction_horizon=3)
    for part in np.array_split(np.arange(n), 5):
        _quiet(block.fit, frame.iloc[part])
    kept = block._trained_rows
    assert kept.count == n and len(kept.times) <= 3 * 64 and kept.labels == ["v", "w"]
    entry = kept.to_config()
    assert yaml.safe_load(yaml.safe_dump(entry)) == entry
    _quiet(block.fit, frame[["w", "v"]].astype("float32").iloc[n - 300:])
    with pytest.raises(ValueError, match="holds other values"):
        _quiet(block.fit, frame.iloc[n - 300:].rename(columns={"v": "w", "w": "v"}))


def test_saves_of_the_version_before_compare_their_digests_as_they_were_made():
    """The blocks that c8940826 saved (folder saves_before_calendars/c8940826, made by its
    make_saves.py) load and answer as their twins fitted on the array; a forecaster's record of
    digests takes a second fit as that version did: the same rows again are a no-op, other values
    at its stamps are refused where no later rows follow (digests cannot be compared as numbers:
    other values with later rows after them train on the later rows, as that version did), and
    the same rows followed by new ones train on the new ones, after which the same frame read
    back through CSV is a no-op at the new rows, which are kept as numbers; rows a fit has read
    again are kept as numbers too, and other values there are refused with later rows as well."""
    made = _old_cases()
    folder = os.path.join(SAVES, "c8940826")
    assert sorted(os.listdir(folder)) == sorted(made.WRITTEN["c8940826"])
    for case in sorted(os.listdir(folder)):
        cls = _class(made.CASES[case][0])
        is_alarm = ".anomaly_detection." in made.CASES[case][0]
        frame, values = made.frame(case), made.values(case)[:, None]
        by_frame = cls.load(os.path.join(folder, case, "frame"))
        by_array = cls.load(os.path.join(folder, case, "array"))
        _assert_same(_quiet(_answers, by_frame, frame.iloc[made.FIT:], is_alarm),
                     _quiet(_answers, by_array, values[made.FIT:], is_alarm), case)
        if is_alarm:
            continue
        on_later, array_on_later = copy.deepcopy(by_frame), copy.deepcopy(by_array)
        _quiet(on_later.fit, frame.iloc[:made.FIT + 3].assign(v=frame["v"].iloc[:made.FIT + 3] + 5))
        array_on_later.fit(values[made.FIT:made.FIT + 3] + 5)
        _assert_same(_quiet(_answers, on_later, frame.iloc[made.FIT + 3:], False),
                     _quiet(_answers, array_on_later, values[made.FIT + 3:], False), case + ": later rows")
        with pytest.raises(ValueError, match="holds other values"):
            _quiet(by_frame.fit, frame.iloc[:made.FIT].assign(v=frame["v"].iloc[:made.FIT] + 5))
        _quiet(by_frame.fit, frame.iloc[:made.FIT])
        # Read again, the rows are kept as numbers: other values are refused also with later rows.
        with pytest.raises(ValueError, match="holds other values"):
            _quiet(by_frame.fit, frame.iloc[:made.FIT + 3].assign(v=frame["v"].iloc[:made.FIT + 3] + 5))
        _quiet(by_frame.fit, frame.iloc[:made.FIT + 4])
        by_array.fit(values[made.FIT:made.FIT + 4])
        back = frame.iloc[made.FIT:made.FIT + 4].assign(v=lambda f: f["v"].astype("float32"))
        _quiet(by_frame.fit, back)
        _assert_same(_quiet(_answers, by_frame, frame.iloc[made.FIT + 4:], False),
                     _quiet(_answers, by_array, values[made.FIT + 4:], False), case + ": after the second fits")


# ---------------------------------------------------------------- smaller points

@pytest.mark.parametrize("path", ALARMS, ids=AD_IDS)
def test_alarms_loaded_from_a_save_clone_pickle_and_copy(path, tmp_path):
    """Over generated calendars x zones x units: an alarm fitted on a frame, saved and loaded,
    clones (with its parameters), pickles and copies; the clone fits as a fresh block does."""
    from sklearn.base import clone

    cls = _class(path)
    for k, (calendar, zone, unit, seed) in enumerate(CASES[ALARMS.index(path) + 30::11][:4]):
        frame, as_column, rng = _frame(calendar, zone, unit, seed)
        what = "%s, %s, unit %s, seed %d" % (calendar, zone, unit, seed)
        kwargs = {"confidence_interval": [0.9, 0.95, 0.99][k % 3]}
        block = _quiet(cls(**kwargs).fit, _layout(frame.iloc[:FIT], as_column))
        block.save(os.fspath(tmp_path / str(k)))
        loaded = cls.load(os.fspath(tmp_path / str(k)))
        new = _layout(frame.iloc[FIT:FIT + NEW], as_column)
        want = _quiet(_answers, block, new, True)
        for copied in (pickle.loads(pickle.dumps(loaded)), copy.deepcopy(loaded)):
            _assert_same(_quiet(_answers, copied, new, True), want, what)
        fresh = clone(loaded)
        assert fresh.get_params() == cls(**kwargs).get_params(), what
        _assert_same(_quiet(_answers, _quiet(fresh.fit, _layout(frame.iloc[:FIT], as_column)), new, True), want, what)


@pytest.mark.parametrize("path", BLOCKS, ids=IDS)
def test_a_series_value_columns_are_honoured(path):
    """Over generated calendars x zones x units: a MultiTimeSeries of a frame that holds further
    numeric columns beside its value_columns answers as the series of the frame of its time and
    value columns alone."""
    from quilta_ts_libs.deps.belcar_ts.data_model.multi_timeseries import MultiTimeSeries

    cls, is_alarm = _class(path), path in ALARMS
    kwargs = {} if is_alarm else {"prediction_horizon": 3}
    for k, (calendar, zone, unit, seed) in enumerate(CASES[BLOCKS.index(path) + 40::13][:3]):
        frame, _, rng = _frame(calendar, zone, unit, seed)
        frame["w"] = _other_series(frame, rng)["v"]
        frame["n"] = rng.integers(0, 9, len(frame))
        chosen = [["v"], ["w"], ["w", "v"]][k]
        table = frame.reset_index(names="t")
        series = [MultiTimeSeries(table.iloc[rows], timestamp_column="t", value_columns=chosen)
                  for rows in (slice(0, FIT), slice(FIT, FIT + NEW))]
        alone = [MultiTimeSeries(table[["t"] + chosen].iloc[rows], timestamp_column="t")
                 for rows in (slice(0, FIT), slice(FIT, FIT + NEW))]
        want = _outcome(lambda: _answers(_quiet(cls(**kwargs).fit, alone[0]), alone[1], is_alarm))
        got = _outcome(lambda: _answers(_quiet(cls(**kwargs).fit, series[0]), series[1], is_alarm))
        what = "%s, %s, %s, %s" % (chosen, calendar, zone, unit)
        if isinstance(want, str):
            assert got == want, what
        else:
            _assert_same(got, want, what)


@pytest.mark.parametrize("path", BLOCKS, ids=IDS)
def test_one_rule_decides_the_value_columns_read_and_the_refusal_names_the_column(path):
    """With a feature column named and no target, the block reads every value column: a text
    column among them is refused naming it (also on a RangeIndex and in a MultiTimeSeries); with
    a target named, a text column it does not read is left alone."""
    from quilta_ts_libs.deps.belcar_ts.data_model.multi_timeseries import MultiTimeSeries

    cls, is_alarm = _class(path), path in ALARMS
    kwargs = {} if is_alarm else {"prediction_horizon": 3}
    rng = np.random.default_rng(_seed("one rule", path))
    n = FIT + NEW
    frame = pd.DataFrame({"v": 10 + np.sin(np.arange(n) / 2.0) + 0.05 * rng.standard_normal(n),
                          "x": 5 + np.cos(np.arange(n) / 3.0), "name": rng.choice(list("abc"), n)},
                         index=pd.bdate_range("2021-03-01", periods=n))
    for form in ("business days", "RangeIndex", "MultiTimeSeries"):
        data = frame if form == "business days" else frame.reset_index(drop=True)
        if form == "MultiTimeSeries":
            data = MultiTimeSeries(frame.reset_index(names="t"), timestamp_column="t")
        with pytest.raises(ValueError, match=r"the column\(s\) 'name' \(object\) hold no numbers"):
            _quiet(cls(feature_column_indices=["x"], **kwargs).fit, data)
    got = _outcome(lambda: _answers(_quiet(cls(target_column_indices=["v"], feature_column_indices=["x"],
                                               **kwargs).fit, frame.iloc[:FIT]), frame.iloc[FIT:], is_alarm))
    assert not isinstance(got, str), got


@pytest.mark.parametrize("is_alarm", [False, True])
def test_the_warning_for_a_calendar_set_aside_says_why_and_how_to_keep_it(is_alarm):
    """Over generated calendars (days, business days, weeks, month ends) in zones with changes of
    the clocks, shown by tz_convert in another zone: the warning says that the index's freq was
    set aside because the stamps do not follow it on their zone's clock, and how to keep it; an
    index without a freq still says it has none."""
    cls = _class(ALARMS[0] if is_alarm else FORECASTERS[0])
    kwargs = {} if is_alarm else {"prediction_horizon": 3}
    rng = np.random.default_rng(_seed("set aside", str(is_alarm)))
    warned = 0
    for k, freq in enumerate(["D", "B", "W-SUN", "ME"] * 2):
        zone = ["Europe/Berlin", "America/New_York"][k % 2]
        n = 400 if freq == "ME" else 120
        index = pd.date_range("2020-01-06", periods=n, freq=freq, tz=zone)
        shown = index.tz_convert(OTHER_ZONES[int(rng.integers(len(OTHER_ZONES)))])
        frame = pd.DataFrame({"v": 10 + np.sin(np.arange(n) / 2.0)}, index=shown)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            cls(**kwargs).fit(frame)
        texts = [str(w.message) for w in caught if "on no calendar" in str(w.message)]
        for text in texts:
            assert "freq %r was set aside" % index.freqstr in text and "tz_convert" in text, text
            assert "has no freq, set or inferred" not in text, text
        warned += bool(texts)
    assert warned >= 2, warned
    stamps = list(pd.bdate_range("2021-01-04", periods=60))
    del stamps[10]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        cls(**kwargs).fit(pd.DataFrame({"v": np.sin(np.arange(59)) + 10}, index=pd.DatetimeIndex(stamps)))
    assert any("has no freq, set or inferred" in str(w.message) for w in caught)


@pytest.mark.parametrize("calendar", ["B", "custom business days"])
def test_a_business_day_frame_of_more_than_76000_rows_keeps_its_calendar(calendar):
    """A business-day frame of some 80 000 rows (more than a Timedelta of nanoseconds spans in
    business days) keeps its calendar, and HWAdditive forecasts it as the array of its values."""
    from quilta_ts_libs.deps.belcar_ts.blocks.forecasting.smoothing_sum import HWAdditive

    offset = pd.offsets.BDay() if calendar == "B" else pd.offsets.CustomBusinessDay(holidays=["1800-12-25"])
    n = 80000
    index = pd.date_range("1700-01-01", "2020-01-01", freq=offset)[:n]
    index = pd.DatetimeIndex(index, freq=offset)
    rng = np.random.default_rng(_seed("long business days", calendar))
    v = 10 + np.sin(np.arange(n) * 2 * np.pi / 5) + 0.05 * rng.standard_normal(n)
    frame = pd.DataFrame({"v": v}, index=index)
    block = _quiet(HWAdditive(prediction_horizon=3).fit, frame.iloc[:n - NEW])
    assert block._fitted_time_calendar is not None and block._fitted_time_calendar.offset == offset
    by_array = HWAdditive(prediction_horizon=3).fit(v[:n - NEW, None])
    _assert_same(_quiet(_answers, block, frame.iloc[n - NEW:], False), _answers(by_array, v[n - NEW:, None], False),
                 calendar)

