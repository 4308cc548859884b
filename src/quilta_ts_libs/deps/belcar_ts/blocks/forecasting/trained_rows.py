"""What an engine forecaster block keeps of the rows it was trained on, so that a second fit can
tell rows it was trained on from other values at the same time stamps.

A second fit continues the training: the rows not later than the last one trained on are skipped
(as a prediction skips them), so a fit on the same rows again leaves the fit as it was. A fit of
another series on the same time stamps would be skipped alike and leave the block answering for
the first series; `TrainedRows` lets the block refuse it instead. It keeps, for a bounded number
of rows, the engine's time of the row and its values in the columns the engine reads, by their
labels: the last rows trained on (`TAIL`), and every `stride`-th row before them, the stride
doubling as the history grows so that at most twice `SAMPLES` of those are kept. With many
columns fewer rows are kept (`kept_rows`), so that the values kept stay within about `BUDGET`
numbers. A fit whose rows at the time stamps of kept rows hold other values is refused; a fit that
shares none of them (a few rows between two kept ones, long ago) is skipped as before.

What counts as the same values (`same_columns`): compared column by column over the rows a fit
shares with the kept ones, two values are the same when they are 1e-6 (`RTOL`) of the column's
scale apart or closer, the scale being the largest magnitude of that column among those rows, old
and new; missing values are missing alike, and infinities equal. So the same rows read back
through CSV, JSON (ten decimals), parquet or float32 are the same rows, a value near zero in an
ordinary series among them, while another series, even one at a level of 1e-12, and a revision by
more than a millionth of the column's scale, are other values. A row trained on while missing
(NaN) holds nothing the model learnt: a value there now is no other value. Columns are matched as
a block's layout matches them, whatever their order: by their labels, kept as `label_key` gives
them (the column 0 is not the column "0" where both are among them), or by their texts where the
texts of both tell the columns apart (the columns 0 and 1 of a frame are the columns "0" and "1"
of its CSV read back); the record keeps the labels it was first made with.

A record saved by an earlier version kept a digest of each row's values instead (in the columns
the engine reads, their count kept beside; before that, in every numeric column of its frames);
those rows are compared by their digest, as they were made, and only where that version compared
them: at a fit all of whose rows lie at or before the last one trained on. A fit with later rows
trains on those, the digests of earlier rows set aside (the rows of numbers kept since are
compared). Either way the rows kept as digests that the fit's frame holds again are kept as its
numbers from then on (`read_again`), as a new record keeps them, so the digests of the rows of a
first fit do not stay for ever. Such a record pickled by that version unpickles as the record it
loads as.

The saved form (`to_config`) is a mapping of plain values beside one small binary file (the
kept values as little-endian float64, row after row, `VALUES_FILE`), which the block's save
writes inside the module's folder with the rest of the module; records that kept the values in
the mapping itself (lists of numbers under "rows") load as well. The mapping keeps a checksum of
the file (`checksum_of`, under "values"), so that values damaged inside it, which would load as
numbers and then refuse a fit of the very rows trained on as other values, are refused at load;
a record saved without one (by an earlier version) loads as it did, and an earlier version reads
a record with one as it reads its own (the key is one it does not look at). A saved record is
checked when it is read (`from_config`): a damaged one is refused, naming what is wrong, rather
than failing at a later fit.
"""

import hashlib
import numbers
import re

import numpy as np

from quilta_ts_libs.deps.belcar_ts.wrapper_foundation import value_label_key as label_key

__all__ = ["TrainedRows", "label_key", "same_columns"]

# The last rows trained on, kept one by one (for frames of few columns).
TAIL = 64
# The rows before them are kept at every stride-th row: at most twice this many.
SAMPLES = 64
# About the most values kept (rows x columns): frames of many columns keep fewer rows.
BUDGET = 1 << 15
# The fewest rows of each kind kept, however many the columns.
LEAST = 4
# Values this close, relative to their column's scale, are the same numbers: float32 keeps some 7
# significant digits; pandas' default JSON writes ten decimals.
RTOL = 1e-6
# The binary file of the kept values in a saved block's folder (beside the model's file).
VALUES_FILE = "trained_rows.f8"
_DIGEST = re.compile(r"^[0-9a-f]{16}$")
_CHECKSUM = re.compile(r"^[0-9a-f]{32}$")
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


def checksum_of(data):
    """The checksum a saved record keeps of its file of values `data` (bytes): BLAKE2b of 16
    bytes, in hexadecimal."""
    return hashlib.blake2b(data, digest_size=16).hexdigest()


def kept_rows(width):
    """(tail, samples): how many of the last rows are kept one by one, and half the most of the
    earlier rows kept, for rows of `width` values."""
    rows = max(LEAST, min(TAIL, BUDGET // (3 * max(int(width), 1))))
    return rows, rows


def same_columns(kept, given):
    """Per row, whether the rows `given` (n x columns, float64) hold the same values as `kept`
    (trained on at the same time stamps, NaN where a row was missing then): in each column, values
    that are RTOL of the column's scale (its largest finite magnitude among both) apart or
    closer; infinities equal; missing where the other is missing; and any value where the row
    trained on was missing (it holds nothing the model learnt)."""
    kept = np.asarray(kept, dtype=np.float64)
    given = np.asarray(given, dtype=np.float64)
    if kept.shape != given.shape:
        return np.zeros(len(given), dtype=bool)
    both = np.abs(np.r_[kept, given])
    scale = np.max(np.where(np.isfinite(both), both, 0.0), axis=0, initial=0.0)
    with np.errstate(invalid="ignore"):
        close = np.abs(kept - given) <= RTOL * scale
    same = close | (kept == given) | np.isnan(kept)
    return same.all(axis=1)


class TrainedRows:
    """The kept rows: their place among the rows trained on (`order`), their engine time and their
    values (`rows`: each a float64 array in the columns `labels`, keys of `label_key`, or the
    digest of an earlier version's record), with the count of rows trained on and the stride of
    the earlier rows kept; `last_shown` is the time stamp of the last row trained on as its frame
    showed it. `columns` is the count of value columns digested in the digests of an earlier
    version, None where those digests hold every numeric column of their frames (saved before the
    count was kept)."""

    def __init__(self, count=0, stride=1, order=(), times=(), rows=(), last_shown=None, labels=None, columns=None):
        self.count = int(count)
        self.stride = int(stride)
        self.order = np.asarray(order, dtype=np.int64)
        self.times = np.asarray(times, dtype=np.int64)
        self.rows = [row if isinstance(row, str) else np.asarray(row, dtype=np.float64) for row in rows]
        self.last_shown = last_shown
        self.labels = None if labels is None else [label_key(label) for label in labels]
        self.columns = None if columns is None else int(columns)

    def __setstate__(self, state):
        # A record pickled by an earlier version kept its rows' digests under "digests" and no labels.
        state = dict(state)
        if "rows" not in state:
            state["rows"] = list(state.pop("digests", []))
        state.setdefault("labels", None)
        state.setdefault("columns", None)
        self.__dict__.update(state)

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
        labels = [label_key(label) for label in labels]
        values = np.asarray(values, dtype=np.float64).reshape(len(times), len(labels))
        by_label = self._by_label(labels)
        if by_label is not None:
            # The columns kept, as the frame's columns matched them: kept under their labels.
            labels, values = list(self.labels), values[:, by_label]
        tail, samples = kept_rows(len(labels))
        count = self.count + len(times)
        stride = self.stride
        while (count - tail) / stride > 2 * samples:
            stride *= 2
        order = np.arange(self.count, count, dtype=np.int64)

        def kept(place):
            return (place % stride == 0) | (place >= count - tail)

        old, new = kept(self.order), kept(order)
        if self.labels is not None and self.labels != labels:
            old &= np.array([isinstance(row, str) for row in self.rows], dtype=bool)
        rows = [row for row, k in zip(self.rows, old) if k] + list(values[new])
        return TrainedRows(count, stride, np.r_[self.order[old], order[new]], np.r_[self.times[old], times[new]],
                           rows, last_shown, labels, self.columns)

    def _by_label(self, labels):
        """The places among `labels` (the keys of a frame's columns read) of the kept labels, in
        their kept order, as a block's layout matches a frame's columns with those fitted on: by
        label, or by text where the texts of both tell the columns apart (the columns 0 and 1 of
        a frame are the columns "0" and "1" of its CSV read back); None when the labels are not
        those kept."""
        if self.labels is None:
            return None
        if labels == self.labels:
            return list(range(len(labels)))
        if len(labels) != len(self.labels) or len(set(labels)) != len(labels):
            return None
        if set(labels) == set(self.labels):
            return [labels.index(label) for label in self.labels]
        texts, kept_texts = [str(label) for label in labels], [str(label) for label in self.labels]
        if len(set(texts)) != len(texts) or len(set(kept_texts)) != len(kept_texts) or set(texts) != set(kept_texts):
            return None
        return [texts.index(text) for text in kept_texts]

    def read_again(self, times, values, labels):
        """The record with the rows kept as digests of an earlier version's record that `times`
        hold (rows a fit's frame holds again, compared where digests are compared) kept as the
        numbers `values` (one row each, in the columns `labels`), as a new record keeps them;
        itself where there are none, or where the columns are not those kept."""
        times = np.asarray(times, dtype=np.int64)
        labels = [label_key(label) for label in labels]
        values = np.asarray(values, dtype=np.float64).reshape(len(times), len(labels))
        if self.labels is None:
            by_label, kept_labels = list(range(len(labels))), labels
        else:
            by_label, kept_labels = self._by_label(labels), self.labels
        if by_label is None:
            return self
        given = {int(t): k for k, t in enumerate(times.tolist())}
        rows, changed = [], False
        for time, row in zip(self.times.tolist(), self.rows):
            if isinstance(row, str) and time in given:
                row, changed = values[given[time]][by_label], True
            elif not isinstance(row, str) and self.labels is None:
                return self  # numbers without labels: no record of this form is made
            rows.append(row)
        if not changed:
            return self
        return TrainedRows(self.count, self.stride, self.order, self.times, rows, self.last_shown, kept_labels,
                           self.columns)

    def first_other_row(self, times, values, labels, digested=None):
        """The first row (its number among `times`) whose time is that of a kept row and whose
        values differ from those trained on there (`same_columns`); None when there is none.
        `values` hold the rows in the columns `labels` (keys of `label_key`), compared with kept
        values by label; `digested` the same rows in the columns an earlier version's digests
        hold (None where digests are not compared)."""
        times = np.asarray(times, dtype=np.int64)
        shared = np.flatnonzero(np.isin(times, self.times))
        if not shared.size:
            return None
        labels = [label_key(label) for label in labels]
        by_label = self._by_label(labels)
        values = np.asarray(values, dtype=np.float64).reshape(len(times), len(labels))
        trained = dict(zip(self.times.tolist(), self.rows))
        other = []
        numeric = [row for row in shared if not isinstance(trained[int(times[row])], str)]
        if numeric and by_label is not None:
            kept = np.array([trained[int(times[row])] for row in numeric], dtype=np.float64).reshape(len(numeric), -1)
            same = same_columns(kept, values[np.asarray(numeric)][:, by_label])
            other += [int(row) for row, ok in zip(numeric, same) if not ok]
        if digested is not None:
            digested = np.asarray(digested, dtype=np.float64)
            for row in shared:
                kept = trained[int(times[row])]
                if isinstance(kept, str) and row_digests(times[row:row + 1], digested[row:row + 1])[0] != kept:
                    other.append(int(row))
        return min(other) if other else None

    # ---------------------------------------------------------------- saved form

    def values_array(self):
        """The kept values of the rows kept as numbers, one row each (in the order kept)."""
        numeric = [row for row in self.rows if not isinstance(row, str)]
        width = 0 if self.labels is None else len(self.labels)
        return np.array(numeric, dtype="<f8").reshape(len(numeric), width)

    def values_bytes(self):
        """The content of the binary file of the kept values (little-endian float64)."""
        return self.values_array().tobytes()

    def to_config(self, values_file=VALUES_FILE):
        """The record as plain values, the kept values left to the binary file `values_file`
        (its path in the module's folder), whose shape and checksum it gives; "digests" holds the digests of
        an earlier version's rows, None where a row is kept as numbers."""
        entry = {"count": self.count, "stride": self.stride, "order": self.order.tolist(),
                 "times": self.times.tolist(), "last": self.last_shown, "labels": self.labels,
                 "columns": self.columns}
        if self.has_digests or self.labels is None:
            entry["digests"] = [row if isinstance(row, str) else None for row in self.rows]
        if self.labels is not None:
            array = self.values_array()
            entry["values"] = {"file": values_file, "shape": list(array.shape), "checksum": checksum_of(array.tobytes())}
        return entry

    @classmethod
    def from_config(cls, entry, where="the entry", read_values=None):
        """The record of `to_config`'s plain values, its kept values read by `read_values(file)`
        (the bytes of the file the entry names, or None where it cannot be read), also as earlier
        versions wrote it (digests under "digests", values as lists under "rows"). A damaged
        record is refused (ValueError naming `where` and what is wrong)."""
        problem, rows = _problem(entry, read_values)
        if problem is not None:
            raise ValueError(
                "{} is damaged: {}. It is what the block keeps of the rows it was trained on, to refuse a "
                "second fit of other values at those time stamps; remove the entry to load the block "
                "without it (a second fit then is not compared with the rows trained on), or save the "
                "block again from where it was fitted".format(where, problem))
        return cls(entry["count"], entry["stride"], entry["order"], entry["times"], rows, entry.get("last"),
                   entry.get("labels"), entry.get("columns"))


def _whole(value, low, high=_INT64[1]):
    return isinstance(value, numbers.Integral) and not isinstance(value, bool) and low <= value <= high


def _problem(entry, read_values=None):
    """(What is wrong with a saved record (a text) or None, the kept rows it holds)."""
    if not isinstance(entry, dict):
        return "it is {}, not a mapping of its fields".format(type(entry).__name__), None
    for key in ("count", "stride", "order", "times"):
        if key not in entry:
            return "it has no field {!r}".format(key), None
    if "rows" not in entry and "digests" not in entry and "values" not in entry:
        return "it has no field 'values'", None
    if not _whole(entry["count"], 0, 1 << 62):
        return "its 'count' is {!r}, not a whole number of rows (0 or more)".format(entry["count"]), None
    if not _whole(entry["stride"], 1, 1 << 62):
        return "its 'stride' is {!r}, not a whole number of at least 1".format(entry["stride"]), None
    labels, columns, last = entry.get("labels"), entry.get("columns"), entry.get("last")
    if labels is not None and (not isinstance(labels, list) or not all(
            isinstance(x, str) or _whole(x, _INT64[0]) for x in labels)):
        return "its 'labels' are {!r}, not a list of column labels (texts or whole numbers)".format(labels), None
    if columns is not None and not _whole(columns, 0, 1 << 31):
        return "its 'columns' is {!r}, not a whole number of columns".format(columns), None
    if last is not None and not isinstance(last, str):
        return "its 'last' is {!r}, not the text of a time stamp".format(last), None
    order, times = entry["order"], entry["times"]
    for key, value in (("order", order), ("times", times)):
        if not isinstance(value, list):
            return "its {!r} is {}, not a list".format(key, type(value).__name__), None
    if len(order) != len(times):
        return "its 'order' and 'times' hold {} and {} entries, not one each per kept row".format(
            len(order), len(times)), None
    if len(order) > entry["count"]:
        return "it keeps {} rows of the {} it counts".format(len(order), entry["count"]), None
    for key, value, low, high in (("order", order, 0, entry["count"] - 1), ("times", times) + _INT64):
        bad = [x for x in value if not _whole(x, low, high)]
        if bad:
            return "its {!r} holds {!r}, not a whole number{}".format(
                key, bad[0], " below the count of rows" if key == "order" else " of the engine's time"), None
        if any(b <= a for a, b in zip(value, value[1:])):
            return "its {!r} do not increase from one kept row to the next".format(key), None
    if "values" in entry or ("digests" in entry and "rows" not in entry and labels is not None):
        return _rows_of_file(entry, read_values)
    return _rows_of_lists(entry)


def _rows_of_lists(entry):
    """The kept rows of a record that holds them in the mapping: digests under "digests" (an
    earlier version's record), or digests and lists of numbers under "rows"."""
    key = "rows" if "rows" in entry else "digests"
    rows, labels = entry[key], entry.get("labels")
    if not isinstance(rows, list):
        return "its {!r} is {}, not a list".format(key, type(rows).__name__), None
    if len(rows) != len(entry["order"]):
        return "its 'order' and {!r} hold {} and {} entries, not one each per kept row".format(
            key, len(entry["order"]), len(rows)), None
    width = None if labels is None else len(labels)
    for row in rows:
        if isinstance(row, str):
            if not _DIGEST.match(row):
                return "its {!r} hold {!r}, which is no digest of a row".format(key, row), None
            continue
        if key == "digests" or width is None:
            return "its {!r} hold {!r}, which is no digest of a row".format(key, row), None
        if not isinstance(row, list) or len(row) != width or not all(
                isinstance(x, numbers.Real) and not isinstance(x, bool) and not _too_large(x) for x in row):
            return "its 'rows' hold {!r}, not the {} numbers of a row in the columns {}".format(
                row, width, labels), None
    return None, rows


def _rows_of_file(entry, read_values):
    """The kept rows of a record whose values are in a binary file, digests of an earlier version's
    rows under "digests" (None for each row kept as numbers)."""
    labels, count = entry.get("labels"), len(entry["order"])
    if labels is None:
        return "it has values but no 'labels' of their columns", None
    digests = entry.get("digests", [None] * count)
    if not isinstance(digests, list) or len(digests) != count:
        return "its 'digests' are {!r}, not one digest or None per kept row".format(digests), None
    bad = [d for d in digests if d is not None and not (isinstance(d, str) and _DIGEST.match(d))]
    if bad:
        return "its 'digests' hold {!r}, which is no digest of a row".format(bad[0]), None
    numeric = sum(d is None for d in digests)
    values = entry.get("values", {"file": None, "shape": [0, len(labels)]})
    if not isinstance(values, dict) or not isinstance(values.get("file"), (str, type(None))) or not (
            isinstance(values.get("shape"), list) and len(values["shape"]) == 2):
        return "its 'values' are {!r}, not the file and the shape of the kept values".format(values), None
    shape = values["shape"]
    if shape != [numeric, len(labels)]:
        return "its 'values' have the shape {!r}, not [{}, {}] (the rows kept as numbers, the columns {})".format(
            shape, numeric, len(labels), labels), None
    data = b""
    if numeric * len(labels):
        data = None if read_values is None or values["file"] is None else read_values(values["file"])
        if data is None:
            return "its file of values {!r} cannot be read".format(values["file"]), None
    if len(data) != 8 * numeric * len(labels):
        return "its file of values {!r} holds {} bytes, not the {} of {} rows of {} float64 values".format(
            values["file"], len(data), 8 * numeric * len(labels), numeric, len(labels)), None
    checksum = values.get("checksum")
    if checksum is not None and not (isinstance(checksum, str) and _CHECKSUM.match(checksum)):
        return "its 'values' have the checksum {!r}, not 32 hexadecimal digits".format(checksum), None
    if checksum is not None and checksum_of(data) != checksum:
        return "its file of values {!r} does not match the checksum the record keeps of it (the file is damaged, " \
               "or another save's)".format(values["file"]), None
    array = np.frombuffer(data, dtype="<f8").reshape(numeric, len(labels)).astype(np.float64)
    numbers_left = iter(array)
    return None, [d if d is not None else next(numbers_left) for d in digests]


def _too_large(x):
    try:
        float(x)
    except OverflowError:
        return True
    return False

