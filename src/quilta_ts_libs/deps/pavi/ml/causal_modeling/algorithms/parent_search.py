"""The MMPC-p engine: per-target candidate-parent search over a conditional-independence test.

Phase 1 grows a candidate parent set per target greedily by minimum associations; phase 2
prunes each set by the largest p-value over the subsets of the other candidates. Every test goes
through ``_pval`` to the test object's ``run_test(parent, target, cond, tau_max)``.
"""

from itertools import combinations

import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.utils.metaestimators import _BaseComposition

# Errors that mean the test object itself is broken (a wrong signature, a missing method or
# attribute) rather than that one test could not be computed on the data. They propagate, so a
# broken test cannot pass for a graph without edges.
_BROKEN_TEST_ERRORS = (TypeError, AttributeError, NameError, NotImplementedError)


def _fmt(v):
    if isinstance(v, tuple):
        v = list(v)
    return str(v)


class mmpcBase(_BaseComposition, BaseEstimator, TransformerMixin):
    """Engine of the MMPC-p causal discovery for multivariate time series.

    ``dataset`` is a T x N array (rows in time order); it is handed to ``cond_ind_test`` and
    not stored. ``seed`` seeds the engine's own generator for ``dataframe_idx``; the process-wide
    numpy generator is left alone.
    """

    def __init__(self, dataset, cond_ind_test=None, phase1_alpha=0.2, K=2, tau_max=1,
                 subsample=1.0, selected_variables=None, selected_parents=None,
                 ground_truth=None, verbosity=0, seed=0):
        self.verbosity = verbosity
        self.K = K
        self.tau_max = tau_max
        self.phase1_alpha = phase1_alpha
        self.selected_variables = selected_variables
        self.selected_parents = selected_parents
        self.cond_ind_test = cond_ind_test
        self.ground_truth = ground_truth
        self.subsample = subsample
        self.seed = seed
        self._set_data(dataset)

    @classmethod
    def _get_param_names(cls):
        # The data set is bound, not stored: it is no hyper-parameter.
        return sorted(p for p in super()._get_param_names() if p != "dataset")

    # ----------------------------------------------------------------------------------------
    # Frame
    def _set_data(self, dataset):
        self.cond_ind_test.set_data(dataset)
        shape = np.shape(dataset)
        if len(shape) != 2:
            raise ValueError("dataset must be a two-dimensional array")
        self.T, self.N = int(shape[0]), int(shape[1])
        if self.selected_variables is not None:
            for v in self.selected_variables:
                if v < 0 or v >= self.N:
                    raise ValueError("selected_variables must be within 0..N-1")
        else:
            self.selected_variables = list(range(self.N))
        rng = np.random.default_rng(self.seed)
        count = max(self.T - 2 * self.tau_max, 0)
        positions = np.arange(count)
        rng.shuffle(positions)
        keep = min(int(count * self.subsample), count) if count else 0
        self.dataframe_idx = positions[:max(keep, 0)]

    def set_params(self, **params):
        nested = {}
        valid = self.get_params(deep=True)
        marker = "cond_ind_test__"
        for key, value in params.items():
            if marker in key:
                name = key.split(marker)[1]
                nested[name] = value
                continue
            name = key.split("__")[-1]
            if name not in valid:
                raise ValueError(
                    "Invalid parameter " + name + " for estimator " + str(self)
                    + ". Check the list of available parameters with "
                    "`estimator.get_params().keys()`."
                )
            setattr(self, name, value)
        self.cond_ind_test.set_params(**nested)
        return self

    # ----------------------------------------------------------------------------------------
    # Tests
    def _pval(self, parent, target, cond, tau_max):
        try:
            return self.cond_ind_test.run_test(parent, target, cond, tau_max)
        except _BROKEN_TEST_ERRORS:
            raise
        except Exception as err:  # one test that cannot be computed counts as independence
            print("exception found: {}. skipping test.".format(err))
            return 1.0

    def _assoc(self, parent, target, cond, alpha, tau_max):
        p = self._pval(parent, target, cond, tau_max)
        return alpha - (alpha if alpha < p else p)

    # ----------------------------------------------------------------------------------------
    # Phase 1
    def _candidates(self, j):
        if self.selected_parents is None:
            return [v for v in range(self.N) if v != j]
        return list(self.selected_parents)

    def _minassoc(self, var, target, locCPC, alpha, tau_max):
        if len(locCPC) == 0:
            a = self._assoc(var, target, [], alpha, tau_max)
            if self.verbosity > 1:
                print("\t\t link X{} --> X{} , S: [], assoc: {}".format(var, target, a))
            return a
        prev = self._minassocs[var]
        m = prev if prev < alpha else alpha
        n = len(locCPC)
        low = max(n - self.K - 1, -1)
        for i in range(n, low, -1):
            if m == 0:
                return 0
            for S in combinations(locCPC, i):
                if self.last_node_added not in S:
                    continue
                a = self._assoc(var, target, list(S), alpha, tau_max)
                if self.verbosity > 1:
                    print("\t\t link X{} --> X{} , S: {}, assoc: {}".format(var, target, _fmt(S), a))
                if a < m:
                    m = a
        return m

    def _run_phase1_single(self, j, phase1_alpha, tau_max=1):
        candidates = self._candidates(j)
        cpc = []
        self.last_node_added = None
        self._minassocs = {c: phase1_alpha for c in candidates}
        best = 0
        while True:
            best_c = None
            for c in candidates:
                if c in cpc:
                    continue
                a = self._minassoc(c, j, cpc, phase1_alpha, tau_max)
                self._minassocs[c] = a
                if a > best:
                    best, best_c = a, c
            if best > 0 and best_c is not None:
                cpc.append(best_c)
                self.last_node_added = best_c
                if self.verbosity > 1:
                    print("Node X%d added to candidate parents of X%d" % (best_c, j))
                best = 0
                continue
            return {"parents": cpc, "minassocs": dict(self._minassocs)}

    def run_phase1(self, phase1_alpha, tau_max=1):
        if self.verbosity > 0:
            print("#" * 26)
            print("# Starting phase 1 of MMPC")
            print("#" * 26)
            print("\n\nParameters:")
            if len(self.selected_variables) < self.N:
                print("selected_variables = %s" % _fmt(list(self.selected_variables)))
            print("independence test = %s" % self.cond_ind_test.measure
                  + "\ntau_max = %d" % tau_max + "\nphase1_alpha = %s" % phase1_alpha)
            print("\n")
        self.CPC = {}
        self.minassocs = {j: {} for j in self.selected_variables}
        for j in self.selected_variables:
            if self.verbosity > 0:
                print("\n## Variable %s" % j)
            res = self._run_phase1_single(j, tau_max=tau_max, phase1_alpha=phase1_alpha)
            self.CPC[j] = res["parents"]
            self.minassocs[j] = res["minassocs"]
            if self.verbosity > 0:
                print("#candidate parents of variable X%d after Phase 1:" % j)
                for c in self.CPC[j]:
                    print("variable: %d minassoc=%f" % (c, self.minassocs[j][c]))
                print("")
        return {"parents": dict(self.CPC), "minassocs": dict(self.minassocs)}

    # ----------------------------------------------------------------------------------------
    # Phase 2
    def _maxpval(self, parent, target, CPC, tau_max):
        if len(CPC) == 0:
            p = self._pval(parent, target, [], tau_max)
            if self.verbosity > 1:
                print("\t\t no link X{} --> X{} , S: [], pval: {}".format(parent, target, p))
            return p
        m = 0.0
        last = []
        for s in range(len(CPC), -1, -1):
            if m == 1.0:
                if self.verbosity > 0:
                    print("\t\t no link X{} --> X{} , S: {}, pval: {}".format(
                        parent, target, _fmt(last), m))
                return m
            for S in combinations(CPC, s):
                p = self._pval(parent, target, [] if s == 0 else S, tau_max)
                last = list(S)
                if self.verbosity > 1:
                    print("\t\t no link X{} --> X{} , S: {}, pval: {}".format(
                        parent, target, _fmt(S), p))
                if p > m:
                    m = p
        return m

    def _run_phase2_single(self, j, CPC, tau_max):
        n = len(CPC)
        pvals = {c: 0.0 for c in CPC}
        for _ in range(n):
            x = CPC.pop(0)
            pvals[x] = self._maxpval(x, j, CPC, tau_max)
            if pvals[x] == 1:
                pvals.pop(x, None)
            else:
                CPC.append(x)
        return CPC, pvals

    def run_phase2(self, tau_max=1):
        self.pvalues_of_edges = {}
        self.trimmed_CPC = {}
        if self.verbosity > 0:
            print("#" * 26)
            print("# Starting phase 2 of MMPC")
            print("#" * 26)
        for j in self.selected_variables:
            if self.verbosity > 0:
                print("## Variable $X^%d$" % j)
            kept, pvals = self._run_phase2_single(j, list(self.CPC[j]), tau_max)
            self.trimmed_CPC[j] = kept
            self.pvalues_of_edges[j] = pvals
            if self.verbosity > 0:
                for p in kept:
                    print("p-value of no edge between X^%d --> X^%d : %f" % (p, j, pvals[p]))
        return {"parents": dict(self.trimmed_CPC), "pvalues": dict(self.pvalues_of_edges)}

    # ----------------------------------------------------------------------------------------
    # Driver
    def fit(self, dataset, Y=None):
        """Runs both phases on the data bound at construction; ``dataset`` is not used."""
        self.run_phase1(tau_max=self.tau_max, phase1_alpha=self.phase1_alpha)
        self.run_phase2(tau_max=self.tau_max)
        return self

    def predict(self, X=None):
        if not hasattr(self, "pvalues_of_edges"):
            if X is None:
                raise Exception("please provide data")
            self.fit(X)
        return self.pvalues_of_edges
