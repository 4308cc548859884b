"""Newton l1 precision solver: kernels against a line-by-line numpy transcription of the method,
against closed forms, and the whole solve against scikit-learn's graphical lasso."""

import copy

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.covariance import empirical_covariance, graphical_lasso, shrunk_covariance
from sklearn.utils.extmath import fast_logdet

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import newton_precision as npm
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.newton_precision import (
    GraphQUIC,
    _objective,
    approximate_newton_direction,
    armijo_step,
    graph_quic,
    soft_threshold,
)

# ---------------------------------------------------------------- numpy transcription (reference)


def ref_objective(S, P, L=None, lam=0.5):
    t = np.sum(P * S.T)
    ld = fast_logdet(P) if L is None else 2.0 * np.sum(np.log(np.diag(L)))
    return t - ld + lam * np.abs(P).sum()


def ref_soft_threshold(z, r):
    return np.sign(z) * np.maximum(np.abs(z) - r, 0)


def ref_direction(X, W, S, sweeps, lam, inner_tol):
    p = S.shape[1]
    D = np.zeros((p, p))
    U = np.zeros((p, p))
    for _ in range(sweeps):
        G = S - W
        free = (np.abs(G) > lam - inner_tol) | (X != 0)
        for i, j in zip(*np.nonzero(free)):
            if i > j:
                continue
            a = W[i, j] ** 2
            if i != j:
                a += W[i, i] * W[j, j]
            b = S[i, j] - W[i, j] + W[:, i] @ U[:, j]
            c = X[i, j] + D[i, j]
            mu = -c + ref_soft_threshold(c - b / a, lam / a)
            if i != j:
                D[i, j] += mu
                D[j, i] += mu
                U[i, :] += mu * W[j, :]
                U[j, :] += mu * W[i, :]
            else:
                D[i, i] += mu
                U[i, :] += mu * W[i, :]
    return D


def ref_armijo(S, X, W, D, cost, lam, beta=0.5, sigma=0.499):
    l1 = np.abs(X).sum()
    delta = np.sum((S - W) * D.T) + lam * np.abs(X + D).sum() - lam * l1
    i = 0
    while True:
        alpha = np.power(beta, i)
        new_X = X + alpha * D
        try:
            L = np.linalg.cholesky(new_X)
        except np.linalg.LinAlgError as e:
            print("error:", e)
        else:
            if np.all(np.diag(L) > 0):
                new_cost = ref_objective(S, new_X, L, lam)
                if new_cost <= cost + alpha * sigma * delta:
                    break
        if np.array_equal(new_X, X):
            new_X = X.copy()
            L = np.linalg.cholesky(X)
            new_cost = ref_objective(S, X, L, lam)
            break
        i += 1
    L_inv = np.linalg.inv(L)
    return new_X, L_inv.T @ L_inv, L, new_cost


def ref_graph_quic(S, cov_init=None, lam=0.1, beta=0.5, sigma=0.5, tol=1e-12, inner_tol=1e-5,
                   max_iter=50, sweeps=100, verbose=False):
    p = S.shape[1]
    if lam == 0:
        P = np.linalg.inv(S)
        return P, S, p - fast_logdet(P), 0
    W = (S if cov_init is None else cov_init).copy() * 0.95
    W.flat[:: p + 1] = S.flat[:: p + 1]
    P = np.linalg.inv(W)
    costs = [ref_objective(S, P, None, lam)]
    cost = costs[0]
    for iteration in range(max_iter):
        D = ref_direction(P, W, S, sweeps, lam, inner_tol)
        P, W, _, cost = ref_armijo(S, P, W, D, cost, lam, beta, sigma)
        costs.append(cost)
        diff = cost - costs[iteration]
        if verbose:
            line = "[graph_quic] Iteration % 3i, cost % 3.2e, difference %.3e"
            print(line % (iteration, cost, diff))
        if abs(diff) < tol * abs(cost):
            break
    return P, W, costs, iteration


# ---------------------------------------------------------------- data


def _spd(p, seed, scale=1.0):
    rng = np.random.default_rng(seed)
    A = rng.normal(size=(p, p))
    return scale * (A @ A.T / p + np.eye(p))


def _emp_cov(p, n, seed):
    rng = np.random.default_rng(seed)
    return empirical_covariance(rng.normal(size=(n, p)) @ np.linalg.cholesky(_spd(p, seed + 1)).T)


# ---------------------------------------------------------------- kernels


@pytest.mark.parametrize(
    "z, r, expected",
    [(3.0, 1.0, 2.0), (-3.0, 1.0, -2.0), (0.5, 1.0, 0.0), (1.0, 1.0, 0.0),
     ([[3.0, -0.2], [-4.0, 0.0]], 1.0, [[2.0, 0.0], [-3.0, 0.0]])],
)
def test_soft_threshold(z, r, expected):
    out = soft_threshold(z, r)
    np.testing.assert_array_equal(out, expected)
    assert np.shape(out) == np.shape(expected)


def test_objective_with_and_without_factor_matches_reference():
    S, P = _emp_cov(5, 40, 0), _spd(5, 3)
    L = np.linalg.cholesky(P)
    expected = ref_objective(S, P, None, 0.3)
    assert _objective(S, P, None, 0.3) == pytest.approx(expected, rel=1e-12)
    assert _objective(S, P, L, 0.3) == pytest.approx(expected, rel=1e-12)
    assert _objective(S, np.diag([1.0, -1.0, 1.0, 1.0, 1.0]), regularize_param=0.1) == np.inf


@pytest.mark.parametrize("sweeps", [0, 1, 7])
@pytest.mark.parametrize("lam, inner_tol", [(0.05, 1e-5), (0.3, 1e-5), (0.1, 0.5)])
def test_direction_matches_reference(sweeps, lam, inner_tol):
    S = _emp_cov(6, 30, 1)
    X = _spd(6, 2)
    X[0, 3] = X[3, 0] = 0.0
    W = np.linalg.inv(X)
    D = approximate_newton_direction(X, W, S, sweeps, lam, inner_tol)
    expected = ref_direction(X, W, S, sweeps, lam, inner_tol)
    np.testing.assert_allclose(D, expected, rtol=1e-9, atol=1e-12)
    np.testing.assert_array_equal(D, D.T)
    if sweeps == 0:
        assert not D.any()


def test_direction_without_penalty_is_the_newton_step():
    # lambda = 0 frees every coordinate and the model's minimiser is D = X - X S X.
    S, X = _emp_cov(5, 50, 4), _spd(5, 5, scale=0.5)
    D = approximate_newton_direction(X, np.linalg.inv(X), S, 300, 0.0, 1e-5)
    np.testing.assert_allclose(D, X - X @ S @ X, atol=1e-9)


def test_armijo_step_matches_reference_and_reports_refused_trials(capsys):
    S = _emp_cov(5, 40, 6)
    X = _spd(5, 7)
    W = np.linalg.inv(X)
    D = -3.0 * X  # full step and 0.5 step are not positive definite, 0.25 is
    cost = ref_objective(S, X, None, 0.2)
    new_X, new_W, L, new_cost = armijo_step(S, X, W, D, cost, 0.2)
    out = capsys.readouterr().out
    exp_X, exp_W, exp_L, exp_cost = ref_armijo(S, X, W, D, cost, 0.2)
    assert out.count("error: ") == 2
    for got, exp in [(new_X, exp_X), (new_W, exp_W), (L, exp_L)]:
        np.testing.assert_allclose(got, exp, rtol=1e-10, atol=1e-12)
    assert new_cost == pytest.approx(exp_cost, rel=1e-12)
    np.testing.assert_allclose(new_W, np.linalg.inv(new_X), rtol=1e-9)
    np.testing.assert_allclose(new_X, X + 0.25 * D)


def test_armijo_step_with_zero_direction_stays_put():
    S, X = _emp_cov(4, 30, 8), _spd(4, 9)
    cost = ref_objective(S, X, None, 0.1)
    new_X, new_W, _, new_cost = armijo_step(S, X, np.linalg.inv(X), np.zeros((4, 4)), cost, 0.1)
    np.testing.assert_array_equal(new_X, X)
    assert new_cost == pytest.approx(cost, rel=1e-12)


def test_armijo_step_ends_when_no_step_decreases():
    # An ascent direction is refused at every length that changes the cost; the search ends at
    # (or within rounding of) X itself instead of shrinking the step forever.
    S, X = _emp_cov(4, 30, 10), _spd(4, 11)
    W = np.linalg.inv(X)
    D = approximate_newton_direction(X, W, S, 20, 0.1, 1e-5)
    cost = ref_objective(S, X, None, 0.1)
    new_X, _, _, new_cost = armijo_step(S, X, W, -D, cost, 0.1)
    np.testing.assert_allclose(new_X, X, rtol=1e-13)
    assert new_cost == pytest.approx(cost, rel=1e-12)


# ---------------------------------------------------------------- whole solve


@pytest.mark.parametrize(
    "p, lam, kwargs",
    [(5, 0.1, {}), (8, 0.05, {"max_Newton_iter": 3}), (6, 0.3, {"beta": 0.7, "sigma": 0.2}),
     (6, 0.1, {"max_iter": 2, "tol": 0.0})],
)
def test_graph_quic_matches_reference(p, lam, kwargs, capsys):
    S = _emp_cov(p, 60, p)
    ref_kwargs = {("sweeps" if k == "max_Newton_iter" else k): v for k, v in kwargs.items()}
    P, W, costs, it = graph_quic(S, regularize_param=lam, verbose=True, **kwargs)
    got_out = capsys.readouterr().out
    eP, eW, ecosts, eit = ref_graph_quic(S, lam=lam, verbose=True, **ref_kwargs)
    exp_out = capsys.readouterr().out
    assert it == eit and len(costs) == len(ecosts) == it + 2
    np.testing.assert_allclose(costs, ecosts, rtol=1e-10)
    np.testing.assert_allclose(P, eP, rtol=1e-8, atol=1e-8)
    np.testing.assert_allclose(W, eW, rtol=1e-8, atol=1e-8)
    assert got_out.count("\n") == it + 1
    # the printed cost change of a converged step is rounding noise: compare up to it
    head = [line.split(", difference")[0] for line in got_out.splitlines()]
    assert head == [line.split(", difference")[0] for line in exp_out.splitlines()]


def test_graph_quic_with_start_covariance_matches_reference():
    S, init = _emp_cov(5, 50, 12), _spd(5, 13)
    P, W, costs, it = graph_quic(S, cov_init=init, regularize_param=0.1, max_iter=3)
    eP, eW, ecosts, eit = ref_graph_quic(S, cov_init=init, lam=0.1, max_iter=3)
    np.testing.assert_allclose(P, eP, rtol=1e-8, atol=1e-8)
    np.testing.assert_allclose(costs, ecosts, rtol=1e-10)


@pytest.mark.parametrize("p, lam", [(10, 0.1), (20, 0.05), (15, 0.3)])
def test_graph_quic_solves_shifted_graphical_lasso(p, lam):
    # Penalising the (positive) diagonal too adds lam * tr(P): the same problem as scikit-learn's
    # graphical lasso on S + lam * I with alpha = lam.
    S = _emp_cov(p, 200, 20 + p)
    P, _, costs, _ = graph_quic(S, regularize_param=lam, tol=1e-14, max_iter=200)
    _, P_sk = graphical_lasso(
        S + lam * np.eye(p), alpha=lam, tol=1e-10, enet_tol=1e-12, max_iter=5000
    )
    f_ours, f_sk = ref_objective(S, P, None, lam), ref_objective(S, P_sk, None, lam)
    assert f_ours == pytest.approx(f_sk, rel=1e-6)
    assert costs[-1] == pytest.approx(f_ours, rel=1e-12)
    np.testing.assert_array_equal(np.abs(P) > 1e-8, np.abs(P_sk) > 1e-8)


def test_graph_quic_without_penalty_inverts():
    S = _emp_cov(4, 30, 30)
    P, W, cost, it = graph_quic(S, regularize_param=0, max_iter=0, cov_init=np.eye(4))
    np.testing.assert_allclose(P, np.linalg.inv(S), rtol=1e-10)
    assert W is S and it == 0
    assert isinstance(cost, float) and cost == pytest.approx(4 - fast_logdet(P), rel=1e-12)


@pytest.mark.parametrize(
    "kwargs, n_iter",
    [({"tol": 1e3}, 0), ({"tol": 0.0, "max_iter": 4}, 3)],
)
def test_graph_quic_iteration_count(kwargs, n_iter):
    _, _, costs, it = graph_quic(_emp_cov(5, 40, 31), **kwargs)
    assert it == n_iter and len(costs) == n_iter + 2


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda S: graph_quic(S, max_iter=0), ValueError),
        (lambda S: graph_quic(S, beta=1.0), ValueError),
        (lambda S: graph_quic(S, cov_init=10 * np.ones((4, 4))), FloatingPointError),
        (lambda S: graph_quic(np.zeros((4, 4))), np.linalg.LinAlgError),
        (lambda S: graph_quic(np.zeros((4, 4)), regularize_param=0), np.linalg.LinAlgError),
        (lambda S: graph_quic(S[:3]), ValueError),
    ],
)
def test_graph_quic_errors(call, error):
    with pytest.raises(error):
        call(_emp_cov(4, 30, 32))


# ---------------------------------------------------------------- estimator


def _data(p=6, n=200, seed=40):
    rng = np.random.default_rng(seed)
    return rng.normal(size=(n, p)) @ np.linalg.cholesky(_spd(p, seed)).T + 3.0


@pytest.mark.parametrize("assume_centered", [False, True])
def test_fit_equals_solver_on_empirical_covariance(assume_centered):
    X = _data()
    est = GraphQUIC(regularize_param=0.2, max_iter=10, assume_centered=assume_centered)
    assert est.fit(X) is est
    S = empirical_covariance(X, assume_centered=assume_centered)
    P, W, costs, it = ref_graph_quic(S, lam=0.2, max_iter=10, tol=1e-5)
    np.testing.assert_allclose(est.precision_, P, rtol=1e-8, atol=1e-8)
    np.testing.assert_allclose(est.covariance_, W, rtol=1e-8, atol=1e-8)
    np.testing.assert_allclose(est.costs, costs, rtol=1e-10)
    assert est.n_iter_ == it
    np.testing.assert_allclose(est.location_, 0.0 if assume_centered else X.mean(0))


@pytest.mark.parametrize(
    "X, error",
    [(np.ones((1, 3)), ValueError), (np.ones((5, 1)), ValueError),
     (np.column_stack([np.arange(5.0), np.ones(5), np.arange(5.0) ** 2]), np.linalg.LinAlgError)],
)
def test_fit_rejects_bad_data(X, error):
    with pytest.raises(error):
        GraphQUIC().fit(X)


def test_precision_estimator_protocol():
    est = GraphQUIC(regularize_param=0.3, max_Newton_iter=5)
    params = est.get_params()
    assert list(params) == sorted(
        ["regularize_param", "beta", "sigma", "tol", "inner_tol", "max_iter",
         "max_Newton_iter", "verbose", "assume_centered"])
    assert est.store_precision is True
    twin = clone(est).set_params(regularize_param=0.1)
    assert twin.regularize_param == 0.1 and est.regularize_param == 0.3
    copied = copy.deepcopy(est).fit(_data(p=4))
    assert copied.precision_.shape == copied.covariance_.shape == (4, 4)
    assert not hasattr(est, "precision_")


def test_fit_retries_after_numerical_failure(monkeypatch):
    calls = []

    def failing_twice(emp_cov, **kwargs):
        calls.append(emp_cov)
        if len(calls) <= 3:
            raise FloatingPointError("breakdown")
        return graph_quic(emp_cov, **kwargs)

    monkeypatch.setattr(npm, "graph_quic", failing_twice)
    X = _data()
    est = GraphQUIC(max_iter=5).fit(X)
    S = empirical_covariance(X)
    np.testing.assert_allclose(calls[3], shrunk_covariance(S, shrinkage=0.1 + 0.1 + 0.1))
    expected = graph_quic(calls[3], max_iter=5, tol=1e-5, sigma=0.5)[0]
    np.testing.assert_allclose(est.precision_, expected)
