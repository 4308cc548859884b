"""The MMPC-p engine's phases, driven by recording test objects."""

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.parent_search import mmpcBase


class Recorder:
    """A test object whose p-values come from a table keyed by (parent, cond) or a function;
    it records every call."""

    measure = "Recorder"

    def __init__(self, pvalue=0.5):
        self.pvalue = pvalue
        self.calls = []
        self.params = {}

    def set_data(self, data):
        self.data = data

    def set_params(self, **kw):
        self.params.update(kw)

    def run_test(self, x, y, z, tau_max=1):
        self.calls.append((x, y, tuple(z), tau_max))
        p = self.pvalue(x, y, tuple(z)) if callable(self.pvalue) else self.pvalue
        if isinstance(p, BaseException):
            raise p
        return p


def engine(n=4, T=20, test=None, **kw):
    return mmpcBase(np.zeros((T, n)), test or Recorder(), **kw)


class TestFrame:
    @pytest.mark.parametrize("sel, ok", [([3], False), ([2], True), ([-1], False), ([], True)])
    def test_selected_variables_range(self, sel, ok):
        if ok:
            assert engine(n=3, selected_variables=sel).selected_variables == sel
        else:
            with pytest.raises(ValueError, match=r"selected_variables must be within 0\.\.N-1"):
                engine(n=3, selected_variables=sel)

    @pytest.mark.parametrize("T, tau, subsample, size", [
        (20, 1, 1.0, 18), (20, 1, 0, 0), (20, 1, 0.5, 9), (4, 2, 1.0, 0), (5, 2, 1.0, 1),
        (20, 1, 3.0, 18)])
    def test_dataframe_idx(self, T, tau, subsample, size):
        e = engine(T=T, tau_max=tau, subsample=subsample)
        assert len(e.dataframe_idx) == size
        assert set(e.dataframe_idx) <= set(range(max(T - 2 * tau, 0)))

    def test_seed_fixes_sample_and_leaves_global_stream_alone(self):
        np.random.seed(123)
        expected = np.random.random_sample(3)
        np.random.seed(123)
        a, b = engine(seed=5), engine(seed=5)
        assert np.random.random_sample(3) == pytest.approx(expected)
        assert np.array_equal(a.dataframe_idx, b.dataframe_idx)
        assert not np.array_equal(a.dataframe_idx, engine(seed=6).dataframe_idx)

    def test_binding_order_and_refusals(self):
        t = Recorder()
        with pytest.raises(ValueError, match="selected_variables"):
            mmpcBase(np.ones((5, 2)), t, selected_variables=[2])
        assert t.data.shape == (5, 2)  # the test object got the data first
        with pytest.raises(AttributeError):
            mmpcBase(np.ones((5, 2)))

    def test_set_params_key_forms(self):
        e = engine()
        assert e.set_params(cond_ind_test__alpha=0.3, foo__K=5) is e
        assert e.cond_ind_test.params == {"alpha": 0.3} and e.K == 5
        with pytest.raises(ValueError) as err:
            e.set_params(tau_max=3, bogus=1, verbosity=2)
        assert str(err.value).startswith("Invalid parameter bogus for estimator mmpcBase(")
        assert str(err.value).endswith(
            ". Check the list of available parameters with `estimator.get_params().keys()`.")
        assert e.tau_max == 3 and e.verbosity == 0


class TestPhase1:
    def test_subsets_with_newest_member_and_k_depth(self):
        # Candidates 0, 1, 2 join in this order for target 4; candidate 3 is then tested under
        # the sets that hold 2, largest first, down to size n - K = 1, and joins last.
        order = {0: 0.01, 1: 0.02, 2: 0.03, 3: 0.15}
        t = Recorder(lambda x, y, z: order[x])
        e = engine(n=5, test=t, selected_variables=[4], K=2)
        e.run_phase1(0.2)
        assert e.CPC[4] == [0, 1, 2, 3]
        last = [c[2] for c in t.calls if c[0] == 3]
        assert last[-4:] == [(0, 1, 2), (0, 2), (1, 2), (2,)]

    def test_k0_tests_only_whole_set(self):
        t = Recorder(lambda x, y, z: {0: 0.01, 1: 0.02}.get(x, 0.15))
        e = engine(n=4, test=t, selected_variables=[3], K=0)
        e.run_phase1(0.2)
        assert {c[2] for c in t.calls if c[0] == 2} == {(), (0,), (0, 1)}

    @pytest.mark.parametrize("pvals, cpc", [
        ({0: 0.2, 1: 0.2, 2: 0.2}, []),           # p equal to alpha: no association
        ({0: 0.05, 1: 0.05, 2: 0.3}, [0, 1]),     # tie: the earlier candidate joins first
    ])
    def test_threshold_and_ties(self, pvals, cpc):
        t = Recorder(lambda x, y, z: pvals[x])
        e = engine(test=t, selected_variables=[3])
        res = e.run_phase1(0.2)
        assert res["parents"][3] == cpc
        assert all(res["minassocs"][3][c] == 0 for c in pvals if c not in cpc)

    def test_no_candidates(self):
        t = Recorder()
        e = mmpcBase(np.zeros((10, 1)), t)
        assert e.run_phase1(0.2) == {"parents": {0: []}, "minassocs": {0: {}}}
        assert t.calls == []

    def test_failing_first_test_is_skipped_once(self, capsys):
        t = Recorder(lambda x, y, z: ValueError("boom") if x == 1 else 0.01)
        e = engine(n=4, test=t, selected_variables=[3])
        e.run_phase1(0.2)
        assert e.CPC[3] == [0, 2]
        assert [c for c in t.calls if c[0] == 1] == [(1, 3, (), 1)]
        assert capsys.readouterr().out.count("exception found: boom. skipping test.") == 1

    def test_broken_test_object_propagates(self):
        t = Recorder(lambda x, y, z: TypeError("wrong signature"))
        with pytest.raises(TypeError):
            engine(test=t).run_phase1(0.2)

    def test_verbosity_lines(self, capsys):
        t = Recorder(lambda x, y, z: 0.01 if x == 0 else 0.5)
        e = engine(n=3, test=t, selected_variables=[2], verbosity=2)
        e.run_phase1(0.2)
        out = capsys.readouterr().out.splitlines()
        assert "selected_variables = [2]" in out
        assert "independence test = Recorder" in out and "phase1_alpha = 0.2" in out
        assert "Node X0 added to candidate parents of X2" in out
        assert "variable: 0 minassoc=0.190000" in out
        assert "\t\t link X1 --> X2 , S: [], assoc: 0.0" in out


class TestPhase2:
    def test_worked_example(self):
        def p(x, y, z):
            if x == 5 and z == (7,):
                return RuntimeError("singular")
            return {2: 0.3, 5: 0.2, 7: 0.01}[x]
        t = Recorder(p)
        e = engine(n=8, test=t, selected_variables=[0])
        e.CPC = {0: [2, 5, 7]}
        res = e.run_phase2()
        assert res == {"parents": {0: [2, 7]}, "pvalues": {0: {2: 0.3, 7: 0.01}}}
        assert e.CPC == {0: [2, 5, 7]}
        assert [c[2] for c in t.calls if c[0] == 2] == [(5, 7), (5,), (7,), ()]
        assert [c[2] for c in t.calls if c[0] == 7] == [(2,), ()]
        assert res["parents"][0] is e.trimmed_CPC[0]

    def test_three_others_cost_eight_tests_and_stop_between_sizes(self):
        t = Recorder(0.4)
        e = engine(n=5, test=t)
        assert e._maxpval(0, 4, [1, 2, 3], 1) == 0.4
        assert len(t.calls) == 8
        t2 = Recorder(lambda x, y, z: 1.0 if z == (1, 2) else 0.4)
        e2 = engine(n=5, test=t2)
        assert e2._maxpval(0, 4, [1, 2, 3], 1) == 1.0
        assert [c[2] for c in t2.calls] == [(1, 2, 3), (1, 2), (1, 3), (2, 3)]

    @pytest.mark.parametrize("p, kept", [(1.0, None), (0.999, 0.999), (float("nan"), 0.0)])
    def test_drop_at_exactly_one(self, p, kept):
        e = engine(test=Recorder(p))
        lst, pv = e._run_phase2_single(3, [1, 2], 1)
        assert pv == ({} if kept is None else {1: kept, 2: kept})
        assert lst == ([] if kept is None else [1, 2])

    def test_fit_and_predict(self):
        e = engine(test=Recorder(0.01), selected_variables=[0])
        with pytest.raises(Exception, match="please provide data"):
            e.predict()
        res = e.predict(np.ones((3, 3)))
        assert res is e.pvalues_of_edges and res[0] == {1: 0.01, 2: 0.01, 3: 0.01}
        assert e.predict() is res
