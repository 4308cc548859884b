"""What an engine forecaster block keeps of the rows it was trained on, so that a second fit can
tell rows it was trained on from other values at the same time stamps.

A second fit continues the training: the rows not later than the last one trained on are skipped
(as a prediction skips them), so a fit on the same rows again leaves the fit as it was. A fit of
another series on the same time stamps would be skipped alike and leave the block answering for
the first series; `TrainedRows` lets the block refuse it instead. It keeps, for a bounded number
of rows, the engine's time of the row and a digest of its values in the columns the engine reads
(with the count of those columns): the last `TAIL` rows trained on, and every `stride`-th row
before them, the stride doubling as the history grows so that at most `2 * SAMPLES` of those are
kept. A fit all of whose rows lie at or before the last row trained on
is compared at the time stamps it shares with the kept rows: rows that differ are told; a fit that
shares none of them (a few rows between two kept ones, long ago) is skipped as before.
"""

import hashlib

import numpy as np

__all__ = ["TrainedRows"]

# The last rows trained on, kept one by one.
TAIL = 64
# The rows before them are kept at every stride-th row: at most twice this many.
SAMPLES = 64


def row_digests(times, values):
    """One digest per row of the engine time (int64) and the values (float64; NaN as one NaN,
    -0.0 as 0.0, so that the same values give the same digest whatever their dtype was)."""
    values = np.asarray(values, dtype=np.float64).reshape(len(times), -1) + 0.0
    values = np.where(np.isnan(values), np.nan, values)
    times = np.asarray(times, dtype=np.int64)
    return [
        hashlib.blake2b(times[k:k + 1].tobytes() + values[k].tobytes(), digest_size=8).hexdigest()
        for k in range(len(times))
    ]


class TrainedRows:
    """The kept rows: their place among the rows trained on (`order`), their engine time and the
    digest of their values, with the count of rows trained on and the stride of the earlier rows
    kept; `last_shown` is the time stamp of the last row trained on as its frame showed it, and
    `columns` the count of value columns digested (the columns the engine reads), None for a
    record saved before it was kept, whose digests hold every numeric column of its frames."""

    def __init__(self, count=0, stride=1, order=(), times=(), digests=(), last_shown=None, columns=None):
        self.count = int(count)
        self.columns = None if columns is None else int(columns)
        self.stride = int(stride)
        self.order = np.asarray(order, dtype=np.int64)
        self.times = np.asarray(times, dtype=np.int64)
        self.digests = list(digests)
        self.last_shown = last_shown

    def added(self, times, values, last_shown, columns=None):
        """The record after training on the rows of `times` (increasing, all later than those
        trained on) with `values` (one row each, in `columns` columns)."""
        times = np.asarray(times, dtype=np.int64)
        if not len(times):
            return self
        count = self.count + len(times)
        stride = self.stride
        while (count - TAIL) / stride > 2 * SAMPLES:
            stride *= 2
        order = np.arange(self.count, count, dtype=np.int64)

        def kept(place):
            return (place % stride == 0) | (place >= count - TAIL)

        old, new = kept(self.order), kept(order)
        digests = [d for d, k in zip(self.digests, old) if k]
        digests += row_digests(times[new], np.asarray(values, dtype=np.float64).reshape(len(times), -1)[new])
        return TrainedRows(count, stride, np.r_[self.order[old], order[new]], np.r_[self.times[old], times[new]],
                           digests, last_shown, columns)

    def first_other_row(self, times, values):
        """The first row (its number among `times`) whose time is that of a kept row and whose
        values differ from those trained on there; None when there is none."""
        times = np.asarray(times, dtype=np.int64)
        shared = np.flatnonzero(np.isin(times, self.times))
        if not shared.size:
            return None
        values = np.asarray(values, dtype=np.float64).reshape(len(times), -1)
        trained = dict(zip(self.times.tolist(), self.digests))
        for row, digest in zip(shared, row_digests(times[shared], values[shared])):
            if trained[int(times[row])] != digest:
                return int(row)
        return None

    # ---------------------------------------------------------------- saved form

    def to_config(self):
        return {"count": self.count, "stride": self.stride, "order": self.order.tolist(),
                "times": self.times.tolist(), "digests": list(self.digests), "last": self.last_shown,
                "columns": self.columns}

    @classmethod
    def from_config(cls, entry):
        return cls(entry["count"], entry["stride"], entry["order"], entry["times"], entry["digests"],
                   entry.get("last"), entry.get("columns"))
