"""Symbol codes to the per-segment one-hot feed lists of the autoencoders (windows and single alerts).

The expansion and its range checks run in C++ (``quilta_ts_libs._kernels.window``); this module
owns the conversions at that boundary and the description checks, and needs no TensorFlow.
"""

import numpy as np

from quilta_ts_libs._kernels import window as _window


def _range_error(segment, lo, hi, cardinality):
    return RuntimeError(
        "ERROR: interpreting input data segment " + str(segment) + " as discrete symbol seq.(range=["
        + str(lo) + "," + str(hi) + "] but vocab is [0," + str(cardinality - 1) + "])"
    )


def create_input_feed_list(input_descr, X, discrete_keyword="discrete"):
    """One float64 array (samples, time steps, cardinality) per description entry, in order.

    Codes are truncated toward zero to int32. Segments are converted in description order and
    steps in time order; the first failing segment (an entry that is not a (keyword,
    cardinality) pair, a keyword other than ``discrete_keyword``, a code out of range) is the
    one reported.
    """
    X = np.asarray(X)
    if X.ndim != 3:
        raise ValueError(
            "ERROR: a code array of shape (samples, time steps, segments) is required, got %d dimensions" % X.ndim
        )
    assert X.shape[-1] == len(input_descr)
    cardinalities = []
    deferred = None
    for c, entry in enumerate(input_descr):
        try:
            kwd, cardinality = entry
        except (TypeError, ValueError) as exc:
            deferred = exc
            break
        if kwd != discrete_keyword:
            deferred = RuntimeError("ERROR: unsupported keyword in inp_def (%s)" % (kwd,))
            break
        cardinalities.append(int(cardinality))
    if cardinalities:
        codes = np.ascontiguousarray(X.astype(np.int32))
        arrays, failure = _window.one_hot_segments(codes, np.asarray(cardinalities, dtype=np.int64))
        if failure is not None:
            segment, _step, lo, hi = failure
            raise _range_error(segment, lo, hi, cardinalities[segment])
        out_lst = list(arrays)
    else:
        out_lst = []
    if deferred is not None:
        raise deferred
    return out_lst


def create_static_feed_list(input_descr, X, discrete_keyword="discrete"):
    """One float64 one-hot array (N, V_i) per segment, from column i of the symbol array X (N, >= S).

    Symbols are truncated toward zero to int32; columns beyond the description are ignored.
    Segments are checked in order (pair, keyword, column present, symbol range) and the first
    failing one is reported.
    """
    X = np.asarray(X)
    n_cols = X.shape[-1]
    cardinalities = []
    deferred = None
    for c, seg in enumerate(input_descr):
        try:
            kind, cardinality = seg
        except (TypeError, ValueError) as exc:
            deferred = exc
            break
        if kind != discrete_keyword:
            deferred = RuntimeError("ERROR: unsupported keyword in inp_def (%s)" % (kind,))
            break
        if c + 1 > n_cols:
            deferred = AssertionError()
            break
        cardinalities.append(int(cardinality))
    out_lst = []
    if cardinalities:
        # One time step of the window kernel: (N, 1, S) codes.
        codes = np.ascontiguousarray(X[:, :len(cardinalities)].astype(np.int32)[:, None, :])
        arrays, failure = _window.one_hot_segments(codes, np.asarray(cardinalities, dtype=np.int64))
        if failure is not None:
            segment, _step, lo, hi = failure
            raise RuntimeError(
                "ERROR: interpreting input data segment (dims " + str(segment) + ":" + str(segment + 1)
                + ") as discrete symbol seq.(range=" + str(lo) + ":" + str(hi) + ", but vocab is [0,"
                + str(cardinalities[segment] - 1) + "])"
            )
        out_lst = [a[:, 0, :] for a in arrays]
    if deferred is not None:
        raise deferred
    return out_lst
