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
