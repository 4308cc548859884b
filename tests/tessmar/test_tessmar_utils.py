"""Accuracy measures of the engine forecasters against scikit-learn and hand-computed values."""

import logging

import numpy as np
import pytest
from sklearn.metrics import mean_absolute_error, mean_squared_error, r2_score

from quilta_ts_libs.tessmar.tessmar_utils import TessMarUtils

LOGGER = "quilta_ts_libs.tessmar.tessmar_utils"


@pytest.mark.parametrize(
    "y_true, y_pred, expected",
    [
        ([100], [50], 200.0 / 3.0),
        ([0, 2], [0, 1], 100.0 / 3.0),  # both zero: the point scores 0, not NaN
        ([0, 1], [0, 1], 0.0),
        ([1, np.nan, 3], [1, 5, 3], 0.0),  # missing truth: the point is skipped
        ([1, 2, 3], [1, 2, np.nan], 0.0),
        ([[1.0], [-2.0]], [3.0, -2.0], 50.0),  # a column and a flat list are treated alike
        ([1e-13], [0.0], 2e-11),  # denominator below 1e-12 becomes 1
    ],
)
def test_adjusted_smape_values(y_true, y_pred, expected):
    assert TessMarUtils.adjusted_smape(y_true, y_pred) == pytest.approx(expected, rel=1e-12)


def test_adjusted_smape_matches_plain_smape_without_zeros_or_nans():
    rng = np.random.default_rng(0)
    t, p = rng.uniform(1, 5, 50), rng.uniform(-5, 5, 50)
    expected = 200.0 * np.mean(np.abs(t - p) / (np.abs(t) + np.abs(p)))
    assert TessMarUtils.adjusted_smape(t, p) == pytest.approx(expected, rel=1e-12)


def test_adjusted_smape_length_mismatch_empty_and_non_numbers(caplog):
    with caplog.at_level(logging.ERROR, logger=LOGGER):
        assert TessMarUtils.adjusted_smape([5], [1, 2, 3]) is None
    assert [r.getMessage() for r in caplog.records] == [
        "adjusted_smape computation error",
        "Size of Ground Truth and Predicted Values do not match!, returning None.",
    ]
    with pytest.warns(RuntimeWarning):
        assert np.isnan(TessMarUtils.adjusted_smape([], []))
    with pytest.raises(TypeError):
        TessMarUtils.adjusted_smape(["a", "b"], ["c", "d"])


def test_compute_metrics_against_sklearn_with_missing_values():
    rng = np.random.default_rng(1)
    t, p = rng.normal(size=40), rng.normal(size=40)
    t[[3, 10]] = np.nan
    p[[10, 20, 21]] = np.nan
    keep = ~np.isnan(t) & ~np.isnan(p)
    mae, mse, r2, smape = TessMarUtils.compute_metrics(t.reshape(-1, 1), list(p))
    assert mae == pytest.approx(mean_absolute_error(t[keep], p[keep]), rel=1e-12)
    assert mse == pytest.approx(mean_squared_error(t[keep], p[keep]), rel=1e-12)
    assert r2 == pytest.approx(r2_score(t[keep], p[keep]), rel=1e-12)
    assert smape == pytest.approx(TessMarUtils.adjusted_smape(t[keep], p[keep]), rel=1e-12)
    # inputs are left as they were
    assert np.isnan(t[3]) and np.isnan(p[20])


@pytest.mark.parametrize(
    "y_true, y_pred",
    [
        ([1, 2, 3], [1, 2, 3]),
        ([1, 2, np.nan, 4], [1, np.nan, 3, 4]),
        ([5.0, 5.0, 5.0], [5.0, 5.0 + 1e-13, 5.0 - 1e-13]),  # constant truth: r2 forced to 1
    ],
)
def test_compute_metrics_exact_predictions(y_true, y_pred):
    mae, mse, r2, smape = TessMarUtils.compute_metrics(y_true, y_pred)
    assert mae == pytest.approx(0.0, abs=1e-12) and mse == pytest.approx(0.0, abs=1e-20)
    assert r2 == 1.0
    assert smape == pytest.approx(0.0, abs=1e-9)


def test_compute_metrics_failures(caplog, capsys):
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert TessMarUtils.compute_metrics(None, [1]) == (None,) * 4
        assert TessMarUtils.compute_metrics([1, 2], [1, 2, 3]) == (None,) * 4
    assert [r.getMessage() for r in caplog.records] == [
        "== Error in computing metrics, y_pred or y_true is None",
        "== Error in computing metrics, y_pred and y_true are not in the same dimension",
    ]
    # nothing left after missing values: scikit-learn's complaint is printed, not raised
    assert TessMarUtils.compute_metrics([np.nan, np.nan], [1, 2], verbose=True) == (None,) * 4
    out = capsys.readouterr().out
    assert out.startswith("== Error in computing metrics:  ") and "Evaluation" not in out
    with pytest.raises(TypeError):
        TessMarUtils.compute_metrics(["a", "b"], ["c", "d"])


def test_compute_metrics_verbose_report(capsys):
    TessMarUtils.compute_metrics([1.0, 2.0, 4.0], [1.5, 2.0, 3.0])
    assert capsys.readouterr().out == ""
    mae, mse, r2, smape = TessMarUtils.compute_metrics([1.0, 2.0, 4.0], [1.5, 2.0, 3.0], True)
    lines = capsys.readouterr().out.split("\n")
    assert lines[:2] == ["", "=== Evaluation metrics:"]
    assert lines[2:6] == [
        " MAE                  : " + format(mae, "10.2f"),
        " MSE                  : " + format(mse, "10.2f"),
        " R2                   : " + format(r2, "10.2f"),
        " SMAPE                : " + format(smape, "10.2f"),
    ]
    assert all(len(line) == 34 for line in lines[2:6]) and lines[6:] == [""]


@pytest.mark.parametrize(
    "y_true, y_pred, expected",
    [
        ([100, 200], [110, 180], 10.0),
        ([0, 1], [1, 1], np.inf),
        ([[1], [2]], [1, 2], 37.5),  # not flattened: a column against a row broadcasts to 2 x 2
        ([1, 2, 3], [1, 2], None),
    ],
)
def test_mean_absolute_percentage_error(y_true, y_pred, expected):
    with np.errstate(divide="ignore"):
        got = TessMarUtils.mean_absolute_percentage_error(y_true, y_pred)
    assert got == expected if expected is None else got == pytest.approx(expected)


def test_mape_matches_sklearn():
    from sklearn.metrics import mean_absolute_percentage_error

    rng = np.random.default_rng(2)
    t, p = rng.uniform(1, 5, 30), rng.uniform(1, 5, 30)
    expected = 100 * mean_absolute_percentage_error(t, p)
    assert TessMarUtils.mean_absolute_percentage_error(t, p) == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize(
    "y_true, y_pred, expected",
    [
        ([1, 2], [1, 2], 0.0),
        ([100], [50], 200.0 / 3.0),
        ([5], [1, 2, 3], 89.68253968253967),  # one truth broadcast against three predictions
        ([0, 1], [0, 1], np.nan),
        ([1, np.nan, 3], [1, 5, 3], np.nan),
        ([1, 2, 3], [1, 2, 3, 4], None),
        (["a", "b"], ["c", "d"], None),
    ],
)
def test_smape(y_true, y_pred, expected):
    with np.errstate(invalid="ignore"):
        got = TessMarUtils.smape(y_true, y_pred)
    if expected is None:
        assert got is None
    else:
        assert got == pytest.approx(expected, nan_ok=True)


def test_smape_equals_adjusted_smape_on_clean_input():
    rng = np.random.default_rng(3)
    t, p = rng.uniform(0.5, 5, 25), rng.uniform(-5, 5, 25)
    assert TessMarUtils.smape(t, p) == pytest.approx(TessMarUtils.adjusted_smape(t, p), rel=1e-12)


def test_single_split_without_and_with_time_column():
    X = np.arange(30, dtype=float).reshape(10, 3)
    X_train, X_test, y_train, y_test = TessMarUtils.ts_train_test_split(X, "ignored", random_state=7)
    np.testing.assert_array_equal(X_train, X[:8])
    assert X_test == [[8], [9]]
    np.testing.assert_array_equal(y_train, X[:8])
    np.testing.assert_array_equal(y_test, X[8:])
    for test_size in (0.25, 3):
        parts = TessMarUtils.ts_train_test_split(X, None, test_size=test_size)
        assert (len(parts[0]), len(parts[1])) == (7, 3)
    X_train, X_test, y_train, y_test = TessMarUtils.ts_train_test_split(X, None, ts_icol_loc=[0])
    assert X_test == [[24.0], [27.0]]
    np.testing.assert_array_equal(y_test, X[8:, 1:])
    np.testing.assert_array_equal(X_train, X[:8])


def test_rolling_splits(capsys):
    X = np.arange(27, dtype=float).reshape(9, 3)
    X_tr, X_te, y_tr, y_te = TessMarUtils.ts_train_test_splits(X, n_splits=2)
    assert X_te == [[[3], [4], [5]], [[6], [7], [8]]]
    np.testing.assert_array_equal(X_tr[0], X[:3])
    np.testing.assert_array_equal(X_tr[1], X[:6])
    np.testing.assert_array_equal(y_tr[1], X[:6])
    np.testing.assert_array_equal(y_te[1], X[6:])
    assert capsys.readouterr().out == ""
    X_tr, X_te, y_tr, y_te = TessMarUtils.ts_train_test_splits(X, X * 2, ts_icol_loc=[0])
    assert X_te[0] == [[9.0], [12.0], [15.0]]
    assert y_te[0] == (X[3:6, 1:] * 2).tolist() and isinstance(y_te[0], list)
    np.testing.assert_array_equal(y_tr[0], X[:3] * 2)
    with pytest.raises(ValueError):
        TessMarUtils.ts_train_test_splits(X[:2], n_splits=2)


def test_rolling_splits_debug_lines(monkeypatch, capsys):
    monkeypatch.setattr(TessMarUtils, "debug", True)
    TessMarUtils.ts_train_test_splits(np.zeros((9, 1)), n_splits=2)
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 2 and lines[0] == "TRAIN: [0 1 2] TEST: [3 4 5]"


@pytest.mark.parametrize(
    "n, seasons, expected",
    [
        (500, None, 500),
        (5000, None, 1000),
        (5000, [24, 168], 1000),
        (2000, [12, 24], 1000),
        (3000, [5000, 2000], 1374),
        (100000, [7, 8000], 2200),
        (100000, [24], 2200),
        (100000, [60000], 10885),
        (10_000_000, [1_000_000], 300000),
        (1000, [24], 1000),
        (2100, [], 2100),
        # no season found on a long series: the log-growth count, no crash
        (3000, [], 2574),  # 2200 + int(3000 / ln 3000)
        (100000, [], 10885),
    ],
)
def test_bats_init_samples(n, seasons, expected):
    before = None if seasons is None else list(seasons)
    assert TessMarUtils.get_bats_init_samples(n, seasons) == expected
    assert seasons == before  # the caller's list is not reordered


@pytest.mark.parametrize(
    "trial, n, expected",
    [
        (0, 1000, 1000), (1, 1000, 750), (2, 1000, 500), (3, 1000, 250), (4, 1000, -1),
        (1, 10, 8), (3, 10, 3),
        # above the cap the amount taken off is a share of the capped length: never negative
        (0, 1_000_000, 300000), (1, 1_000_000, 225000), (2, 1_000_000, 150000),
        (3, 1_000_000, 75000), (4, 1_000_000, -1),
    ],
)
def test_arima_init_size(trial, n, expected):
    assert TessMarUtils.get_arima_init_size(trial, n) == expected


class _Picker:
    def __init__(self, answer, calls):
        self.answer, self.calls = answer, calls

    def get_multi_season_length(self, num_seasons, y):
        self.calls.append(("seasons", num_seasons, len(y)))
        if isinstance(self.answer, BaseException):
            raise self.answer
        return list(self.answer)


class _Context:
    def __init__(self, answer):
        self.calls = []
        context = self

        class forecasters:  # noqa: N801  (the engine package's attribute name)
            @staticmethod
            def period_picker(sub_season_percent_delta=0.0, max_season_length=None):
                context.calls.append(("picker", sub_season_percent_delta))
                return _Picker(answer, context.calls)

        self.forecasters = forecasters


def test_season_search_with_context(monkeypatch, caplog, capsys):
    monkeypatch.delenv("PAVI_LAZY_JVM", raising=False)
    ctx = _Context([168, 24])
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert TessMarUtils.get_regular_season_periodicity(list(range(50)), ctx, 0.1, 3) == (168, [24, 168])
    assert ctx.calls == [("picker", 0.1), ("seasons", 3, 50)]
    assert caplog.records == [] and capsys.readouterr().out == ""
    assert "PAVI_LAZY_JVM" not in __import__("os").environ
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert TessMarUtils.get_regular_season_periodicity([1.0] * 5, _Context([])) == (-1, [])
        assert TessMarUtils.get_regular_season_periodicity([1.0] * 5, _Context(RuntimeError("x"))) == (-1, None)
    assert [r.getMessage() for r in caplog.records] == ["Cannot find seasons"] * 2
    with pytest.raises(KeyboardInterrupt):  # interrupts are not swallowed
        TessMarUtils.get_regular_season_periodicity([1.0] * 5, _Context(KeyboardInterrupt()))


def test_season_search_without_engine_package(monkeypatch, caplog, capsys):
    import sys

    monkeypatch.setitem(sys.modules, "quilta_ts_libs.deps.pavi", None)
    monkeypatch.delenv("PAVI_LAZY_JVM", raising=False)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert TessMarUtils.get_regular_season_periodicity([1.0] * 10) == (-1, None)
    assert capsys.readouterr().out == "Exception importing pavi\nException importing pavi twice\n"
    assert [r.getMessage() for r in caplog.records] == ["Cannot find seasons"]
    assert __import__("os").environ["PAVI_LAZY_JVM"] == "true"


@pytest.mark.parametrize(
    "n, seasons, expected",
    [
        (1000, [24], (48, 24, 1000, 24)),
        (1000, [3], (10, 5, 1000, 3)),
        (5000, [500], (1000, 500, 2200, 500)),
        (1000, None, (250, 125, 1000, -1)),
        (2000, None, (300, 150, 1000, -1)),
        (20, None, (10, 5, 20, -1)),
        (5, None, (10, 5, 8, -1)),
    ],
)
def test_init_samples(n, seasons, expected):
    answer = RuntimeError("no engine") if seasons is None else seasons
    assert TessMarUtils.get_init_samples(np.zeros(n), tm_context=_Context(answer)) == expected


def test_season_search_asks_the_engine_picker():
    from quilta_ts_libs.deps.pavi import forecasters  # our own engine: a broken import fails here
    t = np.arange(2000)
    X = np.sin(2 * np.pi * t / 24) + 0.5 * np.sin(2 * np.pi * t / 168)
    direct = sorted(forecasters.period_picker(0.0).get_multi_season_length(2, X))
    per, seasons = TessMarUtils.get_regular_season_periodicity(X)
    assert seasons == direct and per == (direct[-1] if direct else -1)
