"""l0-constrained precision solver: every function against a numpy transcription of the method,
closed forms and linear solves, and the estimator on a planted sparse precision matrix."""

import copy

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.covariance import empirical_covariance
from sklearn.utils.extmath import fast_logdet

from quilta_ts_libs._kernels import anomaly as _anomaly_kernels
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import sparsity_projection as spm
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.sparsity_projection import (
    GraphPgscps,
    cg,
    homotopy_wrapper,
    l0_projection,
    line_search,
    objective,
    objective_g,
    orthant_method,
)

# ---------------------------------------------------------------- numpy transcription (reference)


def ref_objective(S, X, reg=0):
    return (np.trace(np.dot(S, X)) - fast_logdet(X)) + (0.5 * reg) * np.trace(np.dot(X.T, X))


def ref_objective_g(S, X, reg=0):
    A = np.linalg.inv(X)
    invX = 0.5 * (A + A.T)
    return S - invX + reg * X, invX


def ref_l0_projection(X, sparsity):
    n = X.shape[0]
    X_off = X - np.diag(np.diag(X))
    mag = np.abs(X_off).ravel()
    pos = np.arange(n * n)
    i, j = np.divmod(pos, n)
    pair = np.minimum(i, j) * n + np.maximum(i, j)
    order = np.lexsort((pos, pair, mag))
    cut = n * n - sparsity
    start = n * n if cut >= n * n else (0 if cut <= 0 else int(cut))
    if 0 < start < n * n and mag[order[start]] > 0 and pair[order[start]] == pair[order[start - 1]]:
        start += 1
    support = order[start:]
    A = np.zeros(n * n)
    A[support] = X_off.ravel()[support]
    return A.reshape([n, n]) + np.diag(np.diag(X)), support


def ref_cg(support, invX, grad, reg=0, K=10, eps_r=1e-4):
    n = grad.shape[0]
    support = list(support)
    g = np.zeros(n * n)
    g[support] = grad.ravel()[support]
    x = np.zeros(n * n)
    r = -1.0 * g
    q = r.copy()
    k = 0
    while k <= min(n * n, K) and r.size and np.max(np.abs(r)) > eps_r:
        Q = q.reshape([n, n])
        Y = invX @ (Q @ invX)
        y = np.zeros(n * n)
        y[support] = Y.ravel()[support]
        y = y + reg * q
        rtr = r @ r
        qty = q @ y
        if not qty > 0 or not np.isfinite(qty):
            break
        alpha = rtr / qty
        x = x + alpha * q
        r_next = r - alpha * y
        beta = (r_next @ r_next) / rtr
        q = r_next + beta * q
        r = r_next
        k += 1
    D = x.reshape([n, n])
    XiDXi = (invX @ D) @ invX
    prod = np.zeros(n * n)
    prod[support] = XiDXi.ravel()[support]
    P = prod.reshape([n, n])
    return D, g @ x + 0.5 * np.trace(D @ P) + 0.5 * reg * np.trace(D.T @ D)


def ref_line_search(S, X, D, q, f, sparsity, reg=0, eta=0.1, alpha_min=1e-8, gamma=0.5):
    alpha = 1
    while alpha > alpha_min:
        Xnew, support = ref_l0_projection(X + alpha * D, sparsity)
        fnew = ref_objective(S, Xnew, reg=reg)
        if fnew - f < eta * q:
            try:
                L = np.linalg.cholesky(Xnew)
            except np.linalg.LinAlgError:
                pass
            else:
                if np.all(np.diag(L) > 1e-12):
                    break
        alpha = gamma * alpha
    return Xnew, fnew, alpha, support


def ref_orthant(X0, S, sparsity, eta=0.001, gamma=0.5, alpha_min=1e-4, eps_outer=1e-4,
                eps_cg=1e-4, outer_maxiter=30, reg=0):
    n = X0.shape[0]
    e = 2 * np.floor((sparsity - n) / 2)
    k = e if e > n + 2 else n + 2
    X, old_support = ref_l0_projection(X0, k)
    mineig = np.min(np.linalg.eig(X)[0])
    if mineig <= 0:
        print("Correcting spectrum.")
        X = X + (np.abs(mineig) + eps_outer) * np.eye(n)
    f = ref_objective(S, X, reg=reg)
    itr, stop = 1, False
    while True:
        grad, invX = ref_objective_g(S, X, reg=reg)
        _, grad_support = ref_l0_projection(grad, k)
        sd = X - grad
        sd = 0.5 * (sd + sd.T)
        _, support = ref_l0_projection(sd, k)
        working = sorted(set(support) | set(old_support) | set(grad_support))
        D, q = ref_cg(working, invX, grad, reg=reg, K=10, eps_r=eps_cg)
        D = 0.5 * (D + D.T)
        Xnew, fnew, alpha, support = ref_line_search(
            S, X, D, q, f, k, eta=eta, reg=reg, alpha_min=alpha_min, gamma=gamma)
        stop_quad = False
        if itr >= outer_maxiter:
            stop = True
        else:
            stop_quad = abs(q) < eps_outer
        alpha2 = 1
        if (alpha <= alpha_min and not stop) or stop_quad:
            Xnew, fnew, alpha2, support = ref_line_search(
                S, X, -1 * grad, 0, f, k, eta=0, reg=reg, alpha_min=alpha_min, gamma=gamma)
        if alpha <= alpha_min and alpha2 <= alpha_min:
            stop = True
        elif abs(f - fnew) < eps_outer and itr > 1:
            stop = True
        if alpha2 > alpha_min:
            X = (Xnew + Xnew.T) / 2.0
            f = fnew
            old_support = support
        itr += 1
        if stop:
            return X, f


def ref_homotopy(S, sparsity, reg=0, num_runs=5, eps_weak=1e-4, eps_strong=1e-4, **settings):
    p = S.shape[0]
    levels = np.linspace(p, sparsity, num_runs + 1)
    X = np.eye(p)
    for r, value in enumerate(levels):
        eps = eps_strong if r == len(levels) - 1 else eps_weak
        X, f = ref_orthant(X, S, np.ceil(value), reg=reg, eps_outer=eps, **settings)
    return X, f


# ---------------------------------------------------------------- data


def _spd(p, seed, scale=1.0):
    rng = np.random.default_rng(seed)
    A = rng.normal(size=(p, p))
    return scale * (A @ A.T / p + np.eye(p))


def _emp_cov(p, n, seed):
    rng = np.random.default_rng(seed)
    return empirical_covariance(rng.normal(size=(n, p)) @ np.linalg.cholesky(_spd(p, seed + 1)).T)


# ---------------------------------------------------------------- objective and gradient


@pytest.mark.parametrize("n, reg, expected", [(3, 0, 3.0), (4, 1, 6.0), (5, 0.5, 6.25)])
def test_objective_of_identity(n, reg, expected):
    assert objective(np.eye(n), np.eye(n), reg=reg) == pytest.approx(expected, rel=1e-14)


def test_objective_and_gradient_match_reference():
    S, X = _emp_cov(6, 40, 0), _spd(6, 1)
    assert objective(S, X, reg=0.3) == pytest.approx(ref_objective(S, X, 0.3), rel=1e-12)
    assert objective(S, np.diag([1.0, -2.0, 1.0, 1.0, 1.0, 1.0])) == np.inf
    X[0, 1] += 0.4  # not symmetric: invX is still symmetric
    grad, invX = objective_g(S, X, reg=0.3)
    e_grad, e_invX = ref_objective_g(S, X, 0.3)
    np.testing.assert_allclose(grad, e_grad, rtol=1e-10, atol=1e-12)
    np.testing.assert_array_equal(invX, invX.T)
    np.testing.assert_allclose(invX, e_invX, rtol=1e-10, atol=1e-12)
    grad, invX = objective_g(S, np.eye(6), reg=2.0)
    np.testing.assert_allclose(grad, S - np.eye(6) + 2.0 * np.eye(6))
    with pytest.raises(np.linalg.LinAlgError):
        objective_g(S, np.zeros((6, 6)))


# ---------------------------------------------------------------- projection

_EXAMPLE = np.array([[1.0, -5.0, 3.0], [1.0, 2.0, 0.5], [2.0, 4.0, 3.0]])


@pytest.mark.parametrize(
    "X, sparsity, kept",
    [
        (_EXAMPLE, 2, [7, 1]),           # 4 then -5, by magnitude
        (_EXAMPLE, 0, []),
        (_EXAMPLE, -3, []),
        (_EXAMPLE, 6, [5, 3, 6, 2, 7, 1]),
        (_EXAMPLE, 9, None),             # every position, diagonal included
        (_EXAMPLE, 12, None),            # above n**2: every position
    ],
)
def test_l0_projection_table(X, sparsity, kept):
    A, support = l0_projection(X, sparsity)
    if kept is None:
        assert sorted(support) == list(range(9))
        np.testing.assert_array_equal(A, X)
        return
    assert list(support) == kept
    expected = np.diag(np.diag(X))
    expected.flat[kept] = X.flat[kept]
    np.testing.assert_array_equal(A, expected)


def test_l0_projection_never_splits_a_mirror_pair():
    S = _spd(5, 2)
    for budget in range(0, 21):
        A, support = l0_projection(S, budget)
        np.testing.assert_array_equal(A, A.T)
        assert len(support) == budget - budget % 2
    D = np.diag([1.0, 2.0, 3.0])
    A, support = l0_projection(D, 4)  # among zeros the cut may fall anywhere
    assert len(support) == 4 and not (D - np.diag(np.diag(D))).flat[support].any()
    np.testing.assert_array_equal(A, D)


@pytest.mark.parametrize("sparsity", [10, 10.0, 10.5, 7, 33])
def test_l0_projection_matches_reference(sparsity):
    X = np.random.default_rng(3).normal(size=(10, 10))
    X[2, 5] = -X[5, 2]  # one pair of equal magnitude in a non-symmetric matrix
    A, support = l0_projection(X, sparsity)
    e_A, e_support = ref_l0_projection(X, sparsity)
    np.testing.assert_array_equal(support, e_support)
    np.testing.assert_array_equal(A, e_A)
    if sparsity == 10.5:
        assert len(support) == 11


# ---------------------------------------------------------------- conjugate gradients


def _cg_problem(n, seed):
    X = _spd(n, seed)
    S = _emp_cov(n, 50, seed + 7)
    grad, invX = ref_objective_g(S, X)
    return invX, grad


@pytest.mark.parametrize("reg", [0, 0.7])
@pytest.mark.parametrize("support_kind", ["all", "part"])
def test_cg_solves_restricted_newton_system(reg, support_kind):
    n = 4
    invX, grad = _cg_problem(n, 11)
    support = list(range(n * n)) if support_kind == "all" else [0, 1, 4, 5, 10, 11, 14, 15]
    D, q = cg(support, invX, grad, reg=reg, K=100, eps_r=1e-13)
    H = np.kron(invX, invX) + reg * np.eye(n * n)  # row-major vec(A Q A) = kron(A, A^T) vec(Q)
    sub = np.ix_(support, support)
    expected = np.zeros(n * n)
    expected[support] = np.linalg.solve(H[sub], -grad.ravel()[support])
    np.testing.assert_allclose(D.ravel(), expected, atol=1e-10)
    g = grad.ravel()[support]
    x = expected[support]
    assert q == pytest.approx(g @ x + 0.5 * x @ H[sub] @ x, rel=1e-9)


@pytest.mark.parametrize("n, K", [(5, 10), (3, 10), (5, 2), (6, 0)])
def test_cg_matches_reference(n, K):
    invX, grad = _cg_problem(n, 20 + n)
    support = list(range(0, n * n, 2))
    D, q = cg(support, invX, grad, reg=0.1, K=K, eps_r=1e-12)
    e_D, e_q = ref_cg(support, invX, grad, reg=0.1, K=K, eps_r=1e-12)
    np.testing.assert_allclose(D, e_D, rtol=1e-9, atol=1e-12)
    assert q == pytest.approx(e_q, rel=1e-9)


def test_cg_pass_cap():
    # With K = 10 the pass cap is 11 on a 5 x 5 problem: one more pass changes the result.
    invX, grad = _cg_problem(5, 30)
    D11, _ = cg(list(range(25)), invX, grad, K=10, eps_r=0.0)
    D12, _ = cg(list(range(25)), invX, grad, K=11, eps_r=0.0)
    e_D11, _ = ref_cg(list(range(25)), invX, grad, K=10, eps_r=0.0)
    np.testing.assert_allclose(D11, e_D11, rtol=1e-9, atol=1e-12)
    assert np.abs(D11 - D12).max() > 0


@pytest.mark.parametrize(
    "support, grad_sign, invX_scale",
    [([], 1.0, 1.0), ([0, 4, 8], 0.0, 1.0), ([1, 2, 3], 1.0, 0.0)],
)
def test_cg_degenerate_cases_return_zero(support, grad_sign, invX_scale):
    # empty support, zero gradient on the support, zero curvature: no step and no inf/NaN
    invX, grad = _cg_problem(3, 40)
    D, q = cg(support, invX_scale * invX, grad_sign * grad, reg=0)
    np.testing.assert_array_equal(D, np.zeros((3, 3)))
    assert q == 0


def test_cg_moves_against_a_positive_gradient():
    # Every gradient entry on the support positive: the residual has only negative entries,
    # and the direction still comes out.
    invX = np.eye(3)
    grad = np.full((3, 3), 2.0)
    D, q = cg([0, 4, 8], invX, grad)
    np.testing.assert_allclose(np.diag(D), -2.0)
    assert q == pytest.approx(-6.0)


# ---------------------------------------------------------------- line search


def test_line_search_accepts_full_step():
    S = _emp_cov(4, 40, 50)
    X = np.linalg.inv(S) * 0.9
    X = 0.5 * (X + X.T)
    grad, invX = ref_objective_g(S, X)
    D, q = ref_cg(range(16), invX, grad, K=100, eps_r=1e-12)
    Xnew, fnew, alpha, support = line_search(S, X, D, q, ref_objective(S, X), 12)
    assert alpha == 1
    e = ref_l0_projection(X + D, 12)
    np.testing.assert_allclose(Xnew, e[0], rtol=1e-12)
    np.testing.assert_array_equal(support, e[1])


@pytest.mark.parametrize(
    "D_kind, q, kwargs, alpha",
    [
        ("ascent", -1e6, {}, 2.0**-27),
        ("ascent", -1e6, {"alpha_min": 1e-4}, 2.0**-14),
        ("ascent", -1.0, {}, None),
        ("indefinite", 0, {"eta": 0}, None),
        ("descent", 0, {"eta": 0, "gamma": 0.3}, None),
    ],
)
def test_line_search_matches_reference(D_kind, q, kwargs, alpha):
    S = _emp_cov(5, 40, 60)
    X = _spd(5, 61)
    grad, _ = ref_objective_g(S, X)
    D = {"ascent": grad, "descent": -grad, "indefinite": -5 * X}[D_kind]
    f = ref_objective(S, X)
    got = line_search(S, X, D, q, f, 8, **kwargs)
    exp = ref_line_search(S, X, D, q, f, 8, **kwargs)
    np.testing.assert_allclose(got[0], exp[0], rtol=1e-12)
    assert got[1] == pytest.approx(exp[1], rel=1e-12)
    assert got[2] == exp[2]
    np.testing.assert_array_equal(got[3], exp[3])
    if alpha is not None:
        assert got[2] == alpha
    elif got[2] > 1e-8:
        assert np.all(np.linalg.eigvalsh(got[0]) > 0)


@pytest.mark.parametrize("kwargs", [{"alpha_min": 1.0}, {"gamma": 1.0}, {"alpha_min": -1.0}])
def test_line_search_rejects_settings_without_a_trial(kwargs):
    with pytest.raises(ValueError):
        line_search(np.eye(3), np.eye(3), np.eye(3), 0, 3.0, 4, **kwargs)


# ---------------------------------------------------------------- orthant method


@pytest.mark.parametrize(
    "n, sparsity, k",
    [(4, 10, 6), (4, 11, 6), (4, 12, 8), (4, 13, 8),
     (5, 12, 7), (5, 13, 8), (5, 14, 8), (5, 15, 10)],
)
def test_orthant_budget(n, sparsity, k):
    S = _emp_cov(n, 30, n)
    X, _ = orthant_method(np.eye(n), S, sparsity, outer_maxiter=3)
    off = X - np.diag(np.diag(X))
    assert np.count_nonzero(off) <= k
    assert np.count_nonzero(off) >= k - 1 - (k % 2)  # the whole budget is used on dense data


@pytest.mark.parametrize(
    "p, sparsity, kwargs",
    [(6, 12, {}), (7, 14, {"reg": 0.3}), (6, 20, {"outer_maxiter": 1}),
     (8, 14, {"eta": 0.1, "gamma": 0.3, "eps_cg": 1e-6, "eps_outer": 1e-6})],
)
def test_orthant_matches_reference(p, sparsity, kwargs, capsys):
    S = _emp_cov(p, 60, 70 + p)
    X0 = _spd(p, 71 + p)
    X, f = orthant_method(X0, S, sparsity, **kwargs)
    e_X, e_f = ref_orthant(X0, S, sparsity, **kwargs)
    np.testing.assert_allclose(X, e_X, rtol=1e-8, atol=1e-8)
    assert f == pytest.approx(e_f, rel=1e-8)
    assert f == pytest.approx(ref_objective(S, X, kwargs.get("reg", 0)), rel=1e-10)


@pytest.mark.parametrize("X0, corrected", [(np.zeros((4, 4)), True), (np.eye(4), False)])
def test_orthant_spectrum_correction(X0, corrected, capsys):
    X, f = orthant_method(X0, _emp_cov(4, 30, 80), 10, outer_maxiter=1)
    assert capsys.readouterr().out == ("Correcting spectrum.\n" if corrected else "")
    assert np.isfinite(f)


def test_orthant_cg_maxiter_has_no_effect():
    S = _emp_cov(5, 30, 81)
    a = orthant_method(np.eye(5), S, 12, cg_maxiter=None)
    b = orthant_method(np.eye(5), S, 12, cg_maxiter=1)
    np.testing.assert_array_equal(a[0], b[0])


def test_orthant_non_finite_start_is_a_floating_point_error():
    with pytest.raises(FloatingPointError):
        orthant_method(np.eye(3), np.full((3, 3), np.nan), 6)


# ---------------------------------------------------------------- continuation


class _LevelSpy:
    def __init__(self):
        self.levels = None

    def __getattr__(self, name):
        return getattr(_anomaly_kernels, name)

    def homotopy(self, S, levels, *args):
        self.levels = levels.tolist()
        return _anomaly_kernels.homotopy(S, levels, *args)


@pytest.mark.parametrize(
    "p, sparsity, num_runs, levels",
    [
        (20, 10, 5, [20, 18, 16, 14, 12, 10]),
        (7, 3, 5, [7, 7, 6, 5, 4, 3]),
        (5, 10, 5, [5, 6, 7, 8, 9, 10]),
        (6, 3, 0, [6]),
        (6, 6, 3, [6, 6, 6, 6]),
        (10, 4.5, 5, [10, 9, 8, 7, 6, 5]),
    ],
)
def test_homotopy_levels(monkeypatch, p, sparsity, num_runs, levels):
    spy = _LevelSpy()
    monkeypatch.setattr(spm, "_kernels", spy)
    homotopy_wrapper(_emp_cov(p, 50, p), sparsity, num_runs=num_runs)
    assert spy.levels == levels


def test_homotopy_matches_reference():
    S = _emp_cov(8, 60, 90)
    X, f = homotopy_wrapper(S, 12, reg=0.1, eps_weak=1e-3, eps_strong=1e-6)
    e_X, e_f = ref_homotopy(S, 12, reg=0.1, eps_weak=1e-3, eps_strong=1e-6)
    np.testing.assert_allclose(X, e_X, rtol=1e-8, atol=1e-8)
    assert f == pytest.approx(e_f, rel=1e-10)


@pytest.mark.parametrize("num_runs, error", [(-1, ValueError), (-2, ValueError)])
def test_homotopy_needs_a_run(num_runs, error):
    with pytest.raises(error):
        homotopy_wrapper(np.eye(4), 6, num_runs=num_runs)


# ---------------------------------------------------------------- estimator


def _planted(p=30, n=2000, seed=0):
    rng = np.random.default_rng(seed)
    P = np.eye(p)
    for i in range(p - 1):  # a chain: the (i, i+1) edges
        P[i, i + 1] = P[i + 1, i] = 0.4
    X = rng.multivariate_normal(np.zeros(p), np.linalg.inv(P), size=n)
    return X, P


def test_fit_recovers_planted_support_within_budget():
    X, P = _planted()
    p = P.shape[0]
    budget = p + 2 * (p - 1)  # diagonal plus both halves of the chain
    est = GraphPgscps(sparsity=budget).fit(X)  # off-diagonal budget: budget - p
    found = est.precision_ != 0
    assert np.count_nonzero(found & ~np.eye(p, dtype=bool)) <= 2 * (p - 1)
    np.testing.assert_array_equal(found, P != 0)
    np.testing.assert_array_equal(est.precision_, est.precision_.T)
    np.testing.assert_allclose(est.covariance_, np.linalg.inv(est.precision_))
    np.testing.assert_allclose(est.location_, X.mean(axis=0))


@pytest.mark.parametrize(
    "params",
    [{}, {"sparsity": 14, "reg": 0.2, "outer_maxiter": 3, "eps_outer": 1e-6, "gamma": 0.3}],
)
def test_fit_matches_reference(params):
    X, _ = _planted(p=8, n=300, seed=1)
    est = GraphPgscps(**params).fit(X)
    passed_apart = ("sparsity", "reg", "eps_outer", "cg_maxiter")
    settings = {k: v for k, v in est.get_params().items() if k not in passed_apart}
    e_X, e_f = ref_homotopy(empirical_covariance(X), est.sparsity, reg=est.reg,
                            eps_weak=est.eps_outer, eps_strong=est.eps_outer, **settings)
    np.testing.assert_allclose(est.precision_, e_X, rtol=1e-8, atol=1e-8)
    assert est.objective_function_value == pytest.approx(e_f, rel=1e-10)


def test_precision_estimator_protocol():
    est = GraphPgscps(sparsity=12)
    assert sorted(est.get_params()) == sorted(
        ["sparsity", "eta", "gamma", "alpha_min", "eps_outer", "eps_cg", "outer_maxiter",
         "cg_maxiter", "reg"])
    assert est.store_precision is True
    twin = clone(est).set_params(sparsity=14)
    assert twin.sparsity == 14 and est.sparsity == 12
    fitted = copy.deepcopy(est).fit(_planted(p=5, n=100)[0])
    assert fitted.precision_.shape == fitted.covariance_.shape == (5, 5)
    assert not hasattr(est, "precision_")
