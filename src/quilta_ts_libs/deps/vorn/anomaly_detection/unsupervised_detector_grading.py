"""Label-free grading of anomaly detectors.

A fitted detector is graded on rows without labels by the area under one of three curves,
each estimated against a uniform sample of a bounding box: excess mass ("em_score"), mass
volume ("mv_score") or the percentile level-set volume ("al_score"). The detector's `predict`
values are used exactly as it returns them, read as "larger = more normal" (detectors of the
+1 normal / -1 anomalous convention fit that reading). `unsupervised_anomaly_cross_val_score`
runs one of them over k folds; the factories `EM_score_parameter`, `MV_score_parameter` and
`AL_score_parameter` build the same criteria over a caller's box and settings.

The uniform samples come from numpy's process-wide generator, which is never seeded here. The
curves themselves are C++ sweeps over sorted outputs.

The box of the built-in criteria is a cube from the smallest to the largest entry of the rows
(the AL criterion uses each feature's own range); the volume of a box with one bound for every
column is that range raised to the number of columns, the volume of the cube the uniform sample
fills.
"""

import time

import numpy as np
import pandas as pd
from sklearn.metrics import auc
from sklearn.model_selection import KFold

from quilta_ts_libs._kernels import anomaly as _anomaly

_EM_GRID_END = 100
_EM_GRID_STEP = 0.01
_MV_STEP = 0.0001
_AL_STEP = 0.05


def _box_volume(lim_inf, lim_sup, n_features):
    """Volume of the sampled box: the product of the per-column ranges, or the one range to the
    power `n_features` when a single bound serves every column."""
    diff = lim_sup - lim_inf
    volume = diff.prod()
    if np.size(diff) == 1:
        volume = volume ** n_features
    return volume


def _excess_mass_area(clf, X, lim_inf, lim_sup, n_features, n_generated, t_max):
    volume_support = _box_volume(lim_inf, lim_sup, n_features)
    if not volume_support > 0:
        raise ValueError(
            "em_score: the sampling box has no volume (volume " + str(volume_support)
            + "); the excess-mass curve is undefined for rows whose values do not spread"
        )
    t = np.arange(0, _EM_GRID_END / volume_support, _EM_GRID_STEP / volume_support)
    unif = np.random.uniform(lim_inf, lim_sup, size=(n_generated, n_features))
    s_X = clf.predict(X)
    s_unif = clf.predict(unif)
    EM_t = _anomaly.excess_mass_curve(_anomaly.float_vector(s_X), _anomaly.float_vector(s_unif),
                                      _anomaly.float_vector(t),
                                      float(n_generated), float(volume_support))
    amax = int(np.argmax(EM_t <= t_max)) + 1
    if amax == 1:
        amax = -1
    return auc(t[:amax], EM_t[:amax])


def _mass_volume_area(clf, X, lim_inf, lim_sup, n_features, n_generated, alpha_min, alpha_max):
    axis_alpha = np.arange(alpha_min, alpha_max, _MV_STEP)
    volume_support = _box_volume(lim_inf, lim_sup, n_features)
    unif = np.random.uniform(lim_inf, lim_sup, size=(n_generated, n_features))
    s_X = clf.predict(X)
    s_unif = clf.predict(unif)
    if n_generated == 0:
        raise ZeroDivisionError("mv_score: no uniform point was drawn (n_generated is 0)")
    mv = _anomaly.mass_volume_curve(_anomaly.float_vector(s_X), _anomaly.float_vector(s_unif),
                                    _anomaly.float_vector(axis_alpha),
                                    float(n_generated), float(volume_support))
    return auc(axis_alpha, mv)


def _level_set_area(clf, X, X_range, n_features, n_generated, alpha_min, alpha_max):
    U = np.zeros((n_generated, n_features))
    for feature in range(n_features):
        U[:, feature] = np.random.uniform(X_range[0, feature], X_range[1, feature], n_generated)
    score_U = _anomaly.float_vector(clf.predict(U))
    score_test = clf.predict(X)
    vol_tot_cube = np.prod(X_range[1, :] - X_range[0, :])
    alphas = np.arange(alpha_min, alpha_max, _AL_STEP)
    offsets_p = np.percentile(score_test, 100 * (1 - alphas))
    shares = _anomaly.count_at_least(score_U, _anomaly.float_vector(offsets_p)) / score_U.shape[0]
    vol_p = shares * vol_tot_cube
    return auc(alphas, vol_p)


def _builtin_criteria(n_generated, t_max, alpha_min, alpha_max):
    def em_score(clf, x, y=None):
        lim_inf, lim_sup = x.min(), x.max()
        n_features = x.shape[1]
        return _excess_mass_area(clf, x, lim_inf, lim_sup, n_features, n_generated, t_max)

    def mv_score(clf, x, y=None):
        lim_inf, lim_sup = x.min(), x.max()
        n_features = x.shape[1]
        return _mass_volume_area(clf, x, lim_inf, lim_sup, n_features, n_generated,
                                 alpha_min, alpha_max)

    def al_score(clf, x, y=None):
        n_features = x.shape[1]
        # Each feature's own range: the box that the rows span.
        X_range = np.vstack([np.min(x, axis=0), np.max(x, axis=0)])
        return _level_set_area(clf, x, X_range, n_features, n_generated, alpha_min, alpha_max)

    return {"em_score": em_score, "mv_score": mv_score, "al_score": al_score}


def unsupervised_anomaly_cross_val_score(clf, X, y=None, groups=None, cv=None,
                                         scoring="em_score", return_train_score=False,
                                         verbose=0):
    """K-fold grading of detector `clf` without labels.

    On every fold `clf` is fitted on the training rows and graded on the held-out rows by the
    criterion named `scoring` ("em_score", "mv_score" or "al_score"). `cv` is a fold count
    (None or 0: five unshuffled folds) or a splitter whose `split(X)` yields (train, test)
    positions. `y`, `groups`, `return_train_score` and `verbose` are accepted for the calling
    form of cross-validation functions and have no effect.

    Returns {"test_score": [...], "fit_time": [...], "score_time": [...]}, one entry per fold.
    """
    criteria = _builtin_criteria(n_generated=10000, t_max=0.9, alpha_min=0.9, alpha_max=0.999)
    scores = {"test_score": [], "fit_time": [], "score_time": []}
    if not isinstance(scoring, str) or scoring not in criteria:
        raise Exception("scorer not supported")
    criterion = criteria[scoring]
    if isinstance(X, pd.DataFrame):
        X = X.values
    if cv is None or type(cv) is int:
        cv = KFold(n_splits=cv if cv else 5)
    for train_index, test_index in cv.split(X):
        X_train, X_test = X[train_index], X[test_index]
        start_time = time.time()
        clf.fit(X_train)
        scores["fit_time"].append(time.time() - start_time)
        start_time = time.time()
        scores["test_score"].append(criterion(clf, x=X_test))
        scores["score_time"].append(time.time() - start_time)
    return scores


def EM_score_parameter(lim_inf, lim_sup, n_features, n_generated, t_max):
    """Excess-mass scorer over the box [`lim_inf`, `lim_sup`) (one bound for all columns, or one
    per column), with `n_generated` uniform points and the curve cut at level `t_max`."""

    def EM_score(clf, X, y_true=None):
        """Area under the excess-mass curve of `clf` on `X` (an array or a table).

        `y_true` (default None) is accepted and ignored. Returns one float.
        """
        return _excess_mass_area(clf, X, lim_inf, lim_sup, n_features, n_generated, t_max)

    return EM_score


def MV_score_parameter(lim_inf, lim_sup, n_features, n_generated, alpha_min, alpha_max):
    """Mass-volume scorer over the box [`lim_inf`, `lim_sup`), with `n_generated` uniform
    points and masses from `alpha_min` in steps of 0.0001 below `alpha_max`."""

    def MV_score(clf, X, y_true=None):
        """Area under the mass-volume curve of `clf` on `X`; `y_true` is ignored."""
        return _mass_volume_area(clf, X, lim_inf, lim_sup, n_features, n_generated,
                                 alpha_min, alpha_max)

    return MV_score


def AL_score_parameter(X_range, n_features, n_generated, alpha_min, alpha_max):
    """Percentile level-set volume scorer over the box whose row 0 of `X_range` holds the lower
    and row 1 the upper bound of each feature; masses from `alpha_min` in steps of 0.05 below
    `alpha_max`."""

    def compute_scores(clf, X, y_true=None):
        """Area under the level-set volume curve of `clf` on `X`; `y_true` is ignored."""
        return _level_set_area(clf, X, X_range, n_features, n_generated, alpha_min, alpha_max)

    return compute_scores
