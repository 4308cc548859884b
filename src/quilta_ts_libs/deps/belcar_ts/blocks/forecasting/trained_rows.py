"""What an engine forecaster block keeps of the rows it was trained on, so that a second fit can
tell rows it was trained on from other values at the same time stamps.

A second fit continues the training: the rows not later than the last one trained on are skipped
(as a prediction skips them), so a fit on the same rows again leaves the fit as it was. A fit of
another series on the same time stamps would be skipped alike and leave the block answering for
the first series; `TrainedRows` lets the block refuse it instead. It keeps, for a bounded number
of rows, the engine's time of the row and its values in the columns the engine reads, by their
labels: the last `TAIL` rows trained on, and every `stride`-th row before them, the stride
doubling as the history grows so that at most `2 * SAMPLES` of those are kept. A fit whose rows
at the time stamps of kept rows hold other values is refused; a fit that shares none of them (a
few rows between two kept ones, long ago) is skipped as before.

Values are the same as numbers within float32's precision (`same_numbers`: relative 1e-6, or 1e-10
apart, which is the rounding of pandas' default JSON; missing as missing), so that the same rows
read back through CSV, JSON, parquet or float32 are the same rows, and columns are matched by
their labels, whatever their order. A record saved by an earlier version kept a digest of each
row's values instead (in the columns the engine reads, their count kept beside; before that, in
every numeric column of its frames); those rows are compared by their digest, as they were made.

A saved record is checked when it is read (`from_config`): a damaged one is refused, naming what
is wrong, rather than failing at a later fit.
"""

import hashlib
import numbers
import re

import numpy as np

__all__ = ["TrainedRows", "same_numbers"]

# The last rows trained on, kept one by one.
TAIL = 64
# The rows before them are kept at every stride-th row: at most twice this many.
SAMPLES = 64
# Values this close are the same numbers: float32 keeps some 7 significant digits; pandas' default
# JSON writes ten decimals.
RTOL = 1e-6
ATOL = 1e-10
_DIGEST = re.compile(r"^[0-9a-f]{16}$")
_INT64 = (-(1 << 63), (1 << 63) - 1)


def row_digests(times, values):
    """One digest per row of the engine time (int64) and the values (float64; NaN as one NaN,
    -0.0 as 0.0), as records of an earlier version kept them."""
    values = np.asarray(values, dtype=np.float64).reshape(len(times), -1) + 0.0
    values = np.where(np.isnan(values), np.nan, values)
    times = np.asarray(times, dtype=np.int64)
    return [
        hashlib.blake2b(times[k:k + 1].tobytes() + values[k].tobytes(), digest_size=8).hexdigest()
        for k in range(len(times))
    ]


def same_numbers(a, b):
    """Whether the float64 values `a` and `b` are the same numbers: missing where the other is,
    infinities alike, and finite values within RTOL of the larger or ATOL of each other."""
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    if a.shape != b.shape:
        return False
    gap_a, gap_b = np.isnan(a), np.isnan(b)
    if not np.array_equal(gap_a, gap_b):
        return False
    a, b = a[~gap_a], b[~gap_b]
    finite = np.isfinite(a) & np.isfinite(b)
    if not np.array_equal(a[~finite], b[~finite]):
        return False
    a, b = a[finite], b[finite]
    return bool(np.all(np.abs(a - b) <= RTOL * np.maximum(np.abs(a), np.abs(b)) + ATOL))


class TrainedRows:
    """The kept rows: their place among the rows trained on (`order`), their engine time and their
    values (`rows`: each a float64 array in the columns `labels`, or the digest of an earlier
    version's record), with the count of rows trained on and the stride of the earlier rows kept;
    `last_shown` is the time stamp of the last row trained on as its frame showed it. `columns` is
    the count of value columns digested in the digests of an earlier version, None where those
    digests hold every numeric column of their frames (saved before the count was kept)."""

    def __init__(self, count=0, stride=1, order=(), times=(), rows=(), last_shown=None, labels=None, columns=None):
        self.count = int(count)
        self.stride = int(stride)
        self.order = np.asarray(order, dtype=np.int64)
        self.times = np.asarray(times, dtype=np.int64)
        self.rows = [row if isinstance(row, str) else np.asarray(row, dtype=np.float64) for row in rows]
        self.last_shown = last_shown
        self.labels = None if labels is None else [str(label) for label in labels]
        self.columns = None if columns is None else int(columns)

    @property
    def has_digests(self):
        """Whether some kept rows are digests of an earlier version's record."""
        return any(isinstance(row, str) for row in self.rows)

    def added(self, times, values, last_shown, labels):
        """The record after training on the rows of `times` (increasing, all later than those
        trained on) with `values` (one row each, in the columns `labels`). Kept rows of other
        labels (the block now reads other columns) are no longer kept."""
        times = np.asarray(times, dtype=np.int64)
        if not len(times):
            return self
        labels = [str(label) for label in labels]
        values = np.asarray(values, dtype=np.float64).reshape(len(times), len(labels))
        count = self.count + len(times)
        stride = self.stride
        while (count - TAIL) / stride > 2 * SAMPLES:
            stride *= 2
        order = np.arange(self.count, count, dtype=np.int64)

        def kept(place):
            return (place % stride == 0) | (place >= count - TAIL)

        old, new = kept(self.order), kept(order)
        if self.labels is not None and self.labels != labels:
            old &= np.array([isinstance(row, str) for row in self.rows], dtype=bool)
        rows = [row for row, k in zip(self.rows, old) if k] + list(values[new])
        return TrainedRows(count, stride, np.r_[self.order[old], order[new]], np.r_[self.times[old], times[new]],
                           rows, last_shown, labels, self.columns)

    def first_other_row(self, times, values, labels, digested=None):
        """The first row (its number among `times`) whose time is that of a kept row and whose
        values differ from those trained on there; None when there is none. `values` hold the rows
        in the columns `labels`, compared with kept values by label; `digested` the same rows in
        the columns an earlier version's digests hold (None where they cannot be compared)."""
        times = np.asarray(times, dtype=np.int64)
        shared = np.flatnonzero(np.isin(times, self.times))
        if not shared.size:
            return None
        labels = [str(label) for label in labels]
        by_label = None
        if self.labels is not None and sorted(self.labels) == sorted(labels) and len(set(labels)) == len(labels):
            by_label = [labels.index(label) for label in self.labels]
        values = np.asarray(values, dtype=np.float64).reshape(len(times), len(labels))
        trained = dict(zip(self.times.tolist(), self.rows))
        for row in shared:
            kept = trained[int(times[row])]
            if isinstance(kept, str):
                if digested is None:
                    continue
                if row_digests(times[row:row + 1], np.asarray(digested, dtype=np.float64)[row:row + 1])[0] != kept:
                    return int(row)
            elif by_label is not None and not same_numbers(values[row, by_label], kept):
                return int(row)
        return None

    # ---------------------------------------------------------------- saved form

    def to_config(self):
        return {"count": self.count, "stride": self.stride, "order": self.order.tolist(),
                "times": self.times.tolist(),
                "rows": [row if isinstance(row, str) else [float(x) for x in row] for row in self.rows],
                "last": self.last_shown, "labels": self.labels, "columns": self.columns}

    @classmethod
    def from_config(cls, entry, where="the entry"):
        """The record of `to_config`'s plain values, also as earlier versions wrote them (digests
        under "digests"). A damaged record is refused (ValueError naming `where` and what is
        wrong)."""
        problem = _problem(entry)
        if problem is not None:
            raise ValueError(
                "{} is damaged: {}. It is what the block keeps of the rows it was trained on, to refuse a "
                "second fit of other values at those time stamps; remove the entry to load the block "
                "without it (a second fit then is not compared with the rows trained on), or save the "
                "block again from where it was fitted".format(where, problem))
        rows = entry["rows"] if "rows" in entry else entry["digests"]
        return cls(entry["count"], entry["stride"], entry["order"], entry["times"], rows, entry.get("last"),
                   entry.get("labels"), entry.get("columns"))


def _whole(value, low, high=_INT64[1]):
    return isinstance(value, numbers.Integral) and not isinstance(value, bool) and low <= value <= high


def _problem(entry):
    """What is wrong with a saved record (a text), or None."""
    if not isinstance(entry, dict):
        return "it is {}, not a mapping of its fields".format(type(entry).__name__)
    rows_key = "rows" if "rows" in entry else "digests"
    for key in ("count", "stride", "order", "times", rows_key):
        if key not in entry:
            return "it has no field {!r}".format(key)
    if not _whole(entry["count"], 0, 1 << 62):
        return "its 'count' is {!r}, not a whole number of rows (0 or more)".format(entry["count"])
    if not _whole(entry["stride"], 1, 1 << 62):
        return "its 'stride' is {!r}, not a whole number of at least 1".format(entry["stride"])
    labels, columns, last = entry.get("labels"), entry.get("columns"), entry.get("last")
    if labels is not None and (not isinstance(labels, list) or not all(isinstance(x, str) for x in labels)
                               or len(set(labels)) != len(labels)):
        return "its 'labels' are {!r}, not a list of distinct column labels".format(labels)
    if columns is not None and not _whole(columns, 0, 1 << 31):
        return "its 'columns' is {!r}, not a whole number of columns".format(columns)
    if last is not None and not isinstance(last, str):
        return "its 'last' is {!r}, not the text of a time stamp".format(last)
    order, times, rows = entry["order"], entry["times"], entry[rows_key]
    for key, value in (("order", order), ("times", times), (rows_key, rows)):
        if not isinstance(value, list):
            return "its {!r} is {}, not a list".format(key, type(value).__name__)
    if not len(order) == len(times) == len(rows):
        return "its 'order', 'times' and {!r} hold {}, {} and {} entries, not one each per kept row".format(
            rows_key, len(order), len(times), len(rows))
    if len(order) > entry["count"]:
        return "it keeps {} rows of the {} it counts".format(len(order), entry["count"])
    for key, value, low, high in (("order", order, 0, entry["count"] - 1), ("times", times) + _INT64):
        bad = [x for x in value if not _whole(x, low, high)]
        if bad:
            return "its {!r} holds {!r}, not a whole number{}".format(
                key, bad[0], " below the count of rows" if key == "order" else " of the engine's time")
        if any(b <= a for a, b in zip(value, value[1:])):
            return "its {!r} do not increase from one kept row to the next".format(key)
    width = None if labels is None else len(labels)
    for row in rows:
        if isinstance(row, str):
            if not _DIGEST.match(row):
                return "its {!r} hold {!r}, which is no digest of a row".format(rows_key, row)
            continue
        if rows_key == "digests" or width is None:
            return "its {!r} hold {!r}, which is no digest of a row".format(rows_key, row)
        if not isinstance(row, list) or len(row) != width or not all(
                isinstance(x, numbers.Real) and not isinstance(x, bool) and not _too_large(x) for x in row):
            return "its 'rows' hold {!r}, not the {} numbers of a row in the columns {}".format(row, width, labels)
    return None


def _too_large(x):
    try:
        float(x)
    except OverflowError:
        return True
    return False

