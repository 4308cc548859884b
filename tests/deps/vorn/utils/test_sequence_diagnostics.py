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
    (np.array([-1.0, 0, 1, -1, 0, 1]), 3.0),               # a zero after a negative value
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
    # here the zero-frequency bin is the second strongest: the next bin's frequency is used
    assert sd.frequency_spectrum(np.array([3.0, 2, 2, 1, 1, 0, 0, 0]), 2.0) == pytest.approx(8 / 2.0)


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
    with pytest.raises(ValueError, match="value_columns"):
        sd.recommend_lookback_MTS(np.zeros((10, 1)), [])


# -- the lagged table and the process pool ----------------------------------------------------
def _pandas_lag_table(ts, lookback, step_ahead):
    """The lagged table as the whole-column shifts define it (independent of the kernels)."""
    table = pd.DataFrame({"signal": np.asarray(ts, dtype=float)})
    names = ["signal"]
    for i in range(1, lookback):
        names.append(f"signal_{i}")
        table[f"signal_{i}"] = table["signal"].shift(i)
    table["y"] = table["signal"].shift(-step_ahead)
    table = table.dropna()
    if table.shape[0] > 3000:
        table = table.sample(n=3000, random_state=1)
    return table[names].to_numpy(), table["y"].to_numpy()


@pytest.mark.parametrize("n, lookback, step_ahead, gaps", [
    (3001, 1, 1, []),           # 3000 rows after lagging: whole, in time order
    (3002, 1, 1, []),           # 3001 rows: sampled with seed 1, in the sampler's order
    (3400, 5, 3, [5, 6, 2000]),  # rows touching a NaN are dropped before the sample
    (40, 0, 2, [0, 39]),
    (12, 20, 1, []),            # longer than the series: no row
])
def test_lag_table_rows_match_the_shifted_columns(n, lookback, step_ahead, gaps):
    x = np.random.default_rng(n).normal(size=n)
    x[gaps] = np.nan
    X, y = sd._lag_table(x, lookback, step_ahead)
    ref_X, ref_y = _pandas_lag_table(x, lookback, step_ahead)
    np.testing.assert_array_equal(X, ref_X)
    np.testing.assert_array_equal(y, ref_y)


def test_importance_record_is_reproducible_on_sampled_rows():
    x = np.sin(np.arange(3001) / 7.0) + np.random.default_rng(1).normal(scale=0.1, size=3001)
    first = sd.lookback_feature_importance(x, lookback=2)
    assert first == sd.lookback_feature_importance(x, lookback=2)
    assert first[3:] == [1, 2] and np.isfinite(first[:3]).all()


def _fake_records(scores):
    """A stand-in for the importance of each lookback: its (F, MI, forest) scores."""
    calls = []

    def fake(ts, lookback=1, step_ahead=1):
        calls.append(lookback)
        return [*scores[lookback], step_ahead, lookback]

    return fake, calls


@pytest.mark.parametrize("candidates, scores, expected", [
    ([12, 900, 800, 24], {12: (1, 1, -3), 800: (3, 3, -1), 24: (2, 2, -2)}, [800, 24, 12]),
    ([5, 9, 7], {5: (1, 2, -1), 9: (2, 1, -1), 7: (0, 0, -9)}, [5, 9, 7]),       # tie: given order
    ([5, 9], {5: (np.inf, 1, -1), 9: (1, 1, -1)}, [9]),                          # infinite: dropped
    ([5, 9], {5: (np.nan, 1, -1), 9: (1, np.nan, -1)}, [5, 9]),                  # none left: as given
    ([], {}, []),
    ([801, 1000], {}, []),
])
def test_ordering_by_average_rank(monkeypatch, candidates, scores, expected):
    fake, calls = _fake_records(scores)
    monkeypatch.setattr(sd, "lookback_feature_importance", fake)
    got = sd.order_lookback(np.zeros((50, 2)), 1, candidates, n_jobs=1)
    assert [int(v) for v in got] == expected
    assert calls == [c for c in candidates if c <= 800]


@pytest.mark.parametrize("n_jobs, workers", [(0, 1), (-5, 1), (-1, 7), (3, 3)])
def test_worker_count(monkeypatch, n_jobs, workers):
    seen = []

    class Recording:
        def __init__(self, n_jobs):
            seen.append(n_jobs)

        def __call__(self, tasks):
            return [fn(*args, **kwargs) for fn, args, kwargs in tasks]

    monkeypatch.setattr(sd, "cpu_count", lambda: 8)
    monkeypatch.setattr(sd, "Parallel", Recording)
    monkeypatch.setattr(sd, "lookback_feature_importance", _fake_records({4: (1, 1, -1)})[0])
    sd.order_lookback(np.zeros((10, 1)), 0, [4], n_jobs=n_jobs)
    assert seen == [workers]


def test_process_pool_keeps_candidate_order_and_propagates_forest_errors():
    x = np.sin(2 * np.pi * np.arange(120) / 6) + np.random.default_rng(4).normal(scale=0.2, size=120)
    X = x.reshape(-1, 1)
    assert sd.order_lookback(X, 0, [2, 6, 3], n_jobs=2) == sd.order_lookback(X, 0, [2, 6, 3], n_jobs=1)
    with pytest.raises(ValueError):   # 3 lagged rows cannot be split into 5 folds
        sd.order_lookback(X[:5], 0, [2, 1], n_jobs=2)


# -- lookback recommendation repairs ----------------------------------------------------------
def test_spectral_candidates_are_counted_in_samples():
    n = 1000
    x = np.sin(2 * np.pi * np.arange(n) / 50).reshape(-1, 1)
    # the strongest bin is k = 20; the second strongest is a neighbour: n / 19 or n / 21 samples
    got = sd.recommend_lookback(x, 0, opt_order=False)
    spectral = set(got) - {7, 30, 50}
    assert spectral and spectral <= {round(n / 19), round(n / 21)}


def test_daily_time_column_gives_monthly_and_weekly_candidates(monkeypatch):
    times = pd.date_range("2024-01-01", periods=100, freq="D").to_numpy().astype(object)
    X = np.column_stack([times, np.random.default_rng(0).normal(size=100)])
    seen = []
    spectrum = sd.frequency_spectrum
    monkeypatch.setattr(sd, "frequency_spectrum", lambda sig, fs: seen.append(fs) or spectrum(sig, fs))
    got = sd.recommend_lookback(X, 1, time_column=0, opt_order=False)
    assert seen == [30, 7, 1] and {7, 30} <= set(got) and 365 not in got


def test_degenerate_tables():
    # one row: no spectral estimate, no candidate below the length
    assert sd.recommend_lookback(np.array([[4.0]]), 0) == [8]
    assert sd.recommend_lookback(np.ones((5, 1)), 0, user_lookback=12) == [12]


def test_a_column_without_recommendation_counts_with_the_default(monkeypatch):
    answers = iter([[40], [], [20]])
    monkeypatch.setattr(sd, "recommend_lookback", lambda *a, **k: next(answers))
    assert sd.recommend_lookback_MTS(np.zeros((10, 3)), [0, 1, 2], default_val=9,
                                     max_lookback=900) == [40, 20, 9]


@pytest.mark.parametrize("lookback_win, expected", [
    (5, 5), ([3, 7, 2], 7), ([[0, 2, 5], 4], 6), ([[0, 1], [0, 2, 3]], 4), ([], -1), ((3, 7), (3, 7)),
])
def test_get_max_lookback(lookback_win, expected):
    assert sd.get_max_lookback(lookback_win) == expected
