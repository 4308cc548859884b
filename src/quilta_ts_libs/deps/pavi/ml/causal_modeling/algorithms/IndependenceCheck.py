"""Lagged partial-correlation test of conditional independence between series variables."""

import numpy as np

from quilta_ts_libs._kernels import causal as _kernels


class IndependenceCheck:
    """Tests whether a variable's past is independent of another variable's present.

    ``run_test(x, y, z, tau_max)`` tests x at t - tau_max against y at t given y at
    t - 1 ... t - tau_max and every variable of ``z`` at t - 1 ... t - tau_max, over the time
    steps tau_max ... T - 1. The statistic is the partial correlation r of the first two design
    columns given the others; its p-value is 2 P(T_df > |r| sqrt(df / (1 - r^2))) with
    df = n - 2 - m for n rows and m conditioning columns. Rows holding NaN are dropped.

    The covariance of the stacked lag matrix is built once per lag and shared by every test on
    the same data, so the data bound with ``set_data`` must not be changed in place between
    tests; bind it again instead.
    """

    def __init__(self):
        self.measure = "Partial Correlation Test"
        self._kernel = None
        self._bound = None

    def __getstate__(self):
        # The native kernel and its covariance caches cannot be pickled; they are rebuilt from
        # the bound data at the next test.
        state = dict(self.__dict__)
        state["_kernel"] = None
        state["_bound"] = None
        state.pop("_bound_source", None)
        return state

    def __setstate__(self, state):
        self.__dict__.update(state)
        self._bound_source = None

    def set_data(self, data_array):
        assert isinstance(data_array, np.ndarray), (
            "IndependenceCheck class can be initialized only with a numpy ndarray"
        )
        assert data_array.ndim == 2, "IndependenceCheck class needs a 2-D array"
        self.T = data_array.shape[0]
        self.N = data_array.shape[1]
        self.data = data_array
        # Keep the kernel (and its covariance caches) when the same values are bound again,
        # as every per-target engine of one fit does.
        if not (self._kernel is not None and self._bound is not None
                and self._bound.shape == data_array.shape
                and np.array_equal(self._bound, data_array, equal_nan=True)):
            self._kernel = None
        self._bound_source = data_array

    def _current_kernel(self):
        if self._kernel is None or self._bound_source is not self.data:
            self._bound_source = self.data
            self._kernel = _kernels.lagged_correlation(self.data)
            self._bound = np.array(self.data, dtype=np.float64)
        return self._kernel

    def _index(self, v):
        v = int(v)
        return v + self.N if v < 0 else v

    def run_test(self, x, y, z, tau_max=1):
        assert x < self.N, "x should be an integer index less than total number of vars"
        assert y < self.N, "y should be an integer index less than total number of vars"
        if isinstance(z, tuple):
            z = list(z)
        assert isinstance(z, list), "z should be a list of integers"
        assert tau_max > 0, "tau_max should be at least 1"
        kernel = self._current_kernel()
        return _kernels.run_test(kernel, self._index(x), self._index(y),
                                 [self._index(c) for c in z], tau_max)

    def design(self, x, y, z, tau_max=1):
        """The test's design: rows t = tau_max ... T - 1; columns x at t - tau_max, y at t,
        y's lags 1 ... tau_max, then each z's lags 1 ... tau_max."""
        if isinstance(z, tuple):
            z = list(z)
        kernel = self._current_kernel()
        return _kernels.design(kernel, self._index(x), self._index(y),
                               [self._index(c) for c in z], tau_max)

    def call_pnb_linear_correlation(self, array_tested, x, y, z):
        """p-value of the design column named ``x`` against ``y`` given the columns named in ``z``
        (a name or a list of names; names are column positions as decimal text)."""
        assert isinstance(array_tested, np.ndarray), "Expects a numpy ndarray"
        if isinstance(z, (str, int, np.integer)):
            z = [z]
        cols = [int(x), int(y)] + [int(c) for c in z]
        return _kernels.design_pvalue(np.asarray(array_tested)[:, cols])
