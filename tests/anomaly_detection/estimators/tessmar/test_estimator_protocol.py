"""The forecast-based detectors under scikit-learn's estimator protocol: clone, parameters that
reach the fitted model, fit leaving the parameters alone, fitted checks, and the refusal of new
rows that do not fit the training table."""

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.model_selection import GridSearchCV
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.anomaly_detection.estimators.tessmar.band_excursion_alarm import (
    PointwiseBoundedAnomalyDetector as PBAD,
)
from quilta_ts_libs.anomaly_detection.estimators.tessmar.interval_breach_detector import (
    PointwiseBoundedForecastingDetector as PBFD,
)
from quilta_ts_libs.anomaly_detection.estimators.tessmar.sliding_error_detector import (
    WindowedResidualAnomalyDetector as WRAD,
)

from .conftest import seasonal_series

CLASSES = [WRAD, PBFD, PBAD]


def _table(n=120, columns=3, seed=0):
    return np.column_stack([seasonal_series(n, seed=seed + k) + 5 * k for k in range(columns)])


@pytest.fixture(scope="module")
def fitted():
    """Each detector fitted on the same three-column table."""
    X = _table()
    return {cls: cls().fit(X) for cls in CLASSES}


@pytest.mark.parametrize(
    "cls, kwargs",
    [(WRAD, {}), (WRAD, {"ts_icol_loc": 0, "history_length": 10, "log_transform": 1, "period_hint": 7}),
     (PBFD, {"ts_icol_loc": [0], "samples_per_season": 12}),
     (PBAD, {"ts_icol_loc": 0, "max_anomaly_count": 3, "samples_per_season": 12})],
)
def test_clone_keeps_every_argument(cls, kwargs):
    det = cls(**kwargs)
    copy = clone(det)
    assert copy.get_params() == det.get_params()
    for key, value in kwargs.items():
        assert copy.get_params()[key] == value
    assert copy.all_args == det.all_args
    if cls is WRAD:
        # the time column stays unused whatever was given
        assert copy.ts_icol_loc == []


@pytest.mark.parametrize("cls", CLASSES)
def test_set_params_reaches_the_model_options(cls):
    det = cls(samples_per_season=12).set_params(samples_per_season=24, confidence_interval=0.9)
    assert det.get_params()["samples_per_season"] == 24 and det.all_args["samples_per_season"] == 24
    assert det.confidence_interval == 0.9


def test_grid_search_tunes_the_history_of_the_windowed_detector():
    X = _table(columns=1)
    search = GridSearchCV(
        WRAD(period_hint=7), {"history_length": [20, 60]}, cv=[(np.arange(100), np.arange(100, 120))],
        scoring=lambda est, X, y=None: float(est.history_length_), refit=False,
    ).fit(X)
    assert search.cv_results_["mean_test_score"].tolist() == [20.0, 60.0]


@pytest.mark.parametrize("cls", CLASSES)
def test_grid_search_over_the_confidence_reaches_the_labels(cls):
    X = _table(columns=1)
    X[110, 0] += 3.0

    def flagged(est, X, y=None):
        return float(np.mean(est.predict(X) == -1))

    search = GridSearchCV(
        cls(), {"confidence_interval": [0.5, 0.999]}, cv=[(np.arange(100), np.arange(100, 120))],
        scoring=flagged, refit=False,
    ).fit(X)
    loose, strict = search.cv_results_["mean_test_score"]
    assert loose > strict


@pytest.mark.parametrize("cls", CLASSES)
def test_fit_leaves_the_parameters_and_a_refit_starts_afresh(cls):
    det = cls(history_length=4) if cls is WRAD else cls()
    before = det.get_params()
    det.fit(_table(80, columns=1))
    assert det.get_params() == before
    det.fit(_table(200, columns=1, seed=3))
    fresh = clone(det).fit(_table(200, columns=1, seed=3))
    assert det.all_args == fresh.all_args
    new = _table(20, columns=1, seed=9)
    assert np.array_equal(det.predict(new), fresh.predict(new))


@pytest.mark.parametrize("cls", CLASSES)
def test_not_fitted_until_fit(cls, fitted):
    det = cls()
    with pytest.raises(NotFittedError):
        check_is_fitted(det)
    with pytest.raises(NotFittedError, match="^ Model not Fitted!!$"):
        det.predict(np.ones((3, 3)))
    check_is_fitted(fitted[cls])


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("columns", [2, 5])
def test_another_column_count_is_refused(cls, columns, fitted):
    det = fitted[cls]
    assert det.n_features_in_ == 3
    message = ("X has %d features, but %s is expecting 3 features as input: the new rows have %d "
               "columns where the detector was fitted on 3" % (columns, cls.__name__, columns))
    with pytest.raises(ValueError, match=message):
        det.predict(_table(10, columns=columns))


@pytest.mark.parametrize("cls", CLASSES)
def test_one_dimensional_input_and_no_training_rows_are_refused(cls, fitted):
    with pytest.raises(ValueError, match=r"2-D array \(rows x columns\) to fit"):
        cls().fit(seasonal_series(100))
    with pytest.raises(ValueError, match=r"X has shape \(0, 2\): %s needs training rows" % cls.__name__):
        cls().fit(np.empty((0, 2)))
    with pytest.raises(ValueError, match=r"2-D array \(rows x columns\) to predict"):
        fitted[cls].predict(seasonal_series(10))


def _text_cell():
    X = _table(10).astype(object)
    X[4, 1] = "abc"
    return X


def _nan_cell():
    X = _table(10)
    X[6, 2] = np.nan
    return X


def _inf_cell():
    X = _table(10)
    X[2, 0] = np.inf
    return X


@pytest.mark.parametrize(
    "make, message",
    [(_text_cell, r"row 4, column 1 holds 'abc', which is not a number"),
     (_nan_cell, r"1 row\(s\) \(the first at row 6\); row 6, column 2 is nan"),
     (_inf_cell, r"row 2, column 0 is inf"),
     (lambda: np.empty((0, 3)), r"X has shape \(0, 3\): no new rows were given to PointwiseBoundedAnomalyDetector"),
     (lambda: np.array([["a", "b", "c"]] * 3), r"row 0, column 0 holds 'a', which is not a number")],
)
def test_band_excursion_refuses_bad_new_rows_without_printing(make, message, fitted, capsys):
    with pytest.raises(ValueError, match=message):
        fitted[PBAD].predict(make())
    assert capsys.readouterr().out == ""


def test_band_excursion_labels_are_minus_one_and_one_only(fitted, capsys):
    det = fitted[PBAD]
    X = _table(40, seed=4)
    X[[5, 30], :] += 6.0
    labels = det.predict(X)
    assert labels.shape == (40, 1) and set(np.unique(labels)) <= {-1, 1} and (labels == -1).any()
    assert capsys.readouterr().out == ""


def test_band_excursion_predict_leaves_the_time_column_setting_alone():
    y = seasonal_series(120)
    det = PBAD(ts_icol_loc=0).fit(np.column_stack([np.arange(120), y]))
    labels = det.predict(np.column_stack([np.arange(120, 130), y[:10]]))
    assert det.ts_icol_loc == 0 and set(np.unique(labels)) <= {-1, 1}


def test_band_excursion_says_when_no_target_could_judge_a_row(capsys):
    y = seasonal_series(60)
    det = PBAD(ts_icol_loc=[0, 1], target_column_indices=[2]).fit(np.column_stack([np.arange(60), np.arange(60), y]))
    with pytest.raises(RuntimeError, match=r"2 of 2 rows could not be judged by any target .*exactly one time stamp"):
        det.predict(np.column_stack([[60, 61], [60, 61], y[:2]]))
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("cls", CLASSES)
def test_one_label_per_row_holds_for_each_cell(cls):
    X = _table(100, columns=2)
    X[40, :] += 30.0
    per_row = np.ones(100)
    per_row[40] = -1
    per_cell = np.ones((100, 2))
    per_cell[40, :] = -1
    by_row = cls(update_with_anomaly=False).fit(X, per_row)
    by_cell = cls(update_with_anomaly=False).fit(X, per_cell)
    assert by_row.anomalies_replaced
    new = _table(20, columns=2, seed=7)
    assert np.array_equal(by_row.predict(new), by_cell.predict(new))
