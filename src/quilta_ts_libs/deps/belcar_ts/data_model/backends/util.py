"""Helpers of the back-ends for time columns."""

import datetime

_EPOCH = datetime.datetime(1970, 1, 1)


def _is_period_dtype(dtype):
    import pandas as pd

    return isinstance(dtype, pd.PeriodDtype)


def strip_periodic(df, create_copy=True):
    """A frame that Spark's `createDataFrame` accepts: period columns become the start time of
    each period and a period index is dropped. With `create_copy` the argument stays unchanged;
    without it, its columns are replaced in place."""
    import pandas as pd

    out = df.copy(deep=False) if create_copy else df
    for col in [c for c in out.columns if _is_period_dtype(out[c].dtype)]:
        out[col] = out[col].dt.start_time
    if isinstance(out.index, pd.PeriodIndex):
        out = out.reset_index(drop=True) if create_copy else out.set_index(pd.RangeIndex(len(out)))
    return out


def pd_timestamp_to_seconds(value):
    """Seconds since 1970-01-01 UTC of the start of a period (or of a naive time stamp, read as UTC)."""
    start = getattr(value, "start_time", value)
    if getattr(start, "tzinfo", None) is not None:
        return start.timestamp()
    return (start.to_pydatetime() - _EPOCH).total_seconds() if hasattr(start, "to_pydatetime") else (start - _EPOCH).total_seconds()


def timezoneoffset(value):
    """The host's local offset from UTC at the instant `value` (an aware time stamp), in seconds,
    east positive."""
    instant = value.to_pydatetime() if hasattr(value, "to_pydatetime") else value
    return instant.astimezone().utcoffset().total_seconds()
