"""The interval-breach detector: construction, training, prediction and bounds, end to end over
the engine's forecasting models."""

import logging
import pickle

import numpy as np
import pytest
from sklearn.metrics import f1_score

from quilta_ts_libs.anomaly_detection.estimators.constants import RUNMODE_TEST
from quilta_ts_libs.anomaly_detection.estimators.tessmar import interval_breach_detector as ibd
from quilta_ts_libs.anomaly_detection.estimators.tessmar.interval_breach_detector import (
    PointwiseBoundedForecastingDetector as PBFD,
)
from quilta_ts_libs.anomaly_detection.estimators.utils.forecast_detector_helpers import TessMarADUtils as U
from quilta_ts_libs.deps import pavi

from .conftest import seasonal_series, with_spikes

EXOG = "AD with Exogenous not implemented!!!!!!!!!!!!!!!!!"


def _state(det):
    return [pickle.dumps(m) for m in det.model]


@pytest.fixture(scope="module")
def spiky():
    """Four seasons of test values with spikes after the training stretch, then a level shift."""
    y = seasonal_series(600, shift_at=576, shift=8.0)
    head, mask = with_spikes(y[480:576], 6, 6.0, margin=3)
    return y[:480], np.r_[head, y[576:]], np.r_[mask, np.zeros(24, dtype=bool)]


@pytest.fixture(scope="module")
def fitted_hw(spiky):
    train, _, _ = spiky
    X = np.column_stack([train, train[::-1].copy()])
    return PBFD(confidence_interval=0.999).fit(X)


# ---------------------------------------------------------------- construction
@pytest.mark.parametrize(
    "kwargs, attr, expected",
    [({}, "algorithm", "hw"), ({}, "model_name", "PointwiseForecasting_hw"), ({}, "confidence_interval", 0.95),
     ({}, "all_args", {"algorithm": "hw"}), ({}, "run_mode", RUNMODE_TEST), ({}, "n_targets_", -1),
     ({}, "prediction_horizon", 1), ({}, "model", []), ({"algorithm": "ARIMA"}, "model_name",
                                                         "PointwiseForecasting_ARIMA"),
     ({"samples_per_season": 12}, "all_args", {"samples_per_season": 12, "algorithm": "hw"}),
     ({"log_transform": True}, "log_transform", True)],
)
def test_construction(kwargs, attr, expected):
    det = PBFD(**kwargs)
    assert getattr(det, attr) == expected
    assert det.get_model_params() is det.all_args
    assert det.get_anomaly_flag([0, 1], 3) is None
    assert det.model_description == det.model_name and det._timestamps is None


def test_construction_refusals_and_fresh_state():
    with pytest.raises(TypeError):
        PBFD(algorithm=3)
    with pytest.raises(TypeError):
        PBFD().get_anomaly_flag([0, 1])
    a, b = PBFD(), PBFD()
    assert a.model is not b.model and a.all_args is not b.all_args
    assert ibd.logger.level == logging.WARNING and ibd.EXOGENOUS_MODELS is U.get_exogenous_modelnames()


# ---------------------------------------------------------------- training
@pytest.mark.parametrize(
    "ts_icol_loc, targets, features, n_targets, exog",
    [(-1, -1, -1, 3, []), ([], [0, 2], -1, 2, []), ([0], -1, -1, 2, []), (-1, [0], [0, 1, 2], 1, [1, 2]),
     (-1, [], -1, 0, [])],
)
def test_fit_columns_and_stamps(ts_icol_loc, targets, features, n_targets, exog):
    y = seasonal_series(120)
    X = np.column_stack([y, y + 1, y + 2])
    if ts_icol_loc == [0]:
        X[:, 0] = 1000 + 60 * np.arange(120)
    det = PBFD(ts_icol_loc=ts_icol_loc, target_column_indices=targets, feature_column_indices=features).fit(X)
    assert det.n_targets_ == n_targets == len(det.model) and det.exog_column_indices == exog
    assert det.is_fitted_
    assert det._totalsamples == 120
    if ts_icol_loc == [0]:
        assert det._timestamps == X[:, 0].astype(int).tolist()
        assert U.get_train_interval(det) == 60
    else:
        assert det._timestamps == list(range(120))
    if exog:
        assert det.n_features_ == 2 and det.last_exogenous_values.tolist() == X[-1, [1, 2]].tolist()


@pytest.mark.parametrize("ts_icol_loc", [[5], [-1]])
def test_time_stamp_column_out_of_range(ts_icol_loc):
    with pytest.raises(RuntimeError, match=r"^TTimestamp column not in proper range\.$"):
        PBFD(ts_icol_loc=ts_icol_loc).fit(np.ones((60, 5)))


@pytest.mark.parametrize("rows, trials", [(50, 0), (51, 1)])
def test_arima_trials(monkeypatch, rows, trials):
    made = []
    real = U.create_model.__func__

    def counting(cls, caller_self, **kw):
        made.append(kw.get("min_training_data"))
        return real(cls, caller_self=caller_self, **kw)

    monkeypatch.setattr(U, "create_model", classmethod(counting))
    det = PBFD(algorithm="ARIMA").fit(seasonal_series(rows).reshape(-1, 1))
    assert len(made) == 1 + trials
    if trials:
        assert made[1] == U.get_arima_init_size(0, rows) and det.all_args["min_training_data"] == rows


def test_arima_trials_stop_after_five(monkeypatch):
    monkeypatch.setattr(U, "get_arima_init_size", classmethod(lambda cls, i, n: 5000 if i < 4 else -1))
    sizes = []
    real = U.create_model.__func__

    def counting(cls, caller_self, **kw):
        sizes.append(kw["min_training_data"])
        return real(cls, caller_self=caller_self, **kw)

    monkeypatch.setattr(U, "create_model", classmethod(counting))
    det = PBFD(algorithm="arma").fit(seasonal_series(80).reshape(-1, 1))
    assert sizes[1:] == [5000] * 4 + [-1] and det.all_args["min_training_data"] == -1


@pytest.mark.parametrize("name", ["arimax", "ARIMAX_PALR", "arimax_rar", "arimax_rsar", "arimax_dmlr"])
def test_exogenous_names_refuse(caplog, name):
    det = PBFD(algorithm=name)
    with caplog.at_level(logging.WARNING), pytest.raises(Exception, match="^" + EXOG + "$") as info:
        det.fit(seasonal_series(60).reshape(-1, 1))
    assert type(info.value) is Exception and det.is_exogenous_pipeline_
    assert [r.getMessage() for r in caplog.records][-1] == "Failed to train Model."
    assert not hasattr(det, "is_fitted_")


def test_refit_resets_models_and_unfitted_models_unmark(monkeypatch):
    det = PBFD().fit(seasonal_series(120).reshape(-1, 1))
    old = det.model[0]
    calls = []
    monkeypatch.setattr(type(old), "reset_model", lambda self: calls.append(self))
    det.fit(seasonal_series(120, seed=4).reshape(-1, 1))
    assert calls == [old] and det.model[0] is not old and det.is_fitted_
    monkeypatch.undo()
    # Automatic selection needs at least 8 values: training succeeds but the detector is no
    # longer fitted.
    det.algorithm = det.all_args["algorithm"] = "autoforecaster"
    det.fit(np.arange(5.0).reshape(-1, 1))
    assert not hasattr(det, "is_fitted_")
    with pytest.raises(Exception, match="^ Model not Fitted!!$"):
        det.predict(np.ones((2, 1)))


def test_debug_lines(capsys):
    det = PBFD()
    det.debug = True
    det.fit(seasonal_series(100).reshape(-1, 1))
    out = capsys.readouterr().out
    assert out.startswith("==============MODELS Created============== [") and " fit \n X==" in out


def test_log_transform_trains_and_judges_on_one_scale():
    y = seasonal_series(480) + 100
    det = PBFD(log_transform=True, confidence_interval=0.999).fit(y.reshape(-1, 1))
    assert det.log_transformed
    assert det.model[0].forecast_at(480) == pytest.approx(np.log1p(y[456]), abs=0.05)
    test = seasonal_series(48, seed=9) + 100
    test[[10, 30]] += 12
    labels = det.predict(test.reshape(-1, 1)).ravel()
    assert labels[10] == labels[30] == -1 and np.sum(labels == -1) <= 4
    lo, hi = det.anomaly_score(test[:1].reshape(-1, 1))[0, 0]
    assert lo < test[0] < hi
    bad = PBFD(log_transform=True).fit(np.r_[-5.0, y[1:]].reshape(-1, 1))
    assert not bad.log_transformed


def test_labelled_anomalies_leave_the_callers_table_alone():
    y = seasonal_series(120)
    X = y.reshape(-1, 1).copy()
    labels = np.ones_like(X)
    labels[[5, 50]] = -1
    det = PBFD(update_with_anomaly=False).fit(X, labels)
    assert det.anomalies_replaced and np.array_equal(X[:, 0], y)


# ---------------------------------------------------------------- prediction
def test_unfitted_and_empty_inputs(caplog):
    det = PBFD()
    for call in (det.predict, det.anomaly_score):
        with caplog.at_level(logging.WARNING), pytest.raises(Exception, match="^ Model not Fitted!!$"):
            call(np.ones((3, 1)))
        assert "PointwiseForecasting_hw Model not Fitted!!" in caplog.text
    det = PBFD().fit(seasonal_series(100).reshape(-1, 1))
    for X in (None, np.ones((0, 1))):
        with pytest.raises(ValueError, match="^X Cannot be None$"):
            det.predict(X)


def test_projected_times_and_bounds(fitted_hw):
    det = fitted_hw
    scores = det.anomaly_score(np.zeros((3, 2)))
    assert scores.shape == (3, 2, 2)
    for k in range(2):
        for r in range(3):
            assert scores[r, k].tolist() == det.model[k].bounds_at(480 + r, 0.999)
    assert det.predict(np.zeros((3, 2))).shape == (3, 1)


def test_time_stamp_columns_and_value_columns():
    y = seasonal_series(200)
    X = np.column_stack([10 * np.arange(200), y, y + 50])
    det = PBFD(ts_icol_loc=[0], target_column_indices=[2, 1]).fit(X)
    test = np.column_stack([10 * np.arange(200, 203), y[:3], y[:3] + 50])
    scores = det.anomaly_score(test)
    assert scores[2, 1].tolist() == det.model[1].bounds_at(2020, 0.95)
    assert scores[0, 0].tolist() == det.model[0].bounds_at(2000, 0.95)


def test_failed_targets_are_left_out_of_the_vote(capsys, fitted_hw):
    det = fitted_hw
    X = np.array([[20.0, "oops"], ["x", "y"], [20.0, 20.0]], dtype=object)
    labels = det.predict(X)
    out = capsys.readouterr().out
    assert "Skipping Update model, current Timestamp 480 Current Value  oops" in out
    assert labels.shape == (3, 1) and labels[1, 0] == U.UNKNOWN_ANOMALY
    with pytest.raises(ValueError, match="X has 1 features, but .* is expecting 2 features"):
        det.predict(np.array([[20.0]]))
    two = PBFD(ts_icol_loc=[0, 1], target_column_indices=[2])
    two.fit(np.column_stack([np.arange(60), np.arange(60), seasonal_series(60)]))
    assert two.predict(np.ones((2, 3))).tolist() == [[0], [0]]
    assert "exactly one time stamp" in capsys.readouterr().out
    assert np.isnan(two.anomaly_score(np.ones((2, 3)))).all()


def test_vote_over_targets_matches_majority_vote(fitted_hw):
    det = fitted_hw
    rng = np.random.default_rng(0)
    labels = rng.choice([-1, 1, 0], size=(300, 3))
    voted = ibd.vote_rows(labels)
    for row, v in zip(labels, voted[:, 0]):
        kept = [x for x in row if x != 0]
        assert v == (U.majority_vote(kept)[0] if kept else 0)


@pytest.mark.parametrize("algorithm", ["hw", "autoforecaster", "arima", "arma", "bats"])
def test_end_to_end_detection(spiky, algorithm):
    train, test, mask = spiky
    det = PBFD(algorithm=algorithm, confidence_interval=0.999).fit(train.reshape(-1, 1))
    before = _state(det)
    labels = det.predict(test.reshape(-1, 1)).ravel()
    assert _state(det) == before
    assert np.array_equal(labels, det.predict(test.reshape(-1, 1)).ravel())
    copy = pickle.loads(pickle.dumps(det))
    assert np.array_equal(labels, copy.predict(test.reshape(-1, 1)).ravel())
    assert set(labels) <= {-1, 1}
    if algorithm in ("hw", "autoforecaster"):
        assert f1_score(mask[:96], labels[:96] == -1) >= 0.8
        # The values after the level shift leave the bounds of the models that never saw it.
        assert np.mean(labels[96:] == -1) >= 0.8


def test_one_step_bounds_cover_clean_values():
    y = seasonal_series(1480, seed=11)
    det = PBFD().fit(y[:480].reshape(-1, 1))
    model = pickle.loads(pickle.dumps(det.model[0]))
    inside = 0
    for t in range(480, 1480):
        lo, hi = model.bounds_at(t, 0.95)
        inside += lo <= y[t] <= hi
        model.update_model(t, float(y[t]))
    assert 0.93 <= inside / 1000 <= 0.97


def test_batch_engine_calls_equal_single_calls(fitted_hw):
    model = fitted_hw.model[0]
    rng = np.random.default_rng(2)
    times = np.arange(470, 520, dtype=np.int64)
    values = 20 + rng.normal(0, 6, len(times))
    values[3] = np.nan
    detector = pavi.forecasters.anomaly_detector(0.9)
    many = detector.is_anomaly_many(model, times, values)
    assert list(many) == [detector.is_anomaly(model, int(t), float(v)) for t, v in zip(times, values)]
    bounds = model.bounds_at_many(times, 0.9)
    assert np.asarray(bounds).tolist() == [model.bounds_at(int(t), 0.9) for t in times]
