"""Paired and light-curve feature functions against numpy / scipy references."""

import math
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import pytest
from scipy.interpolate import interp1d
from scipy.optimize import curve_fit
from scipy.signal import lombscargle

from quilta_ts_libs.vorn.transformers.feature_engineering.timeseries import paired_features as pf

HARMONIC_FEATURES = [
    f"freq{k}_harmonics_{kind}_{j}"
    for kind in ("amplitude", "rel_phase")
    for k in (1, 2, 3)
    for j in range(4)
]
LIGHT_CURVE_FEATURES = [
    "max_slope",
    "linear_trend",
    "eta_e",
    "period_ls",
    "period_prob",
    "psi_cs",
    "psi_eta",
    *HARMONIC_FEATURES,
    "structure_function_index_21",
    "structure_function_index_31",
    "structure_function_index_32",
]
ALL_FEATURES = ["covariance", "correlation", *LIGHT_CURVE_FEATURES]


def light_curve(n=60, seed=0, period=3.7, amplitude=1.3, noise=0.2, span=40.0):
    """Unevenly sampled, unsorted observations of a noisy sinusoid: (magnitudes, times)."""
    rng = np.random.default_rng(seed)
    t = rng.uniform(0.0, span, n)
    m = amplitude * np.sin(2 * np.pi * t / period + 0.4) + noise * rng.normal(size=n) + 12.0
    return m, t


# ---------------------------------------------------------------- references


def fasper_reference(t, v, ofac, hifac, macc=4):
    """Press and Rybicki's periodogram on the full dense grid, with numpy's FFT."""
    n = len(t)
    nout = int(0.5 * ofac * hifac * n)
    nfreqt = int(ofac * hifac * n * macc)
    nfreq = 64
    while nfreq < nfreqt:
        nfreq <<= 1
    ndim = 2 * nfreq
    ave = v.mean()
    var = ((v - ave) ** 2).sum() / (n - 1)
    xmin, xdif = t.min(), t.max() - t.min()
    grids = [np.zeros(ndim), np.zeros(ndim)]
    fac = ndim / (xdif * ofac)
    ck = ((t - xmin) * fac) % ndim
    ckk = (2.0 * ck) % ndim
    for j in range(n):
        for grid, value, pos in ((grids[0], v[j] - ave, ck[j]), (grids[1], 1.0, ckk[j])):
            if pos == int(pos):
                grid[int(pos)] += value
                continue
            ilo = min(max(int(pos - 0.5 * macc + 1.0), 1), ndim - macc)
            nodes = np.arange(ilo, ilo + macc)
            for node in nodes:  # Lagrange basis polynomial of the window's nodes
                others = nodes[nodes != node]
                grid[node] += value * np.prod((pos - others) / (node - others))
    w1, w2 = (np.fft.ifft(g)[1 : nout + 1] * ndim for g in grids)
    hypo2 = 2.0 * np.abs(w2)
    hc2wt, hs2wt = w2.real / hypo2, w2.imag / hypo2
    cwt, swt = np.sqrt(0.5 + hc2wt), np.sign(hs2wt) * np.sqrt(0.5 - hc2wt)
    den = 0.5 * n + hc2wt * w2.real + hs2wt * w2.imag
    cterm = (cwt * w1.real + swt * w1.imag) ** 2 / den
    sterm = (cwt * w1.imag - swt * w1.real) ** 2 / (n - den)
    return (cterm + sterm) / (2.0 * var)


def direct_lomb_scargle(t, v, freqs):
    """Normalised Lomb-Scargle power from the direct trigonometric sums (scipy)."""
    centred = v - v.mean()
    return lombscargle(t, centred, 2 * np.pi * freqs) / centred.var(ddof=1)


def false_alarm(pmax, nout, ofac):
    effm = 2.0 * nout / ofac
    prob = effm * math.exp(-pmax)
    return prob if prob <= 0.01 else 1.0 - (1.0 - math.exp(-pmax)) ** effm


def folded_reference(m, t, period):
    phase = np.mod(t, 2 * period) / (2 * period)
    f = m[np.argsort(phase, kind="stable")]
    n = len(f)
    s = np.cumsum(f - f.mean()) / (n * f.std())
    return s.max() - s.min(), np.sum(np.diff(f) ** 2) / ((n - 1) * f.var())


def structure_function_reference(m, t):
    grid = np.linspace(t.min(), t.max(), 100)
    mag = interp1d(t, m)(grid)
    sf = np.zeros((3, 100))
    for lag in range(1, 100):
        d = np.abs(mag[: 100 - lag] - mag[lag:])
        sf[:, lag - 1] = [np.mean(d**p) for p in (1.0, 2.0, 3.0)]
    logs = [np.log10(np.trim_zeros(row)) for row in sf]
    return tuple(np.polyfit(logs[a], logs[b], 1)[0] for a, b in ((0, 1), (0, 2), (1, 2)))


def harmonic_reference(m, t):
    """Least-squares harmonic fits (numpy lstsq) with pre-whitening at the periodogram peaks."""
    t = t - t.min()
    x = m.astype(float)
    amp, phase = np.zeros((3, 4)), np.zeros((3, 4))
    for k in range(3):
        fx, _, _, jmax, _ = pf.__fasper__(t, x, 6.0, 100.0)
        fitted = []
        for h in range(4):
            arg = 2 * np.pi * (h + 1) * fx[jmax] * t
            design = np.column_stack([np.sin(arg), np.cos(arg), np.ones_like(t)])
            a, b, c = np.linalg.lstsq(design, x, rcond=None)[0]
            amp[k, h], phase[k, h] = math.hypot(a, b), math.atan(b / a)
            fitted.append(design @ [a, b, c])
        x = x - np.sum(fitted, axis=0)
    return amp, phase


# ---------------------------------------------------------------- argument checks


@pytest.mark.parametrize("name", ALL_FEATURES)
def test_validation_codes_and_order(name):
    fn = getattr(pf, name)
    m, t = light_curve(n=12, seed=5)
    with pytest.raises(ValueError, match="QUILTATSLIBS0019E"):
        fn(list(m), t)
    with pytest.raises(ValueError, match="QUILTATSLIBS0019E"):  # x is examined first
        fn(list(m), np.zeros((12, 2)))
    with pytest.raises(ValueError, match="QUILTATSLIBS0020E"):
        fn(pd.DataFrame({"m": m}), t)
    with pytest.raises(ValueError, match="QUILTATSLIBS0020E"):
        fn(m, t.reshape(-1, 1))
    with pytest.raises(TypeError):
        fn(m)


@pytest.mark.parametrize("name", LIGHT_CURVE_FEATURES)
@pytest.mark.parametrize("n_mag, n_time", [(10, 11), (2, 9), (9, 2)])
def test_unequal_lengths_raise_0024E(name, n_mag, n_time):
    # Arrays of two values used to broadcast their single step over the other array.
    m, t = light_curve(n=12, seed=1)
    with pytest.raises(ValueError, match="QUILTATSLIBS0024E"):
        getattr(pf, name)(m[:n_mag], np.sort(t)[:n_time])


@pytest.mark.parametrize("name", ["covariance", "correlation"])
def test_two_series_of_unequal_length_raise(name):
    with pytest.raises(ValueError):
        getattr(pf, name)(np.arange(5.0), np.arange(6.0))


@pytest.mark.parametrize("name", ALL_FEATURES)
def test_series_and_integer_inputs_match_float_arrays(name):
    fn = getattr(pf, name)
    m, t = light_curve(n=40, seed=2)
    m_int, t_int = np.round(m * 10).astype(np.int64), np.round(t * 100).astype(np.int64)
    want = fn(m_int.astype(float), t_int.astype(float))
    got_series = fn(pd.Series(m_int.astype(float)), pd.Series(t_int.astype(float)))
    got_int = fn(m_int, t_int)
    assert isinstance(got_int, np.float64)
    np.testing.assert_allclose([got_series, got_int], [want, want], rtol=1e-12, atol=0)


def test_keyword_calls_and_default_ofac():
    m, t = light_curve(seed=3)
    assert pf.max_slope(y=t, x=m) == pf.max_slope(m, t)
    assert pf.period_ls(m, t) == pf.period_ls(m, t, 6.0) == pf.period_ls(x=m, y=t, ofac=6.0)
    assert pf.psi_eta(m, t, ofac=3.0) == pf.psi_eta(m, t, 3.0)


# ---------------------------------------------------------------- simple features


def test_covariance_and_correlation():
    assert pf.covariance(np.array([1, 2, 3]), np.array([2, 4, 6])) == 2.0
    assert pf.correlation(np.array([1.0, 2.0, 3.0]), np.array([2.0, 4.0, 6.0])) == 1.0
    a, b = light_curve(seed=4)
    assert pf.covariance(a, b) == pf.covariance(b, a)
    assert pf.covariance(a, a) == pytest.approx(np.var(a, ddof=1), rel=1e-12)
    assert pf.correlation(a, b) == pytest.approx(pf.correlation(b, a), rel=1e-12)
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")  # numpy's degrees-of-freedom warning
        assert np.isnan(pf.correlation(np.full(5, 2.0), a[:5]))
        assert np.isnan(pf.covariance(a[:1], b[:1]))


def test_max_slope():
    assert pf.max_slope(np.array([1.0, 3.0, 2.0]), np.array([0.0, 1.0, 3.0])) == 2.0
    m, t = light_curve(seed=6)
    assert pf.max_slope(m, t) == np.max(np.abs(np.diff(m)) / np.diff(t))  # unsorted times
    assert pf.max_slope(np.array([1.0, 2.0]), np.array([1.0, 1.0])) == np.inf
    assert pf.max_slope(np.array([2.0, 1.0]), np.array([1.0, 0.0])) == -1.0
    assert np.isnan(pf.max_slope(np.array([1.0, np.nan, 3.0]), np.array([0.0, 1.0, 2.0])))
    with pytest.raises(ValueError):
        pf.max_slope(np.array([1.0]), np.array([0.0]))


def test_linear_trend():
    line = pf.linear_trend(np.array([1.0, 3.0, 5.0]), np.array([0.0, 1.0, 2.0]))
    assert line == pytest.approx(2.0)
    assert pf.linear_trend(np.full(4, 7.0), np.arange(4.0)) == 0.0
    m, t = light_curve(seed=7)
    assert pf.linear_trend(m, t) == pytest.approx(np.polyfit(t, m, 1)[0], rel=1e-10)


def eta_e_reference(m, t):
    w = 1.0 / np.diff(t) ** 2
    n = len(t)
    s1 = np.sum(w * np.diff(m) ** 2)
    return w.mean() * (t[-1] - t[0]) ** 2 * s1 / (np.var(m) * w.sum() * n**2)


def test_eta_e():
    m = np.array([1.0, 2.0, 4.0])
    assert pf.eta_e(m, np.array([0.0, 1.0, 2.0])) == pytest.approx(5 / 7, rel=1e-14)
    assert pf.eta_e(m, np.array([0.0, 1.0, 3.0])) == pytest.approx(9 / 14, rel=1e-14)
    assert pf.eta_e(m[::-1].copy(), np.array([2.0, 1.0, 0.0])) == pytest.approx(5 / 7, rel=1e-14)
    m, t = light_curve(seed=8)
    assert pf.eta_e(m, t) == pytest.approx(eta_e_reference(m, t), rel=1e-12)


@pytest.mark.parametrize(
    "m, t",
    [
        ([3.0, 3.0, 3.0], [0.0, 1.0, 2.0]),  # no variance
        ([1.0, 2.0, 4.0], [0.0, 1.0, 1.0]),  # repeated time stamp
        ([1.0], [0.0]),  # a single observation
        ([1.0, np.nan, 2.0], [0.0, 1.0, 2.0]),
    ],
)
def test_eta_e_degenerate_inputs_are_nan(m, t):
    assert np.isnan(pf.eta_e(np.array(m), np.array(t)))


def test_eta_e_of_nothing_is_an_index_error():
    with pytest.raises(IndexError):
        pf.eta_e(np.array([]), np.array([]))


# ---------------------------------------------------------------- periodogram


@pytest.mark.parametrize(
    "position, m, first, shares",
    [
        (2.5, 4, 1, [-1 / 16, 9 / 16, 9 / 16, -1 / 16]),
        (0.5, 4, 1, [35 / 16, -35 / 16, 21 / 16, -5 / 16]),
        (127.5, 4, 124, [-5 / 16, 21 / 16, -35 / 16, 35 / 16]),
        (126.25, 4, 124, [5 / 128, -27 / 128, 135 / 128, 15 / 128]),
        (5.0, 4, 5, [1.0]),
        (0.0, 4, 0, [1.0]),
    ],
)
def test_spread_shares(position, m, first, shares):
    grid = np.zeros(128, dtype=complex)
    pf.__spread__(1.0, grid, 128, position, m)
    want = np.zeros(128)
    want[first : first + len(shares)] = shares
    np.testing.assert_allclose(grid.real, want, rtol=0, atol=1e-14)
    assert not grid.imag.any()


def test_spread_of_ten_points_follows_the_lagrange_basis():
    grid = np.zeros(64)
    pf.__spread__(2.0, yy=grid, n=64, x=20.3, m=10)
    nodes = np.arange(16, 26)  # trunc(20.3 - 5 + 1) = 16
    basis = [np.prod((20.3 - nodes[nodes != j]) / (j - nodes[nodes != j])) for j in nodes]
    np.testing.assert_allclose(grid[nodes], 2.0 * np.array(basis), rtol=1e-12, atol=1e-12)
    assert grid.sum() == pytest.approx(2.0)
    with pytest.raises(ValueError, match="QUILTATSLIBS0025E"):
        pf.__spread__(1.0, grid, 64, 3.5, 11)


@pytest.mark.parametrize(
    "n, ofac, hifac, macc, seed",
    [
        (5, 6.0, 100.0, 4, 0),
        (23, 6.0, 100.0, 4, 1),
        (64, 3.0, 20.0, 4, 2),
        (17, 6.0, 40.0, 7, 3),
        (10, 1.0, 2.0, 4, 4),  # one transform of the whole grid
        (10, 6.0, 10.0, 4, 5),  # two interleaved transforms
        (9, 6.0, 100.0, 1, 6),
    ],
)
def test_periodogram_matches_the_dense_grid_computation(n, ofac, hifac, macc, seed):
    m, t = light_curve(n=n, seed=seed)
    fx, fy, nout, jmax, prob = pf.__fasper__(t, m, ofac, hifac, macc)
    want = fasper_reference(t, m, ofac, hifac, macc)
    assert nout == int(0.5 * ofac * hifac * n) == len(fx) == len(fy)
    np.testing.assert_allclose(fy, want, rtol=0, atol=1e-9 * want.max())
    assert jmax == np.argmax(want)
    assert prob == pytest.approx(false_alarm(fy.max(), nout, ofac), rel=1e-12)
    df = 1.0 / ((t.max() - t.min()) * ofac)
    np.testing.assert_allclose(fx, df * np.arange(1, nout + 1), rtol=1e-15)


@pytest.mark.parametrize("n, seed", [(8, 10), (40, 11), (150, 12)])
def test_periodogram_approximates_the_direct_sums(n, seed):
    m, t = light_curve(n=n, seed=seed)
    fx, fy, nout, jmax, prob = pf.__fasper__(t, m, 6.0, 100.0)
    want = direct_lomb_scargle(t, m, fx)
    np.testing.assert_allclose(fy, want, rtol=0, atol=1e-3 * want.max())
    assert abs(jmax - np.argmax(want)) <= 1


def test_periodogram_ignores_the_order_of_observations():
    m, t = light_curve(n=30, seed=13)
    order = np.argsort(t)[::-1]
    _, fy, _, jmax, prob = pf.__fasper__(t, m, 6.0, 100.0)
    _, fy_desc, _, jmax_desc, prob_desc = pf.__fasper__(t[order], m[order], 6.0, 100.0)
    np.testing.assert_allclose(fy_desc, fy, rtol=0, atol=1e-10 * fy.max())
    assert jmax_desc == jmax and prob_desc == pytest.approx(prob, rel=1e-9)


def test_constant_values_give_nan_powers():
    t = np.array([0.0, 1.5, 2.0, 4.0, 7.5])
    fx, fy, nout, jmax, prob = pf.__fasper__(t, np.full(5, 2.0), 6.0, 100.0)
    assert nout == 1500 and np.isnan(fy).all() and jmax == 0 and np.isnan(prob)
    assert np.isnan(pf.period_prob(np.full(5, 2.0), t))
    assert pf.period_ls(np.full(5, 2.0), t) == pytest.approx(6.0 * 7.5)
    assert np.isnan(pf.psi_cs(np.full(5, 2.0), t)) and np.isnan(pf.psi_eta(np.full(5, 2.0), t))


@pytest.mark.parametrize(
    "t, v, macc, match",
    [
        (np.arange(10.0), np.arange(11.0), 4, "QUILTATSLIBS0024E"),
        (np.arange(10.0), np.sin(np.arange(10.0)), 11, "QUILTATSLIBS0025E"),
        (np.full(4, 3.0), np.arange(4.0), 11, "QUILTATSLIBS0025E"),  # checked before the times
        (np.array([]), np.array([]), 4, None),
        (np.array([1.0]), np.array([2.0]), 4, None),
        (np.full(4, 3.0), np.arange(4.0), 4, None),
        (np.array([0.0, np.nan, 2.0]), np.arange(3.0), 4, None),
    ],
)
def test_periodogram_errors(t, v, macc, match):
    with pytest.raises(ValueError, match=match):
        pf.__fasper__(t, v, 6.0, 100.0, macc)


# ---------------------------------------------------------------- period and folded features


def test_period_features_agree_with_the_periodogram():
    m, t = light_curve(n=80, seed=14, period=3.7, noise=0.05)
    fx, fy, nout, jmax, prob = pf.__fasper__(t, m, 6.0, 100.0)
    assert pf.period_ls(m, t) == 1.0 / fx[jmax]
    assert pf.period_prob(m, t) == prob
    df = 1.0 / (6.0 * (t.max() - t.min()))
    assert abs(1.0 / pf.period_ls(m, t) - 1.0 / 3.7) <= df
    assert pf.period_prob(m, t) < 1e-10
    # A coarser grid: the period is the reciprocal of a multiple of 1 / (3 * span).
    k = 3.0 * (t.max() - t.min()) / pf.period_ls(m, t, ofac=3.0)
    assert k == pytest.approx(round(k), abs=1e-6)


def test_period_features_ignore_the_order_of_observations():
    m, t = light_curve(n=50, seed=15)
    order = np.random.default_rng(0).permutation(50)
    for name in ("period_ls", "period_prob", "psi_cs", "psi_eta"):
        fn = getattr(pf, name)
        assert fn(m[order], t[order]) == pytest.approx(fn(m, t), rel=1e-8)


@pytest.mark.parametrize("seed, ofac", [(16, 6.0), (17, 3.0), (18, 9.0)])
def test_folded_indices_match_numpy(seed, ofac):
    m, t = light_curve(n=45, seed=seed)
    t = t - 20.0  # negative times fold like positive ones
    want_cs, want_eta = folded_reference(m, t, pf.period_ls(m, t, ofac))
    assert pf.psi_cs(m, t, ofac) == pytest.approx(want_cs, rel=1e-12)
    assert pf.psi_eta(m, t, ofac) == pytest.approx(want_eta, rel=1e-12)
    assert pf.psi_cs(m, t, ofac) >= 0.0


# ---------------------------------------------------------------- harmonic fit


def test_harmonic_fit_recovers_amplitudes_and_phases():
    # Nearly even sampling keeps the separately fitted harmonics nearly orthogonal.
    rng = np.random.default_rng(19)
    t = np.linspace(0.0, 200.0, 401)
    t[1:-1] += rng.uniform(-0.02, 0.02, 399)
    f = 0.125  # 150 steps of the frequency grid 1 / (6 * 200)
    amps, phases = [2.0, 0.6, 0.3], [0.3, -0.5, 1.1]
    m = 5.0 + sum(
        a * np.sin(2 * np.pi * (h + 1) * f * t + p) for h, (a, p) in enumerate(zip(amps, phases))
    )
    a, ph, scaled_ph = pf.__cal_freq_harmonics_amplitude__(m, t)
    np.testing.assert_allclose(a[0], amps + [0.0], rtol=0, atol=0.02)
    np.testing.assert_allclose(ph[0][:3], phases, rtol=0, atol=0.02)
    np.testing.assert_allclose(scaled_ph[0][1:3], np.subtract(phases[1:], phases[0]), atol=0.03)
    # Pre-whitening removed the signal: the later frequencies find only residue.
    assert np.max(a[1:]) < 0.02
    assert pf.freq1_harmonics_amplitude_1(m, t) == a[0][1]


def test_pure_sinusoid_at_the_peak_gives_its_exact_coefficients():
    rng = np.random.default_rng(20)
    t = np.concatenate([[0.0, 100.0], rng.uniform(0.0, 100.0, 150)])
    a_true, b_true = 1.7, -0.6
    f = 40 / 600.0  # on the frequency grid 1 / (6 * 100)
    m = a_true * np.sin(2 * np.pi * f * t) + b_true * np.cos(2 * np.pi * f * t) + 3.0
    assert pf.period_ls(m, t) == pytest.approx(1 / f, rel=1e-12)
    a, ph, _ = pf.__cal_freq_harmonics_amplitude__(m, t)
    assert a[0][0] == pytest.approx(math.hypot(a_true, b_true), rel=1e-10)
    assert ph[0][0] == pytest.approx(math.atan(b_true / a_true), rel=1e-10)


def test_harmonic_fit_is_least_squares_with_prewhitening():
    m, t = light_curve(n=90, seed=21, noise=0.4)
    t = t + 1000.0
    a, ph, scaled_ph = pf.__cal_freq_harmonics_amplitude__(m, t)
    want_a, want_ph = harmonic_reference(m, t)
    # within the tolerance of SciPy's Levenberg-Marquardt solver
    np.testing.assert_allclose(a, want_a, rtol=0, atol=1e-6)
    np.testing.assert_allclose(ph, want_ph, rtol=0, atol=1e-5)
    np.testing.assert_allclose(scaled_ph, want_ph - want_ph[:, :1], rtol=0, atol=2e-5)


@pytest.mark.filterwarnings("ignore::scipy.optimize.OptimizeWarning")
def test_harmonic_fit_of_regular_integer_sampling_stays_bounded():
    # Period 4 at integer times: harmonic 2 (0.5 per step) has a sine column of rounding noise
    # only, so its sine coefficient keeps its starting value 1 instead of exploding, and the
    # pre-whitening removes nothing but the fitted signal.
    t = np.arange(41.0)
    m = np.sin(np.pi * t / 2) + 0.3 * np.cos(np.pi * t / 2) + 2.0
    assert pf.period_ls(m, t) == pytest.approx(4.0, rel=1e-12)
    a, ph, _ = pf.__cal_freq_harmonics_amplitude__(m, t)
    assert np.all(np.isfinite(a)) and np.max(a) < 1e3
    for h in (0, 2):  # harmonics 1 and 3 (the latter aliased onto the signal) are well posed
        assert a[0][h] == pytest.approx(math.hypot(1.0, 0.3), rel=1e-6)
        assert abs(ph[0][h]) == pytest.approx(math.atan(0.3), rel=1e-6)
    assert a[0][1] == pytest.approx(1.0, abs=1e-3)


def test_harmonic_fit_shape_ranges_and_time_shift():
    m, t = light_curve(n=70, seed=22)
    a, ph, scaled_ph = pf.__cal_freq_harmonics_amplitude__(m, t)
    assert [len(r) for r in a] == [4, 4, 4] and [len(r) for r in ph] == [4, 4, 4]
    assert all(isinstance(r, np.ndarray) and r.shape == (4,) for r in scaled_ph)
    assert np.all(np.array(a) >= 0.0)
    assert np.all(np.abs(ph) <= np.pi / 2)
    assert all(r[0] == 0.0 for r in scaled_ph)
    a2, ph2, _ = pf.__cal_freq_harmonics_amplitude__(m, t + 5000.0)
    np.testing.assert_allclose(a2, a, rtol=0, atol=1e-6)
    np.testing.assert_allclose(ph2, ph, rtol=0, atol=1e-3)  # small amplitudes: loose phases


def test_harmonic_features_select_their_entry_from_one_shared_fit(monkeypatch):
    fits = []

    def counting_curve_fit(*args):
        fits.append(len(args[1]))
        return curve_fit(*args)

    monkeypatch.setattr(pf, "curve_fit", counting_curve_fit)
    pf._harmonic_fits.clear()
    m, t = light_curve(n=33, seed=23)
    a, _, scaled_ph = pf.__cal_freq_harmonics_amplitude__(m, t)
    for name in HARMONIC_FEATURES:
        k, j = int(name[4]) - 1, int(name[-1])
        want = a[k][j] if "amplitude" in name else scaled_ph[k][j]
        assert getattr(pf, name)(m, t) == want
        assert getattr(pf, name)(y=t, x=m) == want
    assert fits == [33] * 12  # one fit: three frequencies of four harmonics
    m[0] += 1.0  # changed in place: computed afresh
    pf.freq1_harmonics_amplitude_0(m, t)
    assert fits == [33] * 24


@pytest.mark.parametrize(
    "m, t, error",
    [
        # fewer observations than coefficients: SciPy's curve_fit refuses the fit
        (np.array([1.0, 2.0]), np.array([0.0, 1.0]), TypeError),
        (np.array([1.0, np.nan, 2.0, 0.5]), np.array([0.0, 1.0, 2.5, 3.0]), ValueError),
        (np.array([1.0, 2.0, 0.5]), np.array([0.0, np.nan, 2.0]), ValueError),
    ],
)
def test_harmonic_fit_errors(m, t, error):
    with pytest.raises(error):
        pf.freq1_harmonics_amplitude_0(m, t)


# ---------------------------------------------------------------- structure function


@pytest.mark.parametrize("seed", [24, 25])
def test_structure_function_matches_scipy_and_numpy(seed):
    m, t = light_curve(n=40, seed=seed)  # unsorted times
    got = pf.__structure_function__(m, t)
    np.testing.assert_allclose(got, structure_function_reference(m, t), rtol=1e-9)
    features = [getattr(pf, "structure_function_index_" + o) for o in ("21", "31", "32")]
    assert tuple(fn(m, t) for fn in features) == got


def test_structure_function_of_a_line_and_its_invariances():
    t = np.sort(np.random.default_rng(26).uniform(0.0, 9.0, 25))
    line = pf.__structure_function__(3.0 - 0.7 * t, t)
    np.testing.assert_allclose(line, (2.0, 3.0, 1.5), rtol=1e-9)
    m, t = light_curve(n=35, seed=27)
    base = pf.__structure_function__(m, t)
    order = np.random.default_rng(1).permutation(35)
    for mm, tt in ((m[order], t[order]), (4.0 - 2.5 * m, 10.0 * t + 7.0)):
        np.testing.assert_allclose(pf.__structure_function__(mm, tt), base, rtol=1e-8)


@pytest.mark.parametrize(
    "m, t",
    [(np.full(6, 4.2), np.arange(6.0)), (np.array([1.0]), np.array([3.0]))],
    ids=["constant", "single"],
)
def test_structure_function_undefined_indices_are_nan(m, t):
    # Constant magnitudes have no structure function to fit a line through.
    for order in ("21", "31", "32"):
        name = "structure_function_index_" + order
        assert np.isnan(getattr(pf, name)(m, t))


# ---------------------------------------------------------------- concurrency


def test_features_from_several_threads_agree_with_sequential_calls():
    curves = [light_curve(n=25 + i, seed=30 + i) for i in range(6)]
    names = ["period_ls", "psi_cs", "freq2_harmonics_amplitude_1", "eta_e"]
    want = [[getattr(pf, n)(m, t) for n in names] for m, t in curves]
    pf._peaks.clear()
    pf._harmonic_fits.clear()
    with ThreadPoolExecutor(4) as pool:
        got = list(pool.map(lambda c: [getattr(pf, n)(*c) for n in names], curves * 2))
    assert got == want * 2
