import warnings

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.covariance import EmpiricalCovariance
from sklearn.exceptions import NotFittedError
from sklearn.preprocessing import scale

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.penalized_precision import (
    PenalizedPrecision,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.dependency_network_detector import (
    GaussianGraphicalModel,
)
from quilta_ts_libs import _native
from quilta_ts_libs.deps.vorn.utils import divergence_scores as dmu

pytestmark = pytest.mark.filterwarnings("ignore::sklearn.exceptions.ConvergenceWarning")

COV = np.array([[1.0, 0.6, 0.0], [0.6, 1.0, 0.3], [0.0, 0.3, 1.0]])


def _rows(n, seed=0, mean=(1.0, -2.0, 0.5), std=(1.0, 2.0, 0.5)):
    rng = np.random.default_rng(seed)
    return rng.multivariate_normal(np.zeros(3), COV, size=n) * std + mean


class _Fixed:
    """A precision estimator whose fit always returns the same covariance and precision."""

    def __init__(self, cov=None):
        self.cov = cov

    def fit(self, X):
        self.covariance_ = self.cov
        self.precision_ = None if self.cov is None else np.linalg.inv(self.cov)
        return self

    def set_params(self, **kw):
        return self


class _FailsOnLevel:
    """Fits the empirical covariance, and raises on rows holding a value above 50."""

    def fit(self, X):
        if X.max() > 50:
            raise ValueError("window refused")
        est = EmpiricalCovariance().fit(X)
        self.covariance_, self.precision_ = est.covariance_, est.precision_
        return self

    def set_params(self, **kw):
        return self


@pytest.mark.parametrize("scale", [True, False])
def test_conditional_score_equals_gaussian_conditional_residual(scale):
    train = _rows(400)
    model = GaussianGraphicalModel(base_learner=EmpiricalCovariance(), sliding_window_size=0,
                                   scale=scale).fit(train)
    test = _rows(7, seed=1) + np.array([0.0, 3.0, 0.0])  # a level shift in column 1
    got = model.predict(test)
    # Reference in the frame of the fitted precision (training means, training spreads).
    mu, sd = train.mean(axis=0), (train.std(axis=0) if scale else np.ones(3))
    z = (test - mu) / sd
    cov = np.linalg.inv(model.model_train.precision_)
    theta_diag = np.diag(model.model_train.precision_)
    expected = np.empty_like(z)
    for j in range(3):
        rest = [k for k in range(3) if k != j]
        beta = np.linalg.solve(cov[np.ix_(rest, rest)], cov[rest, j])
        cond_mean = z[:, rest] @ beta
        expected[:, j] = 0.5 * np.log(2 * np.pi / theta_diag[j]) + 0.5 * (z[:, j] - cond_mean) ** 2
    np.testing.assert_allclose(got, expected, rtol=1e-9, atol=1e-12)
    np.testing.assert_array_equal(got, model.anomaly_score(test))
    # A row at the training means scores c_j; the level shift is not standardised away.
    c = 0.5 * np.log(2 * np.pi / theta_diag)
    np.testing.assert_allclose(model.anomaly_score(train.mean(axis=0)[None, :])[0], c)
    assert got[:, 1].mean() > c[1] + 0.5
    got[0, 0] = 99.0
    assert model.scores[0, 0] != 99.0


def test_conditional_score_edges():
    train = _rows(200)
    model = GaussianGraphicalModel(sliding_window_size=0, scale=1).fit(train)
    assert model.anomaly_score(np.empty((0, 3))).shape == (0, 3)
    row = train[:2].copy()
    row[0, 2] = np.nan
    out = model.anomaly_score(row)
    assert np.isnan(out[0]).all() and np.isfinite(out[1]).all()
    # scale given as 1 does not standardise the training rows.
    direct = PenalizedPrecision(alpha=0.5).fit(train)
    np.testing.assert_allclose(model.model_train.precision_, direct.precision_)


def test_default_base_learners_are_independent_and_set_params_markers():
    a, b = GaussianGraphicalModel(), GaussianGraphicalModel()
    assert a.base_learner is not b.base_learner and a.base_learner.alpha == 0.5
    assert a.set_params(**{"base_learner__alpha": 0.1}) is a
    assert (a.base_learner.alpha, b.base_learner.alpha) == (0.1, 0.5)
    a.set_params(**{"xbase_learner__alpha": 0.2, "distance_metric": "Frobenius_Norm"})
    assert a.base_learner.alpha == 0.2 and a.distance_metric == "KL_Divergence"
    assert a.get_params()["base_learner__alpha"] == 0.2
    assert clone(a).base_learner.alpha == 0.2


def test_fit_failures_and_unfitted_use():
    with pytest.raises(RuntimeError, match="You must have base learner"):
        GaussianGraphicalModel(base_learner=None).fit(_rows(20))
    model = GaussianGraphicalModel()
    with pytest.raises(NotFittedError, match="This GaussianGraphicalModel instance is not fitted"):
        model.score(_rows(60))
    model.fit(_rows(100))
    bad = _rows(100)
    bad[3, 1] = np.nan
    with pytest.raises(Exception, match="Error while fitting covariance instance."):
        model.fit(bad)
    with pytest.raises(NotFittedError):
        model.predict(_rows(60))
    with pytest.raises(Exception, match="You need to call set_scoring"):
        GaussianGraphicalModel()._score(np.zeros((3, 3)), np.zeros(3))


def test_window_layout_cutoff_and_errors(capsys):
    train = _rows(300)
    model = GaussianGraphicalModel(base_learner=_FailsOnLevel(), scale=False).fit(train)
    batch = _rows(60, seed=2)
    batch[57, 0] = 100.0  # windows 8 to 10 hold this row and refuse to fit
    for r in range(5, 41):  # windows 0 to 5 keep 14 complete rows, window 6 keeps 15
        batch[r, 1] = np.nan
    out = model.predict(batch)
    scored = ~np.isnan(out).all(axis=1)
    assert scored.tolist() == [False] * 55 + [True] * 2 + [False] * 3
    assert "window refused" in capsys.readouterr().out
    # n = L: only the last row is scored.
    model.sliding_window_size = 60
    assert (~np.isnan(model.predict(_rows(60, seed=3))).all(axis=1)).nonzero()[0].tolist() == [59]
    previous = model.scores
    model.sliding_window_size = 61
    with pytest.raises(Exception, match="Sliding Window should be less than the number"):
        model.predict(_rows(60))
    assert model.scores is previous
    model.sliding_window_size, model.sliding_window_data_cutoff = 50, 51
    model.distance_metric = "frobenius"
    assert np.isnan(model.predict(_rows(60))).all()
    model.sliding_window_data_cutoff = 15
    with pytest.raises(NotImplementedError, match="This distance metric is not implemented"):
        model.predict(_rows(60))


def test_window_scores_match_divergence_functions():
    train = _rows(300)
    batch = _rows(55, seed=4)
    learner = EmpiricalCovariance()
    base = GaussianGraphicalModel(base_learner=learner, sliding_window_size=50).fit(train)
    fitted = base.model_train
    for metric in ["KL_Divergence", "Stochastic_Closest_Points", "KL_Divergence_Dist",
                   "Frobenius_Norm", "Spectral", "Likelihood", "Mahalanobis_Distance"]:
        base.distance_metric = metric
        out = base.predict(batch)
        win = batch[5:55]
        test = EmpiricalCovariance().fit(scale(win))
        ca, pa, cb, pb = fitted.covariance_, fitted.precision_, test.covariance_, test.precision_
        sa, sb = base.train_sample_cov_, np.cov(win.T)
        z = (win - train.mean(axis=0)) / train.std(axis=0)
        expected = {
            "KL_Divergence": [dmu.compute_KL_divergence(ca, pa, cb, pb, j) for j in range(3)],
            "Stochastic_Closest_Points": [
                dmu.compute_stochstic_closest_points(ca, pa, cb, pb, j, sa, sb) for j in range(3)],
            "KL_Divergence_Dist": dmu.compute_KL_divergence_between_distribution(
                ca, pa, cb, pb, train.mean(axis=0), win.mean(axis=0)),
            "Frobenius_Norm": dmu.compute_error_norm(cb, ca),
            "Spectral": dmu.compute_error_norm(cb, ca, norm="spectral"),
            "Likelihood": -dmu.compute_score(z, pa, np.zeros(3)),
            "Mahalanobis_Distance": dmu.compute_mahalanobis(z.mean(axis=0), pa, np.zeros(3))[0],
        }[metric]
        np.testing.assert_allclose(out[54], np.broadcast_to(expected, (3,)), rtol=1e-10,
                                   atol=1e-10)
        assert np.isnan(out[:49]).all() and not np.isnan(out[49:]).any()
    # The configured learner is never fitted itself.
    assert not hasattr(learner, "precision_")


def test_identical_models_give_zero_and_missing_estimates_are_skipped():
    model = GaussianGraphicalModel(base_learner=_Fixed(COV), scale=False).fit(_rows(100))
    for metric in ["KL_Divergence", "Frobenius_Norm", "Spectral"]:
        model.distance_metric = metric
        out = model.predict(_rows(60, seed=5))
        assert (out[49:] == 0).all()
    model.base_learner = _Fixed(None)
    assert np.isnan(model.predict(_rows(60))).all()


def test_window_score_rises_in_columns_whose_correlation_changes():
    rng = np.random.default_rng(7)
    p, n = 5, 400
    cov = np.eye(p)
    cov[0, 1] = cov[1, 0] = 0.8
    train = rng.multivariate_normal(np.zeros(p), cov, size=600)
    batch = rng.multivariate_normal(np.zeros(p), cov, size=n)
    changed = cov.copy()
    changed[0, 1] = changed[1, 0] = -0.8
    batch[200:300] = rng.multivariate_normal(np.zeros(p), changed, size=100)
    model = GaussianGraphicalModel(base_learner=PenalizedPrecision(alpha=0.05)).fit(train)
    out = model.predict(batch)
    inside, before = out[260:300], out[100:190]
    assert np.nanmean(inside[:, :2]) > 5 * np.nanmean(before[:, :2])
    assert np.nanmean(inside[:, :2]) > 5 * np.nanmean(inside[:, 2:])


@pytest.mark.parametrize("n, graded", [(97, False), (98, True)])
def test_grading_boundary_and_thresholds(n, graded):
    rng = np.random.default_rng(9)
    model = GaussianGraphicalModel().fit(rng.normal(size=(200, 3)))
    batch = rng.normal(size=(n, 3))
    labels = np.zeros(n)
    labels[-10:] = 1
    model.set_scoring()
    value = model.score(batch, labels)
    assert (value == 0) is (not graded)
    assert model.get_best_thresholds() is not None
    model.set_scoring(scoring_metric="roc_auc")
    with pytest.raises(Exception, match="Not Applicable for roc_auc."):
        model.score(batch, labels)
    assert model.get_best_thresholds() is None


@pytest.mark.parametrize(
    "n, p, length, gaps",
    [
        (60, 3, 50, []),  # the detector's usual window
        (40, 4, 10, [(3, 1), (4, 0), (4, 2), (20, 3)]),  # rows with NaN left out
        (12, 2, 12, []),  # one window over everything
        (9, 3, 1, [(2, 0)]),  # one row per window (0 / 0 as numpy.cov) and an empty window
        (30, 1, 7, [(0, 0)]),
    ],
)
def test_window_covariances_in_one_call_equal_numpy_cov_per_window(n, p, length, gaps):
    rng = np.random.default_rng(n + p)
    X = rng.normal(size=(n, p)) * np.arange(1, p + 1) + 3.0
    for r, c in gaps:
        X[r, c] = np.nan
    covs, rows = _native.anomaly.sliding_window_covariances(np.ascontiguousarray(X), length)
    assert covs.shape == (n - length + 1, p, p) and rows.dtype == np.int64
    for w in range(n - length + 1):
        window = X[w:w + length]
        window = window[~np.isnan(window).any(axis=1)]
        assert rows[w] == window.shape[0]
        if window.shape[0] == 0:
            assert np.isnan(covs[w]).all()
            continue
        with np.errstate(all="ignore"), warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            expected = np.atleast_2d(np.cov(window.T))
        np.testing.assert_allclose(covs[w], expected, rtol=1e-12, atol=1e-12, equal_nan=True)
    with pytest.raises(ValueError, match="window"):
        _native.anomaly.sliding_window_covariances(np.ascontiguousarray(X), n + 1)
    with pytest.raises(ValueError, match="window"):
        _native.anomaly.sliding_window_covariances(np.ascontiguousarray(X), 0)
