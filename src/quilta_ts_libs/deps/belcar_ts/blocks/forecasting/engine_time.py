"""The engine's time for the time stamps of a frame or series.

The engine counts round(gap / average gap) steps over each gap between the times of its rows.
Time stamps on a pandas calendar (periods, or date-times with a `freq`, set on their index or
inferred) reach it as the positions of their rows in that calendar, counted from the first row
fitted on: on a business-day calendar Monday is the step after Friday, as it is in the calendar,
not three days' worth of steps. The rows of every later call continue the calendar fitted on.
Time stamps without a calendar reach the engine as they are (nanoseconds); when their gaps vary
widely, fitting on them warns once, naming the gaps. Time stamps that do not increase from row to
row (one missing, a repeat, one earlier than the row before it) are refused, naming the row.
"""

import datetime
import warnings

import numpy as np
import pandas as pd
from pandas.tseries.frequencies import to_offset

__all__ = ["FrameCalendar", "check_increasing", "warn_uneven_gaps"]

# A gap at least this many times the median gap is one the engine reads as missing rows.
_WIDE_GAP = 2.0

_NUMBER_THE_ROWS = "pass the values as an array (or the frame with a RangeIndex) to number the rows in order"


def _stamp_ints(stamps):
    """The time stamps as integers: nanoseconds since the epoch (UTC), or period ordinals."""
    return np.asarray(pd.Series(stamps).array.asi8, dtype=np.int64)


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


def warn_uneven_gaps(stamps, place, owner):
    """One warning when time stamps without a calendar hold a gap that the engine reads as
    missing rows (at least twice the median gap), naming the gaps and how to number the rows."""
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
    warnings.warn(
        "{} reads its time from {}, which is on no calendar (it has no freq, set or inferred), and "
        "its gaps between rows vary from {least} to {largest} (median {median}; the gap of {largest} "
        "comes before row {row}). The engine counts round(gap / average gap) steps over each gap, "
        "so it reads the longer gaps as missing rows. If the rows follow each other, {numbers}; if "
        "they lie on a calendar (business days, office hours), give the index that freq "
        "(e.g. frame.asfreq('B') or index.freq = 'B')".format(
            owner, place, row=widest + 1, numbers=_NUMBER_THE_ROWS, **shown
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
        their index, or the one pandas infers from them; None when they are on none."""
        stamps = pd.Series(stamps).reset_index(drop=True)
        if isinstance(stamps.dtype, pd.PeriodDtype):
            return cls(stamps.dtype.freq, stamps.iloc[0], periods=True)
        if freq is None:
            try:
                freq = pd.infer_freq(pd.DatetimeIndex(stamps))
            except (TypeError, ValueError):  # fewer than three stamps
                freq = None
        if freq is None:
            return None
        return cls(to_offset(freq), stamps.iloc[0])

    def __repr__(self):
        return "FrameCalendar({!r}, {!r}{})".format(self.offset, self.anchor, ", periods=True" if self.periods else "")

    def describe(self):
        return "{} {} (freq {!r})".format("periods of" if self.periods else "the calendar", self.offset,
                                          self.offset.freqstr)

    def positions(self, stamps, place, owner):
        """The positions of increasing time stamps in the calendar, from the anchor, as int64;
        stamps off the calendar are refused (ValueError naming the first)."""
        stamps = pd.Series(stamps).reset_index(drop=True)
        if self.periods:
            dtype = stamps.dtype
            if not isinstance(dtype, pd.PeriodDtype) or dtype.freq != self.offset:
                raise ValueError(
                    "{} was fitted on {}, and {} holds {}: give these rows as periods of freq {!r}, or "
                    "{}".format(owner, self.describe(), place, dtype, self.offset.freqstr, _NUMBER_THE_ROWS)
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
        if isinstance(self.offset, pd.offsets.Tick) and index.tz is None:
            # A fixed step: the positions are whole multiples of it.
            steps, rest = np.divmod(index.asi8 - self.anchor.value, self.offset.nanos)
            off = rest != 0
        else:
            grid = pd.date_range(min(index[0], self.anchor), max(index[-1], self.anchor), freq=self.offset)
            found = grid.get_indexer(index)
            zero = grid.get_indexer([self.anchor])[0]
            steps, off = found - zero, (found < 0) | (zero < 0)
        if off.any():
            row = int(np.flatnonzero(off)[0])
            raise ValueError(
                "{} was fitted on time stamps on {}, and the time stamp {} of row {} of {} is not on it: "
                "give these rows time stamps on that calendar, or {}".format(
                    owner, self.describe(), stamps.iloc[row], row, place, _NUMBER_THE_ROWS
                )
            )
        return np.asarray(steps, dtype=np.int64)

    # ---------------------------------------------------------------- saved form

    def to_config(self):
        """The calendar as plain values (for a block's configuration file)."""
        if self.periods:
            return {"periods": self.offset.freqstr, "anchor": int(self.anchor.ordinal)}
        entry = {"anchor": int(self.anchor.value), "tz": None if self.anchor.tz is None else str(self.anchor.tz)}
        entry.update(_offset_config(self.offset))
        return entry

    @classmethod
    def from_config(cls, entry):
        """The calendar of `to_config`'s plain values."""
        if "periods" in entry:
            freq = entry["periods"]
            return cls(pd.Period(ordinal=int(entry["anchor"]), freq=freq).freq,
                       pd.Period(ordinal=int(entry["anchor"]), freq=freq), periods=True)
        anchor = pd.Timestamp(int(entry["anchor"]), unit="ns")
        if entry.get("tz"):
            anchor = anchor.tz_localize("UTC").tz_convert(entry["tz"])
        return cls(_offset_from_config(entry), anchor)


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
