import math

import numpy as np
import pytest

from quilta_ts_libs import _native
from quilta_ts_libs.deps.vorn.utils import divergence_scores as dmu


def _spd(rng, p):
    a = rng.normal(size=(p, p))
    return a @ a.T + p * np.eye(p)


@pytest.fixture
def models():
    rng = np.random.default_rng(3)
    p = 4
    cov_a, cov_b = _spd(rng, p), _spd(rng, p)
    prec_a, prec_b = np.linalg.inv(cov_a), np.linalg.inv(cov_b)
    prec_a[0, 2] = prec_a[2, 0] = 0.0  # one pair that the train model does not link
    return cov_a, prec_a, cov_b, prec_b, _spd(rng, p), _spd(rng, p)


def _kl_reference(ca, pa, cb, pb, i):
    idx = [k for k in range(ca.shape[0]) if k != i]

    def d(c1, p1, p2):
        w, l1, l2, W = c1[i, idx], p1[i, idx], p2[i, idx], c1[np.ix_(idx, idx)]
        return (w @ (l2 - l1) + l2 @ W @ l2 / (2 * p2[i, i]) - l1 @ W @ l1 / (2 * p1[i, i])
                + 0.5 * math.log(p1[i, i] / p2[i, i]) + 0.5 * c1[i, i] * (p2[i, i] - p1[i, i]))

    return max(d(ca, pa, pb), d(cb, pb, pa))


def _closest_reference(pa, pb, sa, sb, i, thr=1e-4):
    out = []
    for prec in (pa, pb):
        ind = (np.abs(prec[i]) >= thr).astype(float)
        out.append(abs(ind @ (sa[:, i] - sb[:, i]))
                   / abs((1 + ind @ sa[:, i]) * (1 + ind @ sb[:, i])))
    return max(out)


def test_column_divergences_match_written_out_formulas_python_and_native(models):
    ca, pa, cb, pb, sa, sb = models
    p = ca.shape[0]
    kl = [_kl_reference(ca, pa, cb, pb, i) for i in range(p)]
    scp = [_closest_reference(pa, pb, sa, sb, i) for i in range(p)]
    np.testing.assert_allclose([dmu.compute_KL_divergence(ca, pa, cb, pb, i) for i in range(p)],
                               kl, rtol=0, atol=1e-10)
    np.testing.assert_allclose(
        [dmu.compute_stochstic_closest_points(ca, pa, cb, pb, i, sa, sb) for i in range(p)],
        scp, rtol=0, atol=1e-10)
    native = _native.anomaly.window_column_divergences
    np.testing.assert_allclose(native("kl", ca, pa, cb, pb, sa, sb), kl, rtol=0, atol=1e-10)
    np.testing.assert_allclose(native("closest_points", ca, pa, cb, pb, sa, sb), scp,
                               rtol=0, atol=1e-10)
    # Identical models diverge by nothing.
    assert native("kl", ca, pa, ca, pa, sa, sa).tolist() == [0.0] * p


def test_column_divergence_edge_values(models):
    ca, pa, cb, pb, sa, sb = models
    with pytest.raises(IndexError):
        dmu.compute_KL_divergence(ca, pa, cb, pb, 4)
    # One column: every product over the other columns is empty.
    one = dmu.compute_KL_divergence([[2.0]], [[0.5]], [[4.0]], [[0.25]], 0)
    assert one == pytest.approx(max(0.5 * math.log(2) + 0.5 * 2 * (0.25 - 0.5),
                                    0.5 * math.log(0.5) + 0.5 * 4 * (0.5 - 0.25)))
    # A negative ratio of the diagonal precisions gives not-a-number, also natively.
    pb_neg = pb.copy()
    pb_neg[1, 1] = -1.0
    with np.errstate(invalid="ignore"):
        assert math.isnan(dmu.compute_KL_divergence(ca, pa, cb, pb_neg, 1))
    assert math.isnan(
        _native.anomaly.window_column_divergences("kl", ca, pa, cb, pb_neg, sa, sb)[1])
    with pytest.raises(ValueError):
        _native.anomaly.window_column_divergences("other", ca, pa, cb, pb, sa, sb)


def test_whole_distribution_divergence_and_norms(models):
    ca, pa, cb, pb, _, _ = models
    ma, mb = np.array([0.0, 1, 2, 3]), np.array([1.0, 0, 2, 5])
    d = mb - ma
    expected = (np.trace(pb @ ca) + d @ pb @ d - 4
                + math.log(np.linalg.det(cb) / np.linalg.det(ca) + 1e-4))
    assert dmu.compute_KL_divergence_between_distribution(ca, pa, cb, pb, ma, mb) == \
        pytest.approx(expected, rel=1e-10)
    # Determinants that overflow on their own keep their finite ratio.
    big = 1e200 * np.eye(4)
    assert dmu.compute_KL_divergence_between_distribution(
        big, np.linalg.inv(big), big, np.linalg.inv(big), ma, ma) == pytest.approx(math.log(1.0001))
    # A non-positive argument of the logarithm gives not-a-number.
    assert math.isnan(dmu.compute_KL_divergence_between_distribution(
        ca, pa, np.diag([-1.0, 1, 1, 1]), pb, ma, mb))
    err = cb - ca
    assert dmu.compute_error_norm(cb, ca) == pytest.approx(np.sum(err ** 2) / 4)
    assert dmu.compute_error_norm(cb, ca, norm="spectral") == pytest.approx(
        np.linalg.norm(err, 2) ** 2 / 4)
    assert dmu.compute_error_norm(cb, ca, scaling=False, squared=False) == pytest.approx(
        np.linalg.norm(err))
    with pytest.raises(NotImplementedError, match="Only spectral and frobenius"):
        dmu.compute_error_norm(cb, ca, norm="Frobenius")


def test_likelihood_and_mahalanobis_match_scipy_and_numpy(models):
    from scipy.stats import multivariate_normal

    ca, pa, _, _, _, _ = models
    rng = np.random.default_rng(1)
    X = rng.normal(size=(30, 4))
    loc = np.array([0.1, -0.2, 0.3, 0.0])
    mean_logpdf = multivariate_normal(loc, ca).logpdf(X).mean()
    assert dmu.compute_score(X, np.linalg.inv(ca), loc) == pytest.approx(mean_logpdf, rel=1e-10)
    centred = X - loc
    np.testing.assert_allclose(dmu.compute_mahalanobis(X, pa, loc),
                               np.einsum("ij,jk,ik->i", centred, pa, centred), rtol=1e-12)
