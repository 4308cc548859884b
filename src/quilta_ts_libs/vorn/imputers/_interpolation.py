"""pandas' ``DataFrame.interpolate`` with the common methods computed by the C++ column kernels.

"linear", "polynomial" (orders 1 to 5), "quadratic", "cubic", "akima" and "barycentric" on a
table of float (or integer) columns with finite known values run in ``_kernels.impute``; their
results equal pandas' (SciPy's interpolators behind it), leading gaps open and ``ValueError`` for
too few known values included. Every other method, keyword or table goes to pandas itself.
"""

import numbers

import numpy as np
import pandas as pd

from quilta_ts_libs._kernels import impute as _impute

# method -> (kernel curve, fixed spline degree or None when the degree is the `order` keyword)
_NATIVE_METHODS = {
    "linear": ("linear", 0),
    "polynomial": ("spline", None),
    "quadratic": ("spline", 2),
    "cubic": ("spline", 3),
    "akima": ("akima", 0),
    "barycentric": ("barycentric", 0),
}


def _kernel_plan(table, method, kwargs):
    """(curve, order, abscissas) when the kernels give pandas' result for this call, else None."""
    if not isinstance(method, str) or method not in _NATIVE_METHODS or set(kwargs) - {"order"}:
        return None
    curve, order = _NATIVE_METHODS[method]
    if order is None:
        order = kwargs.get("order")
        if isinstance(order, (bool, np.bool_)) or not isinstance(order, numbers.Integral):
            return None
        order = int(order)
        if not 1 <= order <= 5:
            return None
    if table.shape[0] == 0 or table.shape[1] == 0:
        return None
    if not all(dtype.kind in "fiu" and dtype.itemsize == 8 for dtype in table.dtypes):
        return None
    if curve == "linear":
        x = np.empty(0)
    else:
        index = table.index
        if isinstance(index, pd.MultiIndex) or index.dtype.kind not in "iuf":
            return None
        x = np.ascontiguousarray(index.to_numpy(dtype=np.float64))
        if not np.isfinite(x).all() or (x.size > 1 and not (np.diff(x) > 0).all()):
            return None
    return curve, order, x


def interpolate_table(table, method, **kwargs):
    """What ``table.interpolate(method=method, **kwargs)`` returns: a new table of the same
    labels. Raises ``ValueError`` where pandas does (too few known values, unknown method)."""
    plan = _kernel_plan(table, method, kwargs)
    if plan is not None:
        values = np.ascontiguousarray(table.to_numpy(dtype=np.float64))
        if not np.isinf(values).any():
            curve, order, x = plan
            filled = _impute.interpolate_columns(x, values, curve, order)
            return pd.DataFrame(filled, index=table.index, columns=table.columns)
    return table.interpolate(method=method, **kwargs)


def fill_remaining(table):
    """Forward, then backward fill, then 0.0; infinities become 0."""
    table = table.ffill().bfill().fillna(0.0)
    return table.replace([np.inf, -np.inf], 0.0)
