"""The engine forecaster and alarm blocks on frames over the roads users take, each answering as the
same block on the array of the values: stamps in every unit pandas stores (s, ms, us, ns), on every
calendar (days, hours, minutes, business days and hours, office hours, weeks, month ends, periods),
in every kind of zone (none, UTC, pytz, zoneinfo, dateutil, fixed offsets, over the changes of the
clocks), the new rows in another zone object for the same instants; fit then predict, a second fit
that continues training (frames after frames, arrays after frames, frames after arrays), save and
load (in this process, in a new one, and saves of earlier versions). The cases are drawn from the
product of those axes by a seeded generator, so that every axis value meets several others."""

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
_ENGINE_LOG = "quilta_ts_libs.tessmar.tessmar_forecasters"


@pytest.mark.parametrize("overlap", list(OVERLAPS))
@pytest.mark.parametrize("path", FORECASTERS, ids=IDS[:len(FORECASTERS)])
def test_a_second_fit_on_rows_trained_on_skips_them_as_a_prediction_does(path, overlap, caplog):
    """A continuing fit on rows that overlap those trained on (the same frame again, as a second
    Pipeline.fit gives it; the whole history, as after set_params; the growing folds of a
    time-series split on one block) skips those not later than the last row trained on, with the
    engine's log line naming how many, and trains on the later ones: it answers as the fit on its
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
        with caplog.at_level(logging.WARNING, logger=_ENGINE_LOG):
            _quiet(block.fit, _layout(_in_other_zone(frame.iloc[start:end], rng), as_column))
        skipped = [r.getMessage() for r in caplog.records if "history row(s) whose time stamps" in r.getMessage()]
        told = "Skipping %d history row(s)" % (min(end, FIT) - start)
        assert skipped and skipped[0].startswith(told), (what, skipped)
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
