"""Cycle estimates, importance ordering, seasonal periods and lookback recommendations."""

import numpy as np
import pandas as pd
import pytest
from scipy.signal import periodogram

from quilta_ts_libs.deps.vorn.utils import sequence_diagnostics as sd


@pytest.mark.parametrize("series, expected", [
    (np.ones(10), np.nan),                                  # constant: no crossing
    (np.array([1.0, -1, 1]), np.nan),                      # one upward crossing
    (np.tile([-1.0, -1, 1, 1], 5), 4.0),                   # square wave of period 4
    (np.array([5.0, 4, 3, 2, 1]), np.nan),                 # falls only
    (np.array([1.0]), np.nan),
])
def test_zero_crossing_period(series, expected):
    got = sd.freq_zero_crossing(series)
    assert (np.isnan(got) and np.isnan(expected)) or got == pytest.approx(expected)


def test_zero_crossing_interpolates_between_samples():
    # mean 0; upward crossings at 0 + 1/2 and 2 + 3/4
    s = np.array([-1.0, 1.0, -3.0, 1.0, 2.0])
    assert sd.freq_zero_crossing(s) == pytest.approx(2.25)


def test_spectral_period_is_the_second_strongest_bin():
    rng = np.random.default_rng(0)
    n = 240
    x = 3 * np.sin(2 * np.pi * np.arange(n) / 12) + np.sin(2 * np.pi * np.arange(n) / 40) \
        + 0.01 * rng.normal(size=n)
    f, p = periodogram(x - x.mean(), fs=1.0, window="hann", scaling="spectrum")
    second = np.argsort(np.abs(p))[::-1][1]
    assert sd.frequency_spectrum(x, 1.0) == pytest.approx(1 / f[second])
    assert sd.frequency_spectrum(x, 2.0) == pytest.approx(sd.frequency_spectrum(x, 1.0) / 2)
    assert sd.frequency_spectrum(np.array([1.0]), 7) is None


def test_find_and_diff():
    assert sd.find(np.zeros((2, 2), bool)).tolist() == []
    assert sd.find(np.array([[0, 1], [1, 0]])).tolist() == [1, 2]
    np.testing.assert_array_equal(sd.diff(np.array([[1.0], [3.0], [6.0]])), [2.0, 3.0])
    assert sd.diff(np.array([4.0])).size == 0
    with pytest.raises(ValueError):
        sd.diff(np.ones((3, 2)))


def test_importance_record_and_ordering():
    rng = np.random.default_rng(2)
    x = np.sin(2 * np.pi * np.arange(300) / 10) + 0.05 * rng.normal(size=300)
    record = sd.lookback_feature_importance(x, lookback=3, step_ahead=2)
    assert record[3:] == [2, 3] and record[2] <= 0
    ordered = sd.order_lookback(x.reshape(-1, 1), 0, [12, 900, 1, 5], n_jobs=1)
    assert sorted(ordered) == [1, 5, 12] and 900 not in ordered
    assert sd.order_lookback(x.reshape(-1, 1), 0, [900, 1000], n_jobs=0) == []


@pytest.mark.parametrize("best, score, expected", [(None, 0.5, 0.5), (0.7, 0.5, 0.7),
                                                   (0.7, 0, 0.7), (0.7, 0.9, 0.9)])
def test_update_best_score(best, score, expected):
    assert sd.update_best_score(best, score) == expected


@pytest.mark.parametrize("times, letter, periods", [
    (pd.date_range("2024-01-01", periods=100, freq="D"), "D", [30, 7, 1]),
    (pd.date_range("2024-01-01", periods=400, freq="h"), "h", [168, 24, 1]),
    (pd.date_range("2024-01-01", periods=3000, freq="min"), "m", [1440, 60, 1]),
    (np.arange(2000.0, 2030.0), "n", [1]),   # pandas reads whole floats as nanoseconds
    (np.arange(2000.0, 2020.0, 0.25), "Q", [4, 1]),  # numeric fallback: four steps a year
    (np.array([1.0, 1 + 1 / 12, 1 + 2 / 12, 1.5, 7.0]), "M", []),  # monthly, too short
])
def test_seasonal_periods(times, letter, periods):
    assert sd.get_frequency(times)[0].upper() == letter.upper()
    assert sd.recommend_seasonal_period(times) == periods


def test_recommendation_rules():
    rng = np.random.default_rng(3)
    X = np.column_stack([np.sin(2 * np.pi * np.arange(1000) / 50) + 0.1 * rng.normal(size=1000)])
    assert sd.recommend_lookback(np.ones((5, 1)), 0, user_lookback=12) == [12]
    plain = sd.recommend_lookback(X, 0, opt_order=False)
    assert plain == sorted(plain) and max(plain) <= 200 and 365 not in plain and 7 in plain
    assert 365 in sd.recommend_lookback(X, 0, opt_order=False, max_lookback=0)
    short = sd.recommend_lookback(X[:20], 0, opt_order=False)
    assert 30 not in short and max(short) < 20
    assert sd.recommend_lookback(np.ones((3, 1)), 0, opt_order=False, default_val=0) == [1]


@pytest.mark.parametrize("firsts, option, budget, expected", [
    ([100, 30, 7], 1, 200, [66, 30, 7]),
    ([100, 30, 7], 2, 200, [30, 7]),
    ([100, 90, 80], 2, 200, [66]),
    ([50, 50, 50, 50], 1, 200, [50, 50, 50, 50]),
    ([50, 50, 50, 50], 1, 100, [25, 25, 25, 25]),
    ([9, 9, 9], 1, 2, [1, 1, 1]),
])
def test_budget_merge(monkeypatch, firsts, option, budget, expected):
    answers = iter(firsts)
    monkeypatch.setattr(sd, "recommend_lookback", lambda *a, **k: [next(answers)])
    X = np.zeros((10, len(firsts)))
    assert sd.recommend_lookback_MTS(X, list(range(len(firsts))), max_lookback=budget,
                                     option=option) == expected


def test_single_column_merge_is_the_columns_own_list(monkeypatch):
    monkeypatch.setattr(sd, "recommend_lookback", lambda *a, **k: [7, 3, 30])
    assert sd.recommend_lookback_MTS(pd.DataFrame(np.zeros((10, 1))), [0]) == [7, 3, 30]
    with pytest.raises(ZeroDivisionError):
        sd.recommend_lookback_MTS(np.zeros((10, 1)), [])
