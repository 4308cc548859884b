"""The lagged partial-correlation test: its design, argument checks and p-values against
pybnesian's LinearCorrelation and a least-squares reference."""

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.IndependenceCheck import (
    IndependenceCheck,
)

import optional_stacks


def var_series(T, N, seed=0):
    rng = np.random.default_rng(seed)
    x = np.zeros((T, N))
    for t in range(1, T):
        x[t] = 0.4 * x[t - 1] + 0.3 * np.roll(x[t - 1], 1) + rng.normal(size=N)
    return x


def ls_partial_correlation(design):
    z = np.column_stack([np.ones(len(design)), design[:, 2:]])
    res = [c - z @ np.linalg.lstsq(z, c, rcond=None)[0] for c in design[:, :2].T]
    return res[0] @ res[1] / np.sqrt(res[0] @ res[0] * res[1] @ res[1])


def t_pvalue(r, df):
    return 2 * stats.t(df).sf(abs(r) * np.sqrt(df / (1 - r * r)))


@pytest.fixture
def check():
    c = IndependenceCheck()
    c.set_data(var_series(60, 5))
    return c


class TestArguments:
    @pytest.mark.parametrize("data, msg", [
        ([[1.0, 2.0], [3.0, 4.0]], "can be initialized only with a numpy ndarray"),
        (np.ones(5), "needs a 2-D array"),
        (np.ones((2, 2, 2)), "needs a 2-D array"),
    ])
    def test_set_data_refusals(self, data, msg):
        with pytest.raises(AssertionError, match=msg):
            IndependenceCheck().set_data(data)

    def test_set_data_shape(self):
        c = IndependenceCheck()
        a = np.ones((5, 3))
        c.set_data(a)
        assert (c.T, c.N, c.data is a, c.measure) == (5, 3, True, "Partial Correlation Test")

    @pytest.mark.parametrize("args, msg", [
        ((5, 5, np.array([1]), 0), "x should be an integer index"),
        ((0, 5, None, 0), "y should be an integer index"),
        ((0, 1, np.array([2]), 1), "z should be a list of integers"),
        ((0, 1, {2}, 1), "z should be a list of integers"),
        ((0, 1, None, 1), "z should be a list of integers"),
        ((0, 1, [], 0), "tau_max should be at least 1"),
    ])
    def test_run_test_refusals(self, check, args, msg):
        with pytest.raises(AssertionError, match=msg):
            check.run_test(*args)

    @pytest.mark.parametrize("args, exc", [
        ((1, 1, [], 1), ValueError),      # x = y: x's column is a conditioning column
        ((0, 1, [7], 1), IndexError),
        ((0, 1, [], 60), ValueError),     # no rows left
        ((0, 1, [2, 3, 4], 12), ValueError),  # too few rows for 50 conditioning columns
    ])
    def test_kernel_errors(self, check, args, exc):
        with pytest.raises(exc):
            check.run_test(*args)


class TestDesign:
    def test_columns_by_lag(self, check):
        d = check.data
        a = check.design(0, 1, [], 1)
        assert a.shape == (59, 3)
        assert np.array_equal(a, np.column_stack([d[:-1, 0], d[1:, 1], d[:-1, 1]]))
        b = check.design(0, 1, [2, 3], 2)
        t = np.arange(2, 60)
        want = np.column_stack([d[t - 2, 0], d[t, 1], d[t - 1, 1], d[t - 2, 1],
                                d[t - 1, 2], d[t - 2, 2], d[t - 1, 3], d[t - 2, 3]])
        assert np.array_equal(b, want)

    def test_tuple_and_negative_indices(self, check):
        p = check.run_test(0, 1, [2], 1)
        assert check.run_test(0, 1, (2,), 1) == p
        assert check.run_test(-5, -4, [-3], 1) == p

    def test_rebinding_new_values_rebuilds(self, check):
        p = check.run_test(0, 1, [2], 2)
        other = var_series(60, 5, seed=1)
        check.set_data(other)
        assert check.run_test(0, 1, [2], 2) == pytest.approx(
            t_pvalue(ls_partial_correlation(check.design(0, 1, [2], 2)), 58 - 2 - 4), rel=1e-10)
        check.set_data(var_series(60, 5))
        assert check.run_test(0, 1, [2], 2) == p

    def test_nan_rows_dropped(self):
        d = var_series(80, 3)
        d[30, 2] = np.nan
        c = IndependenceCheck()
        c.set_data(d)
        design = c.design(0, 1, [2], 1)
        clean = design[~np.isnan(design).any(axis=1)]
        assert len(clean) == 78
        r = ls_partial_correlation(clean)
        assert c.run_test(0, 1, [2], 1) == pytest.approx(t_pvalue(r, 78 - 2 - 2), rel=1e-10)
        assert c.call_pnb_linear_correlation(design, "0", "1", ["2", "3"]) == pytest.approx(
            t_pvalue(r, 78 - 2 - 2), rel=1e-10)

    def test_leaves_global_random_stream(self, check):
        np.random.seed(1)
        want = np.random.random_sample()
        np.random.seed(1)
        check.run_test(0, 1, [2], 1)
        assert np.random.random_sample() == want

    def test_call_on_design(self, check):
        with pytest.raises(AssertionError, match="Expects a numpy ndarray"):
            check.call_pnb_linear_correlation(pd.DataFrame(np.ones((5, 3))), "0", "1", [])
        a = check.design(0, 1, [2], 1)
        assert check.call_pnb_linear_correlation(a, "0", "1", ["2", "3"]) == pytest.approx(
            check.run_test(0, 1, [2], 1), rel=1e-12)
        assert check.call_pnb_linear_correlation(a, "0", "1", []) == pytest.approx(
            t_pvalue(np.corrcoef(a[:, 0], a[:, 1])[0, 1], len(a) - 2), rel=1e-10)


def test_against_pybnesian():
    pb = optional_stacks.need("reference", "pybnesian")
    rng = np.random.default_rng(3)
    c = IndependenceCheck()
    N, T = 8, 120
    c.set_data(var_series(T, N, seed=4))
    for _ in range(12):
        tau = int(rng.integers(1, 4))
        z = [int(v) for v in rng.choice(np.arange(2, N), size=rng.integers(0, 7), replace=False)]
        x, y = (int(v) for v in rng.permutation([0, 1]))
        design = c.design(x, y, z, tau)
        n, k = design.shape
        names = [str(i) for i in range(k)]
        lc = pb.LinearCorrelation(pd.DataFrame(design, columns=names))
        cond = names[2:]
        if len(cond) == 1:
            p_pb, df_pb = lc.pvalue("0", "1", cond[0]), n - 3
        else:
            p_pb, df_pb = lc.pvalue("0", "1", cond), n - 4 - len(cond)
        # pybnesian's |r| from its p-value under its own degrees of freedom.
        t = stats.t(df_pb).isf(p_pb / 2)
        r_pb = t / np.sqrt(df_pb + t * t)
        ours = c.run_test(x, y, z, tau)
        r_ours = ls_partial_correlation(design)
        assert abs(r_ours) == pytest.approx(r_pb, rel=1e-8, abs=1e-10)
        assert ours == pytest.approx(t_pvalue(r_ours, n - 2 - len(cond)), rel=1e-10, abs=1e-14)
