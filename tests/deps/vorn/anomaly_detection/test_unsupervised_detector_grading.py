"""Label-free grading: excess mass, mass volume, level-set volume and the fold driver."""

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import IsolationForest
from sklearn.metrics import auc
from sklearn.model_selection import KFold

from quilta_ts_libs.deps.vorn.anomaly_detection import unsupervised_detector_grading as ug
from quilta_ts_libs.deps.vorn.anomaly_detection.unsupervised_detector_grading import (
    AL_score_parameter,
    EM_score_parameter,
    MV_score_parameter,
    unsupervised_anomaly_cross_val_score,
)


class Decision:
    """Detector whose predict is a fixed smooth normality score (larger = more normal)."""

    def __init__(self, levels=None):
        self.levels = levels
        self.fits = []

    def fit(self, X):
        self.fits.append(np.array(X))
        return self

    def predict(self, X):
        X = np.asarray(X, dtype=float)
        out = -np.sum(X ** 2, axis=1)
        if self.levels is not None:
            out = np.round(out * self.levels) / self.levels
        return out


class Constant(Decision):
    def predict(self, X):
        return np.ones(np.shape(X)[0])


def em_reference(clf, x, lim_inf, lim_sup, n_features, n_generated, t_max, volume):
    """The excess-mass curve written out over every distinct output, numpy only."""
    t = np.arange(0, 100 / volume, 0.01 / volume)
    unif = np.random.uniform(lim_inf, lim_sup, size=(n_generated, n_features))
    s_X, s_unif = clf.predict(x), clf.predict(unif)
    EM_t = np.zeros(t.shape[0])
    n_samples = s_X.shape[0]
    EM_t[0] = 1.0
    for u in np.unique(s_X):
        EM_t = np.maximum(EM_t, 1.0 / n_samples * (s_X > u).sum()
                          - t * (s_unif > u).sum() / n_generated * volume)
    amax = np.argmax(EM_t <= t_max) + 1
    if amax == 1:
        amax = -1
    return auc(t[:amax], EM_t[:amax])


def mv_reference(clf, x, lim_inf, lim_sup, n_features, n_generated, alpha_min, alpha_max, volume):
    axis_alpha = np.arange(alpha_min, alpha_max, 0.0001)
    unif = np.random.uniform(lim_inf, lim_sup, size=(n_generated, n_features))
    s_X, s_unif = clf.predict(x), clf.predict(unif)
    n_samples = s_X.shape[0]
    order = s_X.argsort()
    mass, cpt, u = 0, 0, s_X.max()
    mv = np.zeros(axis_alpha.shape[0])
    for i in range(axis_alpha.shape[0]):
        while mass < axis_alpha[i]:
            cpt += 1
            u = s_X[order[-cpt]]
            mass = 1.0 / n_samples * cpt
        mv[i] = float((s_unif >= u).sum()) / n_generated * volume
    return auc(axis_alpha, mv)


@pytest.fixture
def rows():
    return np.random.default_rng(5).normal(size=(400, 2))


@pytest.mark.parametrize("levels", [None, 4])
def test_excess_mass_equals_the_written_out_curve(rows, levels):
    clf = Decision(levels)
    lo, hi = rows.min(), rows.max()
    np.random.seed(11)
    want = em_reference(clf, rows, lo, hi, 2, 10000, 0.9, (hi - lo) ** 2)
    np.random.seed(11)
    got = ug._builtin_criteria(10000, 0.9, 0.9, 0.999)["em_score"](clf, x=rows)
    assert got == pytest.approx(want, rel=1e-10)
    np.random.seed(11)
    scorer = EM_score_parameter(np.array([lo, lo]), np.array([hi, hi]), 2, 10000, 0.9)
    assert scorer(clf, rows) == pytest.approx(want, rel=1e-10)


def test_excess_mass_of_a_constant_detector_is_half_the_first_step(rows):
    em = ug._builtin_criteria(10000, 0.9, 0.9, 0.999)["em_score"]
    volume = (rows.max() - rows.min()) ** 2
    assert em(Constant(), x=rows) == pytest.approx(0.005 / volume)
    with pytest.raises(ValueError, match="no volume"):
        em(Constant(), x=np.ones((5, 2)))


def test_mass_volume_equals_the_written_out_walk(rows):
    clf = Decision(levels=3)  # ties in the walk
    lo, hi = rows.min(), rows.max()
    np.random.seed(3)
    want = mv_reference(clf, rows, lo, hi, 2, 10000, 0.9, 0.999, (hi - lo) ** 2)
    np.random.seed(3)
    got = ug._builtin_criteria(10000, 0.9, 0.9, 0.999)["mv_score"](clf, x=rows)
    assert got == pytest.approx(want, rel=1e-12)
    assert len(np.arange(0.9, 0.999, 0.0001)) == 990
    # per-feature bounds: product of the widths, each column from its own interval
    np.random.seed(3)
    scorer = MV_score_parameter(np.array([0.0, -1.0]), np.array([2.0, 2.0]), 2, 5000, 0.9, 0.95)
    np.random.seed(3)
    want = mv_reference(clf, rows, np.array([0.0, -1.0]), np.array([2.0, 2.0]), 2, 5000, 0.9,
                        0.95, 6.0)
    np.random.seed(3)
    assert scorer(clf, rows) == pytest.approx(want, rel=1e-12)
    assert ug._builtin_criteria(100, 0.9, 0.9, 0.999)["mv_score"](Decision(), x=np.ones((4, 2))) == 0


def test_level_set_volume_over_each_features_range(rows):
    clf = Decision()
    np.random.seed(8)
    got = ug._builtin_criteria(10000, 0.9, 0.9, 0.999)["al_score"](clf, x=rows)
    np.random.seed(8)
    X_range = np.vstack([rows.min(axis=0), rows.max(axis=0)])
    U = np.column_stack([np.random.uniform(X_range[0, j], X_range[1, j], 10000) for j in range(2)])
    offsets = np.percentile(clf.predict(rows), [10, 5])
    vol = np.prod(X_range[1] - X_range[0])
    vol_p = np.array([(clf.predict(U) >= o).mean() for o in offsets]) * vol
    assert got == pytest.approx(0.05 * (vol_p[0] + vol_p[1]) / 2, rel=1e-12)
    scorer = AL_score_parameter(X_range, 2, 10000, 0.9, 0.999)
    np.random.seed(8)
    assert scorer(clf, pd.DataFrame(rows)) == pytest.approx(got, rel=1e-12)


def test_driver_folds_and_record():
    X = np.arange(20.0).reshape(10, 2)
    clf = Decision()
    rec = unsupervised_anomaly_cross_val_score(clf, X, cv=3, scoring="mv_score")
    assert list(rec) == ["test_score", "fit_time", "score_time"]
    assert [len(v) for v in rec.values()] == [3, 3, 3]
    np.testing.assert_array_equal(clf.fits[-1], X[:7])  # all but the last held-out block
    for cv in (None, 0):
        rec = unsupervised_anomaly_cross_val_score(Decision(), np.arange(12.0).reshape(6, 2), cv=cv)
        assert len(rec["test_score"]) == 5
    with pytest.raises(ValueError):
        unsupervised_anomaly_cross_val_score(Decision(), np.arange(8.0).reshape(4, 2))
    with pytest.raises(AttributeError):
        unsupervised_anomaly_cross_val_score(Decision(), X, cv=True)


@pytest.mark.parametrize("scoring", ["EM_SCORE", None, len])
def test_unknown_scoring_never_fits(scoring):
    clf = Decision()
    with pytest.raises(Exception, match="scorer not supported"):
        unsupervised_anomaly_cross_val_score(clf, np.zeros((10, 2)), scoring=scoring)
    assert clf.fits == []


def test_tables_grade_as_their_values_and_splitters_are_used_as_given():
    X = np.random.default_rng(0).normal(size=(30, 2))
    forest = IsolationForest(random_state=0)
    np.random.seed(1)
    a = unsupervised_anomaly_cross_val_score(forest, pd.DataFrame(X), cv=3, scoring="al_score")
    np.random.seed(1)
    b = unsupervised_anomaly_cross_val_score(forest, X, cv=KFold(3), scoring="al_score",
                                             return_train_score=True, verbose=1)
    assert a["test_score"] == b["test_score"]

    class NoFolds:
        def split(self, X):
            return iter(())

    assert unsupervised_anomaly_cross_val_score(forest, X, cv=NoFolds()) == {
        "test_score": [], "fit_time": [], "score_time": []}
