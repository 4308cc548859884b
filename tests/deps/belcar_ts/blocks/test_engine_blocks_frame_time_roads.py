"""The engine forecaster and alarm blocks on frames over the roads users take, each answering as the
same block on the array of the values: stamps in every unit pandas stores (s, ms, us, ns), on every
calendar (days, hours, minutes, business days and hours, office hours, weeks, month ends, periods),
in every kind of zone (none, UTC, pytz, zoneinfo, dateutil, fixed offsets, over the changes of the
clocks), the new rows in another zone object for the same instants; fit then predict, a second fit
that continues training (frames after frames, arrays after frames, frames after arrays), save and
load (in this process, in a new one, and saves of earlier versions); calendars shown in another
zone (a freq the stamps no longer follow), stamps and values in pandas' Arrow dtypes, columns that
hold no numbers beside the values, and second fits that lie wholly in the past. The cases are drawn
from the product of those axes by a seeded generator, so that every axis value meets several others."""

import datetime
import importlib
import importlib.resources
import importlib.util
import io
import json
import logging
import os
import pickle
import subprocess
import sys
import warnings
import zlib
import zoneinfo

import numpy as np
import pandas as pd
import pytest
import pytz
from dateutil import tz as dateutil_tz

from quilta_ts_libs.deps.belcar_ts.blocks.forecasting.engine_time import FrameCalendar

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

from test_engine_blocks_frame_time import AD, ALARMS, BLOCKS, FC, FORECASTERS, OFFICE  # noqa: E402,F401
IDS = [p.rsplit(".", 1)[1] for p in BLOCKS]
FIT, MORE, NEW = 60, 40, 10
HOLIDAYS = pd.offsets.CustomBusinessDay(holidays=["2021-04-02", "2021-04-05", "2021-12-24", "2022-04-15"])
UNITS = ["s", "ms", "us", "ns"]


_NO_DATEUTIL_FILES = "pandas cannot place stamps in dateutil's zone files with this dateutil"


def _dateutil_zones_work():
    """pandas 2 cannot place stamps in dateutil's zone files from dateutil 4 on."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            pd.date_range("2021-03-27", periods=3, freq="h", tz=dateutil_tz.gettz("Europe/Berlin"))
        return True
    except Exception:  # noqa: BLE001
        return False


# zone name -> (zone object, the local starts near its changes of the clocks, if any)
SPRING, AUTUMN = ["2021-03-26 20:00", "2021-10-30 20:00"], ["2021-03-12 20:00", "2021-11-06 20:00"]
ZONES = {
    "none": (None, []),
    "UTC": ("UTC", []),
    "pytz Berlin": (pytz.timezone("Europe/Berlin"), SPRING),
    "zoneinfo Berlin": (zoneinfo.ZoneInfo("Europe/Berlin"), SPRING),
    "zoneinfo New York": (zoneinfo.ZoneInfo("America/New_York"), AUTUMN),
    "pytz fixed +01:30": (pytz.FixedOffset(90), []),
    "fixed -05:00": (datetime.timezone(datetime.timedelta(hours=-5)), []),
    "dateutil fixed +09:00": (dateutil_tz.tzoffset(None, 9 * 3600), []),
    "dateutil UTC": (dateutil_tz.UTC, []),
}
if _dateutil_zones_work():
    ZONES["dateutil Berlin"] = (dateutil_tz.gettz("Europe/Berlin"), SPRING)
# Other zone objects the new rows may come in: the same instants.
OTHER_ZONES = ["UTC", pytz.timezone("Europe/Berlin"), zoneinfo.ZoneInfo("Europe/Berlin"),
               zoneinfo.ZoneInfo("Asia/Tokyo"), datetime.timezone(datetime.timedelta(hours=3))]


def _dates(freq):
    return lambda start, n, tz: pd.date_range(start, periods=n, freq=freq, tz=tz)


def _periods(freq):
    return lambda start, n, tz: pd.period_range(pd.Timestamp(start).date(), periods=n, freq=freq)


# calendar -> (stamps of n rows from a local start in a zone, whether pandas infers its freq)
CALENDARS = {
    "D": (_dates("D"), True),
    "h": (_dates("h"), True),
    "15min": (_dates("15min"), True),
    "B": (lambda start, n, tz: pd.bdate_range(start, periods=n, tz=tz, normalize=False), True),
    "bh": (lambda start, n, tz: pd.date_range(pd.Timestamp(start).normalize() + pd.Timedelta("9h"), periods=n,
                                              freq="bh", tz=tz), False),
    "office hours": (lambda start, n, tz: pd.date_range(pd.Timestamp(start).normalize() + pd.Timedelta("9h"),
                                                        periods=n, freq=OFFICE, tz=tz), False),
    "trading days": (lambda start, n, tz: pd.date_range(pd.Timestamp(start).normalize(), periods=n, freq=HOLIDAYS,
                                                        tz=tz), False),
    "W-SUN": (_dates("W-SUN"), True),
    "month ends": (_dates("ME"), True),
    "periods M": (_periods("M"), None),
    "periods Q": (_periods("Q"), None),
    "periods Y": (_periods("Y"), None),
    "periods W": (_periods("W"), None),
    "periods D": (_periods("D"), None),
}


def _class(path):
    module, name = path.rsplit(".", 1)
    return getattr(importlib.import_module(module), name)


def _cases(count, seed):
    """`count` cases (calendar, zone, unit, seed) that go round every calendar, zone and unit,
    paired by a seeded shuffle."""
    rng = np.random.default_rng(seed)
    axes = [list(CALENDARS), list(ZONES), UNITS]
    drawn = [[a[i] for i in np.concatenate([rng.permutation(len(a)) for _ in range(count // len(a) + 1)])][:count]
             for a in axes]
    return [(c, z, u, int(rng.integers(1 << 30))) for c, z, u in zip(*drawn)]


def _seed(*names):
    return zlib.crc32("/".join(names).encode())


def _frame(calendar, zone, unit, seed, n=FIT + MORE + NEW):
    """A generated frame on `calendar` in `zone`, stamps stored in `unit`: a seeded start (near a
    change of the clocks where the zone has them), phase and noise; its freq set or, where pandas
    infers it, sometimes left to be inferred; its stamps in its index or in a column."""
    rng = np.random.default_rng(seed)
    tz, changes = ZONES[zone]
    build, inferable = CALENDARS[calendar]
    if changes and calendar in ("h", "15min", "bh", "office hours") and rng.random() < 0.7:
        start = pd.Timestamp(changes[int(rng.integers(len(changes)))]) - pd.Timedelta(hours=int(rng.integers(0, 30)))
    else:
        start = pd.Timestamp("2019-01-07 00:00") + pd.Timedelta(days=int(rng.integers(0, 900)))
    index = build(start, n, tz)
    if not isinstance(index, pd.PeriodIndex):
        if inferable and rng.random() < 0.4:
            index = pd.DatetimeIndex(list(index))
        index = index.as_unit(unit)
    t = np.arange(n)
    v = 10 + np.sin(2 * np.pi * t / 6 + rng.uniform(0, 6)) + 0.05 * rng.standard_normal(n)
    v[FIT + MORE + int(rng.integers(2, NEW - 2))] += 4.0
    frame = pd.DataFrame({"v": v}, index=index)
    # A column has no freq: only a calendar that pandas infers, or periods, make one there.
    as_column = bool(inferable is not False and rng.random() < 0.3)
    return frame, as_column, rng


def _layout(frame, as_column):
    return frame.reset_index(names="stamp") if as_column else frame


def _in_other_zone(frame, rng):
    """The same rows, their stamps in another zone object or unit (the same instants)."""
    index = frame.index
    if isinstance(index, pd.DatetimeIndex):
        if index.tz is not None and rng.random() < 0.7:
            index = index.tz_convert(OTHER_ZONES[int(rng.integers(len(OTHER_ZONES)))])
        index = index.as_unit(UNITS[int(rng.integers(len(UNITS)))])
    return frame.set_axis(index)


def _answers(block, new, is_alarm):
    """What a user reads from a fitted block: an alarm's labels and intervals, a forecaster's
    forecasts after the new rows and from the end of the rows trained on."""
    if is_alarm:
        return [block.predict(new), block.anomaly_score(new)]
    return [block.predict(new), block.predict()]


def _assert_same(got, want, what):
    for g, w in zip(got, want):
        np.testing.assert_allclose(np.asarray(g, dtype=float), np.asarray(w, dtype=float), rtol=1e-9, err_msg=what)


def _quiet(call, *args):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call(*args)


ROADS = ["fit, predict", "fit, fit on frame, predict", "fit, fit on array, predict",
         "array fit, fit on frame, predict", "fit, fit on frame, save, load, predict"]


def _road(path, road, frame, as_column, rng, tmp_path):
    """The answers of the block on the frame's road and of the same block on the array's."""
    cls = _class(path)
    is_alarm = path in ALARMS
    kwargs = {} if is_alarm else {"prediction_horizon": 3}
    v = frame["v"].to_numpy()[:, None]
    rows = {"first": slice(0, FIT), "more": slice(FIT, FIT + MORE), "new": slice(FIT + MORE, None)}
    if road == "fit, predict":
        rows = {"first": slice(0, FIT + MORE), "new": slice(FIT + MORE, None)}

    def on_frame(part):
        """The frame's rows of `part`, in another zone object or unit where they are read in the
        calendar fitted on (the new rows, and the rows of a forecaster's second fit, which
        continues training: an alarm's second fit starts afresh)."""
        rows_of = frame.iloc[rows[part]]
        fresh = part == "first" or (part == "more" and is_alarm)
        return _layout(rows_of if fresh else _in_other_zone(rows_of, rng), as_column)

    by_array = cls(**kwargs).fit(v[rows["first"]])
    block = cls(**kwargs)
    block.fit(v[rows["first"]] if road.startswith("array") else on_frame("first"))
    if "more" in rows:
        by_array.fit(v[rows["more"]])
        block.fit(v[rows["more"]] if "fit on array" in road else on_frame("more"))
    if "save" in road:
        block.save(os.fspath(tmp_path / "saved"))
        block = cls.load(os.fspath(tmp_path / "saved"))
    return _answers(block, on_frame("new"), is_alarm), _answers(by_array, v[rows["new"]], is_alarm)


CASES = _cases(70, 20240)


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("path", BLOCKS, ids=IDS)
def test_a_frame_answers_as_the_array_of_its_values_on_every_road(path, road, tmp_path):
    """Over generated units x calendars x zones (the new rows in other zone objects and units),
    each road of a frame answers as the same road of its values as an array: the rows of a
    second fit continue the calendar fitted on, also after a fit on an array, and an array fit
    is continued by a frame's rows as by an array's."""
    k = BLOCKS.index(path) * len(ROADS) + ROADS.index(road)
    for calendar, zone, unit, seed in CASES[k % 10::10]:
        frame, as_column, rng = _frame(calendar, zone, unit, seed)
        what = "%s on %s, %s, unit %s, seed %d, stamps in a %s" % (
            road, calendar, zone, unit, seed, "column" if as_column else "index")
        got, want = _quiet(_road, path, road, frame, as_column, rng, tmp_path)
        _assert_same(got, want, what)


# How a second fit's rows overlap those trained on (frame.iloc[:FIT]): (first, end) of its rows.
OVERLAPS = {
    "the same rows again": lambda rng: (0, FIT),
    "the whole history": lambda rng: (0, FIT + MORE),
    "rows trained on, then new ones": lambda rng: (FIT - int(rng.integers(1, FIT)), FIT + MORE),
    "rows all trained on": lambda rng: (int(rng.integers(0, FIT - 5)), FIT - int(rng.integers(0, 5))),
}
_BLOCK_LOG = "quilta_ts_libs.deps.belcar_ts.blocks.forecasting.base"


@pytest.mark.parametrize("overlap", list(OVERLAPS))
@pytest.mark.parametrize("path", FORECASTERS, ids=IDS[:len(FORECASTERS)])
def test_a_second_fit_on_rows_trained_on_skips_them_as_a_prediction_does(path, overlap, caplog):
    """A continuing fit on rows that overlap those trained on (the same frame again, as a second
    Pipeline.fit gives it; the whole history, as after set_params; the growing folds of a
    time-series split on one block) skips those not later than the last row trained on, with the
    block's log line naming how many skipped and how many trained on, and trains on the later ones: it answers as the fit on its
    rows without those trained on, and as the array's fit on the values of the later rows; on rows
    all trained on, as after the first fit."""
    cls = _class(path)
    for calendar, zone, unit, seed in CASES[FORECASTERS.index(path) + 5 * list(OVERLAPS).index(overlap)::14]:
        frame, as_column, rng = _frame(calendar, zone, unit, seed)
        start, end = OVERLAPS[overlap](rng)
        later = slice(FIT, max(end, FIT))
        new = _layout(frame.iloc[later.stop:later.stop + NEW], as_column)
        v = frame["v"].to_numpy()[:, None]
        what = "%s, %s, %s, unit %s, seed %d, rows %d:%d" % (overlap, calendar, zone, unit, seed, start, end)
        block, without, by_array = (cls(prediction_horizon=3) for _ in range(3))
        for fitted in (block, without):
            _quiet(fitted.fit, _layout(frame.iloc[:FIT], as_column))
        by_array.fit(v[:FIT])
        caplog.clear()
        with caplog.at_level(logging.WARNING, logger=_BLOCK_LOG):
            _quiet(block.fit, _layout(_in_other_zone(frame.iloc[start:end], rng), as_column))
        skipped = [r.getMessage() for r in caplog.records if "continues its training: skipping" in r.getMessage()]
        told = "skipping %d row(s) " % (min(end, FIT) - start)
        assert len(skipped) == 1 and told in skipped[0], (what, skipped)
        assert skipped[0].endswith("training on the %d later row(s)" % max(0, end - FIT)), (what, skipped)
        if later.stop > FIT:
            _quiet(without.fit, _layout(_in_other_zone(frame.iloc[later], rng), as_column))
            by_array.fit(v[later])
        got = _quiet(_answers, block, new, False)
        _assert_same(got, _quiet(_answers, without, new, False), what + ": vs the fit without the rows trained on")
        _assert_same(got, _answers(by_array, v[later.stop:later.stop + NEW], False), what + ": vs the array")


def _repeat(index, row):
    stamps = list(index)
    stamps[row] = stamps[row - 1]
    return stamps, "row %d repeats the time stamp" % row


def _step_back(index, row):
    stamps = list(index)
    stamps[row - 1], stamps[row] = stamps[row], stamps[row - 1]
    return stamps, "the time stamp .* of row %d is earlier than" % row


def _no_stamp(index, row):
    stamps = list(index)
    stamps[row] = pd.NaT
    return stamps, r"row %d has no time stamp \(NaT\)" % row


def _off_calendar(index, row):
    stamps = list(index)
    stamps[row] = stamps[row] + pd.Timedelta(minutes=7)
    return stamps, "the time stamp .* of row %d of .* is not on it" % row


@pytest.mark.parametrize("fault", [_repeat, _step_back, _no_stamp, _off_calendar],
                         ids=["a repeat", "a step back", "NaT", "off the calendar"])
@pytest.mark.parametrize("path", FORECASTERS, ids=IDS[:len(FORECASTERS)])
def test_a_second_fit_on_rows_trained_on_still_refuses_stamps_that_do_not_increase_or_leave_the_calendar(
        path, fault):
    """Among the rows of a continuing fit that overlap those trained on, a stamp that repeats the
    one before it, steps back, is missing or is off the calendar fitted on is refused naming its
    row, and the block answers as after its first fit."""
    cls = _class(path)
    dated = [case for case in CASES if not case[0].startswith("periods")]
    for calendar, zone, unit, seed in (dated if fault is _off_calendar else CASES)[FORECASTERS.index(path)::9]:
        frame, as_column, rng = _frame(calendar, zone, unit, seed)
        block = _quiet(cls(prediction_horizon=3).fit, _layout(frame.iloc[:FIT], as_column))
        probe = _layout(frame.iloc[FIT:FIT + NEW], as_column)
        before = _quiet(_answers, block, probe, False)
        again = frame.iloc[FIT - int(rng.integers(1, FIT)):FIT + MORE]
        row = int(rng.integers(1, len(again)))
        stamps, shown = fault(again.index, row)
        index = pd.PeriodIndex(stamps, freq=again.index.freq) if calendar.startswith("periods") else \
            pd.DatetimeIndex(stamps)
        with pytest.raises(ValueError, match=shown):
            _quiet(block.fit, _layout(again.set_axis(index), as_column))
        what = "%s, %s, %s, seed %d" % (calendar, zone, unit, seed)
        _assert_same(_quiet(_answers, block, probe, False), before, what)


@pytest.mark.parametrize("is_alarm", [False, True], ids=["forecaster", "alarm"])
def test_the_warning_for_an_index_without_a_calendar_shows_its_gaps_in_every_unit(is_alarm):
    """Office hours without a freq, stored in s, ms, us or ns: one warning at fit, the gaps shown
    as the spans they are, what this kind of block does with them, and the ways that work."""
    cls = _class(ALARMS[1] if is_alarm else FORECASTERS[2])
    index = pd.DatetimeIndex(list(pd.date_range("2021-03-01 09:00", periods=90, freq=OFFICE)))
    values = 10 + np.sin(np.arange(90) / 2.0)
    for unit in UNITS:
        with warnings.catch_warnings(record=True) as told:
            warnings.simplefilter("always")
            cls().fit(pd.DataFrame({"v": values}, index=index.as_unit(unit)))
        texts = [str(w.message) for w in told if "on no calendar" in str(w.message)]
        assert len(texts) == 1, (unit, texts)
        text = texts[0]
        assert "from 0 days 01:00:00 to 2 days 16:00:00 (median 0 days 01:00:00" in text, (unit, text)
        assert ("missing rows" in text) == is_alarm and ("as from the array of their values" in text) != is_alarm
        assert "frame.asfreq(" in text and "CustomBusinessDay(holidays=" in text and "index.freq" not in text


PERIOD_ALIASES = [("M", "ME"), ("Q-DEC", "QE-DEC"), ("Q-MAR", "QE-MAR"), ("Y-DEC", "YE-DEC"), ("W-SUN", "W-SUN"),
                  ("D", "D")]


@pytest.mark.parametrize("freq, offset_alias", PERIOD_ALIASES)
def test_a_calendar_of_periods_saves_the_period_form_and_reads_the_offset_form_of_earlier_saves(freq, offset_alias):
    stamps = pd.Series(pd.period_range("1999-11", periods=30, freq=freq))
    calendar = FrameCalendar.of(stamps.iloc[:20])
    entry = calendar.to_config()
    assert entry["periods"] == freq
    for written in (entry, dict(entry, periods=offset_alias)):
        again = FrameCalendar.from_config(written)
        np.testing.assert_array_equal(again.positions(stamps, "x", "B"), np.arange(30))


OLD_ZONE_TEXTS = [("pytz.FixedOffset(60)", "+01:00"), ("UTC-05:00", "-05:00"), ("tzoffset(None, 32400)", "+09:00"),
                  ("tzutc()", "UTC"), ("tzfile('/usr/share/zoneinfo/Europe/Berlin')", "Europe/Berlin")]


@pytest.mark.parametrize("old, now", OLD_ZONE_TEXTS)
def test_a_zone_an_earlier_save_wrote_as_its_text_reads_back(old, now):
    """An earlier save wrote the zone's text alone, without the library it came from."""
    stamps = pd.Series(pd.date_range("2021-03-26", periods=60, freq="h", tz=now))
    entry = FrameCalendar.of(stamps.iloc[:40]).to_config()
    assert entry["tz"] == now
    earlier = {name: value for name, value in entry.items() if name != "tz_library"}
    for written in (entry, dict(earlier, tz=old)):
        again = FrameCalendar.from_config(written)
        np.testing.assert_array_equal(again.positions(stamps, "x", "B"), np.arange(60))


def _zone_of(library, key):
    if library == "zoneinfo":
        return zoneinfo.ZoneInfo(key)
    if library == "pytz":
        return pytz.timezone(key)
    return dateutil_tz.gettz(key)


# Local times near which the zone data of pytz and of the system (zoneinfo, dateutil) part, or
# where pandas reads pytz's offsets otherwise: (key, local time) -> what happens there.
ZONE_TIMES = {
    ("America/Vancouver", "2026-11-01 01:00"): "a change of the clocks in one zone data and not the other",
    ("Africa/Casablanca", "2026-09-20 03:00"): "a change of the clocks in one zone data and not the other",
    ("Europe/Berlin", "2038-03-28 02:00"): "a change of the clocks after 2037, which pytz lacks",
    ("America/New_York", "2041-11-03 01:00"): "a change of the clocks after 2037, which pytz lacks",
    ("Africa/Monrovia", "1972-01-07 00:00"): "an offset with seconds (-0:44:30) until then",
    ("Europe/Amsterdam", "1930-05-15 02:00"): "an offset with seconds (+0:19:32), and summer time",
    ("Europe/Berlin", "1893-04-01 00:00"): "an offset with seconds (+0:53:28) until then",
    ("Europe/Berlin", "2021-03-28 02:00"): "a change of the clocks that both zone data hold",
}
ZONE_LIBRARIES = ["zoneinfo", "pytz", "dateutil"]
ZONE_CALENDARS = {"D": (_dates("D"), pd.Timedelta(days=1)), "h": (_dates("h"), pd.Timedelta(hours=1)),
                  "B": (CALENDARS["B"][0], pd.Timedelta(days=1))}


@pytest.mark.parametrize("library", ZONE_LIBRARIES)
def test_a_saved_zone_reads_back_as_the_same_zone_of_its_library(library, tmp_path):
    """Over zones x first stamps where the zone data of the libraries part (a change of the clocks
    that one data holds, one after 2037, offsets with seconds) x calendars: a block fitted on a
    frame in the library's zone, saved and loaded, answers on the new rows (in that zone or in
    another zone object, the same instants) as the same block on the array of the values; the
    saved calendar writes the zone's key with its library and reads back that library's zone of
    the key, at the same positions."""
    if library == "dateutil" and not _dateutil_zones_work():
        pytest.skip(_NO_DATEUTIL_FILES)
    rng = np.random.default_rng(_seed("saved zone", library))
    cases = [(key, at, calendar) for key, at in ZONE_TIMES for calendar in ZONE_CALENDARS]
    for k, (key, at, calendar) in enumerate(cases):
        path = BLOCKS[(k + ZONE_LIBRARIES.index(library)) % len(BLOCKS)]
        cls, is_alarm = _class(path), path in ALARMS
        build, step = ZONE_CALENDARS[calendar]
        zone = _zone_of(library, key)
        # the time of the data's difference among the fitted rows or the new ones; days at noon,
        # which every day has
        start = pd.Timestamp(at) if calendar == "h" else pd.Timestamp(at).floor("D") + pd.Timedelta(hours=12)
        index = build(start - step * int(rng.integers(5, FIT + NEW - 5)), FIT + NEW, zone)
        frame = pd.DataFrame({"v": 10 + np.sin(np.arange(FIT + NEW) / 1.5) + 0.05 * rng.standard_normal(FIT + NEW)},
                             index=index)
        what = "%s %s from %s, %s (%s), %s" % (library, key, index[0], calendar, ZONE_TIMES[key, at], cls.__name__)
        kwargs = {} if is_alarm else {"prediction_horizon": 3}
        saved = os.fspath(tmp_path / str(k))
        _quiet(cls(**kwargs).fit, frame.iloc[:FIT]).save(saved)
        loaded = cls.load(saved)
        by_array = cls(**kwargs).fit(frame["v"].to_numpy()[:FIT, None])
        new = frame.iloc[FIT:] if k % 2 else _in_other_zone(frame.iloc[FIT:], rng)
        _assert_same(_quiet(_answers, loaded, new, is_alarm),
                     _answers(by_array, frame["v"].to_numpy()[FIT:, None], is_alarm), what)
        entry = FrameCalendar.of(pd.Series(index[:FIT]), index.freq).to_config()
        assert (entry["tz"], entry["tz_library"]) == (key, library), what
        again = FrameCalendar.from_config(entry)
        assert type(again.anchor.tz) is type(index.tz) and str(again.anchor.tz) == str(index.tz), what
        np.testing.assert_array_equal(again.positions(pd.Series(index), "x", "B"), np.arange(FIT + NEW), what)


@pytest.mark.parametrize("zone, why", [
    pytest.param(lambda: zoneinfo.ZoneInfo.from_file(io.BytesIO(_berlin_file())), "a zone of zoneinfo without a key",
                 id="zoneinfo from a file"),
    pytest.param(lambda: zoneinfo.ZoneInfo.from_file(io.BytesIO(_berlin_file()), key="Berlin time"),
                 "the key 'Berlin time', which zoneinfo does not rebuild", id="zoneinfo under a name of its own"),
    pytest.param(lambda: zoneinfo.ZoneInfo.from_file(io.BytesIO(_berlin_file()), key="America/New_York"),
                 "the key 'America/New_York', which zoneinfo does not rebuild as this zone",
                 id="zoneinfo under the key of another zone"),
    pytest.param(lambda: dateutil_tz.tzfile(io.BytesIO(_berlin_file())), "a zone of dateutil without a key",
                 id="dateutil from a file",
                 marks=pytest.mark.skipif(not _dateutil_zones_work(), reason=_NO_DATEUTIL_FILES)),
])
def test_a_zone_a_save_cannot_write_is_refused_at_save_and_the_earlier_save_stays(zone, why, tmp_path):
    """A zone that its library does not rebuild from a key (a zone file read as such, a name of
    one's own, the key of another zone) works in the process, is refused when saving with the ways
    out, and leaves the earlier save as it was; naive rows for a block fitted with a zone are
    refused as before."""
    cls = _class(FORECASTERS[0])
    index = pd.date_range("2021-03-26", periods=80, freq="h", tz="UTC")
    frame = pd.DataFrame({"v": 10 + np.sin(np.arange(80) / 2.0)}, index=index)
    saved = os.fspath(tmp_path / "saved")
    earlier = _quiet(cls(prediction_horizon=3).fit, frame.iloc[:60])
    earlier.save(saved)
    block = _quiet(cls(prediction_horizon=3).fit, frame.iloc[:60].tz_convert(zone()))
    np.testing.assert_allclose(_quiet(block.predict, frame.iloc[60:70]), _quiet(earlier.predict, frame.iloc[60:70]))
    with pytest.raises(ValueError, match=r"ARIMA was fitted on time stamps in the time zone .* which its save cannot "
                                         r"write so that it reads back") as refused:
        block.save(saved)
    assert why in str(refused.value)
    loaded = cls.load(saved)
    np.testing.assert_allclose(_quiet(loaded.predict, frame.iloc[60:70]), _quiet(earlier.predict, frame.iloc[60:70]))
    with pytest.raises(ValueError, match="fitted on date-times with a time zone, and the frame's index holds "
                                         "date-times without one"):
        loaded.predict(frame.iloc[60:70].tz_localize(None))


def _berlin_file():
    """The bytes of a zone file of Europe/Berlin (the system's, or the tzdata package's)."""
    path = "/usr/share/zoneinfo/Europe/Berlin"
    if os.path.exists(path):
        with open(path, "rb") as handle:
            return handle.read()
    return importlib.resources.files("tzdata.zoneinfo.Europe").joinpath("Berlin").read_bytes()


SAVES = os.path.join(os.path.dirname(__file__), "saves_before_calendars")


def _old_cases():
    spec = importlib.util.spec_from_file_location("make_saves", os.path.join(SAVES, "make_saves.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("rev", ["64557594", "7e7b079"])
def test_saves_of_earlier_versions_load_and_answer_as_there(rev):
    """The saved pairs of the folder saves_before_calendars, written by its make_saves.py run on the
    sources of each version (its docstring says how): each block fitted on a frame
    (monthly, quarterly and yearly periods whose calendar was written by the offset's alias;
    business days, days, UTC and Berlin hours and a fixed offset, with a calendar or, before
    calendars, without one) answers on the frame's new rows as its twin fitted on the values as
    an array, which is how it answered in that version."""
    made = _old_cases()
    folder = os.path.join(SAVES, rev)
    cases = sorted(os.listdir(folder))
    assert cases == sorted(made.WRITTEN[rev])
    for case in cases:
        cls = _class(made.CASES[case][0])
        is_alarm = ".anomaly_detection." in made.CASES[case][0]
        frame, values = made.frame(case), made.values(case)[:, None]
        by_frame = cls.load(os.path.join(folder, case, "frame"))
        by_array = cls.load(os.path.join(folder, case, "array"))
        got = _quiet(_answers, by_frame, frame.iloc[made.FIT:], is_alarm)
        want = _quiet(_answers, by_array, values[made.FIT:], is_alarm)
        _assert_same(got, want, "%s %s" % (rev, case))


_CHILD = """
import json, pickle, sys, warnings
warnings.simplefilter("ignore")
import numpy as np
from quilta_ts_libs.deps import belcar_core
import quilta_ts_libs.deps.belcar_ts.blocks.forecasting, quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection
with open(sys.argv[1], "rb") as handle:
    jobs = pickle.load(handle)
out = {}
for name, (path, new, is_alarm) in jobs.items():
    block = belcar_core.load(path)
    if is_alarm:
        got = [block.predict(new), block.anomaly_score(new)]
    else:
        got = [block.predict(new), block.predict()]
    out[name] = [np.asarray(g, dtype=float).tolist() for g in got]
print(json.dumps(out))
"""


def test_saves_load_in_a_new_process_and_answer_as_the_array(tmp_path):
    """Blocks fitted on generated frames (periods, zones of every kind, units; a second fit on a
    frame or an array, or a frame's fit after an array's; a zoneinfo zone whose data pytz's differ
    from) are saved here and loaded by id in a new process, which answers on the frames' new rows as
    the blocks fitted on the arrays answer here."""
    jobs, expected = {}, {}
    for i, (calendar, zone, unit, seed) in enumerate(_cases(16, 777)):
        path = BLOCKS[i % len(BLOCKS)]
        cls = _class(path)
        is_alarm = path in ALARMS
        kwargs = {} if is_alarm else {"prediction_horizon": 3}
        frame, as_column, rng = _frame(calendar, zone, unit, seed)
        v = frame["v"].to_numpy()[:, None]
        block, by_array = cls(**kwargs), cls(**kwargs)
        # the fits: frame and frame, frame and array, array and frame, by turns
        first = v[:FIT] if i % 3 == 2 else _layout(frame.iloc[:FIT], as_column)
        more = frame.iloc[FIT:FIT + MORE]
        more = v[FIT:FIT + MORE] if i % 3 == 1 else _layout(more if is_alarm else _in_other_zone(more, rng), as_column)
        _quiet(block.fit, first)
        _quiet(block.fit, more)
        _quiet(by_array.fit, v[:FIT])
        _quiet(by_array.fit, v[FIT:FIT + MORE])
        name = "%d %s %s %s %s fits %d" % (i, IDS[i % len(BLOCKS)], calendar, zone, unit, i % 3)
        block.save(os.fspath(tmp_path / str(i)))
        new = _layout(_in_other_zone(frame.iloc[FIT + MORE:], rng), as_column)
        jobs[name] = (os.fspath(tmp_path / str(i)), new, is_alarm)
        expected[name] = _quiet(_answers, by_array, v[FIT + MORE:], is_alarm)
    # zoneinfo's zone over a change of the clocks that pytz's zone data lack
    index = pd.date_range("2026-09-20", periods=FIT + NEW, freq="D", tz=zoneinfo.ZoneInfo("America/Vancouver"))
    v = 10 + np.sin(np.arange(FIT + NEW) / 1.5)
    name = "zoneinfo Vancouver over 2026-11-01, ARIMA"
    _quiet(_class(FORECASTERS[0])(prediction_horizon=3).fit, pd.DataFrame({"v": v[:FIT]}, index=index[:FIT])).save(
        os.fspath(tmp_path / "vancouver"))
    jobs[name] = (os.fspath(tmp_path / "vancouver"), pd.DataFrame({"v": v[FIT:]}, index=index[FIT:]), False)
    expected[name] = _answers(_class(FORECASTERS[0])(prediction_horizon=3).fit(v[:FIT, None]), v[FIT:, None], False)
    with open(tmp_path / "jobs.pkl", "wb") as handle:
        pickle.dump(jobs, handle)
    done = subprocess.run([sys.executable, "-c", _CHILD, os.fspath(tmp_path / "jobs.pkl")], capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    answers = json.loads(done.stdout.strip().splitlines()[-1])
    assert sorted(answers) == sorted(expected)
    for name in expected:
        _assert_same(answers[name], expected[name], name)


# ---------------------------------------------------------------- a freq the stamps do not follow

# zone -> zone object; calendars laid out on the clock of one zone and shown in another
SHOWN_ZONES = {"Berlin": zoneinfo.ZoneInfo("Europe/Berlin"), "New York": pytz.timezone("America/New_York"),
               "Sydney": zoneinfo.ZoneInfo("Australia/Sydney"), "Tokyo": zoneinfo.ZoneInfo("Asia/Tokyo"),
               "UTC": "UTC"}
SHOWN_CALENDARS = {"D": "D", "B": "B", "W-SUN": "W-SUN", "ME": "ME", "MS": "MS", "h": "h"}


def _shown_cases(count, seed):
    """(calendar, laid out in, shown in, seed): every calendar and zone in both roles, the two
    zones different, paired by a seeded shuffle."""
    rng = np.random.default_rng(seed)
    zones, calendars = list(SHOWN_ZONES), list(SHOWN_CALENDARS)
    cases = []
    while len(cases) < count:
        calendar = calendars[len(cases) % len(calendars)]
        home, shown = rng.choice(zones, 2, replace=False)
        cases.append((calendar, str(home), str(shown), int(rng.integers(1 << 30))))
    return cases


def _on_the_clock(index, calendar):
    """Whether the stamps follow their calendar on the clock of the zone they are shown in: hours
    from an instant always; days, weeks and months at one local time of day, on its dates."""
    if calendar == "h":
        return True
    wall = index.tz_localize(None)
    return len(set((wall - wall.normalize()).asi8)) == 1 and pd.infer_freq(wall.normalize()) == calendar


def _shown_frame(calendar, home, shown, seed, n=FIT + MORE + NEW):
    """A frame on `calendar` laid out on the clock of `home`, its index converted to `shown`
    (pandas keeps the freq); a seeded start over a change of the clocks of either zone."""
    rng = np.random.default_rng(seed)
    freq = SHOWN_CALENDARS[calendar]
    step = {"D": 1, "B": 1, "W-SUN": 7, "ME": 30, "MS": 30, "h": 1 / 24}[calendar]
    change = pd.Timestamp(["2021-03-28", "2021-10-31", "2021-04-04", "2021-11-07"][int(rng.integers(4))])
    start = (change - pd.Timedelta(days=step * int(rng.integers(3, n - 3)))).normalize()
    if freq == "h":  # hours from an instant: no local hour twice or missing
        index = pd.date_range(start.tz_localize("UTC"), periods=n, freq=freq).tz_convert(SHOWN_ZONES[home])
    else:
        index = pd.date_range(start, periods=n, freq=freq, tz=SHOWN_ZONES[home])
    index = index.tz_convert(SHOWN_ZONES[shown])
    t = np.arange(n)
    v = 10 + np.sin(2 * np.pi * t / 6 + rng.uniform(0, 6)) + 0.05 * rng.standard_normal(n)
    return pd.DataFrame({"v": v}, index=index)


@pytest.mark.parametrize("path", BLOCKS, ids=IDS)
def test_an_index_whose_stamps_do_not_follow_its_freq_answers_as_its_stamps_without_the_freq(path, tmp_path):
    """Over generated calendars (days, business days, weeks, month ends and starts, hours) laid out
    on one zone's clock and shown in another by tz_convert, which keeps the freq: the frame fits,
    and it answers (after a second fit and after save and load by turns) as the same frame with
    its freq dropped, and a forecaster as the array of the values (an alarm reads the uneven gaps
    of stamps without a calendar as time). Stamps that still follow their freq on the new clock
    (hours; days between zones without a change of the clocks) keep it as their calendar, and
    answer as the array; where the rows fitted on follow it and later ones leave it, those are
    refused, as without the freq."""
    cls, is_alarm = _class(path), path in ALARMS
    kwargs = {} if is_alarm else {"prediction_horizon": 3}
    left = 0
    for k, (calendar, home, shown, seed) in enumerate(_shown_cases(18, _seed("shown", path))):
        frame = _shown_frame(calendar, home, shown, seed)
        dropped = frame.set_axis(pd.DatetimeIndex(list(frame.index)))
        assert dropped.index.freq is None and frame.index.freq is not None
        follows, follows_later = (_on_the_clock(frame.index[rows], calendar) for rows in (slice(0, FIT), slice(None)))
        left += not follows
        what = "%s laid out in %s, shown in %s, seed %d" % (calendar, home, shown, seed)
        if follows and not follows_later:
            # the rows fitted on follow the freq, and later ones leave it: refused alike without it
            for given in (frame, dropped):
                block = _quiet(cls(**kwargs).fit, given[:FIT])
                with pytest.raises(ValueError, match="is not on it"):
                    _quiet(block.predict, given[FIT:])
            continue
        v = frame["v"].to_numpy()[:, None]
        answers = []
        for given in (frame, dropped, v):
            block = _quiet(cls(**kwargs).fit, given[:FIT])
            _quiet(block.fit, given[FIT:FIT + MORE])
            if k % 2:
                block.save(os.fspath(tmp_path / ("%d-%d" % (k, len(answers)))))
                block = cls.load(os.fspath(tmp_path / ("%d-%d" % (k, len(answers)))))
            answers.append(_quiet(_answers, block, given[FIT + MORE:], is_alarm))
        _assert_same(answers[0], answers[1], what + ": vs the stamps without the freq")
        if follows or not is_alarm:
            _assert_same(answers[0], answers[2], what + ": vs the array")
        calendar_of = FrameCalendar.of(pd.Series(frame.index[:FIT]), frame.index.freq)
        inferred = FrameCalendar.of(pd.Series(frame.index[:FIT]))
        if follows:
            assert calendar_of.offset == frame.index.freq, what
        else:  # what the stamps give without the freq (none, or a fixed step such as 24h)
            assert calendar_of is None or calendar_of.offset.freqstr != frame.index.freqstr, what
            assert (calendar_of and calendar_of.offset.freqstr) == (inferred and inferred.offset.freqstr), what
    assert left >= 6, left  # most cases leave their freq


# ---------------------------------------------------------------- stamps and values in Arrow dtypes

def _in_arrow(frame):
    """The frame as pandas reads it back from Arrow (read_parquet(..., dtype_backend="pyarrow")):
    its index and columns in pandas' Arrow dtypes."""
    import pyarrow as pa

    return pa.Table.from_pandas(frame).to_pandas(types_mapper=pd.ArrowDtype)


ARROW_CALENDARS = [c for c in CALENDARS if not c.startswith("periods")]


@pytest.mark.parametrize("path", BLOCKS, ids=IDS)
def test_stamps_and_values_in_arrow_dtypes_answer_as_the_same_in_numpy_dtypes(path, tmp_path):
    """Over generated calendars x zones x units x stamps in the index or in a column x values as
    floats or integers: the frame read back in Arrow dtypes answers on every road (fit, a second
    fit, save and load, new rows in Arrow or in NumPy dtypes) as the same stamps and values in
    NumPy dtypes (an Arrow index has no freq: as a DatetimeIndex without one)."""
    cls, is_alarm = _class(path), path in ALARMS
    kwargs = {} if is_alarm else {"prediction_horizon": 3}
    rng = np.random.default_rng(_seed("arrow", path))
    zones = list(ZONES)
    for k in range(8):
        calendar = ARROW_CALENDARS[(k + BLOCKS.index(path)) % len(ARROW_CALENDARS)]
        zone, unit = zones[int(rng.integers(len(zones)))], UNITS[k % len(UNITS)]
        frame, as_column, _ = _frame(calendar, zone, unit, int(rng.integers(1 << 30)))
        frame = frame.set_axis(pd.DatetimeIndex(list(frame.index)).as_unit(unit))  # as the Arrow index: no freq
        if k % 3 == 2:
            frame["v"] = np.round(frame["v"] * 100).astype(np.int64)
        as_column = k % 2 == 1
        numpy_frame = _layout(frame, as_column)
        arrow_frame = _in_arrow(numpy_frame)
        assert all(isinstance(d, pd.ArrowDtype) for d in arrow_frame.dtypes), arrow_frame.dtypes
        assert as_column or isinstance(arrow_frame.index.dtype, pd.ArrowDtype), arrow_frame.index.dtype
        what = "%s, %s, unit %s, stamps in a %s, %s values" % (
            calendar, zone, unit, "column" if as_column else "index", frame["v"].dtype)
        answers = []
        for given in (numpy_frame, arrow_frame):
            block = _quiet(cls(**kwargs).fit, given.iloc[:FIT])
            _quiet(block.fit, given.iloc[FIT:FIT + MORE])
            if k % 4 == 3:
                block.save(os.fspath(tmp_path / ("%d-%d" % (k, len(answers)))))
                block = cls.load(os.fspath(tmp_path / ("%d-%d" % (k, len(answers)))))
            new = (given if k % 2 else numpy_frame).iloc[FIT + MORE:]
            answers.append(_quiet(_answers, block, new, is_alarm))
        _assert_same(answers[1], answers[0], what)


def test_a_frame_read_from_parquet_with_arrow_dtypes_answers_as_the_frame_written(tmp_path):
    """pd.read_parquet(path, dtype_backend="pyarrow") on frames in several zones and units, the
    stamps as the index or as a column: each block answers as on the frame written (without freq)."""
    for k, path in enumerate(BLOCKS):
        cls, is_alarm = _class(path), path in ALARMS
        kwargs = {} if is_alarm else {"prediction_horizon": 3}
        zone = ["none", "UTC", "zoneinfo Berlin", "fixed -05:00"][k % 4]
        frame, _, _ = _frame(["D", "h", "B", "15min"][k % 4], zone, ["ms", "us", "ns"][k % 3], _seed("parquet", path))
        written = _layout(frame.set_axis(pd.DatetimeIndex(list(frame.index))), k % 2 == 1)
        written.to_parquet(tmp_path / ("%d.parquet" % k))
        read = pd.read_parquet(tmp_path / ("%d.parquet" % k), dtype_backend="pyarrow")
        got = _quiet(_answers, _quiet(cls(**kwargs).fit, read.iloc[:FIT + MORE]), read.iloc[FIT + MORE:], is_alarm)
        want = _quiet(_answers, _quiet(cls(**kwargs).fit, written.iloc[:FIT + MORE]), written.iloc[FIT + MORE:],
                      is_alarm)
        _assert_same(got, want, "%s, %s" % (path, zone))


# ---------------------------------------------------------------- columns that hold no numbers

def _other_columns(n, rng):
    """name -> (a column of n rows that holds no numbers, its dtype's name)."""
    sites = rng.choice(["A", "B", "north"], n)
    import pyarrow as pa

    return {
        "text": pd.Series(["A"] * n, dtype=object),
        "texts": pd.Series(sites, dtype=object),
        "category": pd.Series(pd.Categorical(sites)),
        "category of numbers": pd.Series(pd.Categorical(rng.integers(0, 3, n))),
        "string dtype": pd.Series(sites, dtype="string"),
        "Arrow string": pd.Series(sites, dtype=pd.ArrowDtype(pa.string())),
        "time spans": pd.Series(pd.to_timedelta(rng.integers(0, 100, n), unit="min")),
    }


INDEXES = {"business days": lambda n: pd.bdate_range("2021-03-01", periods=n),
           "RangeIndex": lambda n: pd.RangeIndex(n),
           "stamps in a column": lambda n: pd.bdate_range("2021-03-01", periods=n)}


@pytest.mark.parametrize("index", list(INDEXES))
@pytest.mark.parametrize("path", BLOCKS, ids=IDS)
def test_a_column_that_holds_no_numbers_is_refused_naming_it_and_booleans_are_numbers(path, index):
    """A frame with a value column of numbers and another of texts, categories, strings or time
    spans (on business days, on a RangeIndex, or with its stamps in a column): fit is refused,
    naming the column and the frame to pass instead, and so is a prediction of a block fitted
    on the values alone; the frame without it answers as the array of the numbers, and so does
    the frame with it where the block names its target column. A boolean column
    is a value of 0 and 1: the frame answers as the array with it as 0.0 and 1.0."""
    cls, is_alarm = _class(path), path in ALARMS
    kwargs = {} if is_alarm else {"prediction_horizon": 3}
    rng = np.random.default_rng(_seed("columns", path, index))
    n = FIT + NEW
    v = 10 + np.sin(np.arange(n) / 1.5) + 0.05 * rng.standard_normal(n)
    stamps = INDEXES[index](n)

    def frame_of(**columns):
        frame = pd.DataFrame({"v": v}, index=stamps)
        for name, column in columns.items():
            frame[name] = column.array if isinstance(column, pd.Series) else column
        return frame.reset_index(names="stamp") if index == "stamps in a column" else frame

    by_values = _quiet(cls(**kwargs).fit, frame_of().iloc[:FIT])
    want = _quiet(_answers, cls(**kwargs).fit(v[:FIT, None]), v[FIT:, None], is_alarm)
    _assert_same(_quiet(_answers, by_values, frame_of().iloc[FIT:], is_alarm), want, "the numbers alone")
    for name, column in _other_columns(n, rng).items():
        frame = frame_of(site=column)
        refused = r"the column\(s\) 'site' \(.*\) hold no numbers.*frame\.drop\(columns=\['site'\]\)"
        with pytest.raises(ValueError, match=refused):
            _quiet(cls(**kwargs).fit, frame.iloc[:FIT])
        named = _quiet(cls(target_column_indices=["v"], **kwargs).fit, frame.iloc[:FIT])
        _assert_same(_quiet(_answers, named, frame.iloc[FIT:], is_alarm), want, "%s, the target named" % name)
        if index == "RangeIndex":  # a block fitted on an array reads every column of a frame
            by_array = cls(**kwargs).fit(v[:FIT, None])
            with pytest.raises(ValueError, match="'site'"):
                _quiet(by_array.predict, frame.iloc[FIT:])
    flags = rng.random(n) < 0.3
    for flag in (flags, pd.Series(flags, dtype="boolean")):
        frame = frame_of(flag=flag)
        both = np.column_stack([v, flags.astype(float)])
        got = _quiet(_answers, _quiet(cls(**kwargs).fit, frame.iloc[:FIT]), frame.iloc[FIT:], is_alarm)
        want = _quiet(_answers, _quiet(cls(**kwargs).fit, both[:FIT]), both[FIT:], is_alarm)
        _assert_same(got, want, "a boolean column (%s)" % frame["flag"].dtype)


# ---------------------------------------------------------------- a second fit wholly in the past

def _other_series(frame, rng):
    """Another series on the same stamps: another level, phase and noise."""
    n = len(frame)
    v = rng.uniform(20, 200) + np.sin(np.arange(n) / 1.7 + rng.uniform(0, 6)) + 0.1 * rng.standard_normal(n)
    return frame.assign(v=v)


def _some_trained_on(rng):
    return int(rng.integers(0, FIT - 8)), FIT - int(rng.integers(0, 4))


# second fit -> (its rows from the frame (first, end) and whether they are another series'; what
# the block then does: "refused", "kept" (answers as after the first fit), "trained")
SECOND_FITS = {
    "another series, the same stamps": (lambda rng: (0, FIT), True, "refused"),
    "another series, some stamps trained on": (_some_trained_on, True, "refused"),
    "another series, the last stamp trained on": (lambda rng: (FIT - 1, FIT), True, "refused"),
    "the same series again": (lambda rng: (0, FIT), False, "kept"),
    "the same series, some rows trained on": (_some_trained_on, False, "kept"),
    "the same series, later rows": (lambda rng: (FIT, FIT + MORE), False, "trained"),
    "the same series, rows trained on then later ones": (lambda rng: (int(rng.integers(0, FIT)), FIT + MORE), False,
                                                         "trained"),
    "another series, later rows": (lambda rng: (FIT, FIT + MORE), True, "trained"),
}


@pytest.mark.parametrize("second", list(SECOND_FITS))
@pytest.mark.parametrize("path", FORECASTERS, ids=IDS[:len(FORECASTERS)])
def test_a_second_fit_wholly_in_the_past_of_other_values_is_refused(path, second, tmp_path):
    """Over generated calendars x zones x units, the stamps in the index or a column, a second fit
    (on the block, or on the block saved and loaded): another series whose stamps all lie at or
    before the last one trained on is refused, saying that the block continues its training and
    how to start afresh, and the block answers as after its first fit; a fresh clone fits it as the
    array of its values. The same series again, or some of its rows, leaves the block as it was;
    later rows are trained on, as the array's second fit on their values."""
    from sklearn.base import clone

    cls = _class(path)
    rows_of, other, outcome = SECOND_FITS[second]
    cases = CASES[FORECASTERS.index(path) + list(SECOND_FITS).index(second)::13][:4]
    for k, (calendar, zone, unit, seed) in enumerate(cases):
        frame, as_column, rng = _frame(calendar, zone, unit, seed)
        start, end = rows_of(rng)
        source = _other_series(frame, rng) if other else frame
        what = "%s, %s, %s, unit %s, seed %d, rows %d:%d" % (second, calendar, zone, unit, seed, start, end)
        block = _quiet(cls(prediction_horizon=3).fit, _layout(frame.iloc[:FIT], as_column))
        if k % 2:
            block.save(os.fspath(tmp_path / str(k)))
            block = cls.load(os.fspath(tmp_path / str(k)))
        v, w = frame["v"].to_numpy()[:, None], source["v"].to_numpy()[:, None]
        by_array = cls(prediction_horizon=3).fit(v[:FIT])
        rows = _layout(_in_other_zone(source.iloc[start:end], rng), as_column)
        after = end if outcome == "trained" else FIT  # the rows that follow those trained on
        if outcome == "refused":
            with pytest.raises(ValueError, match=r"continues its training at a second fit, .* holds other values "
                                                 r".*sklearn\.base\.clone\(block\)\.fit\(frame\).*_reset_model=True"):
                _quiet(block.fit, rows)
            # a fresh block fits them as their array (ARIMA needs some 40 rows)
            want = end - start >= 48 and _answers(cls(prediction_horizon=3).fit(w[start:end]), v[end:end + NEW], False)
            new = _layout(frame.iloc[end:end + NEW], as_column)
            if want:
                fresh = _quiet(clone(block).fit, rows)
                _assert_same(_quiet(_answers, fresh, new, False), want, what + ": a fresh clone")
            if k % 2 and want:
                afresh = cls.load(os.fspath(tmp_path / str(k)))
                _assert_same(_quiet(_answers, _quiet(afresh.fit, rows, None, True), new, False), want,
                             what + ": a fit afresh")
        else:
            _quiet(block.fit, rows)
            if outcome == "trained":
                by_array.fit(w[FIT:end])
        new = _layout(frame.iloc[after:after + NEW], as_column)
        _assert_same(_quiet(_answers, block, new, False), _answers(by_array, v[after:after + NEW], False), what)


@pytest.mark.parametrize("path", FORECASTERS[:3], ids=IDS[:3])
def test_a_second_fit_far_in_the_past_of_a_long_history_is_refused_and_the_reuse_of_one_block_too(path):
    """After a long history (one fit or many), another series on an earlier stretch of at least a
    few dozen of its stamps is refused, as is one block fitted in turn on several series on the
    same dates; the kept record of the rows stays small."""
    cls = _class(path)
    rng = np.random.default_rng(_seed("long", path))
    for n, fits in ((1500, 1), (3000, 7)):
        index = pd.date_range("2015-01-01", periods=n, freq="h", tz="UTC")
        frame = pd.DataFrame({"v": 10 + np.sin(np.arange(n) / 3.0) + 0.05 * rng.standard_normal(n)}, index=index)
        block = cls(prediction_horizon=3)
        for part in np.array_split(np.arange(n), fits):
            _quiet(block.fit, frame.iloc[part])
        kept = block._trained_rows
        assert len(kept.times) <= 3 * 64 and kept.count == n, (n, len(kept.times))
        for _ in range(5):
            start = int(rng.integers(0, n - 200))
            stretch = _other_series(frame, rng).iloc[start:start + int(rng.integers(3 * n // 128, 200))]
            with pytest.raises(ValueError, match="holds other values"):
                _quiet(block.fit, stretch)
    series = [pd.DataFrame({"v": level + np.sin(np.arange(120) / 2)}, index=pd.bdate_range("2021-01-04", periods=120))
              for level in (10, 50, 200)]
    block = _quiet(cls(prediction_horizon=2).fit, series[0])
    for s in series[1:]:
        with pytest.raises(ValueError, match="continues its training"):
            _quiet(block.fit, s)


@pytest.mark.parametrize("rev", ["64557594", "7e7b079"])
def test_saves_of_earlier_versions_take_a_second_fit_as_there(rev):
    """A block saved by an earlier version keeps no record of its rows: a second fit on its own
    frame again, or on other values at its stamps, is skipped as in that version, and the block
    answers as its twin fitted on the array."""
    made = _old_cases()
    folder = os.path.join(SAVES, rev)
    for case in sorted(os.listdir(folder)):
        if ".forecasting." not in made.CASES[case][0]:
            continue
        cls = _class(made.CASES[case][0])
        frame, values = made.frame(case), made.values(case)[:, None]
        by_frame = cls.load(os.path.join(folder, case, "frame"))
        by_array = cls.load(os.path.join(folder, case, "array"))
        _quiet(by_frame.fit, frame.iloc[:made.FIT])
        _quiet(by_frame.fit, frame.iloc[:made.FIT].assign(v=frame["v"].iloc[:made.FIT] + 5))
        _assert_same(_quiet(_answers, by_frame, frame.iloc[made.FIT:], False),
                     _quiet(_answers, by_array, values[made.FIT:], False), "%s %s" % (rev, case))


# ---------------------------------------------------------------- object columns of numbers

def _outcome(call):
    """The answers of `call`, or the type and text of what it raised."""
    try:
        return _quiet(call)
    except Exception as error:  # noqa: BLE001
        return "%s: %s" % (type(error).__name__, error)


def _objects_of_numbers(n, rng):
    """name -> (a column of dtype object holding numbers and missing values among the rows fitted
    on, the float64 values it holds, NaN where missing): the forms frames take from lists, JSON,
    SQL drivers and frame.astype(object)."""
    import decimal

    v = 10 + np.sin(np.arange(n) / 1.5 + rng.uniform(0, 6)) + 0.05 * rng.standard_normal(n)
    gaps = (rng.random(n) < 0.08) & (np.arange(n) > 5) & (np.arange(n) < FIT - 1)
    whole = np.round(v * 10) / 10
    as_int = rng.random(n) < 0.4
    mixed = [None if g else (int(round(x)) if i else float(x)) for x, g, i in zip(whole, gaps, as_int)]
    return {
        "astype(object)": (pd.Series(v).astype(object), v),
        "floats and None": (pd.Series([None if g else float(x) for x, g in zip(v, gaps)], dtype=object),
                            np.where(gaps, np.nan, v)),
        "floats and NaN": (pd.Series(list(np.where(gaps, np.nan, v)), dtype=object), np.where(gaps, np.nan, v)),
        "ints, floats and None": (pd.Series(mixed, dtype=object),
                                  np.array([np.nan if x is None else float(x) for x in mixed])),
        "numpy scalars": (pd.Series([np.float32(x) if k % 2 else np.int64(round(x)) for k, x in enumerate(v)],
                                    dtype=object),
                          np.array([float(np.float32(x)) if k % 2 else float(round(x)) for k, x in enumerate(v)])),
        "decimals and None": (pd.Series([None if g else decimal.Decimal(repr(float(x))) for x, g in zip(v, gaps)],
                                        dtype=object), np.where(gaps, np.nan, v)),
    }


@pytest.mark.parametrize("index", list(INDEXES))
@pytest.mark.parametrize("path", BLOCKS, ids=IDS)
def test_an_object_column_of_numbers_answers_as_the_array_of_those_numbers(path, index, tmp_path):
    """Over generated forms of numbers in a column of dtype object (floats, ints, NumPy scalars,
    decimals, with None or NaN where values are missing), on business days, a RangeIndex or stamps
    in a column, as a frame or as a MultiTimeSeries, and with a column of booleans as objects
    beside them: the block fits and answers as on the array of the numbers (NaN where missing);
    on stamps and without missing values (a continuing fit takes complete rows), a forecaster's
    second fit of the same numbers as float64 leaves it as it was, and one of other numbers at
    its stamps is refused as from a float column. Texts in an object column
    stay refused."""
    from quilta_ts_libs.deps.belcar_ts.data_model.multi_timeseries import MultiTimeSeries

    cls, is_alarm = _class(path), path in ALARMS
    kwargs = {} if is_alarm else {"prediction_horizon": 3}
    rng = np.random.default_rng(_seed("objects", path, index))
    n = FIT + NEW
    stamps = INDEXES[index](n)

    def frame_of(columns):
        frame = pd.DataFrame({name: column.array for name, column in columns.items()}, index=stamps)
        return frame.reset_index(names="stamp") if index == "stamps in a column" else frame

    for k, (form, (column, values)) in enumerate(_objects_of_numbers(n, rng).items()):
        what = "%s, %s" % (form, index)
        assert column.dtype == object, what
        arr = values[:, None]
        want = _quiet(_answers, _quiet(cls(**kwargs).fit, arr[:FIT]), arr[FIT:], is_alarm)
        frame = frame_of({"v": column})
        block = _quiet(cls(**kwargs).fit, frame.iloc[:FIT])
        if k % 3 == 2:
            block.save(os.fspath(tmp_path / str(k)))
            block = cls.load(os.fspath(tmp_path / str(k)))
        _assert_same(_quiet(_answers, block, frame.iloc[FIT:], is_alarm), want, what)
        if not is_alarm and index != "RangeIndex" and not np.isnan(values).any():
            floats = frame.assign(v=values)
            _quiet(block.fit, floats.iloc[:FIT])
            _assert_same(_quiet(_answers, block, frame.iloc[FIT:], False), want, what + ": the same numbers again")
            with pytest.raises(ValueError, match="holds other values"):
                _quiet(block.fit, floats.iloc[:FIT].assign(v=values[:FIT] + 1.0))
        if index != "RangeIndex":
            table = frame if index == "stamps in a column" else frame.reset_index(names="stamp")
            series = [MultiTimeSeries(table.iloc[rows], timestamp_column="stamp", value_columns=["v"])
                      for rows in (slice(0, FIT), slice(FIT, None))]
            got = _quiet(_answers, _quiet(cls(**kwargs).fit, series[0]), series[1], is_alarm)
            _assert_same(got, want, what + ": as a MultiTimeSeries")
        flags = rng.random(n) < 0.3
        gaps = np.isnan(values)
        flag = pd.Series([None if g else bool(f) for f, g in zip(flags, gaps)], dtype=object)
        both = np.column_stack([values, np.where(gaps, np.nan, flags.astype(float))])
        frame = frame_of({"v": column, "flag": flag})
        got = _outcome(lambda: _answers(_quiet(cls(**kwargs).fit, frame.iloc[:FIT]), frame.iloc[FIT:], is_alarm))
        want = _outcome(lambda: _answers(_quiet(cls(**kwargs).fit, both[:FIT]), both[FIT:], is_alarm))
        if isinstance(want, str):  # a multiplicative model does not train on a column of 0s and 1s
            assert got == want, what + ": booleans as objects beside"
        else:
            _assert_same(got, want, what + ": booleans as objects beside")
        texts = column.astype(str).where(rng.random(n) < 0.5, "n/a")
        with pytest.raises(ValueError, match=r"the column\(s\) 'v' \(object\) hold no numbers"):
            _quiet(cls(**kwargs).fit, frame_of({"v": texts}).iloc[:FIT])


# ---------------------------------------------------------------- a second fit and the columns it reads

def _as_saved_before_columns_were_counted(folder, first, columns):
    """Rewrite the record of the rows trained on in the save `folder` as saves made before the
    record counted its columns wrote it: digests of every numeric column (`columns` of `first`,
    the frame fitted on), and no count."""
    import yaml

    from quilta_ts_libs.deps.belcar_ts.blocks.forecasting.trained_rows import row_digests

    path = os.path.join(folder, "config.yml")
    with open(path) as handle:
        config = yaml.safe_load(handle)
    entry = config["time_trained_rows"]
    for key in ("columns", "rows", "labels", "values"):
        entry.pop(key, None)
    rows = np.asarray(entry["order"], dtype=np.int64)
    entry["digests"] = row_digests(entry["times"], first[columns].to_numpy(dtype=np.float64)[rows])
    with open(path, "w") as handle:
        yaml.safe_dump(config, handle)


@pytest.mark.parametrize("path", FORECASTERS, ids=IDS[:len(FORECASTERS)])
def test_a_second_fit_compares_only_the_columns_the_block_reads(path, tmp_path):
    """Over generated calendars x zones x units, a forecaster that names its target column beside
    numeric columns it does not read: a second fit of the same target values with those columns
    changed leaves it as it was (as the array of the target values), on the block and on the
    block saved and loaded; other target values at its stamps are refused. A save whose record
    digests every numeric column (made before the record counted its columns) is compared as it
    was made, until a fit has read its rows again: from then on as a new block's record."""
    cls = _class(path)
    for k, (calendar, zone, unit, seed) in enumerate(CASES[FORECASTERS.index(path)::9][:5]):
        frame, as_column, rng = _frame(calendar, zone, unit, seed)
        frame["junk"] = rng.integers(0, 1000, len(frame))
        frame["noise"] = rng.standard_normal(len(frame))
        what = "%s, %s, unit %s, seed %d, case %d" % (calendar, zone, unit, seed, k)
        v = frame["v"].to_numpy()[:, None]
        want = _answers(cls(prediction_horizon=3).fit(v[:FIT]), v[FIT:FIT + NEW], False)
        new = _layout(frame[["v", "junk", "noise"]].iloc[FIT:FIT + NEW], as_column)
        first = frame.iloc[:FIT]
        start = int(rng.integers(0, FIT - 8))
        changed = first.iloc[start:].assign(junk=first["junk"].iloc[start:] + 1,
                                            noise=rng.standard_normal(FIT - start))
        for saved in (False, True):
            block = _quiet(cls(prediction_horizon=3, target_column_indices=["v"]).fit, _layout(first, as_column))
            if saved:
                block.save(os.fspath(tmp_path / ("%d" % k)))
                block = cls.load(os.fspath(tmp_path / ("%d" % k)))
            _quiet(block.fit, _layout(_in_other_zone(changed, rng), as_column))
            _assert_same(_quiet(_answers, block, new, False), want, what + ": unread columns changed")
            with pytest.raises(ValueError, match="holds other values"):
                _quiet(block.fit, _layout(changed.assign(v=changed["v"] + 1.0), as_column))
        block = _quiet(cls(prediction_horizon=3, target_column_indices=["v"]).fit, _layout(first, as_column))
        folder = os.fspath(tmp_path / ("old-%d" % k))
        block.save(folder)
        _as_saved_before_columns_were_counted(folder, first, ["v", "junk", "noise"])
        old = cls.load(folder)
        with pytest.raises(ValueError, match="holds other values"):
            _quiet(old.fit, _layout(changed, as_column))
        _quiet(old.fit, _layout(first.iloc[start:], as_column))
        _assert_same(_quiet(_answers, old, new, False), want, what + ": an earlier save, the same rows")
        # Read again, its rows are kept as a new block keeps them: by the columns it reads.
        _quiet(old.fit, _layout(changed, as_column))
        _assert_same(_quiet(_answers, old, new, False), want, what + ": an earlier save read again")
        with pytest.raises(ValueError, match="holds other values"):
            _quiet(old.fit, _layout(changed.assign(v=changed["v"] + 1.0), as_column))


@pytest.mark.parametrize("path", FORECASTERS, ids=IDS[:len(FORECASTERS)])
def test_a_second_fit_on_fewer_series_meets_the_count_of_columns_first(path):
    """Over generated calendars x zones x units and counts of series: a forecaster fitted on
    several series, then fitted on fewer of them over stamps trained on, is refused as a fit on
    fewer of them over later stamps is, naming the counts of target columns; on all of them again
    it is kept, and answers as the array of all of them."""
    cls = _class(path)
    for k, (calendar, zone, unit, seed) in enumerate(CASES[FORECASTERS.index(path) + 3::11][:4]):
        frame, as_column, rng = _frame(calendar, zone, unit, seed)
        width = 2 + k % 3
        for j in range(1, width):
            frame["v%d" % j] = _other_series(frame, rng)["v"]
        columns = list(frame.columns)
        fewer = sorted(rng.choice(columns, int(rng.integers(1, width)), replace=False), key=columns.index)
        start, end = _some_trained_on(rng)
        what = "%s, %s, unit %s, seed %d, %s of %s" % (calendar, zone, unit, seed, fewer, columns)
        values = frame.to_numpy()
        block = _quiet(cls(prediction_horizon=3).fit, _layout(frame.iloc[:FIT], as_column))
        got = _outcome(lambda: block.fit(_layout(frame[fewer].iloc[start:end], as_column)))
        want = _outcome(lambda: block.fit(_layout(frame[fewer].iloc[FIT:FIT + MORE], as_column)))
        assert isinstance(want, str) and "target columns, fewer than the %d" % width in want, (what, want)
        assert got == want, what
        _quiet(block.fit, _layout(frame.iloc[start:end], as_column))
        by_array = cls(prediction_horizon=3).fit(values[:FIT])
        new = _layout(frame.iloc[FIT:FIT + NEW], as_column)
        _assert_same(_quiet(_answers, block, new, False), _answers(by_array, values[FIT:FIT + NEW], False), what)


# ---------------------------------------------------------------- the calendar read in one pass

@pytest.mark.parametrize("calendar", list(CALENDARS))
def test_the_calendar_and_positions_of_a_fit_come_from_one_reading_as_from_the_calendar_grid(calendar):
    """Over generated zones x units x stamps (with their freq, without it, shown in another zone,
    with a stamp moved or left out, with a wrong freq): the calendar of a fit and the positions
    read with it are those the calendar's grid gives the same stamps, and a freq is taken where
    pandas takes it for those stamps (DatetimeIndex(stamps, freq=freq))."""
    rng = np.random.default_rng(_seed("one pass", calendar))
    taken = 0
    for k, zone in enumerate(list(ZONES) * 2):
        frame, _, _ = _frame(calendar, zone, UNITS[k % len(UNITS)], int(rng.integers(1 << 30)))
        index = frame.index
        freq = index.freq
        if k % 4 == 1 and isinstance(index, pd.DatetimeIndex) and index.tz is not None:
            index = index.tz_convert(OTHER_ZONES[int(rng.integers(len(OTHER_ZONES)))])
        elif k % 4 == 2 and isinstance(index, pd.DatetimeIndex):
            stamps = list(index)
            row = int(rng.integers(1, len(stamps) - 1))
            if rng.random() < 0.5:
                stamps[row] = stamps[row] + (stamps[row + 1] - stamps[row]) / 2
            else:
                del stamps[row]
            index = pd.DatetimeIndex(stamps)
        elif k % 4 == 3 and isinstance(index, pd.DatetimeIndex):
            freq = ["2h", "D", "B", "W-MON", "MS"][int(rng.integers(5))]
        what = "%s, %s, case %d, freq %s" % (calendar, zone, k, freq)
        stamps = pd.Series(index)
        found, positions = FrameCalendar.fitted_on(stamps, freq)
        if found is None:
            assert positions is None, what
            continue
        np.testing.assert_array_equal(positions, found.positions(stamps, "the stamps", "test"), err_msg=what)
        if freq is not None and isinstance(index, pd.DatetimeIndex):
            try:  # pandas checks a freq against the stamps (not against an index that has it already)
                pd.DatetimeIndex(list(index), freq=freq)
                follows = True
            except ValueError:
                follows = False
            assert (found.offset == pd.tseries.frequencies.to_offset(freq)) == follows, what
            taken += follows
    assert calendar.startswith("periods") or taken >= 2, taken
