"""The MMPC-p causal estimator over lagged partial-correlation tests, and its input adapter."""

import warnings

import numpy as np
import pandas as pd
import networkx as nx
from graphviz import Digraph

import quilta_ts_libs.deps.pavi  # noqa: F401
from quilta_ts_libs.deps.pavi import time_series  # noqa: F401
from quilta_ts_libs.deps.pavi.data_structures.time_series.TimeSeries import TimeSeries
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.estimators import CausalityEstimator
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms._input_checks import check_finite
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.parent_search import mmpcBase
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.IndependenceCheck import (
    IndependenceCheck,
)


class MMPCInputDatatypeAdapter:
    """Turns a table with a time column, a 2-D array or a pavi series into the variables' table
    that ``MMPC.fit`` takes. Every operation is class-level."""

    @classmethod
    def from_data(cls, data, ts_column=None):
        if isinstance(data, pd.DataFrame):
            return cls.from_dataframe(data, ts_column)
        if isinstance(data, TimeSeries):
            if ts_column is None:
                ts_column = "time_tick"
            return cls.from_timeseries(data, ts_column)
        if isinstance(data, np.ndarray):
            return cls.from_array(data, ts_column)
        raise TypeError(
            "data must be a pandas DataFrame, a pavi TimeSeries or a numpy ndarray, not "
            + type(data).__name__
        )

    @classmethod
    def from_dataframe(cls, data, ts_column=None):
        if ts_column is None:
            return data
        out = data.copy(deep=True)
        return out.drop(columns=[ts_column])

    @classmethod
    def from_timeseries(cls, data, ts_column):
        # One column per variable: vector values are spread over "value.0", "value.1", ...
        return cls.from_dataframe(data.to_df(array_index_to_col=True), ts_column=ts_column)

    @classmethod
    def from_array(cls, data, ts_column=None):
        arr = np.array(data, copy=True)
        if ts_column is not None:
            arr = np.delete(arr, int(ts_column), axis=1)
        return pd.DataFrame(arr)


def _check_rows(T, N, tau_max):
    """Refuses a series too short for the tests the search is built on.

    A test of x at t - tau_max against y at t has n = T - tau_max rows and conditions on
    tau_max lags of y and of every conditioning variable; its residual degrees of freedom are
    n - 2 - m for m conditioning columns. With two variables only unconditioned tests occur;
    with three or more, phase 1 conditions on one variable as soon as it keeps a candidate, so
    the rows must support that test too.
    """
    if not tau_max >= 1:
        raise ValueError("tau_max should be at least 1")
    if N < 2:
        return
    conditioning = 1 if N == 2 else 2  # lagged blocks: y's own lags, plus one variable's
    m = conditioning * tau_max
    if T - tau_max <= m + 2:
        need = m + 3 + tau_max
        raise ValueError(
            "tau_max = %d leaves too few rows of %d for a lagged test: %d variables need at "
            "least %d rows" % (tau_max, T, N, need)
        )


def _as_table(data):
    # A 2-D array becomes a table whose columns are named by position 0 ... N-1.
    if isinstance(data, np.ndarray):
        if data.ndim != 2:
            raise ValueError(
                "MMPC.fit needs a two-dimensional array (rows in time order, one column per "
                "variable), got %d dimension(s)" % data.ndim
            )
        return pd.DataFrame(data)
    if hasattr(data, "columns") and hasattr(data, "to_numpy"):
        return data
    raise TypeError(
        "MMPC.fit takes a pandas DataFrame (one column per variable) or a two-dimensional "
        "numpy ndarray (columns named by position), not %s; turn other inputs into a table "
        "with MMPCInputDatatypeAdapter.from_data" % type(data).__name__
    )


def _check_test_object(cond_ind_test):
    # fit takes no target: a y passed after the data (as scikit-learn's fit(X, y) does) lands
    # here and would fail deep inside the engine.
    if cond_ind_test is None:
        return
    missing = [name for name in ("set_data", "run_test")
               if not callable(getattr(cond_ind_test, name, None))]
    if missing:
        raise TypeError(
            "MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a "
            "conditional-independence test object offering set_data and run_test (such as "
            "IndependenceCheck()), or None for the built-in test; got %s without %s. Pass the "
            "variables as the one table data and give settings by name"
            % (type(cond_ind_test).__name__, " and ".join(missing))
        )


# Columns whose largest magnitude lies outside [2**-64, 2**64] are brought into [0.5, 1) by a
# power of two before testing: the covariance sums would otherwise overflow or underflow, and
# a correlation does not depend on a column's scale. A power of two changes no digit.
_SCALE_EXPONENT_LIMIT = 64


def _rescale_extreme_columns(dataset):
    peak = np.max(np.abs(dataset), axis=0) if dataset.shape[0] else np.zeros(dataset.shape[1])
    _, exponent = np.frexp(peak)
    extreme = (peak > 0) & (np.abs(exponent) > _SCALE_EXPONENT_LIMIT)
    if not extreme.any():
        return dataset
    out = np.array(dataset, dtype=np.float64, copy=True)
    out[:, extreme] = np.ldexp(out[:, extreme], -exponent[extreme])
    return out


class _SkipConstantColumns:
    """Hands every test to ``inner`` except those a constant column takes part in.

    A constant variable has no variation to pass on or to receive: a test of it as parent or
    target is independence (p-value 1.0) without running, and as a conditioning variable it
    adds nothing to the partial correlation, so it is left out of the conditioning set.
    """

    def __init__(self, inner, constant, n_vars):
        self._inner = inner
        self._constant = frozenset(int(c) for c in constant)
        self._n_vars = int(n_vars)

    def __getattr__(self, name):
        # Only reached for names this object lacks; never for its own fields (unpickling).
        if name.startswith("__") or name in ("_inner", "_constant", "_n_vars"):
            raise AttributeError(name)
        return getattr(self._inner, name)

    def _is_constant(self, v):
        return int(v) % self._n_vars in self._constant

    def set_data(self, data_array):
        return self._inner.set_data(data_array)

    def run_test(self, x, y, z, tau_max=1):
        if self._is_constant(x) or self._is_constant(y):
            return 1.0
        if isinstance(z, (list, tuple)):
            z = [c for c in z if not self._is_constant(c)]
        return self._inner.run_test(x, y, z, tau_max)


class MMPC(CausalityEstimator):
    """Finds, for every variable of a multivariate series, the variables whose past causes it.

    Settings are arguments of ``fit``. ``A_pred[i, j]`` is 1 when variable j causes variable i.
    """

    def __init__(self):
        super().__init__()

    def fit(self, data, cond_ind_test=None, K=2, verbosity=0, phase1_alpha=0.2, beta=0.05,
            tau_max=1, seed=0):
        """Fits ``data``: a table with one column per variable, rows in time order, or a
        two-dimensional ndarray laid out the same way (its variables are named 0 ... N-1).

        Without ``cond_ind_test`` each fit uses a test object of its own, so fits running at
        the same time do not rebind each other's data. A series too short for a lagged test
        conditioned on one variable (with three or more variables; an unconditioned one with
        two) is refused with ValueError before any test runs, and so is a NaN or infinite
        cell (named by row and column). With the built-in test, a constant column is named in a
        UserWarning and gets no edge: its tests are skipped. Columns of extreme magnitude (beyond 2**64 or below
        2**-64) are scaled by a power of two before testing, which leaves every correlation
        as it is.
        """
        data = _as_table(data)
        _check_test_object(cond_ind_test)
        self.vars = data.columns
        dataset = np.asarray(data.to_numpy(), dtype=np.float64)
        if dataset.ndim != 2:
            raise ValueError("data must convert to a two-dimensional array")
        N = dataset.shape[1]
        check_finite(dataset, data.index, data.columns,
                     "a single one would void every test of that variable")
        if N:
            _check_rows(dataset.shape[0], N, tau_max)
        dataset = _rescale_extreme_columns(dataset)
        if cond_ind_test is None:
            cond_ind_test = IndependenceCheck()
        # The partial-correlation test cannot run on a variable without variation; a test
        # object of the caller's own is handed every test as it is.
        constant = []
        if isinstance(cond_ind_test, IndependenceCheck) and dataset.shape[0]:
            constant = [j for j in range(N) if np.ptp(dataset[:, j]) == 0]
        if constant:
            warnings.warn(
                "column(s) %s hold a single value: a constant variable can cause nothing and "
                "nothing can cause it, so its tests are skipped and it gets no edge"
                % ", ".join(repr(self.vars[j]) for j in constant), UserWarning, stacklevel=2)
            cond_ind_test = _SkipConstantColumns(cond_ind_test, constant, N)
        self.targets = np.arange(N)
        self.mmpc_parcorr_phase1_results = {"CPC": {}, "minassocs": {}}
        self.mmpc_parcorr_phase2_results = {"trimmed_CPC": {}, "pvalues": {}}
        for t in self.targets:
            t = int(t)
            self.mmpc = mmpcBase(dataset=dataset, cond_ind_test=cond_ind_test, K=K,
                                 verbosity=verbosity, phase1_alpha=phase1_alpha,
                                 selected_variables=[t], selected_parents=None, seed=seed)
            res1 = self.mmpc.run_phase1(self.mmpc.phase1_alpha, tau_max=tau_max)
            self.mmpc_parcorr_phase1_results["CPC"].update(res1["parents"])
            self.mmpc_parcorr_phase1_results["minassocs"].update(res1["minassocs"])
            res2 = self.mmpc.run_phase2(tau_max=tau_max)
            self.mmpc_parcorr_phase2_results["trimmed_CPC"].update(res2["parents"])
            self.mmpc_parcorr_phase2_results["pvalues"].update(res2["pvalues"])
        A = np.zeros((N, N), dtype=int)
        for t in self.targets:
            t = int(t)
            pv = self.mmpc_parcorr_phase2_results["pvalues"][t]
            for p in self.mmpc_parcorr_phase2_results["trimmed_CPC"][t]:
                if pv[p] <= beta:
                    A[t, p] = 1
        self.A_pred = A
        return self

    def get_weighted_causes(self, *argv, **kwargs):
        """Map from each effect's name to a map from each of its causes' names (the edges of
        ``A_pred``) to the weight 1 - the cause's largest phase-2 p-value.

        Empty before ``fit``.
        """
        if not hasattr(self, "A_pred"):
            return {}
        pvalues = self.mmpc_parcorr_phase2_results["pvalues"]
        out = {}
        for t in self.targets:
            t = int(t)
            out[self.vars[t]] = {
                self.vars[p]: 1.0 - float(pvalues[t][p])
                for p in self.targets if self.A_pred[t, int(p)] == 1
            }
        return out

    def causalgraph_as_adjmatrix(self):
        return self.A_pred

    def causalgraph_as_networkx(self):
        g = nx.DiGraph()
        g.add_nodes_from(self.vars)
        for t in self.targets:
            for p in self.targets:
                if self.A_pred[t, p] == 1:
                    g.add_edge(self.vars[p], self.vars[t])
        return g

    def causalgraph_as_graphviz(self):
        g = Digraph()
        for v in self.vars:
            g.node(str(v))
        for t in self.targets:
            for p in self.targets:
                if self.A_pred[t, p] == 1:
                    g.edge(str(self.vars[p]), str(self.vars[t]))
        return g
