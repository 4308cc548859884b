"""How every block reads a pandas column: which columns hold numbers (`holds_numbers`), which of
its values read as no number (`no_number_values`), and the NumPy form of one in pandas' Arrow or
masked dtypes (`numpy_form`: from `convert_dtypes()`,
`read_csv(dtype_backend="pyarrow")`, parquet files), the same values in NumPy dtypes."""

import numpy as np
import pandas as pd
from pandas.core.dtypes.dtypes import BaseMaskedDtype

__all__ = ["counts_as_numbers", "dtype_holds_numbers", "has_numpy_form", "holds_number_values", "holds_numbers",
           "no_number_values", "numpy_form"]


def has_numpy_form(dtype):
    """Whether `numpy_form` reads a column of `dtype` as another dtype: one of pandas' Arrow
    dtypes, of its masked dtypes or of its sparse dtypes."""
    return isinstance(dtype, (pd.ArrowDtype, BaseMaskedDtype, pd.SparseDtype))


def numpy_form(column):
    """A Series in one of pandas' Arrow dtypes, or in one of its masked dtypes (Int64, Float64,
    boolean and the like, pd.NA where values are missing), as the Series of the same values in a
    NumPy dtype: date-times and dates as datetime64 in their unit (with their zone), durations as timedelta64,
    integers, decimals and floats as int64 or float64 (float64 with NaN where values are
    missing), booleans as bool (float64 with NaN where values are missing); a sparse column as
    its dense values (in the form above where those are in such a dtype). Any other column, and
    an Arrow column of another kind (texts, lists), as it is."""
    dtype = column.dtype
    if isinstance(dtype, pd.SparseDtype):
        # `df.astype(pd.SparseDtype(float, 0.0))`: the values the fill value stands for, written out.
        return numpy_form(column.sparse.to_dense())
    if isinstance(dtype, BaseMaskedDtype):
        # pandas' masked dtypes (Int64, Float64, boolean; `convert_dtypes()` makes them), pd.NA where
        # values are missing.
        if column.isna().any():
            return pd.Series(column.to_numpy(dtype=np.float64, na_value=np.nan), index=column.index, name=column.name)
        return column.astype(dtype.numpy_dtype)
    if not isinstance(dtype, pd.ArrowDtype):
        return column
    import pyarrow as pa  # pandas' Arrow dtypes come with pyarrow

    kind = dtype.pyarrow_dtype
    if pa.types.is_timestamp(kind) and kind.tz is not None:
        return column.astype(pd.DatetimeTZDtype(kind.unit, kind.tz))
    if pa.types.is_timestamp(kind) or pa.types.is_date(kind) or pa.types.is_duration(kind):
        return column.astype(dtype.numpy_dtype)
    numbers = pa.types.is_integer(kind) or pa.types.is_floating(kind) or pa.types.is_decimal(kind)
    if not (numbers or pa.types.is_boolean(kind)):
        return column
    if column.isna().any() or pa.types.is_decimal(kind):
        return pd.Series(column.to_numpy(dtype=np.float64, na_value=np.nan), index=column.index, name=column.name)
    return column.astype(dtype.numpy_dtype)


# What pandas infers of an object column whose values are numbers (missing ones left out): it
# reads as those numbers, float64 with NaN where values are missing, as a column of numbers does.
_NUMBER_KINDS = frozenset({"integer", "floating", "mixed-integer-float", "decimal", "boolean", "empty"})


def dtype_holds_numbers(dtype):
    """Whether values of `dtype` are numbers to a block: integers, floats, booleans (0 and 1)."""
    return pd.api.types.is_bool_dtype(dtype) or (
        pd.api.types.is_numeric_dtype(dtype) and not isinstance(dtype, pd.CategoricalDtype))


def holds_numbers(column):
    """Whether the values of `column` are numbers to a block: a column of a numeric dtype
    (`dtype_holds_numbers`), or one of dtype object whose values are numbers (Python's or
    NumPy's, decimals, booleans) or missing."""
    if column.dtype == object:
        return pd.api.types.infer_dtype(column, skipna=True) in _NUMBER_KINDS
    return dtype_holds_numbers(column.dtype)


def counts_as_numbers(column):
    """Whether a block's positions and defaults count `column` among the numeric value columns:
    it holds numbers (`holds_numbers`), and, of dtype object, holds at least one value (a column
    of None in every row, such as a field that is null in every record, holds no number)."""
    if column.dtype == object and not column.notna().any():
        return False
    return holds_numbers(column)


def no_number_values(column):
    """The values of `column` that read as no number where a block reads its values as numbers
    (as `pd.to_numeric` reads them; time stamps and spans as nanoseconds), in their order, as an
    array of objects: empty where every value reads as a number or is missing ("", which pandas
    reads as missing, included): a column of texts of numbers reads as those numbers, one
    "ERR" among them does not."""
    column = numpy_form(column)
    if pd.api.types.is_numeric_dtype(column.dtype) and not isinstance(column.dtype, pd.CategoricalDtype):
        return np.empty(0, dtype=object)
    if getattr(column.array, "asi8", None) is not None:
        return np.empty(0, dtype=object)
    try:
        pd.to_numeric(column)
        return np.empty(0, dtype=object)
    except (TypeError, ValueError):
        pass
    values = column.astype(object).to_numpy()
    missing = pd.isna(values) | np.fromiter((isinstance(v, str) and v == "" for v in values), bool, len(values))
    try:
        unread = pd.to_numeric(pd.Series(values, dtype=object), errors="coerce").isna().to_numpy()
    except (TypeError, ValueError):  # (values pandas cannot read even as missing: lists, sets)
        unread = np.fromiter((not _reads_as_number(v) for v in values), bool, len(values))
    return values[unread & ~missing]


def holds_number_values(column):
    """Whether some value of `column` reads as a number where a block reads its values as numbers
    (as `pd.to_numeric` reads them), whatever the others hold."""
    column = numpy_form(column)
    if pd.api.types.is_numeric_dtype(column.dtype) and not isinstance(column.dtype, pd.CategoricalDtype):
        return bool(column.notna().any())
    values = pd.Series(column.astype(object).to_numpy(), dtype=object)
    try:
        return bool(pd.to_numeric(values, errors="coerce").notna().any())
    except (TypeError, ValueError):  # (values pandas cannot read even as missing: lists, sets)
        return any(_reads_as_number(v) and not pd.isna(v) for v in values)


def _reads_as_number(value):
    try:
        pd.to_numeric(pd.Series([value], dtype=object))
    except (TypeError, ValueError):
        return False
    return True
