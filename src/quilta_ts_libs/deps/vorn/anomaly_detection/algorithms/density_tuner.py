"""Label-free choice of the neighbour count and contamination of a local outlier factor.

For every contamination c of the grid, one copy of the base detector is fitted per neighbour
count; the log outlier factors of the c*n most outlying rows are compared with those of the
c*n least outlying rows by a t-like statistic, and the neighbour count with the largest one is
rated by the non-central Student t CDF of its statistic, the non-centrality coming from the
averages over all neighbour counts. The contamination with the highest rating wins, with its
best neighbour count.
"""

import copy

import numpy as np
from scipy import stats
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.density_score import (
    ExtendedLocalOutlierFactor,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import as_classifier_tags

__all__ = ["DensityTuner"]

# Shared defaults: the tuner only reads them and always works on copies.
_DEFAULT_ESTIMATOR = ExtendedLocalOutlierFactor()
_DEFAULT_NEIGHBORS = [5, 10, 15]
_DEFAULT_CONTAMINATIONS = [0.001, 0.01]


def _configured_copy(estimator, k, c):
    """A shallow copy of `estimator` with "n_neighbors" k and "contamination" c, where it has
    those parameters."""
    candidate = copy.copy(estimator)
    params = candidate.get_params()
    if "n_neighbors" in params:
        params["n_neighbors"] = k
    if "contamination" in params:
        params["contamination"] = c
    candidate.set_params(**params)
    return candidate


class _TooFewRows(ValueError):
    """X too short for a contamination of the grid. A ValueError, and so the Exception that
    callers of the tuner catch."""


def _rows_needed(c):
    """The fewest rows n with int(c * n) >= 2, None when no row count reaches it."""
    if not (np.isfinite(c) and c > 0):
        return None
    n = int(np.ceil(2.0 / c))
    while int(c * n) < 2:  # the product may round below 2
        n += 1
    return n


def _too_few_rows_message(c, n, samps):
    text = ("There are no enough samples for cv: contamination %r of %d rows of X makes %d "
            "row(s) in each of the most and least outlying groups, and the separation statistic "
            "needs at least 2" % (c, n, samps))
    need = _rows_needed(float(c)) if isinstance(c, (int, float, np.number)) else None
    if need is None:
        return text + "; give contaminations above 0"
    text += "; give X at least %d rows for this contamination" % need
    if n and 2.0 / n <= 0.5:  # a contamination that these rows can serve
        text += ", or contaminations of at least %.6g for %d rows" % (2.0 / n, n)
    return text


class DensityTuner(BaseEstimator, ClassifierMixin):
    """Chooses `n_neighbors` and `contamination` of a local-outlier-factor detector.

    Parameters
    ----------
    base_estimator : detector, default an `ExtendedLocalOutlierFactor` with its defaults
    neighbors : list, default [5, 10, 15]
    contaminations : list, default [0.001, 0.01]
    eps : float, default 1e-8
        Added under the square roots of the separation statistics.
    """

    def __init__(self, base_estimator=_DEFAULT_ESTIMATOR, neighbors=_DEFAULT_NEIGHBORS,
                 contaminations=_DEFAULT_CONTAMINATIONS, eps=1e-8):
        super().__init__()
        self.base_estimator = base_estimator
        self.neighbors = neighbors
        self.contaminations = contaminations
        self.eps = eps

    def __sklearn_tags__(self):
        return as_classifier_tags(super().__sklearn_tags__())

    def fit(self, X, y=None):
        """Search the grids on X (every call searches again); y is ignored. Returns the tuner
        with `best_estimator_`, an unfitted copy of the base detector carrying the choice.

        Each contamination's group size int(c * len(X)) is printed; one below 2 is refused
        with a ValueError that names the rows the contamination needs."""
        n = len(X)
        collector = []
        for c in self.contaminations:
            samps = int(c * n)
            print(samps)
            if samps < 2:
                raise _TooFewRows(_too_few_rows_message(c, n, samps))
            found = {"tck": [], "mck_out": [], "mck_in": [], "vck_out": [], "vck_in": []}
            for k in self.neighbors:
                candidate = _configured_copy(self.base_estimator, k, c)
                candidate.fit_predict(X)
                x_scores = np.log(-np.asarray(candidate.negative_outlier_factor_))
                order = np.argsort(x_scores)
                x_out = x_scores[order[len(order) - samps:]]
                x_in = x_scores[order[:samps]]
                mc_out, mc_in = np.mean(x_out), np.mean(x_in)
                vc_out, vc_in = np.var(x_out), np.var(x_in)
                tck = (mc_out - mc_in) / np.sqrt(self.eps + (1.0 / samps) * (vc_out + vc_in))
                for key, value in zip(found, (tck, mc_out, mc_in, vc_out, vc_in)):
                    found[key].append(value)
            largest_idx = int(np.argsort(found["tck"], kind="stable")[-1])
            mean_mc_out, mean_mc_in = np.mean(found["mck_out"]), np.mean(found["mck_in"])
            mean_vc_out, mean_vc_in = np.mean(found["vck_out"]), np.mean(found["vck_in"])
            ncpc = (mean_mc_out - mean_mc_in) / np.sqrt(
                self.eps + (1.0 / samps) * (mean_vc_out + mean_vc_in)
            )
            dfc = 2 * samps - 2
            t_opt = found["tck"][largest_idx]
            max_cdf = stats.nct(dfc, ncpc).cdf(t_opt)
            collector.append([self.neighbors[largest_idx], t_opt, max_cdf, c])

        running, tuned = 0.0, {}
        for k_opt, _, cdf, c in collector:
            if cdf > running:
                running = cdf
            if running == cdf:
                tuned["k"], tuned["c"] = k_opt, c
        best = copy.copy(self.base_estimator)
        params = best.get_params()
        if "n_neighbors" in params:
            params["n_neighbors"] = tuned["k"]
        if "contamination" in params:
            params["contamination"] = tuned["c"]
        best.set_params(**params)
        self.best_estimator_ = best
        return self

    def fit_predict_score(self, X):
        """Fit the chosen detector on X and return its negated local outlier factors."""
        check_is_fitted(self, ["best_estimator_"])
        self.best_estimator_.fit(X)
        return self.best_estimator_.negative_outlier_factor_
