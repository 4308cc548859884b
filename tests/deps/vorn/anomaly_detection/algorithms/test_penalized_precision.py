import logging

import numpy as np
import pytest
from sklearn.covariance import GraphicalLasso, empirical_covariance, graphical_lasso, shrunk_covariance

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import penalized_precision as pp
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.penalized_precision import (
    PenalizedPrecision,
)

pytestmark = pytest.mark.filterwarnings("ignore::sklearn.exceptions.ConvergenceWarning")


def _near_collinear(seed=0):
    # Two columns repeat others up to 1e-9: the plain graphical lasso breaks down numerically.
    rng = np.random.default_rng(seed)
    z = rng.normal(size=(30, 3))
    noise = 1e-9 * rng.normal(size=(30, 2))
    return np.hstack([z, z[:, :1] + noise[:, :1], 2 * z[:, 1:2] + noise[:, 1:]])


def test_equals_graphical_lasso_where_it_converges():
    X = np.random.default_rng(1).normal(size=(100, 5))
    ours = PenalizedPrecision(alpha=0.2).fit(X)
    ref = GraphicalLasso(alpha=0.2).fit(X)
    np.testing.assert_allclose(ours.precision_, ref.precision_)
    np.testing.assert_allclose(ours.covariance_, ref.covariance_)
    assert ours.n_iter_ == ref.n_iter_


def test_real_floating_point_failure_retries_on_first_shrunk_covariance():
    X = _near_collinear()
    with pytest.raises(FloatingPointError):
        GraphicalLasso(alpha=1e-3).fit(X)
    # Solver settings other than alpha, and assume_centered, do not reach the fallback.
    est = PenalizedPrecision(alpha=1e-3, tol=1e-6, assume_centered=True)
    assert est.fit(X) is est
    cov, prec, n_iter = graphical_lasso(shrunk_covariance(empirical_covariance(X), shrinkage=0.1),
                                        alpha=1e-3, return_n_iter=True)
    np.testing.assert_allclose(est.covariance_, cov)
    np.testing.assert_allclose(est.precision_, prec)
    assert est.n_iter_ == n_iter


def test_all_retries_failing_raises_instead_of_returning_without_estimate(monkeypatch):
    seen = []

    def always_fails(cov, alpha, return_n_iter):
        seen.append(cov.copy())
        raise FloatingPointError("ill-conditioned")

    monkeypatch.setattr(pp, "graphical_lasso", always_fails)
    X = _near_collinear()
    est = PenalizedPrecision(alpha=1e-3)
    with pytest.raises(FloatingPointError, match="10 shrunk covariances"):
        est.fit(X)
    assert not hasattr(est, "precision_")
    # Shrinkages 0.1, 0.1 + 0.1, ... summed in double precision, ten of them, all below 1.
    emp = empirical_covariance(X)
    shrink, expected = 0.1, []
    while shrink < 1.0:
        expected.append(shrunk_covariance(emp, shrinkage=shrink))
        shrink += 0.1
    assert len(seen) == len(expected) == 10
    for got, want in zip(seen, expected):
        np.testing.assert_array_equal(got, want)


def test_other_training_errors_are_logged_and_reported(caplog):
    with caplog.at_level(logging.ERROR, logger=pp.__name__):
        with pytest.raises(Exception, match="Error while training PenalizedPrecision"):
            PenalizedPrecision().fit(np.array([[1.0, np.nan], [2.0, 3.0], [0.0, 1.0]]))
    assert caplog.records and caplog.records[0].exc_info is not None
