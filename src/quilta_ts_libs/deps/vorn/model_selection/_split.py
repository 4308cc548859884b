"""Cross-validation splitters for time series.

Every splitter follows scikit-learn's cross-validator protocol, so it can be the `cv` of
`cross_val_score`, `cross_validate` or a search. Apart from `TrainKFold`, rows are never
shuffled: each fold is a pair of contiguous ranges cut from one position array 0 .. n - 1.

`split` is a generator: calling it reads nothing; the inputs are made indexable, the sizes
checked (`ValueError`) and the folds computed when the first fold is requested, with the
attributes as they are at that moment.
"""

import logging
import numbers
import random

import numpy as np
import pandas as pd
from sklearn.model_selection import KFold
from sklearn.model_selection._split import _BaseKFold
from sklearn.utils import indexable
from sklearn.utils.validation import _num_samples

LOGGER = logging.getLogger(__name__)

def _too_large(name, size, n_samples):
    """The size error of the module: "Cannot have <name>=<size> greater than the number of
    samples: <n>." (`name` carries its own spacing around the equals sign)."""
    return ValueError(("Cannot have " + name + "{0} greater than the number of samples: {1}.")
                      .format(size, n_samples))


def _check_size(name, value, minimum):
    """A size that bounds slices must be a whole number of at least `minimum`: a negative or
    zero step would cut folds from the end of the position array or never advance."""
    if (isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral)
            or value < minimum):
        raise ValueError("{0} must be a whole number of at least {1}, got {2!r}.".format(
            name, minimum, value))


def _count(X, y, groups):
    X, y, groups = indexable(X, y, groups)
    return X, y, groups, _num_samples(X)


class TrainKFold(KFold):
    """K-fold splitter whose every fold trains and tests on the same rows.

    Each fold is the pair (train, train), where train is the training part of scikit-learn's
    `KFold` with the same `n_splits`, `shuffle` and `random_state`; the test part of `KFold`
    is dropped. With `n_splits` 1 the single fold holds every row, never shuffled.

    Scores measured on such folds are in-sample scores: they are optimistic by design and say
    how well a model fits the rows it saw, not how it generalises.

    Unlike `KFold`, the constructor checks nothing; the checks of `KFold.split` run when the
    first fold is requested.
    """

    def __init__(self, n_splits, *, shuffle=False, random_state=None):
        self.n_splits = n_splits
        self.shuffle = shuffle
        self.random_state = random_state

    def split(self, X, y=None, groups=None):
        if self.n_splits == 1:
            train = np.arange(_num_samples(X))
            yield train, train
            return
        for train, _ in super().split(X, y, groups):
            yield train, train


class TimeSeriesADSplit(_BaseKFold):
    """K-fold splitter for anomaly detectors that must be trained on normal rows only.

    The rows before the test start (the first row labelled 1 in `y`, moved earlier by
    `prefailure_window` rows) are cut into `n_splits` equal training blocks; the rows from the
    test start on into `n_splits` equal test blocks that end at the last row. Fold i pairs
    the i-th training block with the i-th test block. The first
    ``test_start % n_splits`` rows before the test start and the first
    ``(n - test_start) % n_splits`` rows from it belong to no fold.
    """

    def __init__(self, n_splits=3):
        super().__init__(n_splits, shuffle=False, random_state=None)

    def split(self, X, y, groups=None, prefailure_window=0):
        X, y, groups, n_samples = _count(X, y, groups)
        n_folds = self.n_splits
        if n_folds > n_samples:
            raise _too_large("number of folds =", n_folds, n_samples)
        _check_size("n_splits", n_folds, 1)
        if y is None:
            raise ValueError("TimeSeriesADSplit needs the labels y to find the first anomaly.")
        indices = np.arange(n_samples)
        try:
            _, test_start = ADTrainTestSplit.ad_train_test_split(X, y, prefailure_window)
        except StopIteration:
            # A series without anomaly has no test part: an empty fold list would pass
            # unnoticed (or fail obscurely in the consumer), so say what is wrong.
            raise ValueError("No row of y is labelled 1: without an anomaly there is no test "
                             "part to split.") from None
        train_size = test_start // n_folds
        if train_size == 0:
            raise ValueError(
                "Cannot cut {0} training blocks from the {1} rows before the test start."
                .format(n_folds, test_start))
        rest = n_samples - test_start
        test_size = rest // n_folds
        if test_size == 0:
            raise ValueError(
                "Cannot cut {0} test blocks from the {1} rows from the test start on."
                .format(n_folds, rest))
        first_test = test_start + rest % n_folds
        for i in range(n_folds):
            train_start = i * train_size
            test_begin = first_test + i * test_size
            yield (indices[train_start:train_start + train_size],
                   indices[test_begin:test_begin + test_size])


class ADTrainTestSplit:
    """Finds where the normal stretch of a labelled series ends."""

    def __init__(self):
        pass

    @classmethod
    def ad_train_test_split(cls, X, y, prefailure_window=0):
        """Returns (0, first_test_index): training rows are 0 .. first_test_index - 1, test rows
        start at first_test_index, the position of the first row labelled 1 less
        `prefailure_window`. `X` is not read; `y` is a pandas Series or a numpy array, whose
        labels are converted to integers (positions, not index labels, are used).

        Raises `StopIteration` when no label is 1 and `ValueError` when the pre-failure window
        reaches before the first row.
        """
        labels = y.astype(int)
        if isinstance(labels, pd.Series):
            labels = labels.values
        hits = np.flatnonzero(np.asarray(labels) == 1)
        if hits.size == 0:
            raise StopIteration
        first_test_index = int(hits[0]) - prefailure_window
        if first_test_index < 0:
            raise ValueError("prefailure window is set to a value higher than             "
                             "number of prefailure samples in the data")
        return 0, first_test_index


class TimeSeriesSlidingSplit(_BaseKFold):
    """Training windows of `training_len` rows that slide forward by `test_len` rows.

    Fold starts are s = training_len, training_len + test_len, ... below n - time_gap; each
    fold trains on rows s - training_len .. s - 1 and tests on the `test_len` rows from
    s + time_gap (the last test window ends at the last row and may be shorter).

    `n_splits` is not read by `split`; `get_n_splits` given X reports the number of folds
    that `split` makes on it, so that searches find as many folds as they are told.
    """

    def __init__(self, training_len=10, test_len=4, time_gap=0, n_splits=-1):
        self.n_splits = n_splits
        self.training_len = training_len
        self.test_len = test_len
        self.time_gap = time_gap
        if training_len < test_len:
            raise ValueError(
                "training_len={0} is less than test_len={1}: a training window must hold at "
                "least as many samples as a test window.".format(training_len, test_len))

    def _fold_count(self, n_samples):
        training_len, test_len, time_gap = self.training_len, self.test_len, self.time_gap
        total = training_len + test_len + time_gap
        if total > n_samples:
            raise _too_large("(training_len + test_len + time_gap)=", total, n_samples)
        _check_size("training_len", training_len, 1)
        _check_size("test_len", test_len, 1)
        _check_size("time_gap", time_gap, 0)
        return -(-(n_samples - time_gap - training_len) // test_len)

    def get_n_splits(self, X=None, y=None, groups=None):
        if X is None:
            return self.n_splits
        try:
            return self._fold_count(_count(X, y, groups)[3])
        except ValueError:
            return self.n_splits

    def split(self, X, y=None, groups=None):
        X, y, groups, n_samples = _count(X, y, groups)
        self._fold_count(n_samples)
        training_len, test_len, time_gap = self.training_len, self.test_len, self.time_gap
        indices = np.arange(n_samples)
        for start in range(training_len, n_samples - time_gap, test_len):
            yield (indices[start - training_len:start],
                   indices[start + time_gap:start + time_gap + test_len])


class TimeSeriesKFoldSlidingSplit(_BaseKFold):
    """`n_splits` folds over n_splits + 1 equal blocks, training windows of one fixed length.

    With t = n // (n_splits + 1) and r = n % (n_splits + 1), fold k (from 0) trains on rows
    k*t .. (k + 1)*t + r - 1 and tests on the t rows that follow; the last test block ends at
    the last row. The test blocks are those of scikit-learn's `TimeSeriesSplit`; the training
    window slides instead of growing. `n_splits` must be at least 1 (checked, as the sizes,
    when the first fold is requested).
    """

    def __init__(self, n_splits=3):
        self.n_splits = n_splits

    def split(self, X, y=None, groups=None):
        X, y, groups, n_samples = _count(X, y, groups)
        n_splits = self.n_splits
        _check_size("n_splits", n_splits, 0)
        n_blocks = n_splits + 1
        if n_blocks > n_samples:
            raise _too_large("number of folds =", n_blocks, n_samples)
        # no fold at all would leave a cross-validation with nothing to score
        _check_size("n_splits", n_splits, 1)
        indices = np.arange(n_samples)
        test_size, remainder = divmod(n_samples, n_blocks)
        for k, test_start in enumerate(range(test_size + remainder, n_samples, test_size)):
            yield (indices[k * test_size:test_start],
                   indices[test_start:test_start + test_size])


class TimeSeriesTrainTestSplit(_BaseKFold):
    """Splits a time series into two parts, training and testing.

    `n_test_size` is the number of data points taken from the end of the series as test data;
    every row before them is training data. A warning is logged when the training part is
    shorter than the test part.
    """

    def __init__(self, n_test_size=10):
        self.n_splits = 1
        self.n_test_size = n_test_size

    def split(self, X, y=None, groups=None):
        X, y, groups, n_samples = _count(X, y, groups)
        n_test_size = self.n_test_size
        if n_test_size > n_samples:
            raise _too_large("size of test data = ", n_test_size, n_samples)
        if n_samples - n_test_size < n_test_size:
            LOGGER.warning("method should use more training data than testing data")
        indices = np.arange(n_samples)
        split_point = n_samples - n_test_size
        yield indices[:split_point], indices[split_point:]


class SequenceForecastSplit(_BaseKFold):
    """`n_prediction` forecast origins that advance one row at a time through the tail.

    The origins are n - n_prediction - prediction_step + 1 .. n - prediction_step; each fold
    trains on every row before its origin and tests the `prediction_step` rows from it, so the
    last test block ends at the last row and consecutive test blocks overlap.
    """

    def __init__(self, n_splits=4, prediction_step=5):
        self.n_splits = n_splits
        self.n_prediction = n_splits
        self.prediction_step = prediction_step

    def split(self, X, y=None, groups=None):
        X, y, groups, n_samples = _count(X, y, groups)
        n_prediction, prediction_step = self.n_prediction, self.prediction_step
        if n_prediction > n_samples:
            raise _too_large("(n_prediction)=", n_prediction, n_samples)
        _check_size("n_prediction", n_prediction, 0)
        _check_size("prediction_step", prediction_step, 1)
        if n_prediction == 0:
            return
        span = n_prediction + prediction_step - 1
        if span > n_samples:
            # the first origins would lie before the first row
            raise _too_large("(n_prediction + prediction_step - 1)=", span, n_samples)
        indices = np.arange(n_samples)
        first = n_samples - span
        for origin in range(first, first + n_prediction):
            yield indices[:origin], indices[origin:origin + prediction_step]


class TimeSeriesTumblingWindowSplit(_BaseKFold):
    """`n_splits` consecutive test blocks of `split_size` rows at the end of the series.

    Each fold trains on every row before its block, so the training part grows by
    `split_size` rows from fold to fold; at least one row is always left for training.
    """

    def __init__(self, n_splits=4, split_size=5):
        self.n_splits = n_splits
        self.split_size = split_size

    def split(self, X, y=None, groups=None):
        X, y, groups, n_samples = _count(X, y, groups)
        n_splits, split_size = self.n_splits, self.split_size
        product = n_splits * split_size
        if product >= n_samples:
            raise _too_large("(n_splits*split_size)=", product, n_samples)
        _check_size("n_splits", n_splits, 0)
        _check_size("split_size", split_size, 1)
        indices = np.arange(n_samples)
        for origin in range(n_samples - product, n_samples, split_size):
            yield indices[:origin], indices[origin:origin + split_size]


class RandomTimeSeriesForecastSplit(_BaseKFold):
    """`n_splits` forecast origins drawn at random from the second half of the series.

    The origins are distinct and drawn, in one go, from n // 2 .. n - pred_win - 1 by a
    generator of its own, seeded with `random_state` for every `split`: the same data give
    the same folds in the same (drawn, unsorted) order, and the process-wide `random`
    generator is neither read nor reseeded. Each fold trains on every row before its origin
    and tests the `pred_win` rows from it; the last row is never tested.
    """

    def __init__(self, n_splits=10, pred_win=1, random_state=42):
        # The base refuses a seed when shuffle is off; the seed here drives the origin draw.
        super().__init__(n_splits, shuffle=False, random_state=None)
        self.random_state = random_state
        self.pred_win = pred_win

    def split(self, X, y=None, groups=None):
        X, y, groups, n_samples = _count(X, y, groups)
        n_splits, pred_win = self.n_splits, self.pred_win
        if pred_win > n_samples:
            raise _too_large("(pred_win)=", pred_win, n_samples)
        _check_size("pred_win", pred_win, 1)
        half = max(n_samples // 2, 0)
        if n_samples - pred_win - half < n_splits:
            raise ValueError("Time Series is too short for the given parameters")
        indices = np.arange(n_samples)
        seed = self.random_state
        if isinstance(seed, numbers.Integral) and not isinstance(seed, int):
            seed = int(seed)
        origins = random.Random(seed).sample(range(half, n_samples - pred_win), n_splits)
        for origin in origins:
            yield indices[:origin], indices[origin:origin + pred_win]
