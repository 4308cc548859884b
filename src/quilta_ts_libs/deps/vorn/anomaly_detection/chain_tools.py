"""Cross-validation splits for anomaly estimators with synthetic anomalies in the holdout.

Each generator takes a (train, holdout) pair, or one series whose earlier half trains and later
half is the holdout. Every repetition of `split` yields ``(X_train, X_holdout, y_holdout)``: the
training rows as given, a copy of the holdout with one kind of anomaly injected into
`anomaly_size` of its rows in every column not listed in `columns_to_ignore`, and the row labels
(1 for a normal row, `ANOMALY` for an injected one). Repetitions draw from one generator seeded
with `random_state`, so a seed gives the same folds on every call of `split`.
"""

import math

import numpy as np
from sklearn.base import BaseEstimator

from quilta_ts_libs.deps.vorn.time_series.augmentor._spread_fault import _magnify

# Labels of the holdout rows: detectors' `predict` gives 1 for normal and -1 for anomalous.
_NORMAL = 1
ANOMALY = -1

# Half width of the neighbourhood whose deviation sizes a localized spike.
_LOCAL_HALF_WIDTH = 10


def _as_2d(data, what):
    array = np.asarray(data)
    if array.ndim == 1:
        array = array.reshape(-1, 1)
    if array.ndim != 2:
        raise ValueError("The {} data must be a 1-D or 2-D array, got {} dimensions.".format(what, array.ndim))
    return array


def _train_and_holdout(X):
    """The training rows and the holdout of a (train, holdout) pair or of one series."""
    if isinstance(X, (tuple, list)) and len(X) == 2:
        return X[0], _as_2d(X[1], "holdout")
    series = _as_2d(X, "series")
    half = len(series) // 2
    return series[:half], series[half:]


def _spread(column):
    """Standard deviation of a column, 1 for a constant one (so a spike still shows)."""
    std = float(np.std(column))
    return std if std > 0 else 1.0


class _AnomalyGenerator(BaseEstimator):
    """Common part of the generators: rows to alter, labels and repetitions."""

    # Point kinds alter single rows; segment kinds runs of `n_consecutive` rows.
    _SEGMENT = False

    def get_n_splits(self, X=None, y=None, groups=None):
        """Number of repetitions."""
        return self.n_iteration

    def _segment_length(self):
        return int(self.n_consecutive) if self._SEGMENT else 1

    def _check(self):
        if int(self.n_iteration) < 1:
            raise ValueError("n_iteration must be at least 1, got {}.".format(self.n_iteration))
        if not 0 < float(self.anomaly_size) <= 1:
            raise ValueError("anomaly_size must be a fraction in (0, 1], got {}.".format(self.anomaly_size))
        if self._segment_length() < 1:
            raise ValueError("n_consecutive must be at least 1, got {}.".format(self.n_consecutive))

    def _columns(self, n_columns):
        ignored = set(self.columns_to_ignore or [])
        for column in ignored:
            if not -n_columns <= column < n_columns:
                raise ValueError("Column {} to ignore is out of range for {} columns.".format(column, n_columns))
        ignored = {column % n_columns for column in ignored}
        columns = [column for column in range(n_columns) if column not in ignored]
        if not columns:
            raise ValueError("Every column is ignored: there is no column to inject anomalies into.")
        return columns

    def _segment_starts(self, n_rows, rng):
        """Starts of non-overlapping segments covering about `anomaly_size` of the rows."""
        length = self._segment_length()
        if n_rows < length:
            raise ValueError(
                "The holdout ({} rows) is shorter than one injected segment ({} rows): "
                "no anomaly can be injected.".format(n_rows, length)
            )
        count = max(1, int(round(float(self.anomaly_size) * n_rows / length)))
        count = min(count, n_rows // length)
        # Distinct sorted slots, spread apart by length - 1: segments never overlap.
        slots = np.sort(rng.choice(n_rows - count * length + count, size=count, replace=False))
        return slots + np.arange(count) * (length - 1)

    def split(self, X, y=None, groups=None):
        """Yield ``(X_train, X_holdout, y_holdout)`` for each repetition; X is never modified."""
        self._check()
        train, holdout = _train_and_holdout(X)
        columns = self._columns(holdout.shape[1])
        rng = np.random.RandomState(self.random_state)
        length = self._segment_length()
        for _ in range(int(self.n_iteration)):
            starts = self._segment_starts(len(holdout), rng)
            rows = (starts[:, None] + np.arange(length)).ravel()
            injected = np.array(holdout, dtype=np.float64, copy=True)
            for column in columns:
                self._inject(injected[:, column], starts, rows, rng)
            labels = np.full(len(holdout), _NORMAL, dtype=np.int64)
            labels[rows] = ANOMALY
            yield train, injected, labels

    def _inject(self, x, starts, rows, rng):  # pragma: no cover - every kind defines it
        raise NotImplementedError


def _signs(rng, size):
    return rng.choice(np.array([-1.0, 1.0]), size=size)


class ExtremeOutlier(_AnomalyGenerator):
    """Single-row spikes of `anomaly_factor` times the column's range, sign drawn per spike."""

    def __init__(self, n_iteration=5, random_state=None, columns_to_ignore=None, anomaly_size=0.01, anomaly_factor=3):
        self.n_iteration = n_iteration
        self.random_state = random_state
        self.columns_to_ignore = columns_to_ignore
        self.anomaly_size = anomaly_size
        self.anomaly_factor = anomaly_factor

    def _inject(self, x, starts, rows, rng):
        span = float(np.ptp(x)) or 1.0
        x[rows] += _signs(rng, len(rows)) * self.anomaly_factor * span


class DeviationbasedExtremeOutlier(ExtremeOutlier):
    """Single-row spikes of `anomaly_factor` standard deviations of the column."""

    def _inject(self, x, starts, rows, rng):
        x[rows] += _signs(rng, len(rows)) * self.anomaly_factor * _spread(x)


class LocalizedExtremeOutlier(ExtremeOutlier):
    """Single-row spikes of `anomaly_factor` standard deviations of the rows around each one
    (at most ten on either side), so a spike stands out from its own neighbourhood."""

    def _inject(self, x, starts, rows, rng):
        n = len(x)
        lo = np.maximum(rows - _LOCAL_HALF_WIDTH, 0)
        hi = np.minimum(rows + _LOCAL_HALF_WIDTH + 1, n)
        csum = np.concatenate(([0.0], np.cumsum(x)))
        csq = np.concatenate(([0.0], np.cumsum(x * x)))
        count = hi - lo
        mean = (csum[hi] - csum[lo]) / count
        var = np.maximum((csq[hi] - csq[lo]) / count - mean * mean, 0.0)
        local = np.sqrt(var)
        local[local <= 1e-12 * max(1.0, float(np.max(np.abs(x))))] = _spread(x)
        x[rows] += _signs(rng, len(rows)) * self.anomaly_factor * local


class _SegmentGenerator(_AnomalyGenerator):
    _SEGMENT = True

    def __init__(
        self,
        n_iteration=5,
        random_state=None,
        columns_to_ignore=None,
        anomaly_size=0.01,
        anomaly_factor=3,
        n_consecutive=10,
    ):
        self.n_iteration = n_iteration
        self.random_state = random_state
        self.columns_to_ignore = columns_to_ignore
        self.anomaly_size = anomaly_size
        self.anomaly_factor = anomaly_factor
        self.n_consecutive = n_consecutive


class FlatLineOutlier(_AnomalyGenerator):
    """Runs of `n_consecutive` rows stuck at the value just before the run (the run's first
    value when it opens the holdout)."""

    _SEGMENT = True

    def __init__(self, n_iteration=5, random_state=None, columns_to_ignore=None, anomaly_size=0.01, n_consecutive=10):
        self.n_iteration = n_iteration
        self.random_state = random_state
        self.columns_to_ignore = columns_to_ignore
        self.anomaly_size = anomaly_size
        self.n_consecutive = n_consecutive

    def _inject(self, x, starts, rows, rng):
        length = self._segment_length()
        held = x[np.maximum(starts - 1, 0)]
        x[rows] = np.repeat(held, length)


class LevelShiftOutlier(_SegmentGenerator):
    """Runs of `n_consecutive` rows shifted by `anomaly_factor` standard deviations of the
    column, sign drawn per run."""

    def _inject(self, x, starts, rows, rng):
        shifts = _signs(rng, len(starts)) * self.anomaly_factor * _spread(x)
        x[rows] += np.repeat(shifts, self._segment_length())


class JitterOutlier(_SegmentGenerator):
    """Runs of `n_consecutive` rows with Gaussian jitter of `anomaly_factor` standard
    deviations of the column added."""

    def _inject(self, x, starts, rows, rng):
        x[rows] += rng.normal(0.0, self.anomaly_factor * _spread(x), size=len(rows))


class SpreadFault(_SegmentGenerator):
    """Runs of `n_consecutive` rows whose step-to-step changes are magnified `anomaly_factor`
    times: the variance of the run grows while its level stays."""

    def _inject(self, x, starts, rows, rng):
        length = self._segment_length()
        for start in starts:
            _magnify(x, int(start), int(start) + length, self.anomaly_factor)


class RampFault(_SegmentGenerator):
    """Runs of `n_consecutive` rows with a ramp added that climbs (or falls, sign drawn per
    run) by equal steps to `anomaly_factor` standard deviations of the column at the run's
    last row; every row of the run moves."""

    def _inject(self, x, starts, rows, rng):
        length = self._segment_length()
        steps = _signs(rng, len(starts)) * self.anomaly_factor * _spread(x) / length
        x[rows] += (steps[:, None] * np.arange(1, length + 1)).ravel()
