"""The MMPC estimator, its graph exports and its input adapter."""

import threading

import networkx as nx
import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.deps.pavi.data_structures.time_series.TimeSeries import TimeSeries
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.IndependenceCheck import (
    IndependenceCheck,
)
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.MMPC import (
    MMPC,
    MMPCInputDatatypeAdapter,
)
from quilta_ts_libs.deps.pavi.time_series import time_series


class TableTest:
    """p-value per (parent, target), whatever the conditioning set."""

    measure = "table"

    def __init__(self, table, default=0.9):
        self.table, self.default = table, default

    def set_data(self, data):
        self.data = data

    def run_test(self, x, y, z, tau_max=1):
        return self.table.get((x, y), self.default)


def planted_var(N, T, seed):
    rng = np.random.default_rng(seed)
    A = np.zeros((N, N))
    edges = set()
    while len(edges) < 12:
        i, j = (int(v) for v in rng.integers(0, N, 2))
        if i != j:
            edges.add((i, j))  # j causes i
    for i, j in edges:
        A[i, j] = 0.35 * rng.choice([-1, 1])
    A += 0.3 * np.eye(N)
    x = np.zeros((T, N))
    for t in range(1, T):
        x[t] = A @ x[t - 1] + rng.normal(size=N)
    return x, edges


def test_recovers_planted_var_graph():
    x, edges = planted_var(8, 2000, seed=11)
    m = MMPC().fit(pd.DataFrame(x))
    found = {(int(i), int(j)) for i, j in zip(*np.nonzero(m.A_pred))}
    tp = len(found & edges)
    assert tp / len(found) >= 0.9 and tp / len(edges) >= 0.9
    assert np.all(np.diag(m.A_pred) == 0)
    assert set(m.mmpc_parcorr_phase2_results["pvalues"]) == set(range(8))


class TestFit:
    @pytest.mark.parametrize("beta, edges", [
        (0.05, {(1, 0)}),          # p equal to beta is an edge; 0.050001 is not
        (-0.1, set()),
        (1.0, {(1, 0), (0, 1)}),
    ])
    def test_beta(self, beta, edges):
        t = TableTest({(0, 1): 0.05, (1, 0): 0.05000001}, default=1.0)
        m = MMPC().fit(pd.DataFrame(np.zeros((10, 3)), columns=list("abc")), cond_ind_test=t,
                       beta=beta)
        # table keys are (parent, target); A_pred rows are targets.
        assert {(int(i), int(j)) for i, j in zip(*np.nonzero(m.A_pred))} == edges
        assert m.mmpc_parcorr_phase2_results["trimmed_CPC"] == {0: [1], 1: [0], 2: []}

    def test_one_and_no_columns(self):
        m = MMPC().fit(pd.DataFrame({"a": np.arange(5.0)}))
        assert m.A_pred.shape == (1, 1) and m.A_pred[0, 0] == 0
        assert m.mmpc_parcorr_phase2_results == {"trimmed_CPC": {0: []}, "pvalues": {0: {}}}
        engine = m.mmpc
        m.fit(pd.DataFrame(index=range(5)))
        assert m.A_pred.shape == (0, 0) and m.mmpc is engine
        assert m.mmpc_parcorr_phase1_results == {"CPC": {}, "minassocs": {}}

    def test_too_few_rows_refused(self):
        with pytest.raises(ValueError, match="tau_max"):
            MMPC().fit(pd.DataFrame(np.random.default_rng(0).normal(size=(6, 3))), tau_max=2)

    @pytest.mark.parametrize("T, N, tau_max, refused", [
        (5, 3, 1, True),    # one conditioning variable: 4 rows, 2 lag columns, no freedom left
        (5, 6, 1, True),
        (6, 3, 1, False),
        (5, 2, 1, False),   # two variables: only unconditioned tests (1 degree of freedom)
        (4, 2, 1, True),
        (8, 3, 2, True),
        (9, 3, 2, False),
    ])
    def test_rows_must_support_the_smallest_test(self, T, N, tau_max, refused, capsys):
        data = pd.DataFrame(np.random.default_rng(T * N).normal(size=(T, N)))
        if refused:
            with pytest.raises(ValueError, match="too few rows"):
                MMPC().fit(data, tau_max=tau_max)
        else:
            MMPC().fit(data, tau_max=tau_max)
        # No test was attempted that the rows could not support.
        assert "skipping test" not in capsys.readouterr().out

    def test_array_columns_are_named_by_position(self):
        x, edges = planted_var(4, 400, seed=5)
        from_array = MMPC().fit(x)
        from_table = MMPC().fit(pd.DataFrame(x))
        np.testing.assert_array_equal(from_array.A_pred, from_table.A_pred)
        assert list(from_array.vars) == [0, 1, 2, 3]
        assert set(from_array.causalgraph_as_networkx().nodes) == {0, 1, 2, 3}

    @pytest.mark.parametrize("data, error", [
        ([[1.0, 2.0], [3.0, 4.0]], TypeError),
        ((np.zeros((8, 2)),), TypeError),
        (np.zeros(8), ValueError),
    ])
    def test_other_inputs_are_refused_up_front(self, data, error):
        m = MMPC()
        with pytest.raises(error, match="DataFrame|two-dimensional"):
            m.fit(data)
        assert not hasattr(m, "vars")

    def test_default_test_not_shared_between_concurrent_fits(self):
        a, _ = planted_var(4, 300, seed=1)
        b, _ = planted_var(4, 300, seed=2)
        want = [MMPC().fit(pd.DataFrame(d)).A_pred for d in (a, b)]
        got = [None, None]

        def run(k, d):
            for _ in range(3):
                got[k] = MMPC().fit(pd.DataFrame(d)).A_pred
        threads = [threading.Thread(target=run, args=(k, d)) for k, d in enumerate((a, b))]
        for th in threads:
            th.start()
        for th in threads:
            th.join(timeout=120)
        assert all(np.array_equal(g, w) for g, w in zip(got, want))

    def test_weighted_causes_and_adjmatrix(self):
        t = TableTest({(0, 1): 0.01}, default=1.0)
        m = MMPC()
        assert m.get_weighted_causes() == {}
        m.fit(pd.DataFrame(np.zeros((10, 2)), columns=["a", "b"]), cond_ind_test=t)
        assert m.get_weighted_causes() == {"a": {}, "b": {"a": pytest.approx(0.99)}}
        m.causalgraph_as_adjmatrix()[0, 1] = 1
        assert m.A_pred[0, 1] == 1


class TestExports:
    def fitted(self, A):
        m = MMPC()
        m.vars = pd.Index(["a", "b", "c"])
        m.targets = np.arange(3)
        m.A_pred = np.array(A)
        return m

    def test_edges_cause_to_effect(self):
        m = self.fitted([[0, 0, 0], [0, 1, 2], [1, 0, 0]])
        g = m.causalgraph_as_networkx()
        assert list(g.nodes) == ["a", "b", "c"]
        assert set(g.edges) == {("b", "b"), ("a", "c")}  # loop kept; entry 2 is no edge
        dot = m.causalgraph_as_graphviz().source
        assert dot.index("\ta\n") < dot.index("\tb\n") < dot.index("\tc\n") < dot.index("a -> c")
        assert "b -> b" in dot and "c -> b" not in dot

    def test_before_fit(self):
        with pytest.raises(AttributeError):
            MMPC().causalgraph_as_networkx()
        assert isinstance(self.fitted(np.zeros((3, 3))).causalgraph_as_networkx(), nx.DiGraph)


class TestAdapter:
    ARRAY = np.arange(12.0).reshape(4, 3)

    @pytest.mark.parametrize("ts, cols", [(None, [0, 1, 2]), (0, [1, 2]), (-1, [0, 1]),
                                          ("2", [0, 1])])
    def test_array(self, ts, cols):
        a = self.ARRAY.copy()
        out = MMPCInputDatatypeAdapter.from_data(a, ts)
        assert list(out.columns) == list(range(len(cols)))
        assert np.array_equal(out.to_numpy(), self.ARRAY[:, cols])
        out.iloc[0, 0] = -1
        assert np.array_equal(a, self.ARRAY)

    def test_frame(self):
        df = pd.DataFrame({"timestamp": [1, 2], "x": [3.0, 4.0], "y": [5.0, 6.0]}, index=[7, 8])
        assert MMPCInputDatatypeAdapter.from_data(df) is df
        out = MMPCInputDatatypeAdapter.from_data(df, "timestamp")
        assert list(out.columns) == ["x", "y"] and list(out.index) == [7, 8]
        assert list(df.columns) == ["timestamp", "x", "y"]
        with pytest.raises(KeyError):
            MMPCInputDatatypeAdapter.from_data(df, "nope")

    def test_series_and_refusals(self):
        ts = time_series(np.arange(12.0).reshape(6, 2))
        assert isinstance(ts, TimeSeries)
        full = ts.to_df(array_index_to_col=True)
        out = MMPCInputDatatypeAdapter.from_data(ts)
        assert list(full.columns) == ["time_tick", "value.0", "value.1"]
        assert list(out.columns) == ["value.0", "value.1"]
        assert np.array_equal(out.to_numpy(), np.arange(12.0).reshape(6, 2))
        assert list(MMPCInputDatatypeAdapter.from_timeseries(ts, None).columns) == list(full.columns)
        for bad in ([[1, 2]], {"a": [1]}, pd.Series([1.0])):
            with pytest.raises(TypeError):
                MMPCInputDatatypeAdapter.from_data(bad)


class TestInputValues:
    """Cells the partial-correlation tests cannot use are refused or set aside up front."""

    @pytest.mark.parametrize("row, col, value", [(5, "c", np.inf), (0, "a", -np.inf),
                                                 (37, "b", np.nan)])
    def test_non_finite_cell_refused_naming_row_and_column(self, row, col, value, capsys):
        x, _ = planted_var(6, 60, seed=3)
        table = pd.DataFrame(x, columns=list("abcdef"))
        table.loc[row, col] = value
        m = MMPC()
        with pytest.raises(ValueError, match=r"row %d, column '%s'" % (row, col)):
            m.fit(table)
        assert not hasattr(m, "A_pred")
        assert "skipping test" not in capsys.readouterr().out

    def test_all_nan_column_refused(self):
        x, _ = planted_var(6, 60, seed=3)
        x[:, 1] = np.nan
        with pytest.raises(ValueError, match=r"60 missing or infinite value\(s\) \(first at row 0, "
                                             r"column 1\)"):
            MMPC().fit(x)

    def test_constant_column_warned_and_set_aside(self, capsys):
        x, _ = planted_var(6, 400, seed=5)
        rest = [0, 1, 3, 4, 5]
        want = MMPC().fit(x[:, rest]).A_pred
        x[:, 2] = 7.5
        table = pd.DataFrame(x, columns=["a", "b", "flat", "d", "e", "f"])
        with pytest.warns(UserWarning, match="'flat'"):
            m = MMPC().fit(table)
        assert "skipping test" not in capsys.readouterr().out
        assert not m.A_pred[2].any() and not m.A_pred[:, 2].any()
        # The other variables get the graph they get without the constant one.
        np.testing.assert_array_equal(m.A_pred[np.ix_(rest, rest)], want)

    @pytest.mark.parametrize("scale", [1e300, 1e-300, 2.0 ** 80, 1e150])
    def test_extreme_magnitudes_give_the_graph_of_ordinary_ones(self, scale, capsys):
        x, edges = planted_var(6, 400, seed=5)
        want = MMPC().fit(x)
        y = x.copy()
        y[:, [0, 2]] *= scale
        got = MMPC().fit(y)
        assert "skipping test" not in capsys.readouterr().out
        np.testing.assert_array_equal(got.A_pred, want.A_pred)
        assert got.A_pred.any()
        for t in range(6):
            for p, pv in want.mmpc_parcorr_phase2_results["pvalues"][t].items():
                assert got.mmpc_parcorr_phase2_results["pvalues"][t][p] == pytest.approx(
                    pv, rel=1e-6, abs=1e-300)

    def test_power_of_two_scale_keeps_p_values_exact(self):
        x, _ = planted_var(6, 300, seed=8)
        want = MMPC().fit(x).mmpc_parcorr_phase2_results
        y = x * np.array([2.0 ** 300, 1.0, 2.0 ** -500, 1.0, 2.0 ** 70, 1.0])
        assert MMPC().fit(y).mmpc_parcorr_phase2_results == want
        np.testing.assert_array_equal(y[:, 0], x[:, 0] * 2.0 ** 300)  # the caller's data stays


def test_fitted_estimator_pickles_and_keeps_its_graph():
    import pickle

    x, _ = planted_var(6, 400, seed=5)
    m = MMPC().fit(pd.DataFrame(x, columns=list("uvwxyz")))
    back = pickle.loads(pickle.dumps(m))
    np.testing.assert_array_equal(back.A_pred, m.A_pred)
    assert back.A_pred.any()
    assert back.mmpc_parcorr_phase2_results == m.mmpc_parcorr_phase2_results
    assert back.causalgraph_as_networkx().edges == m.causalgraph_as_networkx().edges
    # The restored test object runs tests again, on the data it was bound to.
    assert back.mmpc.cond_ind_test.run_test(0, 1, [2]) == m.mmpc.cond_ind_test.run_test(0, 1, [2])
    # And a restored estimator fits again.
    np.testing.assert_array_equal(back.fit(x).A_pred, m.A_pred)


def test_fitted_estimator_with_a_constant_column_pickles():
    import pickle

    x, _ = planted_var(6, 200, seed=2)
    x[:, 0] = 1.0
    with pytest.warns(UserWarning):
        m = MMPC().fit(x)
    back = pickle.loads(pickle.dumps(m))
    np.testing.assert_array_equal(back.A_pred, m.A_pred)
    assert back.mmpc.cond_ind_test.run_test(0, 1, []) == 1.0
