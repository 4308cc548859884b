"""Checks and cleaning of a user's table before a forecasting or anomaly-prediction job.

`InputValidator.process_data` is the single entry: it tests the request, resolves the column
roles into positions, converts the value columns to numbers, parses and sorts by the time
column, joins a user holdout behind the training rows and cuts the table to the allowed length.
Errors are raised as ``Exception`` carrying a coded catalogue text; warnings are appended to the
caller's ``warn_msg`` list.
"""

import logging
import math
import statistics
from fractions import Fraction

import numpy as np
import pandas as pd
from dateutil.parser import isoparse, parse
from pandas.api.types import (
    infer_dtype,
    is_bool_dtype,
    is_datetime64_any_dtype,
    is_float_dtype,
    is_integer_dtype,
    is_numeric_dtype,
    is_object_dtype,
    is_string_dtype,
)

from quilta_ts_libs.utils.constants import (
    COLUMN,
    COLUMN_ROLE_ANOMALY_LABEL,
    COLUMN_ROLE_FEATURE,
    COLUMN_ROLE_SUPPORTING_FEATURE,
    COLUMN_ROLE_TARGET,
    COLUMN_ROLE_TIMESTAMP,
    HOLDOUT_MAX,
    HOLDOUT_MAX_RATIO,
    HOLDOUT_MIN,
    INPUT_DATA_LIMITATION,
    LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION,
    LEARNING_TYPE_TIMESERIES_FORECASTING,
    MAX,
    MIN,
    ROW,
    THRESHOLD,
    TSHIRT_SIZE_EXTRA_LARGE,
    TSHIRT_SIZE_LARGE,
    TSHIRT_SIZE_MEDIUM,
    TSHIRT_SIZE_SMALL,
    DataType,
)
from quilta_ts_libs.utils.messages.messages import Messages

_logger = logging.getLogger(__name__)


def _check_type(name, value, expected):
    """Refuse `value` unless its type is exactly `expected` (subtypes refused) or it is None."""
    if value is not None and type(value) is not expected:
        raise TypeError(
            f"argument '{name}' must be {expected.__name__} or None, "
            f"not {type(value).__name__}"
        )


def _error(*args, code):
    # A None argument is left out of the message and the later ones move up a place, so a
    # value that may be absent is passed in a shown form (its repr) where the text needs it.
    return Exception(Messages.get_message(*args, message_id=code))


def _warn(warn_msg, *args, code):
    """Append the text of warning `code` to `warn_msg`; without a list, log it instead."""
    text = Messages.get_message(*args, message_id=code)
    if warn_msg is None:
        _logger.warning(text)
    else:
        warn_msg.append(text)


def _phrase(data_type):
    return " in the " + data_type.value + " data"


def _text_form(value):
    return str(value).strip('"')


def _stripped_texts(column):
    """The text form of every cell of `column` with leading and trailing double quotes removed,
    as an object Series with the column's index.

    A column of texts, possibly with NaN cells (read as the text "nan"), is handled by whole-
    column string operations; any other mixture of cell types goes cell by cell.
    """
    if is_object_dtype(column.dtype):
        missing = column.isna().to_numpy()
        present = column[~missing]
        all_text = len(present) == 0 or infer_dtype(present, skipna=False) == "string"
        # None, NaT and pd.NA have text forms of their own; only float NaN reads as "nan"
        if all_text and all(type(v) is float for v in column[missing]):
            texts = column.mask(missing, "nan") if missing.any() else column
            return texts.str.strip('"')
    return column.map(_text_form)


def _texts_to_float(texts):
    """float64 array of `texts`: an empty text is NaN, any other text the number it spells.
    A text that spells no number raises the ValueError of `float`, for the first such cell."""
    values = texts.to_numpy(dtype=object, copy=True)
    values[values == ""] = np.nan
    return values.astype(np.float64)


def _plain_iso_datetimes(texts):
    """True when every text is a plain ISO 8601 date-time, which the general parser and
    pandas read alike: a full calendar date YYYY-MM-DD, optionally followed by "T" or a blank
    and hh:mm, then optionally :ss and up to six decimals; no zone. Checked on the character
    codes of all texts at once."""
    chars = np.array(texts.to_numpy(), dtype=str)
    width = chars.dtype.itemsize // 4
    if not 10 <= width <= 26:
        return False
    # one row per character position, so that each position is read contiguously
    codes = np.ascontiguousarray(chars.view(np.uint32).reshape(len(chars), width).T)
    codes = codes.astype(np.int32)
    length = (codes != 0).sum(axis=0)  # shorter texts are padded with code 0
    digit = codes - 48
    is_digit = (digit >= 0) & (digit <= 9)

    def digits(*positions):
        return np.logical_and.reduce([is_digit[k] for k in positions])

    def number(first, last):
        return digit[first] * 10 + digit[last]

    def has(k, char):
        return codes[k] == ord(char)

    ok = np.isin(length, (10, 16, 19, 21, 22, 23, 24, 25, 26))
    ok &= digits(0, 1, 2, 3, 5, 6, 8, 9) & has(4, "-") & has(7, "-")
    month, day = number(5, 6), number(8, 9)
    ok &= (month >= 1) & (month <= 12) & (day >= 1) & (day <= 31)
    if width > 10:
        clock = (has(10, "T") | has(10, " ")) & has(13, ":") & digits(11, 12, 14, 15)
        clock &= (number(11, 12) <= 23) & (number(14, 15) <= 59)
        ok &= (length <= 10) | clock
    if width > 16:
        second = has(16, ":") & digits(17, 18) & (number(17, 18) <= 59)
        ok &= (length <= 16) | second
    if width > 19:
        fraction = has(19, ".")
        for k in range(20, width):
            fraction &= is_digit[k] | (k >= length)
        ok &= (length <= 19) | fraction
    return bool(ok.all())


def _parse_plain_iso(texts):
    """Parse a whole column of plain ISO 8601 date-times at once, or return None when some
    text is of another form (which the value-by-value parsers then read)."""
    if len(texts) == 0 or not _plain_iso_datetimes(texts):
        return None
    try:
        parsed = pd.to_datetime(texts, format="ISO8601")
    except (ValueError, OverflowError):
        return None
    if getattr(parsed.dtype, "tz", None) is not None:
        return None
    return parsed


def _time_steps(column):
    """Differences of consecutive values of a time column as a float array: seconds for
    date-times, the values' own unit for numbers. None when the column is of a kind that only
    the value-by-value route handles as it should (objects, missing values, huge integers)."""
    if is_datetime64_any_dtype(column.dtype):
        stamps = column.to_numpy()
        if getattr(column.dtype, "tz", None) is not None:
            stamps = column.dt.tz_convert("UTC").dt.tz_localize(None).to_numpy()
        if np.isnat(stamps).any():
            return None
        return np.diff(stamps) / np.timedelta64(1, "s")
    if not isinstance(column.dtype, np.dtype):
        return None  # extension types (nullable numbers, categories, ...)
    if is_bool_dtype(column.dtype) or is_integer_dtype(column.dtype):
        values = column.to_numpy().astype(np.int64)
        if len(values) and int(values.max()) - int(values.min()) >= 2**53:
            return None  # steps would not be exact in float64
        return np.diff(values).astype(np.float64)
    if is_float_dtype(column.dtype):
        values = column.to_numpy(dtype=np.float64)
        if not np.isfinite(values).all():
            return None
        return np.diff(values)
    return None


def _step_mean_and_spread(steps):
    """Mean and sample standard deviation of `steps` in floating point; None where a decision
    on them (mean zero, spread above 20 % of the mean) could turn on rounding, so that the
    exactly rounded statistics module decides instead."""
    if len(steps) < 2:
        return None
    mean = float(np.mean(steps))
    stdev = float(np.std(steps, ddof=1))
    scale = float(np.mean(np.abs(steps)))
    if not (math.isfinite(mean) and math.isfinite(stdev)):
        return None
    if abs(mean) <= 1e-9 * scale:
        return None
    ratio = 100.0 * stdev / mean
    if abs(ratio - 20.0) <= 1e-6:
        return None
    return mean, stdev


class InputValidator:
    """Validates and cleans a user table; stateless, entered through `process_data`."""

    @staticmethod
    def process_data(
        df,
        learning_type,
        target_columns,
        feature_columns,
        timestamp_column,
        anomaly_label_column,
        holdout_size,
        user_holdout_df,
        tshirt_size,
        warn_msg,
    ):
        """Validate and clean `df`; return the 7-tuple (df, user_holdout_df, holdout_size,
        target positions, feature positions, timestamp position, anomaly label position).

        Role columns of the caller's `df` are converted in place; use the returned table.
        """
        _check_type("learning_type", learning_type, str)
        _check_type("tshirt_size", tshirt_size, str)
        _check_type("warn_msg", warn_msg, list)

        validator = InputValidator()
        validator.validate_input_params(
            learning_type, target_columns, feature_columns, user_holdout_df, tshirt_size
        )

        def as_list(cols):
            if isinstance(cols, list):
                return cols
            return [cols] if cols != -1 else []

        target_columns = as_list(target_columns)
        feature_columns = as_list(feature_columns)

        holdout_size = validator.validate_input_data(
            df, learning_type, holdout_size, warn_msg, user_holdout_df
        )
        target_column_indexs = validator.get_cols_idx(
            df, target_columns, COLUMN_ROLE_TARGET, learning_type
        )
        feature_column_indexs = validator.get_cols_idx(
            df, feature_columns, COLUMN_ROLE_FEATURE, learning_type
        )
        validator.validate_input_data_col_num(
            learning_type, tshirt_size, target_column_indexs, feature_column_indexs
        )

        timestamp_column_idx = -1
        if timestamp_column is not None and timestamp_column != -1:
            timestamp_column_idx = validator.get_cols_idx(
                df, [timestamp_column], COLUMN_ROLE_TIMESTAMP, learning_type
            )
        timestamp_column_name = None
        if timestamp_column_idx != -1:
            timestamp_column_name = df.columns[timestamp_column_idx]
            validator.check_time_col_specified_twice(
                timestamp_column_idx, timestamp_column_name, target_column_indexs,
                COLUMN_ROLE_TARGET,
            )
            validator.check_time_col_specified_twice(
                timestamp_column_idx, timestamp_column_name, feature_column_indexs,
                COLUMN_ROLE_FEATURE,
            )

        anomaly_label_column_idx = -1
        if (
            anomaly_label_column is not None
            and anomaly_label_column != -1
            and learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION
        ):
            anomaly_label_column_idx = validator.get_cols_idx(
                df, [anomaly_label_column], COLUMN_ROLE_ANOMALY_LABEL, learning_type
            )

        if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION:
            validator.str2float(df, target_column_indexs, COLUMN_ROLE_FEATURE)
            validator.check_missing(df, target_column_indexs)
        else:
            validator.str2float(df, target_column_indexs, COLUMN_ROLE_TARGET)
        feat_column_indexs = [i for i in feature_column_indexs if i not in target_column_indexs]
        validator.str2float(df, feat_column_indexs, COLUMN_ROLE_FEATURE)
        if anomaly_label_column_idx != -1:
            validator.str2float(df, [anomaly_label_column_idx], COLUMN_ROLE_ANOMALY_LABEL)

        df, user_holdout_df, holdout_size = validator.process_data_by_time_col(
            df, user_holdout_df, timestamp_column_name, learning_type, holdout_size, warn_msg
        )
        df = validator.validate_data_len(df, learning_type, tshirt_size, warn_msg)
        return (
            df,
            user_holdout_df,
            holdout_size,
            target_column_indexs,
            feature_column_indexs,
            timestamp_column_idx,
            anomaly_label_column_idx,
        )

    # ----------------------------------------------------------------- size and column limits

    def validate_input_data_col_num(
        self, learning_type, tshirt_size, target_columns=None, feature_columns=None
    ):
        """Refuse a request whose role group uses more columns than its size class allows."""
        _check_type("learning_type", learning_type, str)
        _check_type("tshirt_size", tshirt_size, str)
        _check_type("target_columns", target_columns, list)
        _check_type("feature_columns", feature_columns, list)

        roles = []
        col_num = 0
        if learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING and target_columns is not None:
            roles.append(COLUMN_ROLE_TARGET)
            col_num = len(target_columns)
            if len(target_columns) < len(feature_columns):
                roles.append(COLUMN_ROLE_SUPPORTING_FEATURE)
                col_num = len(feature_columns)
        elif (
            learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION
            and feature_columns is not None
        ):
            roles.append(COLUMN_ROLE_FEATURE)
            col_num = len(feature_columns)

        limits = INPUT_DATA_LIMITATION.get(learning_type)
        if limits is not None and tshirt_size in limits:
            max_cols = limits[tshirt_size][COLUMN][MAX]
            if col_num > max_cols:
                col_role_str = " and ".join(roles)
                raise _error(col_role_str, str(max_cols), code="QUILTATSLIBS0093E")

    def validate_data_len(self, df, learning_type, tshirt_size, warn_msg):
        """Test the row count against the row limits; return the table, cut to its last rows
        when it is longer than the maximum (the table passed in is not changed)."""
        _check_type("learning_type", learning_type, str)
        _check_type("tshirt_size", tshirt_size, str)
        _check_type("warn_msg", warn_msg, list)

        n_rows = len(df)
        limits = INPUT_DATA_LIMITATION.get(learning_type)
        if limits is None:
            return df
        min_rows = limits[ROW][MIN]
        if learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING and n_rows < min_rows:
            raise _error(str(min_rows), code="QUILTATSLIBS0084E")
        if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION and n_rows < min_rows:
            raise _error(str(min_rows), code="QUILTATSLIBS0096E")
        if (
            learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING
            and n_rows <= limits[ROW][THRESHOLD]
        ):
            _warn(warn_msg, code="QUILTATSLIBS0007W")
        if tshirt_size in limits:
            max_rows = limits[tshirt_size][ROW][MAX]
            if n_rows > max_rows:
                df = df.tail(max_rows)
                _warn(warn_msg, str(max_rows), code="QUILTATSLIBS0005W")
        return df

    def validate_input_params(
        self, learning_type, target_columns, feature_columns, user_holdout_df, tshirt_size
    ):
        """Test the request: learning type, required role lists, holdout table, size class."""
        _check_type("learning_type", learning_type, str)
        _check_type("tshirt_size", tshirt_size, str)

        if learning_type not in (
            LEARNING_TYPE_TIMESERIES_FORECASTING,
            LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION,
        ):
            allowed = (
                LEARNING_TYPE_TIMESERIES_FORECASTING
                + " or "
                + LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION
            )
            raise _error(allowed, repr(learning_type), code="QUILTATSLIBS0068E")
        if learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING and target_columns is None:
            raise _error(COLUMN_ROLE_TARGET, COLUMN_ROLE_TARGET, code="QUILTATSLIBS0092E")
        if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION:
            if feature_columns is None:
                raise _error(COLUMN_ROLE_FEATURE, COLUMN_ROLE_FEATURE, code="QUILTATSLIBS0092E")
            if user_holdout_df is not None:
                raise _error(code="QUILTATSLIBS0094E")
        sizes = (TSHIRT_SIZE_SMALL, TSHIRT_SIZE_MEDIUM, TSHIRT_SIZE_LARGE, TSHIRT_SIZE_EXTRA_LARGE)
        if tshirt_size not in sizes:
            raise _error(
                repr(tshirt_size), "[" + ", ".join(sizes) + "]", code="QUILTATSLIBS0103E"
            )

    # ------------------------------------------------------------ training data and holdout

    def validate_input_data(self, df, learning_type, holdout_size, warn_msg, holdout_df=None):
        """Test the training table and the holdout size; return the holdout as a row count."""
        _check_type("learning_type", learning_type, str)
        _check_type("warn_msg", warn_msg, list)

        if df is None:
            raise _error(code="QUILTATSLIBS0069E")
        n_samples = len(df)

        if holdout_df is None:
            limits = INPUT_DATA_LIMITATION.get(learning_type)
            if limits is not None:
                ratio_threshold = limits[ROW][HOLDOUT_MAX_RATIO]
                len_threshold = n_samples * ratio_threshold
                anomaly = learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION
                forecasting = learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING
                if anomaly:
                    holdout_max_num = limits[ROW][HOLDOUT_MAX]

                if holdout_size <= 0:
                    raise _error(holdout_size, code="QUILTATSLIBS0095E")
                if holdout_size > len_threshold:
                    if forecasting:
                        raise _error(
                            holdout_size, int(len_threshold), ratio_threshold,
                            code="QUILTATSLIBS0101E",
                        )
                    if anomaly:
                        if holdout_max_num < len_threshold:
                            _warn(warn_msg, holdout_size, holdout_max_num, code="QUILTATSLIBS0014W")
                            holdout_size = holdout_max_num
                        else:
                            _warn(
                                warn_msg, holdout_size, int(len_threshold), ratio_threshold,
                                code="QUILTATSLIBS0012W",
                            )
                            holdout_size = int(len_threshold)

                if holdout_size < 1 and holdout_size > ratio_threshold:
                    if forecasting:
                        raise _error(holdout_size, ratio_threshold, code="QUILTATSLIBS0102E")
                    if anomaly:
                        if holdout_max_num < int(holdout_size * n_samples):
                            _warn(
                                warn_msg, holdout_size,
                                _share(holdout_max_num, n_samples), holdout_max_num,
                                code="QUILTATSLIBS0015W",
                            )
                            holdout_size = holdout_max_num
                        else:
                            _warn(warn_msg, holdout_size, ratio_threshold, code="QUILTATSLIBS0013W")
                            holdout_size = float(ratio_threshold)

                if anomaly:
                    holdout_min_num = INPUT_DATA_LIMITATION[
                        LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION
                    ][ROW][HOLDOUT_MIN]
                    if holdout_size >= 1.0:
                        if holdout_size < holdout_min_num:
                            raise _error(holdout_size, holdout_min_num, code="QUILTATSLIBS0097E")
                    elif int(holdout_size * n_samples) < holdout_min_num:
                        raise _error(
                            holdout_size, _share(holdout_min_num, n_samples),
                            code="QUILTATSLIBS0098E",
                        )
        else:
            self.check_user_holdout_metadata(df, holdout_df)
            holdout_size = len(holdout_df)
            if holdout_size == 0:
                raise _error(holdout_size, n_samples, code="QUILTATSLIBS0070E")

        if np.asarray(holdout_size).dtype.kind == "f" and holdout_size < 1:
            return int(n_samples * holdout_size)
        return int(holdout_size)

    def check_user_holdout_metadata(self, train_df, holdout_df):
        """Refuse a user holdout whose columns differ from those of the training table."""
        if holdout_df.shape[1] != train_df.shape[1]:
            raise _error(holdout_df.shape[1], train_df.shape[1], code="QUILTATSLIBS0081E")
        holdout_labels = list(holdout_df.columns)
        train_labels = list(train_df.columns)
        if holdout_labels != train_labels:
            raise _error(holdout_labels, train_labels, code="QUILTATSLIBS0082E")

    def validate_user_holdout_len(
        self, train_df, holdout_df, learning_type, holdout_size, warn_msg
    ):
        """Cut a user holdout that exceeds the largest holdout share to its first rows; return
        the pair (holdout_df, holdout_size)."""
        _check_type("learning_type", learning_type, str)
        _check_type("warn_msg", warn_msg, list)

        limits = INPUT_DATA_LIMITATION.get(learning_type)
        if limits is None:
            return holdout_df, holdout_size
        ratio_threshold = limits[ROW][HOLDOUT_MAX_RATIO]
        len_threshold = ratio_threshold * (len(train_df) + len(holdout_df))
        too_large = (holdout_size < 1 and holdout_size > ratio_threshold) or (
            holdout_size > len_threshold
        )
        if not too_large:
            return holdout_df, holdout_size
        n_rows = int(len_threshold)
        holdout_df = holdout_df.head(n_rows)
        holdout_size = float(ratio_threshold) if holdout_size < 1 else n_rows
        _warn(warn_msg, self._frac2words(ratio_threshold), code="QUILTATSLIBS0006W")
        return holdout_df, holdout_size

    def _frac2words(self, ratio):
        """Words for an exact ratio in a warning: "one third", else None."""
        if ratio == Fraction(1, 3):
            return "one third"
        return None

    # ---------------------------------------------------------------------- column roles

    def get_cols_idx(self, df, cols, col_role, learning_type):
        """Resolve column entries (positions, labels, or floats naming their integer part) into
        positions of `df`; entries naming no column are dropped."""
        _check_type("cols", cols, list)
        _check_type("col_role", col_role, str)
        _check_type("learning_type", learning_type, str)

        df_columns = list(df.columns)
        n_cols = len(df_columns)
        col_idx = []
        for entry in cols:
            # numpy integers (from np.where, argsort, get_loc, ...) are positions like int.
            if isinstance(entry, (int, np.integer)) and 0 <= entry < n_cols:
                col_idx.append(int(entry))
            elif isinstance(entry, str) and entry in df_columns:
                col_idx.append(df_columns.index(entry))
            elif isinstance(entry, float) and math.isfinite(entry) and 0 <= int(entry) < n_cols:
                col_idx.append(int(entry))

        def not_found():
            return _error(col_role, [str(entry) for entry in cols], code="QUILTATSLIBS0072E")

        if col_role == COLUMN_ROLE_TARGET:
            if learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING and not col_idx:
                raise not_found()
            if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION:
                col_idx.sort()
            return col_idx
        if col_role == COLUMN_ROLE_FEATURE:
            if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION:
                if not col_idx:
                    raise not_found()
                col_idx.sort()
            return col_idx
        if col_role in (COLUMN_ROLE_TIMESTAMP, COLUMN_ROLE_ANOMALY_LABEL):
            if not col_idx:
                raise not_found()
            return col_idx[0]
        return col_idx

    def check_time_col_specified_twice(self, time_col_idx, time_col_name, other_col_idx, col_role):
        """Refuse a timestamp column that is also listed in another role."""
        _check_type("time_col_name", time_col_name, str)
        _check_type("other_col_idx", other_col_idx, list)
        _check_type("col_role", col_role, str)
        if time_col_idx in other_col_idx:
            raise _error(str(time_col_name), col_role, code="QUILTATSLIBS0074E")

    # ------------------------------------------------------------------------ time column

    def process_data_by_time_col(
        self, df, holdout_df, time_col, learning_type, holdout_size, warn_msg
    ):
        """Parse, sort and check the time column, then join the user holdout behind the
        training rows; return (df, holdout_df, holdout_size)."""
        _check_type("time_col", time_col, str)
        _check_type("learning_type", learning_type, str)
        _check_type("warn_msg", warn_msg, list)

        if time_col is None:
            if holdout_df is None:
                return df, None, holdout_size
            return self._append_holdout(df, holdout_df, learning_type, holdout_size, warn_msg)

        if df.duplicated(subset=[time_col]).any():
            raise _error(code="QUILTATSLIBS0075E")
        if holdout_df is not None:
            self.parse_time_col(df, time_col, DataType.TRAINING)
            self.parse_time_col(holdout_df, time_col, DataType.HOLDOUT)
        else:
            self.parse_time_col(df, time_col, DataType.INPUT)
        df = df.sort_values(by=time_col)
        self.validate_time_interval(df, time_col, warn_msg, DataType.INPUT)
        if holdout_df is None:
            return df, None, holdout_size
        holdout_df = holdout_df.sort_values(by=time_col)
        self.check_user_holdout_newer(df, holdout_df, time_col)
        self.validate_time_interval(holdout_df, time_col, warn_msg, DataType.HOLDOUT)
        return self._append_holdout(df, holdout_df, learning_type, holdout_size, warn_msg)

    def _append_holdout(self, df, holdout_df, learning_type, holdout_size, warn_msg):
        holdout_df, holdout_size = self.validate_user_holdout_len(
            df, holdout_df, learning_type, holdout_size, warn_msg
        )
        df = pd.concat([df, holdout_df], ignore_index=True, sort=False)
        return df, holdout_df, holdout_size

    def parse_time_col(self, data_df, time_col, data_type):
        """Replace a text time column of `data_df`, in place, by parsed date-times; a numeric
        column is left alone."""
        _check_type("time_col", time_col, str)
        dtype = data_df[time_col].dtype
        if is_numeric_dtype(dtype):
            return
        if not is_string_dtype(dtype):
            raise _error(_phrase(data_type), code="QUILTATSLIBS0077E")
        texts = _stripped_texts(data_df[time_col])
        parsed = _parse_plain_iso(texts)
        if parsed is None:
            values = texts.tolist()
            try:
                parsed = [parse(v, fuzzy=False) for v in values]
            except Exception:
                try:
                    parsed = [isoparse(v) for v in values]
                except Exception:
                    raise _error(time_col, _phrase(data_type), code="QUILTATSLIBS0076E") from None
        data_df[time_col] = parsed.to_numpy() if isinstance(parsed, pd.Series) else parsed

    def validate_time_interval(self, df, time_col, warn_msg, data_type):
        """Refuse a zero mean time step; warn when the steps spread by more than 20 % of it."""
        _check_type("time_col", time_col, str)
        _check_type("warn_msg", warn_msg, list)
        column = df[time_col]
        steps = _time_steps(column) if isinstance(column, pd.Series) else None
        summary = None if steps is None else _step_mean_and_spread(steps)
        if summary is None:
            mean, stdev = _exact_step_mean_and_spread(column.tolist())
        else:
            mean, stdev = summary
        if mean == 0:
            raise _error(time_col, _phrase(data_type), code="QUILTATSLIBS0071E")
        if 100.0 * stdev / mean > 20.0:
            _warn(warn_msg, _phrase(data_type), code="QUILTATSLIBS0004W")

    def check_user_holdout_newer(self, train_df, holdout_df, time_col):
        """Refuse a holdout that starts before the training data ends."""
        _check_type("time_col", time_col, str)
        if train_df[time_col].iat[-1] > holdout_df[time_col].iat[0]:
            raise _error(code="QUILTATSLIBS0087E")

    # -------------------------------------------------------- numbers and missing values

    def check_missing(self, df, col_idx, missing_value=np.nan):
        """Refuse the first listed column that holds a missing cell. With the default marker a
        cell is missing when it is NaN; otherwise when it equals `missing_value`."""
        _check_type("col_idx", col_idx, list)
        for i in col_idx:
            name = df.columns[i]
            column = df[name]
            if missing_value is np.nan:
                count = np.isnan(column).sum()
            else:
                count = (column == missing_value).sum()
            if count > 0:
                raise _error(name, code="QUILTATSLIBS0091E")

    def str2float(self, df, col_idx, col_role):
        """Convert the text columns among `col_idx` of `df`, in place, to float64: enclosing
        double quotes are removed and an empty text becomes NaN. Returns `df`."""
        _check_type("col_idx", col_idx, list)
        _check_type("col_role", col_role, str)
        for i in col_idx:
            if not is_string_dtype(df.dtypes.iloc[i]):
                continue
            name = i
            try:
                name = df.columns[i]
                df[name] = _stripped_texts(df[name])
                df[name] = _texts_to_float(df[name])
            except Exception as exc:
                role = "selected" if col_role is None else col_role
                raise _error(role, str(name), str(exc), code="QUILTATSLIBS0073E") from exc
        return df


def _share(limit, n_samples):
    """`limit` as a share of `n_samples` rows, rounded to 3 places; with no rows no share of
    them reaches the limit, so the share is infinite."""
    if n_samples == 0:
        return math.inf
    return round(float(limit) / n_samples, 3)


def _exact_step_mean_and_spread(values):
    """Mean and sample standard deviation of the steps between consecutive `values`, one value
    at a time and exactly rounded: a step between two date-times counts in seconds."""
    diffs = []
    for previous, current in zip(values[:-1], values[1:]):
        step = current - previous
        if type(step) is pd.Timedelta:
            step = step.total_seconds()
        diffs.append(step)
    return statistics.mean(diffs), statistics.stdev(diffs)
