"""Preparation of a user table into input/output arrays split in time order.

`TablePreparer.prep_data` has the table validated and cleaned by `InputValidator`, takes the
value columns as inputs x and the anomaly label column as outputs y, and cuts the rows, never
shuffled, into a training part, a test part (the holdout) and an optional evaluation tail.
"""

import datetime
import time

import numpy as np
import pandas as pd
from sklearn.model_selection import train_test_split

from quilta_ts_libs.utils.messages.messages import Messages  # noqa: F401  (module frame)
from quilta_ts_libs.utils.input_validator import InputValidator
from quilta_ts_libs.utils.logs import tslogger
from quilta_ts_libs.utils.constants import (  # noqa: F401  (module frame)
    VERBOSE,
    LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION,
    DataType,
    COLUMN_ROLE_TARGET,
    COLUMN_ROLE_FEATURE,
    COLUMN_ROLE_TIMESTAMP,
    COLUMN_ROLE_ANOMALY_LABEL,
)


def _shape_text(obj):
    return str(tuple(np.shape(obj)))


_EPOCH = datetime.datetime(1970, 1, 1)
_DAY = 24 * 3600
# Spacing of the probes that look for changes of the local UTC offset; two changes that
# undo each other within this span would go unseen (no time zone has such a pair).
_OFFSET_PROBE_STEP = 6 * 3600


def _local_minus_utc(u):
    """Local wall-clock seconds minus POSIX seconds at the instant `u`, as the standard
    conversion of zone-less date-times reads the machine's zone."""
    y, m, d, hh, mm, ss = time.localtime(u)[:6]
    return (datetime.datetime(y, m, d, hh, mm, ss) - _EPOCH) // datetime.timedelta(seconds=1) - u


def _offset_table(lo, hi):
    """Instants where the local UTC offset changes in [lo, hi] and the offset from each of them
    on: (starts, offsets), starts[0] == lo."""
    starts, offsets = [lo], [_local_minus_utc(lo)]
    previous = lo
    for probe in list(range(lo + _OFFSET_PROBE_STEP, hi, _OFFSET_PROBE_STEP)) + [hi]:
        offset = _local_minus_utc(probe)
        while offset != offsets[-1]:
            # first second in (previous, probe] whose offset differs from the current one
            a, b = previous, probe
            while b - a > 1:
                middle = (a + b) // 2
                if _local_minus_utc(middle) == offsets[-1]:
                    a = middle
                else:
                    b = middle
            starts.append(b)
            offsets.append(_local_minus_utc(b))
            previous = b
        previous = probe
    return np.asarray(starts, dtype=np.int64), np.asarray(offsets, dtype=np.int64)


def _posix_seconds(column):
    """POSIX seconds (float64 array) of a date-time column, equal to what
    `value.to_pydatetime().timestamp()` gives for every value: zone-aware values exactly,
    zone-less ones as local times of the machine (the earlier reading of a repeated wall-clock
    time, the later instant for a skipped one). None when the column is one that only the
    value-by-value conversion handles (missing values, values far from 1970, a sparse column
    over a long span)."""
    stamps = column.to_numpy()
    aware = getattr(column.dtype, "tz", None) is not None
    if aware:
        stamps = column.dt.tz_convert("UTC").dt.tz_localize(None).to_numpy()
    if len(stamps) == 0 or np.isnat(stamps).any():
        return None
    us = stamps.astype("datetime64[us]").astype(np.int64)  # nanoseconds dropped (floor)
    if np.abs(us).max() >= 2**53:
        return None
    if aware:
        return us / 1e6
    seconds, micro = np.divmod(us, 10**6)
    lo, hi = int(seconds.min()) - 3 * _DAY, int(seconds.max()) + 3 * _DAY
    if (hi - lo) // _OFFSET_PROBE_STEP > len(us):
        return None
    try:
        starts, offsets = _offset_table(lo, hi)
    except (OverflowError, OSError, ValueError):
        return None

    def offset_at(u):
        return offsets[np.searchsorted(starts, u, side="right") - 1]

    # Solve local(u) == t for u, as the standard library's own zone-less conversion does.
    t = seconds
    a = offset_at(t)
    u1 = t - a
    t1 = u1 + offset_at(u1)
    found1 = t1 == t
    b = np.where(found1, offset_at(u1 - _DAY), t1 - u1)
    u2 = t - b
    t2 = u2 + offset_at(u2)
    result = np.where(t2 == t, u2, np.where(found1, u1, np.maximum(u1, u2)))
    result = np.where(found1 & (a == b), u1, result)
    return result.astype(np.float64) + micro / 1e6


class TablePreparer:
    """Turns one user table into training, test and evaluation arrays of x and y."""

    def __init__(
        self,
        df=None,
        holdout_param=0.20,
        evaluation_param=0,
        target_columns=None,
        feature_columns=None,
        timestamp_column=None,
        anomaly_label_column=None,
        random_state=20,
        sep="[,|\t]",
        engine="python",
        skiprows=0,
        tshirt_size="L",
        holdout_df=None,
        return_timestamp_column=False,
        learning_type=LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION,
    ):
        self.df = df
        self.holdout_param = holdout_param
        self.evaluation_param = evaluation_param
        self.sep = sep
        self.engine = engine
        self.skiprows = skiprows
        self.holdout_df = holdout_df
        self.random_state = random_state
        self.tshirt_size = tshirt_size
        self.target_columns = [] if target_columns is None else target_columns
        self.feature_columns = [] if feature_columns is None else feature_columns
        self.lookback_window = None
        self.anomaly_label_column = anomaly_label_column
        self.timestamp_column = timestamp_column
        self.return_timestamp_column = return_timestamp_column
        self.x = None
        self.y = None
        self.x_train = None
        self.y_train = None
        self.x_test = None
        self.y_test = None
        self.x_evaluation = None
        self.y_evaluation = None
        self.train_size = None
        self.test_size = None
        self.evaluation_size = None
        self.original_time_values_on_holdout = None
        self.actual_used_feature_names = None
        self.learning_type = learning_type

    # ------------------------------------------------------------------ whole preparation

    def prep_data(self, df, warn_msg=None):
        """Prepare `df`: validate and clean it, extract x and y, split them in time order and
        convert every part to a 2-D array. Returns the cleaned table."""
        all_df = self.preprocess_data(df, warn_msg)
        x, y = self.get_X_Y(all_df)

        if self.evaluation_param is not None and self.evaluation_param > 0:
            self.x_train, self.x_evaluation, self.y_train, self.y_evaluation = (
                self.split_test_train(x, y, self.evaluation_param)
            )
            self.x_train, self.x_test, self.y_train, self.y_test = self.split_test_train(
                self.x_train, self.y_train, self.holdout_param
            )
        else:
            self.x_train, self.x_test, self.y_train, self.y_test = self.split_test_train(
                x, y, self.holdout_param
            )
            self.x_evaluation = None
            self.y_evaluation = None

        if self._timestamp_mode():
            ts = self.timestamp_column

            def to_array(part, column):
                return self._reformat_date(part, column).to_numpy()

            self.x_train = to_array(self.x_train, ts)
            self.x_test = to_array(self.x_test, ts)
            self.y_train = to_array(self.y_train, 0)
            self.y_test = to_array(self.y_test, 0)
            if self.y_evaluation is not None:
                self.y_evaluation = to_array(self.y_evaluation, 0)
                self.x_evaluation = to_array(self.x_evaluation, ts)
            self.x = to_array(x, ts)
            self.y = to_array(y, 0)
        else:
            self.x_train = np.asarray(self.x_train)
            self.x_test = np.asarray(self.x_test)
            self.y_train = np.asarray(self.y_train)
            self.y_test = np.asarray(self.y_test)
            if self.x_evaluation is not None:
                self.x_evaluation = np.asarray(self.x_evaluation)
                self.y_evaluation = np.asarray(self.y_evaluation)
            self.x = np.asarray(x)
            self.y = np.asarray(y)

        self.train_size = self.x_train.shape[0]
        self.test_size = self.x_test.shape[0]
        self.evaluation_size = 0 if self.x_evaluation is None else self.x_evaluation.shape[0]
        return all_df

    @staticmethod
    def _reformat_date(input, time_column):
        """Convert the date-time column at position `time_column` of `input`, in place, to
        POSIX seconds (float); other column types are left as they are. Returns `input`."""
        if not isinstance(input, pd.DataFrame):
            raise ValueError("Unsupported input type in date column conversion")
        column = input.iloc[:, time_column]
        if pd.api.types.is_datetime64_any_dtype(column.dtype):
            seconds = _posix_seconds(column)
            if seconds is None:
                seconds = [value.to_pydatetime().timestamp() for value in column]
            input.isetitem(time_column, pd.Series(seconds, index=input.index, dtype="float64"))
        return input

    # --------------------------------------------------------------------------- accessors

    def get_x_y_train(self):
        return self.x_train, self.y_train

    def get_x_y_test(self):
        return self.x_test, self.y_test

    def get_x_y_evaluation(self):
        return self.x_evaluation, self.y_evaluation

    def get_x_y_all(self):
        return self.x, self.y

    def get_x_y_train_hold_data(self, training_data_holdout=0.2):
        """Split the training part once more, in time order: (x train, x test, y train, y test)."""
        return self.split_test_train(self.x_train, self.y_train, training_data_holdout)

    # ---------------------------------------------------------------------- preprocessing

    def preprocess_data(self, df, warn_msg=None):
        """Validate and clean `df` through the input validator; the column attributes become
        positions in the returned table."""
        self.origin_target_columns = self.target_columns
        self.origin_feature_columns = self.feature_columns
        self.origin_anomaly_label_column = self.anomaly_label_column
        self.origin_timestamp_column = self.timestamp_column
        (
            all_df,
            self.holdout_df,
            self.holdout_param,
            self.target_columns,
            self.feature_columns,
            self.timestamp_column,
            self.anomaly_label_column,
        ) = InputValidator.process_data(
            df=df,
            learning_type=self.learning_type,
            target_columns=self.target_columns,
            feature_columns=self.feature_columns,
            timestamp_column=self.timestamp_column,
            anomaly_label_column=self.anomaly_label_column,
            holdout_size=self.holdout_param,
            user_holdout_df=self.holdout_df,
            tshirt_size=self.tshirt_size,
            warn_msg=warn_msg,
        )
        self.original_time_values_on_holdout = self._get_original_time_values_on_holdout(all_df)
        return all_df

    def get_X_Y(self, all_data):
        """Extract (x, y) from the cleaned table and re-index the column attributes to
        positions in x (targets and features) and y (label)."""
        data_columns = self.target_columns
        added = [c for c in self.feature_columns if c not in self.target_columns]
        data_columns.extend(added)

        has_label = self._has_label()
        if self._timestamp_mode():
            x_cols = [self.timestamp_column] + data_columns
            y_cols = [self.timestamp_column] + ([self.anomaly_label_column] if has_label else [])
        else:
            x_cols = list(data_columns)
            y_cols = [self.anomaly_label_column] if has_label else []

        x = all_data.iloc[:, x_cols]
        self.actual_used_feature_names = list(x.columns)
        if y_cols:
            y = all_data.iloc[:, y_cols]
        else:
            y = pd.DataFrame(np.full((len(x), 1), np.nan))

        self.orig_timestamp_column_idx = self.timestamp_column
        self.orig_feature_columns_idx = list(self.feature_columns)
        self.orig_target_columns_idx = list(self.target_columns)
        self.orig_anomaly_label_column_idx = self.anomaly_label_column
        self.orig_data_columns_idx = list(data_columns)

        if self._timestamp_mode():
            offset = 1
            self.timestamp_column = 0
        else:
            offset = 0
            self.timestamp_column = -1
        self.target_columns = [offset + data_columns.index(c) for c in self.target_columns]
        self.feature_columns = [offset + data_columns.index(c) for c in self.feature_columns]
        if has_label:
            self.anomaly_label_column = offset
        return x, y

    def read_X_Y_holdout_test(self, holdout_file_path=None):
        raise NotImplementedError("Not implemented")

    # ----------------------------------------------------------------------- lookback window

    def set_lookback_window(self, lookback_window):
        self.lookback_window = lookback_window

    def get_lookback_window(self):
        return self.lookback_window

    # ------------------------------------------------------------------------------ splits

    def split_test_train(self, x, y, test_size):
        """Cut x and y at the same row, in time order: (x train, x test, y train, y test).
        A float below 1 is the share of test rows (rounded up), an integer their count."""
        try:
            x_train, x_test, y_train, y_test = train_test_split(
                x, y, test_size=test_size, shuffle=False, random_state=self.random_state
            )
            if VERBOSE:
                tslogger.info(
                    "******************** SPLITTED X/y_train X/y_test: ********************"
                )
                tslogger.info("== Type of input x/y: %s", type(x).__name__ + type(y).__name__)
                tslogger.info(
                    "== input x/y.shape: " + _shape_text(x) + _shape_text(y)
                    + " test_size: " + str(test_size)
                )
                tslogger.info("== test_size: %s", str(test_size))
                tslogger.info(
                    "== shape of 4 dataframes X/y_train/test after splitting: %s",
                    _shape_text(x_train) + _shape_text(y_train)
                    + _shape_text(x_test) + _shape_text(y_test),
                )
                tslogger.info("*" * 70)
        except Exception as exc:
            raise ValueError(
                "\n Error in splitting x,y into Train/Test lists due to: %s" % str(exc)
            ) from exc
        return x_train, x_test, y_train, y_test

    # ------------------------------------------------------------------------------ helpers

    def _timestamp_mode(self):
        return (
            bool(self.return_timestamp_column)
            and self.timestamp_column is not None
            and self.timestamp_column != -1
        )

    def _has_label(self):
        # The validator reports a missing label column as -1: no label, not the last column.
        return self.anomaly_label_column is not None and self.anomaly_label_column != -1

    def _get_original_time_values_on_holdout(self, df):
        """Time stamps of the holdout rows, as they stand in the cleaned table, or None."""
        no_time = self.timestamp_column is None or self.timestamp_column == -1
        if no_time or not self.holdout_param > 0:
            return None
        n = len(df)
        if self.holdout_param < 1:
            h = int(n * self.holdout_param)
        else:
            h = int(self.holdout_param)
        t = df.iloc[:, self.timestamp_column]
        if self.evaluation_param is not None and self.evaluation_param > 0:
            e = self.evaluation_param
            t = t.iloc[: n - e]
            return t.iloc[n - e - h:]
        return t.iloc[n - h:]
