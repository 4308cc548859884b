"""The windowed residual detector: construction, training through the engine's windowed residual
detectors, and prediction on copies of them."""

import logging
import pickle

import numpy as np
import pytest

from quilta_ts_libs.anomaly_detection.estimators.tessmar import sliding_error_detector as sed
from quilta_ts_libs.anomaly_detection.estimators.tessmar.sliding_error_detector import (
    WindowedResidualAnomalyDetector as WRAD,
)
from quilta_ts_libs.anomaly_detection.estimators.utils.forecast_detector_helpers import TessMarADUtils as U
from quilta_ts_libs.deps import pavi

from .conftest import seasonal_series, with_spikes

EXOG = "AD with Exogenous not implemented!!!!!!!!!!!!!!!!!"


def _state(det):
    return [pickle.dumps(d) for d in det.anomaly_detector] + [pickle.dumps(m) for m in det.model]


@pytest.fixture(scope="module")
def spiky():
    y = seasonal_series(720, seed=5)
    train, test = y[:480], y[480:].copy()
    test[150:] += 6.0
    test, mask = with_spikes(test, 10, 8.0, seed=2)
    return train, test, mask


@pytest.fixture(scope="module")
def fitted(spiky):
    train, _, _ = spiky
    return WRAD(confidence_interval=0.99).fit(np.column_stack([train, train + 5]))


@pytest.mark.parametrize(
    "kwargs, attr, expected",
    [({}, "algorithm", "hw"), ({}, "model_name", "WindowedResidual_hw"), ({}, "window_size", 4),
     ({}, "min_windows", 2), ({}, "interpolator", None), ({}, "ts_icol_loc", []), ({"ts_icol_loc": 0}, "ts_icol_loc", []),
     ({}, "history_length", -1), ({}, "all_args", {"algorithm": "hw"}), ({}, "anomaly_detector", []),
     ({"period_hint": 7}, "all_args", {"period_hint": 7, "algorithm": "hw"}),
     ({"algorithm": "arima"}, "model_name", "WindowedResidual_arima")],
)
def test_construction(kwargs, attr, expected):
    det = WRAD(**kwargs)
    assert getattr(det, attr) == expected
    assert det.get_model_params() is det.all_args and det.get_anomaly_flag(None, 1) is None


def test_names_and_refusals():
    assert WRAD().get_pipeline_name() == "WindowResidualHW"
    assert WRAD(algorithm="arima").get_pipeline_name() == "WindowResidualARIMA"
    with pytest.raises(NotImplementedError, match=r"^Anomaly score method not yet implemented\.$"):
        WRAD().anomaly_score()
    with pytest.raises(TypeError):
        WRAD(algorithm=None)
    assert sed.logger.level == logging.WARNING


def test_fit_builds_one_trained_detector_per_target(monkeypatch):
    y = seasonal_series(100)
    calls = []
    real = pavi.forecasters.UpdatableAnomalyDetector.is_anomaly_many

    def spy(self, times, values):
        calls.append(np.asarray(times).tolist())
        return real(self, times, values)

    monkeypatch.setattr(pavi.forecasters.UpdatableAnomalyDetector, "is_anomaly_many", spy)
    det = WRAD().fit(np.column_stack([y, y + 1, y + 2]))
    assert det.n_targets_ == 3 and det._timestamps == list(range(100)) and det._totalsamples == 100
    assert det.last_exogenous_values is None and det.history_length_ == 100 and det.history_length == -1
    assert len(det.model) == len(det.anomaly_detector) == 3 and calls == [list(range(100))] * 3
    assert all(m.last_time_updated == 99 for m in det.model) and det.is_fitted_


@pytest.mark.parametrize("history, expected", [(10, 10), (4, 100), (-1, 100)])
def test_history_length(history, expected):
    det = WRAD(history_length=history).fit(seasonal_series(100).reshape(-1, 1))
    assert det.history_length_ == expected and det.history_length == history


@pytest.mark.parametrize("ts_icol_loc", [[5], [-1]])
def test_time_stamp_column_out_of_range(ts_icol_loc):
    det = WRAD()
    det.ts_icol_loc = ts_icol_loc
    with pytest.raises(RuntimeError, match=r"^Timestamp column is out of range\.$"):
        det.fit(np.ones((60, 5)))


def test_columns_exogenous_and_refit(monkeypatch):
    y = seasonal_series(120)
    X = np.column_stack([y, y + 1, y + 2])
    det = WRAD(target_column_indices=[0, 2], feature_column_indices=[0, 1, 2]).fit(X)
    assert det.n_targets_ == 2 and det.exog_column_indices == [1] and det.n_features_ == 1
    assert det.last_exogenous_values.tolist() == [X[-1, 1]]
    resets = []
    monkeypatch.setattr(pavi.forecasters.UpdatableAnomalyDetector, "reset_detector", lambda self: resets.append(self))
    old = list(det.anomaly_detector)
    det.fit(X)
    assert resets == old and det.anomaly_detector[0] is not old[0]
    empty = WRAD(target_column_indices=[]).fit(X)
    assert empty.model == [] and empty.anomaly_detector == [] and empty.is_fitted_
    det = WRAD()
    det.ts_icol_loc = [0]
    X[:, 0] = 500 + 5 * np.arange(120)
    det.fit(X)
    assert det.n_targets_ == 2 and det.is_fitted_ and det.model[0].last_time_updated == 500 + 5 * 119


@pytest.mark.parametrize("name", ["arimax", "ARIMAX_DMLR"])
def test_exogenous_names_refuse(caplog, name):
    det = WRAD(algorithm=name)
    with caplog.at_level(logging.WARNING), pytest.raises(Exception, match="^" + EXOG + "$"):
        det.fit(seasonal_series(60).reshape(-1, 1))
    assert det.is_exogenous_pipeline_ and det.anomaly_detector == []
    assert [r.getMessage() for r in caplog.records][-1] == "Failed to train Model."


@pytest.mark.parametrize("algorithm, rows", [("ARIMA", 50), ("arima", 200), ("arma", 200)])
def test_arima_branches_leave_a_trained_detector(spiky, algorithm, rows):
    train, test, mask = spiky
    det = WRAD(algorithm=algorithm).fit(train[:rows].reshape(-1, 1))
    assert det.is_fitted_
    # The detector judges with the very model the detector list holds, trained on every value.
    assert det.model[0].last_time_updated == rows - 1
    clean = seasonal_series(720, seed=5)[rows:rows + 100]
    spiked, where = with_spikes(clean, 6, 10.0, seed=7)
    labels = det.predict(spiked.reshape(-1, 1)).ravel()
    assert set(labels) <= {-1, 1} and np.mean(labels[where] == -1) >= 0.8
    if rows > 50:
        assert det.all_args["min_training_data"] == U.get_arima_init_size(0, rows)


def test_unfitted_and_empty_inputs(caplog):
    with caplog.at_level(logging.WARNING), pytest.raises(Exception, match="^ Model not Fitted!!$"):
        WRAD().predict(np.ones((2, 1)))
    assert "WindowedResidual_hw Model not Fitted!!" in caplog.text
    det = WRAD().fit(seasonal_series(100).reshape(-1, 1))
    for X in (None, np.ones((0, 1))):
        with pytest.raises(ValueError, match="^X Cannot be None$"):
            det.predict(X)
    assert det.predict(np.zeros((3, 1))).shape == (3, 1)


def test_prediction_end_to_end(spiky, fitted):
    _, test, mask = spiky
    X = np.column_stack([test, test + 5])
    before = _state(fitted)
    labels = fitted.predict(X).ravel()
    assert _state(fitted) == before
    assert np.array_equal(labels, fitted.predict(X).ravel())
    assert np.array_equal(labels, pickle.loads(pickle.dumps(fitted)).predict(X).ravel())
    flagged = labels == -1
    assert flagged[mask].mean() >= 0.7
    assert flagged[~mask].mean() <= 0.15


def test_batch_detector_calls_equal_single_calls(fitted, spiky):
    _, test, _ = spiky
    a, b = U.get_models_copy([fitted.anomaly_detector[0]] * 2)
    times = np.arange(480, 540, dtype=np.int64)
    many = a.is_anomaly_many(times, test[:60])
    assert list(many) == [b.is_anomaly(int(t), float(v)) for t, v in zip(times, test[:60])]


def test_projected_times_and_failed_values(capsys, fitted):
    det = fitted
    X = np.array([[20.0, "bad"], [21.0, 25.0]], dtype=object)
    labels = det.predict(X)
    assert labels.shape == (2, 1)
    assert "Skipping Update model, current Timestamp 480.0 Current Value  bad" in capsys.readouterr().out


def test_log_transform_judges_on_the_trained_scale():
    y = seasonal_series(480, seed=8) + 100
    det = WRAD(log_transform=True, confidence_interval=0.99).fit(y.reshape(-1, 1))
    assert det.log_transformed
    assert det.model[0].forecast_at(480) == pytest.approx(np.log1p(y[456]), abs=0.05)
    test, mask = with_spikes(seasonal_series(240, seed=9) + 100, 8, 10.0, seed=4)
    flagged = det.predict(test.reshape(-1, 1)).ravel() == -1
    assert flagged[mask].mean() >= 0.7
