"""Conversions between arrays, data frames and engine series for the causal adapters."""

import numpy as np
import pandas as pd


def numpy_to_dataframe(data, timestamps=None, time_column_name="timestamps"):
    """A frame with one row per entry of ``data``'s first axis.

    The time stamps (``timestamps``, one per row; row positions when None) go into the column
    ``time_column_name``; a one-dimensional ``data`` becomes the column "value", a
    two-dimensional one the columns "value.0", "value.1", ...
    """
    data = np.asarray(data)
    if timestamps is None:
        timestamps = np.arange(len(data))
    timestamps = np.asarray(timestamps)
    if len(timestamps) != len(data):
        raise ValueError(f"numpy_to_dataframe: {len(timestamps)} time stamps for {len(data)} rows")
    columns = {time_column_name: timestamps}
    if data.ndim == 1:
        columns["value"] = data
    elif data.ndim == 2:
        for j in range(data.shape[1]):
            columns[f"value.{j}"] = data[:, j]
    else:
        raise ValueError(f"numpy_to_dataframe: data must have one or two axes, not {data.ndim}")
    return pd.DataFrame(columns)


def timeseries_to_numpy(ts):
    """(values, time stamps) of an engine series, in time order: ``values`` holds one entry per
    observation along its first axis (a row per observation for vector values)."""
    ticks, values = ts.to_numpy()
    if isinstance(values, dict):
        columns = [np.asarray(v) for v in values.values()]
        values = columns[0] if len(columns) == 1 else np.column_stack(columns)
    return np.asarray(values), np.asarray(ticks)
