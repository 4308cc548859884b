"""The engine's time for the time stamps of a frame or series.

The engine counts round(gap / average gap) steps over each gap between the times of its rows.
Time stamps on a pandas calendar (periods, or date-times with a `freq`, set on their index or
inferred) reach it as the positions of their rows in that calendar, counted from the first row
fitted on: on a business-day calendar Monday is the step after Friday, as it is in the calendar,
not three days' worth of steps. The rows of every later call continue the calendar fitted on.
Time stamps without a calendar reach the engine as they are (nanoseconds); when their gaps vary
widely, fitting on them warns once, naming the gaps. Time stamps that do not increase from row to
row (one missing, a repeat, one earlier than the row before it) are refused, naming the row.

A `freq` that the stamps of an index do not follow (pandas keeps an index's `freq` through
`tz_convert`, where days, weeks or month ends of one zone shown in another no longer follow it on
the new zone's clock) gives no calendar: such stamps are read as the same stamps without a `freq`.
Nor does a `freq` that pandas infers and the stamps do not follow (it infers month starts and ends
from the days alone, whatever the times of day).

Date-times are read in nanoseconds whatever unit pandas stores them in (seconds, milliseconds and
microseconds come from parquet files and numpy's datetime64 of days or seconds), and in whatever
dtype: pandas' Arrow dtypes (`timestamp[us][pyarrow]`, from `read_parquet(..., dtype_backend=
"pyarrow")`) are read as the NumPy dtype of the same stamps (`numpy_form`). Date-times
with a time zone as the instants they are: rows in another zone, or in the same zone carried by
another kind of zone object (pytz, zoneinfo, dateutil), are the same positions once converted to
the zone fitted on. A saved calendar writes its zone so that it reads back as the same zone: a
zone of zoneinfo, pytz or dateutil as its IANA key with the library it came from, rebuilt by that
library at load (so that it gives the same local times on the same machine, where the libraries'
zone data may differ); any other zone as "UTC" or a fixed offset ("+01:00"). A zone that cannot be
written so (one without a key, such as a zone file read from a path, or a tzinfo of one's own that
is not a fixed offset) is refused when saving. A saved zone name without its library (saves of
earlier versions) reads as pandas reads the name.
"""

import datetime
import re
import warnings
import zoneinfo

import numpy as np
import pandas as pd
from pandas.tseries.frequencies import to_offset

from quilta_ts_libs.deps.belcar_ts.toolkit.column_forms import has_numpy_form, numpy_form

__all__ = ["FrameCalendar", "check_increasing", "has_numpy_form", "in_nanoseconds", "numpy_form", "warn_uneven_gaps"]

# A gap at least this many times the median gap is one the engine reads as missing rows.
_WIDE_GAP = 2.0

_NUMBER_THE_ROWS = "pass the values as an array (or the frame with a RangeIndex) to number the rows in order"


def in_nanoseconds(stamps):
    """The time stamps as a Series (numbered from 0), date-times in nanoseconds whatever unit
    and dtype pandas stores them in; periods as they are."""
    stamps = numpy_form(pd.Series(stamps).reset_index(drop=True))
    if pd.api.types.is_datetime64_any_dtype(stamps.dtype) and stamps.dt.unit != "ns":
        stamps = stamps.dt.as_unit("ns")
    return stamps


def _stamp_ints(stamps):
    """The time stamps as integers: nanoseconds since the epoch (UTC), or period ordinals."""
    return np.asarray(in_nanoseconds(stamps).array.asi8, dtype=np.int64)


def check_increasing(stamps, place, owner):
    """Refuse time stamps that do not increase from row to row (ValueError naming the first row
    that does not, with the stamp as the frame shows it, and the ways out)."""
    stamps = pd.Series(stamps).reset_index(drop=True)
    missing = np.flatnonzero(stamps.isna().to_numpy())
    if missing.size:
        row = int(missing[0])
        raise ValueError(
            "{} reads its time from {}, and row {} has no time stamp (NaT): every row needs one, and "
            "they must increase from row to row. Drop the row or give it its time stamp, or {}".format(
                owner, place, row, _NUMBER_THE_ROWS
            )
        )
    ints = _stamp_ints(stamps)
    stalled = np.flatnonzero(np.diff(ints) <= 0)
    if not stalled.size:
        return
    row = int(stalled[0]) + 1
    here, before = stamps.iloc[row], stamps.iloc[row - 1]
    if ints[row] == ints[row - 1]:
        raise ValueError(
            "{} reads its time from {}, whose time stamps must increase from row to row, and row {} "
            "repeats the time stamp {} of row {}: drop the repeated row; if these are local clock times "
            "over a change of the clocks, localise them to their time zone (e.g. "
            "tz_localize('Europe/Berlin', ambiguous='infer')) so that the two hours are told apart; "
            "or {}".format(owner, place, row, here, row - 1, _NUMBER_THE_ROWS)
        )
    raise ValueError(
        "{} reads its time from {}, whose time stamps must increase from row to row, and the time "
        "stamp {} of row {} is earlier than {} of row {}: sort the rows by time, or {}".format(
            owner, place, here, row, before, row - 1, _NUMBER_THE_ROWS
        )
    )


# What a block does with the gaps of time stamps without a calendar (`warn_uneven_gaps`).
GAPS_CLOSED = ("It forecasts from the rows one after another, as from the array of their values: the gaps are "
               "closed, and its forecasts step on from the last row as the rows do")
GAPS_AS_MISSING_ROWS = ("It counts round(gap / average gap) steps over each gap, so it reads the longer gaps as "
                        "missing rows and judges the rows after them as that many steps later")


def warn_uneven_gaps(stamps, place, owner, reading, set_aside=None):
    """One warning when time stamps without a calendar hold a gap at least twice the median gap,
    naming the gaps, what the block does with them (`reading`: GAPS_CLOSED or
    GAPS_AS_MISSING_ROWS) and how to give the rows a calendar or number them. `set_aside` is the
    freq of their index that the stamps do not follow (kept by `tz_convert`): the warning says
    why it was set aside and how to keep it."""
    ints = _stamp_ints(stamps)
    if ints.size < 3:
        return
    gaps = np.diff(ints)
    median = float(np.median(gaps))
    widest = int(np.argmax(gaps))
    if median <= 0 or gaps[widest] < _WIDE_GAP * median:
        return
    shown = {name: pd.Timedelta(int(value), unit="ns") for name, value in
             (("least", gaps.min()), ("median", median), ("largest", gaps[widest]))}
    if set_aside is None:
        why = "it has no freq, set or inferred"
    else:
        zone = getattr(pd.DatetimeIndex(in_nanoseconds(stamps)), "tz", None)
        why = (
            "its freq {!r} was set aside: its stamps do not follow that calendar on the clock of their zone "
            "({}), as after tz_convert, which keeps the freq of the zone the calendar was built in. To keep the "
            "calendar, convert the stamps back to that zone (frame.tz_convert(zone)) before the block reads "
            "them".format(getattr(to_offset(set_aside), "freqstr", set_aside), zone)
        )
    warnings.warn(
        "{} reads its time from {}, which is on no calendar ({why}), and "
        "its gaps between rows vary from {least} to {largest} (median {median}; the gap of {largest} "
        "comes before row {row}). {reading}. If the rows lie on a calendar, give them that calendar: "
        "frame.asfreq('B') (or another freq; the stamps it adds are rows of missing values), or, for "
        "days with holidays, an index built on pd.offsets.CustomBusinessDay(holidays=[...]) "
        "(pd.date_range(start, periods=n, freq=that offset), or frame.asfreq(that offset)); if the "
        "rows follow each other, {numbers}".format(
            owner, place, why=why, row=widest + 1, reading=reading, numbers=_NUMBER_THE_ROWS, **shown
        ),
        UserWarning,
        stacklevel=2,
    )


class FrameCalendar:
    """The calendar of the time stamps a block was fitted on: periods of one frequency, or
    date-times on one pandas offset. `anchor`, the first stamp fitted on, is position 0."""

    def __init__(self, offset, anchor, periods=False):
        self.offset = offset
        self.anchor = anchor
        self.periods = periods

    @classmethod
    def of(cls, stamps, freq=None):
        """The calendar of increasing time stamps: their periods' frequency, the `freq` set on
        their index, or the one pandas infers from them, where the stamps follow it; None when
        they are on none."""
        return cls.fitted_on(stamps, freq)[0]

    @classmethod
    def fitted_on(cls, stamps, freq=None):
        """The calendar of increasing time stamps (as `of`) with their positions in it: those of
        `positions`, found in the one pass that tells whether the stamps follow the calendar
        (date-times that follow it are its steps 0, 1, 2, ... from the first). (None, None) when
        the stamps are on no calendar."""
        stamps = in_nanoseconds(stamps)
        if isinstance(stamps.dtype, pd.PeriodDtype):
            calendar = cls(stamps.dtype.freq, stamps.iloc[0], periods=True)
            return calendar, _stamp_ints(stamps) - calendar.anchor.ordinal
        index = pd.DatetimeIndex(stamps)
        if freq is not None and not _follows(index, to_offset(freq)):
            freq = None
        if freq is None:
            try:
                freq = pd.infer_freq(index)
            except (TypeError, ValueError):  # fewer than three stamps
                freq = None
            # pandas infers month starts or ends from the days alone, whatever the times of day.
            if freq is not None and not _follows(index, to_offset(freq)):
                freq = None
        if freq is None:
            return None, None
        return cls(to_offset(freq), stamps.iloc[0]), np.arange(len(index), dtype=np.int64)

    def __repr__(self):
        return "FrameCalendar({!r}, {!r}{})".format(self.offset, self.anchor, ", periods=True" if self.periods else "")

    @property
    def freqstr(self):
        """The frequency text of the calendar, as pandas takes it for its kind of stamps (for
        periods "M", "Q-DEC", "Y-DEC", where the offset itself reads "ME", "QE-DEC", "YE-DEC")."""
        return self.anchor.freqstr if self.periods else self.offset.freqstr

    def describe(self):
        return "{} {} (freq {!r})".format("periods of" if self.periods else "the calendar", self.offset, self.freqstr)

    def positions(self, stamps, place, owner):
        """The positions of increasing time stamps in the calendar, from the anchor, as int64;
        stamps off the calendar are refused (ValueError naming the first)."""
        shown = pd.Series(stamps).reset_index(drop=True)
        stamps = in_nanoseconds(shown)
        if self.periods:
            dtype = stamps.dtype
            if not isinstance(dtype, pd.PeriodDtype) or dtype.freq != self.offset:
                raise ValueError(
                    "{} was fitted on {}, and {} holds {}: give these rows as periods of freq {!r}, or "
                    "{}".format(owner, self.describe(), place, dtype, self.freqstr, _NUMBER_THE_ROWS)
                )
            return _stamp_ints(stamps) - self.anchor.ordinal
        if isinstance(stamps.dtype, pd.PeriodDtype) or not pd.api.types.is_datetime64_any_dtype(stamps.dtype):
            raise ValueError(
                "{} was fitted on date-times on {}, and {} holds {}: give these rows date-times on that "
                "calendar, or {}".format(owner, self.describe(), place, stamps.dtype, _NUMBER_THE_ROWS)
            )
        index = pd.DatetimeIndex(stamps)
        if (index.tz is None) != (self.anchor.tz is None):
            raise ValueError(
                "{} was fitted on date-times {} a time zone, and {} holds date-times {} one: give these "
                "rows in the form fitted on, or {}".format(
                    owner, "without" if self.anchor.tz is None else "with", place,
                    "without" if index.tz is None else "with", _NUMBER_THE_ROWS
                )
            )
        if index.tz is not None:
            # The same instants, in the zone fitted on: its local times place them on the calendar.
            index = index.tz_convert(self.anchor.tz)
        if isinstance(self.offset, pd.offsets.Tick) and index.tz is None:
            # A fixed step: the positions are whole multiples of it.
            steps, rest = np.divmod(index.asi8 - self.anchor.value, self.offset.nanos)
            off = rest != 0
        else:
            # A step at a local time that the zone's clock passes twice or skips is on no row.
            grid = pd.date_range(min(index[0], self.anchor), max(index[-1], self.anchor), freq=self.offset,
                                 ambiguous="NaT", nonexistent="NaT")
            found = grid.get_indexer(index)
            zero = grid.get_indexer([self.anchor])[0]
            steps, off = found - zero, (found < 0) | (zero < 0)
        if off.any():
            row = int(np.flatnonzero(off)[0])
            raise ValueError(
                "{} was fitted on time stamps on {}, and the time stamp {} of row {} of {} is not on it: "
                "give these rows time stamps on that calendar, or {}".format(
                    owner, self.describe(), shown.iloc[row], row, place, _NUMBER_THE_ROWS
                )
            )
        return np.asarray(steps, dtype=np.int64)

    # ---------------------------------------------------------------- saved form

    def to_config(self, owner="The block"):
        """The calendar as plain values (for a block's configuration file). A time zone that
        cannot be written so that it reads back as the same zone is refused (ValueError)."""
        if self.periods:
            return {"periods": self.freqstr, "anchor": int(self.anchor.ordinal)}
        entry = {"anchor": int(self.anchor.value), "tz": None}
        if self.anchor.tz is not None:
            entry.update(_zone_config(self.anchor, owner))
        entry.update(_offset_config(self.offset))
        return entry

    @classmethod
    def from_config(cls, entry):
        """The calendar of `to_config`'s plain values (also as earlier versions wrote them)."""
        if "periods" in entry:
            anchor = _period(int(entry["anchor"]), entry["periods"])
            return cls(anchor.freq, anchor, periods=True)
        anchor = pd.Timestamp(int(entry["anchor"]), unit="ns")
        if entry.get("tz"):
            anchor = anchor.tz_localize("UTC").tz_convert(_zone_from_config(entry["tz"], entry.get("tz_library")))
        return cls(_offset_from_config(entry), anchor)


def _off_the_clock_errors():
    """What pandas raises for a step of a calendar at no time of the zone's clock (pytz's errors,
    which pandas raises for every kind of zone)."""
    import pytz  # pandas requires it

    return (pytz.exceptions.InvalidTimeError,)


_OFF_THE_CLOCK = _off_the_clock_errors()


def _follows(index, offset):
    """Whether the date-times of `index` are the steps of `offset` from its first one, on the
    clock of their zone, as pandas checks a `freq` given to a DatetimeIndex (which `tz_convert`
    keeps without checking)."""
    if len(index) == 0:
        return True
    if isinstance(offset, pd.offsets.Tick) and index.tz is None:
        # A fixed step without a zone: the stamps are the first plus whole steps, one after another.
        return bool(np.all(np.diff(index.asi8) == pd.Timedelta(offset).as_unit(index.unit).value))
    # From the first stamp to the last, not by a count of steps: pandas reaches the end of a count
    # as one step of that many units (a business day's 76 000 steps overflow a Timedelta).
    try:
        steps = pd.date_range(index[0], index[-1], freq=offset, unit=index.unit, ambiguous="NaT",
                              nonexistent="NaT")
    except _OFF_THE_CLOCK:  # a step at no time of the zone's clock
        return False
    return bool(np.array_equal(steps.asi8, index.asi8))


def _period(ordinal, freq):
    """The period of `ordinal` at the frequency text `freq`: a period alias ("M", "Q-DEC"), or the
    offset alias that saves of an earlier version wrote for periods ("ME", "QE-DEC", "YE-DEC")."""
    try:
        return pd.Period(ordinal=ordinal, freq=freq)
    except ValueError:
        return pd.Period(ordinal=ordinal, freq=to_offset(freq))


# ---------------------------------------------------------------- time zones in the saved form

_FIXED_OFFSET = re.compile(r"^(?:UTC)?([+-])(\d\d):(\d\d)(?::(\d\d))?$")
# Zones as `str(tz)` showed them, which an earlier version wrote: pytz's and dateutil's fixed
# offsets, dateutil's UTC, and dateutil's zone files by their path.
_OLD_PYTZ_OFFSET = re.compile(r"^pytz\.FixedOffset\((-?\d+)\)$")
_OLD_DATEUTIL_OFFSET = re.compile(r"^tzoffset\((?:None|'[^']*'), (-?\d+)\)$")
_OLD_DATEUTIL_FILE = re.compile(r"^tzfile\('(?:.*/zoneinfo/)?([^']+)'\)$")
# The span of instants, from a year before the anchor, over which a written zone, rebuilt as it
# is read back, must give the local times of the zone itself.
_ZONE_CHECK_YEARS = 3
# The form of an IANA key ("Europe/Berlin", "Etc/GMT+5", "UTC").
_ZONE_KEY = re.compile(r"^[A-Za-z0-9_+-]+(?:/[A-Za-z0-9_+-]+)*$")
# The libraries whose zones a save writes by their IANA key, each rebuilding its own at load.
ZONE_LIBRARIES = ("zoneinfo", "pytz", "dateutil")


def _library_of(tz):
    """The one of ZONE_LIBRARIES that the zone object comes from, or None."""
    if isinstance(tz, zoneinfo.ZoneInfo):
        return "zoneinfo"
    library = type(tz).__module__.split(".")[0]
    return library if library in ZONE_LIBRARIES else None


def _library_and_key(tz):
    """(library, IANA key) of a zone of zoneinfo, pytz or dateutil known by a key; None for any
    other zone (the fixed offsets of those libraries among them) and for a zone without a key."""
    library = _library_of(tz)
    if library == "zoneinfo":
        key = tz.key
    elif library == "pytz":
        key = getattr(tz, "zone", None)  # None for pytz.FixedOffset
    elif library == "dateutil" and hasattr(tz, "_filename"):  # a zone file
        key = getattr(tz, "key", None)  # None for a file read from a path
        filename = tz._filename
        if not hasattr(tz, "key") and isinstance(filename, str):
            # A dateutil that keeps no key: the zone's name, or its file below a zoneinfo folder.
            name = filename.rsplit("/zoneinfo/", 1)[-1]
            key = name if _ZONE_KEY.match(name) else None
    else:
        return None
    return (library, key) if isinstance(key, str) and key else None


def _zone_of_library(library, key):
    """The zone that `library` (one of ZONE_LIBRARIES) builds for the IANA key `key`."""
    if library == "zoneinfo":
        return zoneinfo.ZoneInfo(key)
    if library == "pytz":
        import pytz

        return pytz.timezone(key)
    if library == "dateutil":
        from dateutil import tz as dateutil_tz

        zone = dateutil_tz.gettz(key)
        if zone is None:
            raise ValueError("dateutil knows no time zone {!r}".format(key))
        return zone
    raise ValueError("the saved time zone {!r} names the library {!r}, which is none of {}".format(
        key, library, ", ".join(ZONE_LIBRARIES)))


def _fixed_offset_text(tz):
    """A zone of one offset as "UTC" or "+01:00" ("+05:30:15" with seconds); None for a zone
    whose offset needs a date."""
    try:
        fixed = tz.utcoffset(None)
    except Exception:  # noqa: BLE001 - a zone that needs a date has no fixed offset
        fixed = None
    if fixed is None:
        return None
    seconds = int(pd.Timedelta(fixed).total_seconds())
    if seconds == 0:
        return "UTC"
    sign, seconds = ("-" if seconds < 0 else "+"), abs(seconds)
    text = "{}{:02d}:{:02d}".format(sign, seconds // 3600, seconds % 3600 // 60)
    return text + (":{:02d}".format(seconds % 60) if seconds % 60 else "")


def _zone_from_config(text, library=None):
    """The zone of a saved calendar's "tz" entry: with its library ("tz_library"), the zone that
    library builds for the key; without, an IANA name or "UTC" as pandas reads it, a fixed
    offset, or one of the forms an earlier version wrote."""
    text = str(text)
    if library is not None:
        return _zone_of_library(str(library), text)
    match = _FIXED_OFFSET.match(text)
    seconds = None
    if match:
        sign, hours, minutes, secs = match.groups()
        seconds = (-1 if sign == "-" else 1) * (int(hours) * 3600 + int(minutes) * 60 + int(secs or 0))
    elif _OLD_PYTZ_OFFSET.match(text):
        seconds = int(_OLD_PYTZ_OFFSET.match(text).group(1)) * 60
    elif _OLD_DATEUTIL_OFFSET.match(text):
        seconds = int(_OLD_DATEUTIL_OFFSET.match(text).group(1))
    elif text == "tzutc()":
        return "UTC"
    elif _OLD_DATEUTIL_FILE.match(text):
        return _OLD_DATEUTIL_FILE.match(text).group(1)
    if seconds is not None:
        return datetime.timezone(datetime.timedelta(seconds=seconds))
    return text


def _reads_back(anchor, entry):
    """Whether the zone that the saved form `entry` reads back as gives the local times of the
    zone of `anchor`, over the years around it: false only for a key or offset that its library
    does not rebuild, or rebuilds as another zone (a zone file of other data under a zone's key)."""
    tz = anchor.tz
    try:
        back = _zone_from_config(entry["tz"], entry.get("tz_library"))
        if back is tz:  # the zone itself, as zoneinfo and dateutil give it from their caches
            return True
        try:
            start = anchor.tz_convert("UTC").floor("D") - pd.Timedelta(days=366)
            instants = pd.date_range(start, periods=_ZONE_CHECK_YEARS * 731, freq="12h")
        except (OverflowError, pd.errors.OutOfBoundsDatetime):
            instants = pd.DatetimeIndex([anchor.tz_convert("UTC")])
        return bool((instants.tz_convert(back).tz_localize(None) == instants.tz_convert(tz).tz_localize(None)).all())
    except Exception:  # noqa: BLE001 - a key or offset that cannot be rebuilt
        return False


def _zone_config(anchor, owner):
    """The saved form of the zone of `anchor`: "tz", with "tz_library" for a zone of one of
    ZONE_LIBRARIES; ValueError for a zone that cannot be written so that it reads back as the
    same zone."""
    tz = anchor.tz
    named = _library_and_key(tz)
    entry = {"tz": named[1], "tz_library": named[0]} if named else {"tz": _fixed_offset_text(tz)}
    if entry["tz"] is not None and _reads_back(anchor, entry):
        return entry
    raise ValueError(
        "{} was fitted on time stamps in the time zone {!r}, which its save cannot write so that it "
        "reads back as the same zone: it writes a zone of zoneinfo, pytz or dateutil by its IANA key "
        "(such as 'Europe/Berlin'), and any other zone as 'UTC' or a fixed offset (such as '+01:00'), "
        "and this zone {}. Convert the frame's time stamps to the zone by its key (e.g. "
        "frame.tz_convert(zoneinfo.ZoneInfo('Europe/Berlin'))) or to UTC before fitting, then save".format(
            owner, tz, _why_not_written(tz, named)
        )
    )


def _why_not_written(tz, named):
    if named is not None:
        return "has the key {!r}, which {} does not rebuild as this zone".format(named[1], named[0])
    if _library_of(tz) is not None:
        return "is a zone of {} without a key (as a zone read from a file is), and no fixed offset".format(
            _library_of(tz))
    return "is a tzinfo of none of these libraries, and no fixed offset"


_TIME_LISTS = ("start", "end")


def _offset_config(offset):
    """A pandas offset as plain values: its frequency text where that reads back as the same
    offset, else its class and arguments (business hours, holidays, week masks)."""
    try:
        if to_offset(offset.freqstr) == offset:
            return {"freq": offset.freqstr}
    except ValueError:
        pass
    kwds = {}
    for name, value in offset.kwds.items():
        if name == "calendar":  # rebuilt from the week mask and the holidays
            continue
        if name in _TIME_LISTS:
            kwds[name] = [t.strftime("%H:%M") for t in value]
        elif name == "holidays":
            kwds[name] = [str(pd.Timestamp(day).date()) for day in value]
        elif isinstance(value, datetime.timedelta):
            kwds[name] = {"seconds": pd.Timedelta(value).total_seconds()}
        else:
            kwds[name] = value
    return {"offset": type(offset).__name__, "n": int(offset.n), "normalize": bool(offset.normalize), "kwds": kwds}


def _offset_from_config(entry):
    if "freq" in entry:
        return to_offset(entry["freq"])
    kwds = {}
    for name, value in entry["kwds"].items():
        if isinstance(value, dict) and set(value) == {"seconds"}:
            value = datetime.timedelta(seconds=value["seconds"])
        kwds[name] = value
    return getattr(pd.offsets, entry["offset"])(n=entry["n"], normalize=entry["normalize"], **kwds)
