"""Learned gap filling refits only the columns that have gaps, with the same results as refitting
every column in every sweep."""

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.ensemble import RandomForestRegressor
from sklearn.impute import SimpleImputer

from quilta_ts_libs.transforms.imputers import predictive
from quilta_ts_libs.vorn.imputers.interpolators import PreMLImputer
from quilta_ts_libs.vorn.imputers.learned_gap_filler import LearnedGapFiller


def _every_column_road(X, base_imputer, base_model, max_iter, tol, order=None):
    """The filled working matrix and the regressors when every column is refitted in every sweep."""
    X = np.asarray(X, dtype=float)
    base = clone(base_imputer)
    if order is None:
        X_nan = np.isnan(X)
        imputed = np.asarray(base.fit_transform(X), dtype=float)
    else:
        X_nan = np.isnan(base.get_X(X, order=order))
        imputed = np.asarray(base.get_X(base.fit_transform(X), order=order), dtype=float)
    order_cols = np.argsort(X_nan.sum(axis=0))[::-1]
    work = imputed.copy()
    models = [clone(base_model) for _ in range(work.shape[1])]
    gammas = []
    for _ in range(max_iter):
        for i in order_cols:
            X_s = np.delete(work, i, axis=1)
            rows = X_nan[:, i]
            models[i].fit(X_s[~rows], work[~rows, i])
            if rows.any():
                work[rows, i] = models[i].predict(X_s[rows])
        var = np.var(work, axis=0)
        gammas.append(np.sum((work - imputed) ** 2 / (1e-6 + var)) / (1e-6 + X_nan.sum()))
        if len(gammas) >= 2 and abs(gammas[-1] - gammas[-2]) < tol:
            break
    return work, models


class _CountingForest(RandomForestRegressor):
    """A forest that records the number of training rows of every fit."""
    fits = []

    def fit(self, X, y, sample_weight=None):
        type(self).fits.append(len(y))
        return super().fit(X, y, sample_weight=sample_weight)


def _gapped_table(rows=40, cols=5, gap_cols=(0, 2), seed=3):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(rows, cols)).cumsum(axis=0) + 50.0
    for c in gap_cols:
        X[rng.choice(rows, size=6, replace=False), c] = np.nan
    return X


@pytest.mark.parametrize("max_iter, tol", [(4, -1.0), (10, 0.001)])
def test_plain_mode_matches_every_column_road(max_iter, tol):
    X = _gapped_table()
    model = RandomForestRegressor(n_estimators=5, random_state=7, n_jobs=1)
    filler = LearnedGapFiller(max_iter=max_iter, tol=tol, base_imputer=SimpleImputer(), base_model=model)
    filled = filler.fit_transform(X)
    _, models = _every_column_road(X, SimpleImputer(), model, max_iter, tol)
    # transform: one pass of the last regressors over the base imputer's values
    gaps = np.isnan(X)
    base = SimpleImputer().fit(X).transform(X)
    for i, m in enumerate(models):
        if gaps[:, i].any():
            base[gaps[:, i], i] = m.predict(np.delete(base, i, axis=1)[gaps[:, i]])
    np.testing.assert_array_equal(filled, base)
    # every regressor, the gap-free columns' included, is the one the every-column road leaves
    probe = np.random.default_rng(0).normal(size=(7, X.shape[1] - 1)) + 50.0
    for ours, theirs in zip(filler.estimators_, models):
        np.testing.assert_array_equal(ours.predict(probe), theirs.predict(probe))


def test_windowed_predictive_matches_every_column_road():
    X = _gapped_table(rows=30, cols=3, gap_cols=(1,))
    model = RandomForestRegressor(n_estimators=4, random_state=33, n_jobs=1)
    filler = predictive(order=3, max_iter=3, tol=-1.0, base_model=model).fit(X)
    _, models = _every_column_road(X, PreMLImputer(), model, 3, -1.0, order=3)
    probe = np.random.default_rng(1).normal(size=(5, 3 * 3 - 1)) + 50.0
    for ours, theirs in zip(filler.estimators_, models):
        np.testing.assert_array_equal(ours.predict(probe), theirs.predict(probe))


def test_gap_free_columns_are_fitted_once_not_per_sweep():
    rows, sweeps = 40, 3
    X = _gapped_table(rows=rows, cols=6, gap_cols=(0, 2))
    _CountingForest.fits = []
    filler = LearnedGapFiller(max_iter=sweeps, tol=-1.0, base_imputer=SimpleImputer(),
                              base_model=_CountingForest(n_estimators=3, random_state=0, n_jobs=1))
    filler.fit(X)
    full = [n for n in _CountingForest.fits if n == rows]
    partial = [n for n in _CountingForest.fits if n < rows]
    assert len(partial) == sweeps * 2  # the two gapped columns, every sweep
    assert len(full) == 4  # the four gap-free columns, once each (transform needs them)
    # a gap in a column that had none at fit time is still filled by its regressor
    Y = X.copy()
    Y[5, 4] = np.nan
    assert np.isfinite(filler.transform(Y)).all()


def test_sweeps_stop_once_the_change_score_settles():
    X = _gapped_table()
    _CountingForest.fits = []
    LearnedGapFiller(max_iter=50, tol=1e9, base_imputer=SimpleImputer(),
                     base_model=_CountingForest(n_estimators=3, random_state=0, n_jobs=1)).fit(X)
    gap_fits = [n for n in _CountingForest.fits if n < X.shape[0]]
    assert len(gap_fits) == 2 * 2  # two sweeps: the second one's score is compared and the loop ends
