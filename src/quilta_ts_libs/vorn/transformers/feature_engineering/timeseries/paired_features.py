""":synopsis: Functions for feature extraction."""

import operator

import numpy as np
from numpy import corrcoef, cov
from scipy.optimize import curve_fit
from scipy.stats import linregress

from quilta_ts_libs._kernels.features import float_array
from quilta_ts_libs._kernels.features import paired as _kernels
from quilta_ts_libs.utils.messages.messages import Messages
from quilta_ts_libs.vorn.transformers.feature_engineering.timeseries import _light_curve_memo
from quilta_ts_libs.vorn.transformers.utils.array_checks import check_single_dimensional_array

# The functions of two series (covariance, correlation) take two arrays of numbers. All the
# others describe a light curve: `x` holds the observed magnitudes and `y` the time stamps at
# which they were observed, element i of one belonging to element i of the other. The
# periodogram routine __fasper__ takes them the other way round: times first, values second.

_OFAC = 6.0  # default oversampling factor of the periodogram features
_HIFAC = 100.0  # highest frequency, as a multiple of the average Nyquist frequency
_MACC = 4  # grid points that share each extirpolated sample


# Periodogram peaks keyed by (series, ofac) and harmonic fits keyed by series, so that the
# features of one series share one periodogram, and the 24 harmonic features one fit.
_peaks = _light_curve_memo.Memo(32)
_harmonic_fits = _light_curve_memo.Memo(32)


def _error(code):
    return ValueError(Messages.get_message(message_id=code))


def _paired(x, y):
    """Validate `x`, then `y`, and require one length for both."""
    x = check_single_dimensional_array(x)
    y = check_single_dimensional_array(y)
    if len(x) != len(y):
        raise _error("QUILTATSLIBS0024E")
    return x, y


def _light_curve(x, y):
    """Validated magnitudes `x` and times `y` of one length, as float64 arrays."""
    x, y = _paired(x, y)
    return float_array(x), float_array(y)


def _periodogram_peak(mag, time, ofac):
    """(nout, jmax, pmax, prob, df) of the periodogram of float64 magnitudes over times."""
    ofac = float(ofac)
    key = _light_curve_memo.content_key(("peak", ofac), time, mag)
    return _peaks.get(key, lambda: _kernels.lomb_scargle_peak(time, mag, ofac, _HIFAC, _MACC))


def _peak_frequency(peak):
    nout, jmax, pmax, prob, df = peak
    return df * (float(jmax) + 1.0)


def covariance(x, y):
    """Computes covariance.

    The sample covariance of two series, with divisor N - 1 (numpy ``cov``).

    Parameters:
        x (numpy array, required): array of numbers.
        y (numpy array, required): array of numbers.

    Return:
        float.
    """
    x = check_single_dimensional_array(x)
    y = check_single_dimensional_array(y)
    return cov(x, y)[0, 1]


def correlation(x, y):
    """Computes correlation.

    The Pearson correlation coefficient of two series (numpy ``corrcoef``).

    Parameters:
        x (numpy array, required): array of numbers.
        y (numpy array, required): array of numbers.

    Return:
        float.
    """
    x = check_single_dimensional_array(x)
    y = check_single_dimensional_array(y)
    return corrcoef(x, y)[0, 1]


def max_slope(x, y):
    """Computes max slope.

    The largest |x[i+1] - x[i]| / (y[i+1] - y[i]) over consecutive observations.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.

    Return:
        float.
    """
    x, y = _light_curve(x, y)
    return np.float64(_kernels.max_slope(x, y))


def linear_trend(x, y):
    """Computes linear trend.

    The slope of the least-squares line of the magnitudes over time (SciPy ``linregress``).

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.

    Return:
        float.
    """
    x, y = _paired(x, y)
    return linregress(y, x)[0]


def eta_e(x, y):
    """Computes eta e.

    The von Neumann ratio of an unevenly sampled light curve: successive magnitude steps
    weighted by the inverse square of their time steps, relative to the magnitude variance.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.

    Return:
        float.
    """
    x, y = _light_curve(x, y)
    return np.float64(_kernels.eta_e(x, y))


def period_ls(x, y, ofac=_OFAC):
    """Computes period ls.

    The period of the highest power of the fast Lomb-Scargle periodogram.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.
        ofac (float, optional): oversampling factor of the periodogram. Default 6.0.

    Return:
        float.
    """
    x, y = _light_curve(x, y)
    return np.float64(1.0 / _peak_frequency(_periodogram_peak(x, y, ofac)))


def period_prob(x, y, ofac=_OFAC):
    """Computes period probablitiy.

    The false-alarm probability of the highest power of the fast Lomb-Scargle periodogram.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.
        ofac (float, optional): oversampling factor of the periodogram. Default 6.0.

    Return:
        float.
    """
    x, y = _light_curve(x, y)
    return np.float64(_periodogram_peak(x, y, ofac)[3])


def psi_cs(x, y, ofac=_OFAC):
    """Computes psi cs.

    The range of the normalised cumulative sum of the magnitudes folded at twice the period
    of the highest periodogram power.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.
        ofac (float, optional): oversampling factor of the periodogram. Default 6.0.

    Return:
        float.
    """
    x, y = _light_curve(x, y)
    frequency = _peak_frequency(_periodogram_peak(x, y, ofac))
    return np.float64(_kernels.psi_cs(x, y, frequency))


def psi_eta(x, y, ofac=_OFAC):
    """Computes psi eta.

    The von Neumann ratio of the magnitudes folded at twice the period of the highest
    periodogram power.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.
        ofac (float, optional): oversampling factor of the periodogram. Default 6.0.

    Return:
        float.
    """
    x, y = _light_curve(x, y)
    frequency = _peak_frequency(_periodogram_peak(x, y, ofac))
    return np.float64(_kernels.psi_eta(x, y, frequency))


def __cal_freq_harmonics_amplitude__(x, y):
    """Harmonic fit of a light curve with pre-whitening.

    Three frequencies are extracted one after another, each the peak of the periodogram of
    the magnitudes left by the previous ones; each of its first four harmonics is fitted
    separately by SciPy ``curve_fit`` (a sine, a cosine and a constant, all starting at 1),
    and the four fitted components are subtracted before the next frequency is searched.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array, shifted internally to start at 0.

    Return:
        (a, ph, scaled_ph): amplitudes and phases (radians, within [-pi/2, pi/2]) as lists of
        3 rows of 4 floats, row k for frequency k + 1 and entry j for harmonic j + 1, and the
        phases minus their row's first phase as 3 arrays of 4 floats.
    """

    def model(x, a, b, c, freq):
        return a * np.sin(2 * np.pi * freq * x) + b * np.cos(2 * np.pi * freq * x) + c

    def yfunc(freq):
        def func(x, a, b, c):
            return a * np.sin(2 * np.pi * freq * x) + b * np.cos(2 * np.pi * freq * x) + c

        return func

    def fit(x, y):
        y = y - np.min(y)
        a1, ph = [], []
        for _ in range(3):
            fundamental_freq = _peak_frequency(
                _kernels.lomb_scargle_peak(y, x, _OFAC, _HIFAC, _MACC)
            )
            a_temp, ph_temp, popts = [], [], []
            for j in range(4):
                popt, pcov = curve_fit(yfunc((j + 1) * fundamental_freq), y, x)
                a_temp.append(np.sqrt(popt[0] ** 2 + popt[1] ** 2))
                ph_temp.append(np.arctan(popt[1] / popt[0]))
                popts.append(popt)
            a1.append(tuple(a_temp))
            ph.append(tuple(ph_temp))
            for j in range(4):
                x = np.array(x) - model(
                    y, popts[j][0], popts[j][1], popts[j][2], (j + 1) * fundamental_freq
                )
        return tuple(a1), tuple(ph)

    if len(x) != len(y):
        raise _error("QUILTATSLIBS0024E")
    mag = float_array(x)
    time = float_array(y)
    key = _light_curve_memo.content_key("harmonics", mag, time)
    amplitude, phase = _harmonic_fits.get(key, lambda: fit(mag, time))
    a1 = [list(row) for row in amplitude]
    ph = [list(row) for row in phase]
    scaled_ph = [np.array(p) - p[0] for p in ph]
    return a1, ph, scaled_ph


def _harmonic_feature(name, component, row, entry):
    def feature(x, y):
        x = check_single_dimensional_array(x)
        y = check_single_dimensional_array(y)
        a, ph, scaled_ph = __cal_freq_harmonics_amplitude__(x, y)
        return (a if component == "a" else scaled_ph)[row][entry]

    feature.__name__ = name
    feature.__qualname__ = name
    feature.__doc__ = (
        f"Computes {name}.\n\n"
        "    Parameters:\n"
        "        x (numpy array, required): magnitude array.\n"
        "        y (numpy array, required): time array.\n\n"
        "    Return:\n"
        "        float.\n"
    )
    return feature


freq1_harmonics_amplitude_0 = _harmonic_feature("freq1_harmonics_amplitude_0", "a", 0, 0)
freq1_harmonics_amplitude_1 = _harmonic_feature("freq1_harmonics_amplitude_1", "a", 0, 1)
freq1_harmonics_amplitude_2 = _harmonic_feature("freq1_harmonics_amplitude_2", "a", 0, 2)
freq1_harmonics_amplitude_3 = _harmonic_feature("freq1_harmonics_amplitude_3", "a", 0, 3)
freq2_harmonics_amplitude_0 = _harmonic_feature("freq2_harmonics_amplitude_0", "a", 1, 0)
freq2_harmonics_amplitude_1 = _harmonic_feature("freq2_harmonics_amplitude_1", "a", 1, 1)
freq2_harmonics_amplitude_2 = _harmonic_feature("freq2_harmonics_amplitude_2", "a", 1, 2)
freq2_harmonics_amplitude_3 = _harmonic_feature("freq2_harmonics_amplitude_3", "a", 1, 3)
freq3_harmonics_amplitude_0 = _harmonic_feature("freq3_harmonics_amplitude_0", "a", 2, 0)
freq3_harmonics_amplitude_1 = _harmonic_feature("freq3_harmonics_amplitude_1", "a", 2, 1)
freq3_harmonics_amplitude_2 = _harmonic_feature("freq3_harmonics_amplitude_2", "a", 2, 2)
freq3_harmonics_amplitude_3 = _harmonic_feature("freq3_harmonics_amplitude_3", "a", 2, 3)
freq1_harmonics_rel_phase_0 = _harmonic_feature("freq1_harmonics_rel_phase_0", "scaled_ph", 0, 0)
freq1_harmonics_rel_phase_1 = _harmonic_feature("freq1_harmonics_rel_phase_1", "scaled_ph", 0, 1)
freq1_harmonics_rel_phase_2 = _harmonic_feature("freq1_harmonics_rel_phase_2", "scaled_ph", 0, 2)
freq1_harmonics_rel_phase_3 = _harmonic_feature("freq1_harmonics_rel_phase_3", "scaled_ph", 0, 3)
freq2_harmonics_rel_phase_0 = _harmonic_feature("freq2_harmonics_rel_phase_0", "scaled_ph", 1, 0)
freq2_harmonics_rel_phase_1 = _harmonic_feature("freq2_harmonics_rel_phase_1", "scaled_ph", 1, 1)
freq2_harmonics_rel_phase_2 = _harmonic_feature("freq2_harmonics_rel_phase_2", "scaled_ph", 1, 2)
freq2_harmonics_rel_phase_3 = _harmonic_feature("freq2_harmonics_rel_phase_3", "scaled_ph", 1, 3)
freq3_harmonics_rel_phase_0 = _harmonic_feature("freq3_harmonics_rel_phase_0", "scaled_ph", 2, 0)
freq3_harmonics_rel_phase_1 = _harmonic_feature("freq3_harmonics_rel_phase_1", "scaled_ph", 2, 1)
freq3_harmonics_rel_phase_2 = _harmonic_feature("freq3_harmonics_rel_phase_2", "scaled_ph", 2, 2)
freq3_harmonics_rel_phase_3 = _harmonic_feature("freq3_harmonics_rel_phase_3", "scaled_ph", 2, 3)


def __structure_function__(x, y):
    """Structure-function indices of a light curve.

    The magnitudes are interpolated linearly onto 100 equally spaced times from the earliest
    to the latest observation; for each lag of 1 to 99 grid steps the structure functions of
    orders 1, 2 and 3 are the means of |difference| to that power; each index is the
    least-squares slope of one log10 structure function over another. An index that is
    undefined (constant magnitudes, a single observation) is NaN.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.

    Return:
        (m_21, m_31, m_32): slopes of log sf2 over log sf1, log sf3 over log sf1 and
        log sf3 over log sf2.
    """
    m_21, m_31, m_32 = _kernels.structure_function_indices(float_array(x), float_array(y))
    return np.float64(m_21), np.float64(m_31), np.float64(m_32)


def structure_function_index_21(x, y):
    """Computes structure function index 21.

    The slope of log10 of the second-order structure function over log10 of the first.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.

    Return:
        float.
    """
    x, y = _paired(x, y)
    m_21, m_31, m_32 = __structure_function__(x, y)
    return m_21


def structure_function_index_31(x, y):
    """Computes structure function index 31.

    The slope of log10 of the third-order structure function over log10 of the first.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.

    Return:
        float.
    """
    x, y = _paired(x, y)
    m_21, m_31, m_32 = __structure_function__(x, y)
    return m_31


def structure_function_index_32(x, y):
    """Computes structure function index 32.

    The slope of log10 of the third-order structure function over log10 of the second.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.

    Return:
        float.
    """
    x, y = _paired(x, y)
    m_21, m_31, m_32 = __structure_function__(x, y)
    return m_32


def __fasper__(x, y, ofac, hifac, macc=_MACC):
    " "
    # x: times, y: values. Returns frequencies, powers, their number, the position of the
    # highest power and its false-alarm probability.
    if len(x) != len(y):
        raise _error("QUILTATSLIBS0024E")
    if len(x) > 0 and macc > 10.0:
        raise _error("QUILTATSLIBS0025E")
    power, nout, jmax, _, prob, df = _kernels.fast_lomb_scargle(
        float_array(x), float_array(y), float(ofac), float(hifac), operator.index(macc)
    )
    frequencies = df * (np.arange(nout, dtype="float") + 1.0)
    return frequencies, power, nout, jmax, np.float64(prob)


def __spread__(y, yy, n, x, m):
    " "
    # Adds the value y, extirpolated at the real position x onto m points, into the grid yy
    # of n points, in place.
    if m > 10.0:
        raise _error("QUILTATSLIBS0025E")
    first, shares = _kernels.spread_shares(float(y), int(n), float(x), operator.index(m))
    yy[np.arange(first, first + len(shares))] += shares
