"""Training examples cut from engine series: one window around every anchor observation, its
feature observations and its label observations.

The windows are cut by the engine (``preparePredictions``); this module turns the index ranges
it returns into records ``(key, label, feature)`` of numpy arrays.
"""

import numpy as np

from quilta_ts_libs._kernels import engine as _core

#: The key under which a single series is prepared.
SINGLE_SERIES_KEY = "data_structures"


def _multi(series):
    """A keyed multi-series for a single series (under ``SINGLE_SERIES_KEY``) or as given."""
    from quilta_ts_libs.deps.pavi.data_structures.time_series.TimeSeries import TimeSeries
    from quilta_ts_libs.deps.pavi.multi_time_series import multi_time_series

    if isinstance(series, TimeSeries):
        return multi_time_series({SINGLE_SERIES_KEY: series})
    return series


def _bound(series):
    """The engine's bounded keyed series behind a multi-series or bundle."""
    inner = getattr(series, "_j_bound_mts", None)
    if inner is not None:
        return inner
    return series.materialize()._j_bound_mts


def _values(j_observations):
    """The values of one engine series as an array whose first axis runs over the
    observations (a matrix for vector values), or an object array of them."""
    if not j_observations.bufferIsDict():
        kind = j_observations.getColumnKind(None)
        if kind in ("double", "int", "bool"):
            return np.asarray(j_observations.getValueBuffer(None))
        if kind == "vector":
            width = j_observations.getVectorLength(None)
            return np.asarray(j_observations.getValueBuffer(None)).reshape(-1, width)
    return [j_observations.getValue(i) for i in range(j_observations.size())]


def _piece(values, begin, end, flatten):
    if isinstance(values, list):
        out = np.asarray(values[begin:end])
    else:
        out = values[begin:end]
    return out.reshape(-1) if flatten else out


def prepare_predictions(data_time_series, left_delta, right_delta, label_range, feature_range=None,
                        label_time_series=None, anchor=None, flatten_vector=False):
    """Training examples of an engine series: one per anchor observation.

    Around every anchor tick t (every observation of the data series, or those `anchor` keeps)
    the window reaches from t - `left_delta` to t + `right_delta`. Its feature is the data
    observations whose tick offset from the window's start lies in `feature_range`, its label
    the observations of the label series (the data series by default) whose offset lies in
    `label_range`; both ranges include their ends and are cut to the window. Windows cut short
    at the ends of a series are returned too.

    Parameters
    ----------
    data_time_series : TimeSeries or MultiTimeSeries
        The series (a single series is prepared under the key "data_structures").
    left_delta, right_delta : int
        Ticks before and after the anchor; not negative.
    label_range, feature_range : pair of int
        Closed ranges of tick offsets from the window's start.
    label_time_series : TimeSeries, MultiTimeSeries or None
        Where the labels come from, under the same keys; None takes the data series.
    anchor : callable, expression or None
        Predicate of an observation's value selecting the anchors; None takes every one.
    flatten_vector : bool, default False
        Flatten the label and feature arrays (vector values end to end).

    Returns
    -------
    list of tuple
        ``(key, label, feature)`` per window, keys in their order and each key's windows in
        time order. Without flattening the arrays have one entry per observation: a number, or
        a row for a vector value. Numeric arrays are read-only views of the engine's values.

    Raises
    ------
    ValueError
        A negative delta.
    KeyError
        A key of the data series missing from the label series.
    TypeError
        A range that is not a pair (a `feature_range` left at None), or an anchor that is
        neither a function nor an expression.
    """
    tsc = data_time_series._tsc
    label_lo, label_hi = label_range[0], label_range[1]
    feature_lo, feature_hi = feature_range[0], feature_range[1]
    data = _bound(_multi(data_time_series))
    labels = None if label_time_series is None else _bound(_multi(label_time_series))
    if anchor is not None:
        if callable(anchor):
            anchor = tsc.java_bridge.java_implementations.FilterFunction(anchor)
        else:
            anchor = tsc.packages.time_series.transforms.utils.python.Expressions.toFilterFunction(anchor)
    key_at, label_begin, label_end, feature_begin, feature_end = _core.preparePredictions(
        data, labels, anchor, left_delta, right_delta, label_lo, label_hi, feature_lo, feature_hi
    )
    keys = data.keys()
    data_values = [_values(data.get(k)) for k in keys]
    label_values = data_values if labels is None else [_values(labels.get(k)) for k in keys]
    flatten = bool(flatten_vector)
    return [
        (keys[k], _piece(label_values[k], lb, le, flatten), _piece(data_values[k], fb, fe, flatten))
        for k, lb, le, fb, fe in zip(key_at.tolist(), label_begin.tolist(), label_end.tolist(),
                                     feature_begin.tolist(), feature_end.tolist())
    ]
