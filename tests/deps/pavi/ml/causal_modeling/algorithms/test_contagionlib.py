"""The sparse Hawkes learner: likelihood against a numpy transcription, the MM ascent,
responsibilities, recovery of a planted network, and refusal of bad event streams."""

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms import contagionlib


def numpy_loglik(t, k, mu, beta, A, nh, power, eta=2.0):
    """Log-likelihood of the truncated-history model, transcribed directly."""
    t = np.asarray(t, float)
    N = len(t) - 1

    def phi(s, b):
        return (eta - 1) * b * (1 + b * s) ** -eta if power else b * np.exp(-b * s)

    def Phi(s, b):
        return 1 - (1 + b * s) ** (1 - eta) if power else 1 - np.exp(-b * s)

    ll = 0.0
    for n in range(1, N + 1):
        d = k[n]
        lo = max(0, n - nh)
        lam = mu[d] + sum(A[d, k[i]] * phi(t[n] - t[i], beta[d]) for i in range(lo, n))
        ll += np.log(lam)
    T = t[N] - t[0]
    for d in range(len(mu)):
        ll -= mu[d] * T
        ll -= sum(A[d, k[i]] * Phi(t[N] - t[i], beta[d]) for i in range(N))
    return ll


def simulate_exp_hawkes(mu, A, beta, n_events, seed):
    """Ogata thinning for lambda_d(t) = mu_d + sum_i A[d, k_i] beta_d exp(-beta_d (t - t_i))."""
    rng = np.random.default_rng(seed)
    K = len(mu)
    state = np.zeros(K)  # excitation of each type, decayed to the current time
    t, times, types = 0.0, [], []
    while len(times) < n_events:
        bound = mu.sum() + state.sum()
        w = rng.exponential(1 / bound)
        state *= np.exp(-beta * w)
        t += w
        lam = mu + state
        if rng.uniform() * bound <= lam.sum():
            d = rng.choice(K, p=lam / lam.sum())
            times.append(t)
            types.append(d)
            state += A[:, d] * beta
    return np.array(times), np.array(types)


@pytest.fixture(scope="module")
def small_stream():
    rng = np.random.default_rng(3)
    t = np.cumsum(rng.exponential(0.5, 60))
    k = rng.choice(["a", "b", "c"], 60)
    return t, k


@pytest.mark.parametrize("decayfunc, prior, nh", [("exp", "gg", 7), ("power", "gamma", 60), ("Pow", "gauss", 3)])
def test_loglik_and_mm_ascent_match_reference(small_stream, decayfunc, prior, nh):
    t, k = small_stream
    rec = contagionlib.ContagionNh(t, k, nh, decayfunc=decayfunc, prior=prior, itr_max=15,
                                   err_threshold=0.0)
    lp = rec["learned_params"]
    idx = rec["training_data"]["event_types_idx"]
    assert rec["event_list"] == ["a", "b", "c"]
    np.testing.assert_array_equal(np.array(rec["event_list"])[idx], k)
    power = decayfunc.lower().startswith("pow")
    ref = numpy_loglik(t, idx, lp["mu"], lp["beta"], lp["A_epsilon"], nh, power)
    assert lp["loglik"][-1] == pytest.approx(ref, rel=1e-9)
    obj = np.asarray(lp["l0l2sol"]["objective"])
    assert len(obj) == 15
    assert np.all(np.diff(obj) >= -1e-9 * np.abs(obj[:-1]))
    # Responsibilities of every event n >= 1 over itself and its min(n, Nh) history events.
    qs, qh = lp["qself"], lp["qhist"]
    assert qh.shape == (len(t), nh)
    for n in range(1, len(t)):
        assert qs[n] + qh[n, :min(n, nh)].sum() == pytest.approx(1.0, abs=1e-12)
        assert np.all(qh[n, min(n, nh):] == 0)
    # The final matrix keeps the raw entries above epsilon and zeroes the rest.
    Ae = lp["A_epsilon"]
    np.testing.assert_array_equal(lp["A"], np.where(Ae > 0.01, Ae, 0.0))
    assert lp["l0norm"] == np.count_nonzero(lp["A"])
    assert rec["regularizer_params"]["tau"] == pytest.approx(np.log(3))


def test_recovers_planted_sparse_network():
    mu = np.array([0.2, 0.15, 0.25, 0.1])
    beta = np.array([1.0, 2.0, 1.5, 0.8])
    A = np.array([[0.0, 0.5, 0.0, 0.0],
                  [0.0, 0.0, 0.0, 0.6],
                  [0.4, 0.0, 0.3, 0.0],
                  [0.0, 0.0, 0.5, 0.0]])
    t, k = simulate_exp_hawkes(mu, A, beta, 20000, seed=11)
    rec = contagionlib.ContagionNh(t, k, 60, decayfunc="exp", itr_max=80, err_threshold=1e-7,
                                   sparse_level=0.9, epsilon=0.05)
    lp = rec["learned_params"]
    found, truth = lp["A"] > 0, A > 0
    tp = np.sum(found & truth)
    assert tp / found.sum() >= 0.9 and tp / truth.sum() >= 0.9
    np.testing.assert_allclose(lp["mu"], mu, rtol=0.1)
    np.testing.assert_allclose(lp["beta"], beta, rtol=0.1)


@pytest.mark.parametrize("times, message", [
    ([0.0, 2.0, 1.0, 3.0], "non-decreasing"),
    ([0.0, np.nan, 1.0, 3.0], "finite"),
    ([1.0, 1.0, 1.0, 1.0], "span no time"),
])
def test_refuses_streams_that_would_give_a_wrong_model(times, message):
    with pytest.raises(ValueError, match=message):
        contagionlib.ContagionNh(np.array(times), np.array([0, 1, 0, 1]), 2)


def test_refuses_a_history_table_too_large_to_hold():
    t = np.arange(20001, dtype=float)
    with pytest.raises(ValueError, match="shorter Nh"):
        contagionlib.ContagionNh(t, np.zeros(20001, int), 20000)


@pytest.mark.parametrize("kw", [{"decayfunc": "gauss"}, {"prior": "l1"}, {"sparse_level": 0.3},
                                {"decayfunc": "pow", "eta": 1.0}])
def test_refuses_bad_settings(small_stream, kw):
    t, k = small_stream
    with pytest.raises(ValueError):
        contagionlib.ContagionNh(t, k, 3, **kw)


@pytest.fixture(scope="module")
def planted_unit_decays():
    """20 000 events of a 4-type exponential process whose decays are all 1."""
    mu = np.array([0.2, 0.15, 0.25, 0.1])
    A = np.array([[0.0, 0.5, 0.0, 0.0],
                  [0.0, 0.0, 0.0, 0.6],
                  [0.4, 0.0, 0.3, 0.0],
                  [0.0, 0.0, 0.5, 0.0]])
    return simulate_exp_hawkes(mu, A, np.ones(4), 20000, seed=3)


def test_default_stopping_ends_at_the_optimum(planted_unit_decays):
    t, k = planted_unit_decays
    default = contagionlib.ContagionNh(t, k, 50, decayfunc="exp")["learned_params"]
    tight = contagionlib.ContagionNh(t, k, 50, decayfunc="exp", err_threshold=1e-9,
                                     itr_max=3000)["learned_params"]
    assert default["l0l2sol"]["converged"] and tight["l0l2sol"]["converged"]
    assert abs(default["loglik"][-1] - tight["loglik"][-1]) <= 1.0
    np.testing.assert_allclose(default["beta"], tight["beta"], rtol=0.03)
    np.testing.assert_allclose(default["beta"], 1.0, atol=0.06)
    for lp in (default, tight):
        obj = np.asarray(lp["l0l2sol"]["objective"])
        assert np.all(np.diff(obj) >= -1e-9 * np.abs(obj[:-1]))


def test_progress_is_logged_while_the_fit_runs(small_stream, caplog):
    """Each "iteration k" line is emitted from inside the native fit, not after it."""
    import logging
    import traceback

    t, k = small_stream
    seen = []

    class Probe(logging.Handler):
        def emit(self, record):
            inside = any(f.name == "fit_sparse_hawkes" and "_kernels" in f.filename
                         for f in traceback.extract_stack())
            seen.append((record.getMessage(), inside))

    probe = Probe(level=logging.INFO)
    log = logging.getLogger(contagionlib.__name__)
    log.addHandler(probe)
    old = log.level
    log.setLevel(logging.INFO)
    try:
        rec = contagionlib.ContagionNh(t, k, 5, decayfunc="exp", itr_max=6, err_threshold=0.0,
                                       reporting_interval=2)
    finally:
        log.removeHandler(probe)
        log.setLevel(old)
    assert [m.split(":")[0] for m, _ in seen] == ["iteration 2", "iteration 4", "iteration 6"]
    assert all(inside for _, inside in seen)
    assert len(rec["learned_params"]["loglik"]) == 6


def test_an_error_in_the_progress_callback_ends_the_fit():
    from quilta_ts_libs._kernels import causal as kernel

    rng = np.random.default_rng(0)
    t = np.cumsum(rng.exponential(1.0, 80))
    k = rng.integers(0, 2, 80)
    calls = []

    def progress(i, ll, obj, res):
        calls.append(i)
        raise KeyError("stop here")

    with pytest.raises(KeyError, match="stop here"):
        kernel.fit_sparse_hawkes(t, k, 2, 5, sparse_level=0.75, power=False, prior="gg",
                                 itr_max=20, err_threshold=0.0, nu_mu=0.1, nu_beta=0.1,
                                 nu_A=0.1, epsilon=0.01, a_mu=1.001, b_mu=0.01, a_beta=1.01,
                                 b_beta=0.01, eta=2.0, report_every=1, progress=progress)
    assert calls == [1]
