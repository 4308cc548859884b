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


# -- distances between two covariance matrices ------------------------------------------------
def test_covariance_distances_of_the_identity_and_its_double():
    A, B = np.eye(3), 2 * np.eye(3)
    ln2 = math.log(2)
    table = [
        (dmu.compute_euclidean_distance, math.sqrt(3), math.sqrt(3)),
        (dmu.compute_riemannian_distance, math.sqrt(3) * ln2, math.sqrt(3) * ln2),
        (dmu.compute_logdet_distance, math.sqrt(3 * math.log(1.5) - 1.5 * ln2), None),
        (dmu.compute_kullback_distance, 0.5 * (math.log(8) - 1.5), 0.5 * (3 - math.log(8))),
        (dmu.compute_sym_kullback_distance, 0.75, 0.75),
    ]
    for fn, ab, ba in table:
        assert fn(A, B) == pytest.approx(ab, rel=1e-12)
        if ba is not None:
            assert fn(B, A) == pytest.approx(ba, rel=1e-12)
        assert fn(A, A) == 0.0


def test_covariance_distances_match_pyriemann(reference_peer):
    distance = reference_peer("pyriemann.utils.distance")
    rng = np.random.default_rng(11)
    pairs = [(_spd(rng, 6), _spd(rng, 6))]
    # p = 300 with determinants near 1e293 each: their product overflows, their logarithms do not
    big = [9.5 * np.eye(300) + 0.01 * _spd(rng, 300) / 300 for _ in range(2)]
    with np.errstate(over="ignore"):
        assert not np.isfinite(np.linalg.det(big[0]) * np.linalg.det(big[1]))
    pairs.append(tuple(big))
    for A, B in pairs:
        for ours, ref in ((dmu.compute_riemannian_distance, distance.distance_riemann),
                          (dmu.compute_logdet_distance, distance.distance_logdet),
                          (dmu.compute_kullback_distance, distance.distance_kullback),
                          (dmu.compute_euclidean_distance, distance.distance_euclid)):
            assert ours(A, B) == pytest.approx(ref(A, B), rel=1e-8, abs=1e-10), ours.__name__


def test_riemannian_distance_solves_the_generalised_problem():
    # a non-diagonal B: numpy's eigvalsh(A, B) would read B as a triangle flag
    A = np.array([[2.0, 0.5], [0.5, 1.0]])
    B = np.array([[1.0, 0.3], [0.3, 2.0]])
    lam = np.linalg.eigvals(np.linalg.solve(B, A)).real
    assert dmu.compute_riemannian_distance(A, B) == pytest.approx(
        math.sqrt(np.sum(np.log(lam) ** 2)), rel=1e-12)


def test_determinant_signs_follow_ieee():
    singular = np.array([[1.0, 2.0], [2.0, 4.0]])
    with np.errstate(all="ignore"):
        assert math.isnan(dmu.compute_logdet_distance(np.diag([1.0, -1.0]), np.eye(2)))
        assert dmu.compute_logdet_distance(singular, np.eye(2)) == math.inf
    assert dmu.is_invertible(np.eye(2)) and not dmu.is_invertible(singular)
    assert not dmu.is_invertible(np.ones((2, 3)))


@pytest.mark.parametrize("kwargs, expected", [
    ({}, 4.0), ({"squared": False}, 2.0), ({"scaling": False}, 8.0), ({"norm": "spectral"}, 2.0),
    ({"norm": "spectral", "squared": False}, math.sqrt(2)),
])
def test_error_norm_table(kwargs, expected):
    assert dmu.compute_error_norm(3 * np.eye(2), np.eye(2), **kwargs) == pytest.approx(expected)


def test_error_norm_with_nan():
    nan_cov = np.array([[np.nan, 0.0], [0.0, 1.0]])
    assert math.isnan(dmu.compute_error_norm(nan_cov, np.eye(2), norm="spectral"))
    assert math.isnan(dmu.compute_error_norm(nan_cov, np.eye(2)))


# -- log-likelihood, Mahalanobis distance ------------------------------------------------------
LN_2PI = math.log(2 * math.pi)


@pytest.mark.parametrize("emp, prec, expected", [
    ([[1.0]], [[1.0]], -(1 + LN_2PI) / 2),
    (np.zeros((2, 2)), np.eye(2), -LN_2PI),
    (np.eye(2), np.eye(2), -1 - LN_2PI),
    (np.eye(2), [[1.0, 0.0], [0.0, 0.0]], -math.inf),       # singular precision
])
def test_log_likelihood_table(emp, prec, expected):
    assert dmu.log_likelihood(np.asarray(emp), np.asarray(prec)) == pytest.approx(expected)


def test_score_and_mahalanobis_edges():
    loc = np.array([1.0, 2.0])
    rows = np.tile(loc, (3, 1))
    prec = np.array([[2.0, 0.5], [0.5, 1.0]])
    assert dmu.compute_score(rows, prec, loc, y="ignored") == pytest.approx(
        (math.log(np.linalg.det(prec)) - 2 * LN_2PI) / 2)
    assert dmu.compute_score(rows, [[1.0, 0.0], [0.0, 0.0]], loc) == -math.inf
    assert dmu.compute_mahalanobis(np.array([[3.0, 4.0]]), np.eye(2), np.zeros(2)).tolist() == [25.0]
    assert dmu.compute_mahalanobis(np.array([[1.0, 2.0], [2.0, 2.0]]), np.eye(2), loc).tolist() == [0.0, 1.0]


# -- per-feature divergences: worked values and IEEE edges -------------------------------------
P_TRAIN = np.array([[2.0, -1, 0], [-1, 2, -1], [0, -1, 2]])
C_TRAIN = np.array([[0.75, 0.5, 0.25], [0.5, 1, 0.5], [0.25, 0.5, 0.75]])
P_TEST, C_TEST = np.diag([1.0, 4, 1]), np.diag([1.0, 0.25, 1])


@pytest.mark.parametrize("index, expected", [
    (1, 1.5 - math.log(2) / 2), (0, math.log(2) / 2 - 1 / 8), (2, math.log(2) / 2 - 1 / 8),
    (-1, math.log(2) / 2 - 1 / 8),
])
def test_kl_divergence_worked_example(index, expected):
    got = dmu.compute_KL_divergence(C_TRAIN, P_TRAIN, C_TEST, P_TEST, index)
    assert got == pytest.approx(expected, rel=1e-12)
    assert dmu.compute_KL_divergence(C_TEST, P_TEST, C_TRAIN, P_TRAIN, index) == got
    assert dmu.compute_KL_divergence(C_TRAIN, P_TRAIN, C_TRAIN, P_TRAIN, index) == 0.0


def test_kl_divergence_edges():
    assert dmu.compute_KL_divergence([[0.5]], [[2.0]], [[0.25]], [[4.0]], 0) == pytest.approx(
        0.5 - math.log(2) / 2)
    with pytest.raises(IndexError):
        dmu.compute_KL_divergence(C_TRAIN, P_TRAIN, C_TEST, P_TEST, 3)
    # entries never read: column 1 off the diagonal, and the precisions' other rows
    c, p = C_TRAIN.copy(), P_TRAIN.copy()
    c[0, 1] = c[2, 1] = np.nan
    p[0, :] = p[2, :] = np.nan
    assert dmu.compute_KL_divergence(c, p, C_TEST, P_TEST, 1) == pytest.approx(1.5 - math.log(2) / 2)
    c[1, 0] = np.nan    # read: row 1 of the covariance
    assert math.isnan(dmu.compute_KL_divergence(c, P_TRAIN, C_TEST, P_TEST, 1))
    zero = P_TEST.copy()
    zero[1, 1] = 0.0
    with np.errstate(all="ignore"):
        assert np.isnan(dmu.compute_KL_divergence(C_TRAIN, P_TRAIN, C_TEST, zero, 1)) or \
            np.isinf(dmu.compute_KL_divergence(C_TRAIN, P_TRAIN, C_TEST, zero, 1))


@pytest.mark.parametrize("threshold, expected", [
    # row 0 of the precisions: train (1, 1e-4, 0), test (1, 0, 0); s_A = (1, 1, 1), s_B = (0, 0, 0)
    (1e-4, 2 / 3),              # 1e-4 reaches the threshold: two neighbours on the train side
    (0.0, 3 / 4),              # every entry, exact zeros included
    (np.nan, 1.0001 / 2.0001),  # nothing thresholded: the raw entries weight the sums
])
def test_closest_points_thresholds(threshold, expected):
    pa = np.array([[1.0, 1e-4, 0.0], [1e-4, 1, 0], [0, 0, 1]])
    pb = np.eye(3)
    sa, sb = np.ones((3, 3)), np.zeros((3, 3))
    got = dmu.compute_stochstic_closest_points(None, pa, None, pb, 0, sa, sb, threshold)
    assert got == pytest.approx(expected, rel=1e-12)
    assert pa[0, 1] == 1e-4     # the caller's rows are not thresholded in place


def test_closest_points_ieee_edges():
    prec = np.eye(2)
    s_a = np.array([[-1.0, 0.0], [0.0, 1.0]])       # 1 + s_A[0, 0] = 0
    with np.errstate(all="ignore"):
        assert dmu.compute_stochstic_closest_points(None, prec, None, prec, 0, s_a, np.eye(2)) == math.inf
        assert math.isnan(dmu.compute_stochstic_closest_points(None, prec, None, prec, 0, s_a, s_a))
    nan_prec = np.array([[1.0, np.nan], [0.0, 1.0]])
    assert math.isnan(dmu.compute_stochstic_closest_points(None, nan_prec, None, prec, 0, np.eye(2), 2 * np.eye(2)))


def test_distribution_divergence_degenerate_inputs():
    m = np.zeros(2)
    singular = np.array([[1.0, 1.0], [1.0, 1.0]])
    # singular test covariance: ln(0.0001) stays finite
    assert dmu.compute_KL_divergence_between_distribution(np.eye(2), None, singular, np.eye(2), m, m) == \
        pytest.approx(2 - 2 + math.log(1e-4))
    with np.errstate(all="ignore"):
        assert dmu.compute_KL_divergence_between_distribution(singular, None, np.eye(2), np.eye(2), m, m) == math.inf
    assert math.isnan(dmu.compute_KL_divergence_between_distribution(np.eye(2), None, np.eye(3), np.eye(3), m, m))
