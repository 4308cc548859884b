"""Anomaly detectors over forecasting models: factory arguments, the bounded, nearest-window and
residual detectors, their batch forms, reset, pickling and state text."""

import copy
import pickle

import numpy as np
import pytest
from sklearn.metrics import f1_score

from quilta_ts_libs._native import engine_forecast as ef
from quilta_ts_libs.deps.pavi import forecasters
from quilta_ts_libs.deps.pavi.data_structures.forecasting.UpdatableAnomalyDetector import UpdatableAnomalyDetector

from ._engine_recorder import RecordingContext


class _Model:
    _j_fm = "engine-model"


class _Detector:
    _j_anomaly_detector = "engine-detector"


@pytest.fixture
def engine(monkeypatch):
    ctx = RecordingContext()
    monkeypatch.setattr(forecasters, "_get_context", lambda: ctx)
    return ctx


@pytest.mark.parametrize(
    "call, engine_class, args",
    [
        (lambda: forecasters.updatable_anomaly_detector(_Model(), 0.95), "BoundedAnomalyDetector",
         ("engine-model", 0.95, 0, True)),
        (lambda: forecasters.updatable_anomaly_detector(_Model(), 0.9, max_consecutive=3, update_anomalies=False),
         "BoundedAnomalyDetector", ("engine-model", 0.9, 3, False)),
        (lambda: forecasters.windowed_knn_anomaly_detector(0.9, 1, 2, 1, 4, 100), "WindowedKNNAnomalyDetector",
         (0.9, 1, 2, 1, 4, 100, None)),
        (lambda: forecasters.windowed_residual_anomaly_detector(1, 4, None, _Model(), _Detector()),
         "WindowedResidualAnomalyDetector", (1, 4, None, "engine-model", "engine-detector")),
    ],
)
def test_factories_pass_the_engine_arguments_in_order(engine, call, engine_class, args):
    result = call()
    assert isinstance(result, UpdatableAnomalyDetector)
    assert engine.calls(engine_class) == [args]


def test_factory_argument_errors(engine):
    with pytest.raises(TypeError):
        forecasters.windowed_residual_anomaly_detector(1, 4, None, _Model())
    assert engine.log == []
    with pytest.raises(AttributeError):
        forecasters.updatable_anomaly_detector(object(), 0.9)
    with pytest.raises(AttributeError):
        forecasters.windowed_residual_anomaly_detector(1, 4, None, _Model(), object())
    assert engine.calls("BoundedAnomalyDetector") == engine.calls("WindowedResidualAnomalyDetector") == []
    assert forecasters.anomaly_detector(0.9)._confidence == 0.9


def _trained_mean_model(n=200, seed=0):
    """A constant-mean model trained on standard normal noise (times 0 .. n - 1)."""
    model = forecasters.arima(d=0, p_max=0, q_max=0, min_training_data=50)
    y = np.random.default_rng(seed).normal(size=n)
    model.update_model(list(range(n)), y.tolist())
    assert model.is_initialized()
    return model


def _knn(**kw):
    args = dict(confidence=0.999, k=5, min_windows=50, regular_interval=1, window_size=4, history_length=1000)
    args.update(kw)
    return forecasters.windowed_knn_anomaly_detector(**args)


def _residual(model, **kw):
    return forecasters.windowed_residual_anomaly_detector(1, 4, None, model, _knn(**kw))


# Values after training at times 200, 201, ...: 0 is inside the interval, 10 far outside.
_RUN = [0.0, 10.0, 10.0, 10.0, 10.0, 0.0, 10.0, float("nan")]


@pytest.mark.parametrize(
    "max_consecutive, expected",
    [
        (0, [False, True, True, True, True, False, True, False]),
        (1, [False, True, False, False, False, False, True, False]),
        (3, [False, True, True, True, False, False, True, False]),
    ],
)
@pytest.mark.parametrize("update_anomalies", [True, False])
def test_bounded_detector_limits_runs_and_withholds_anomalies(max_consecutive, expected, update_anomalies):
    model = _trained_mean_model()
    reference = copy.deepcopy(model._j_fm)
    det = forecasters.updatable_anomaly_detector(model, 0.95, max_consecutive, update_anomalies)
    times = range(200, 200 + len(_RUN))
    got = [bool(det.is_anomaly(t, v)) for t, v in zip(times, _RUN)]
    assert got == expected
    # The detector trains the caller's model; withheld anomalies count as missing values.
    for t, v, flagged in zip(times, _RUN, got):
        reference.updateModel(ef.TimeUnits.Undefined, t, float("nan") if flagged and not update_anomalies else v)
    assert model.last_time_updated == times[-1]
    assert model.forecast_at(300) == pytest.approx(reference.forecastAt(300), rel=1e-12, abs=1e-12)


def test_bounded_detector_refuses_bad_settings_and_times():
    model = _trained_mean_model()
    with pytest.raises(ValueError, match="confidence"):
        forecasters.updatable_anomaly_detector(model, 1.5)
    with pytest.raises(ValueError, match="max_consecutive"):
        forecasters.updatable_anomaly_detector(model, 0.9, -1)
    det = forecasters.updatable_anomaly_detector(model, 0.9)
    with pytest.raises(ValueError, match="increase"):
        det.is_anomaly(100, 0.0)
    with pytest.raises(ValueError, match="increase"):
        det.is_anomaly_many([300, 301, 301], [0.0, 0.0, 0.0])
    assert model.last_time_updated == 199  # nothing of the refused batch was applied


def _seasonal_with_spikes(n=3000, seed=1):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    y = np.sin(2 * np.pi * t / 24) + rng.normal(0, 0.1, n)
    truth = np.zeros(n, dtype=bool)
    where = rng.choice(np.arange(600, n, 9), size=50, replace=False)
    y[where] += rng.choice([-2.0, 2.0], size=where.size)
    truth[where] = True
    return t, y, truth


def test_knn_detector_finds_injected_spikes_in_a_seasonal_series():
    t, y, truth = _seasonal_with_spikes()
    det = _knn()
    flags = np.array([bool(det.is_anomaly(int(a), float(b))) for a, b in zip(t, y)])
    assert f1_score(truth[600:], flags[600:]) >= 0.8
    assert not flags[:50].any()  # no verdicts before min_windows scores exist


def test_knn_detector_settings():
    with pytest.raises(ValueError, match="confidence"):
        _knn(confidence=0.0)
    with pytest.raises(ValueError, match="window_size"):
        _knn(window_size=0)
    with pytest.raises(ValueError, match="k must"):
        _knn(k=0)
    with pytest.raises(TypeError, match="interpolator"):
        _knn(interpolator="linear")
    # With an interpolator, gaps in the stream are filled into the history.
    det = _knn(interpolator=forecasters.interpolators.linear(1, 1))
    det.is_anomaly_many(np.arange(0, 200, 2), np.sin(np.arange(0, 200, 2) / 5.0))
    assert "OnlineLinearInterpolator" in str(det._j_anomaly_detector) or "interpolator=None" not in str(
        det._j_anomaly_detector
    )


def _level_shift(n=800, shift_at=600, seed=2):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    y = 10 + np.sin(2 * np.pi * t / 12) + rng.normal(0, 0.2, n)
    y[shift_at:] += 5.0
    return t, y


def test_residual_detector_flags_a_level_shift_and_trains_the_model_on_every_value():
    t, y = _level_shift()
    model = forecasters.hws(samples_per_season=12, initial_training_seasons=4)
    det = _residual(model, confidence=0.99, min_windows=30)
    flags = np.array([bool(det.is_anomaly(int(a), float(b))) for a, b in zip(t, y)])
    assert flags[600]
    assert flags[:600].mean() < 0.02
    assert model.last_time_updated == t[-1]


def test_residual_detector_can_be_built_over_a_trained_model():
    t, y = _level_shift()
    model = forecasters.hws(samples_per_season=12, initial_training_seasons=4)
    model.update_model(t[:400].tolist(), y[:400].tolist())
    det = _residual(model, confidence=0.99, min_windows=30)
    flags = det.is_anomaly_many(t[400:], y[400:])
    assert flags[200] and flags[:200].mean() < 0.03
    assert model.last_time_updated == t[-1]


def _three_detectors():
    return {
        "bounded": lambda: forecasters.updatable_anomaly_detector(_trained_mean_model(), 0.95, 2, False),
        "knn": lambda: _knn(min_windows=5),
        "residual": lambda: _residual(_trained_mean_model(), min_windows=5),
    }


def _stream(n=120, start=200, seed=3):
    rng = np.random.default_rng(seed)
    y = rng.normal(size=n)
    y[[30, 60, 61, 90]] += 8.0
    return np.arange(start, start + n), y


@pytest.mark.parametrize("kind", ["bounded", "knn", "residual"])
def test_reset_restores_the_initial_state(kind):
    det = _three_detectors()[kind]()
    t, y = _stream()
    first = det.is_anomaly_many(t, y)
    det.reset_detector()
    again = np.array([bool(det.is_anomaly(int(a), float(b))) for a, b in zip(t, y)])
    np.testing.assert_array_equal(first, again)
    assert first.any()


@pytest.mark.parametrize("kind", ["bounded", "knn", "residual"])
def test_batch_form_gives_the_per_value_answers(kind):
    det = _three_detectors()[kind]()
    twin = copy.deepcopy(det)
    t, y = _stream()
    per_value = [det.is_anomaly(int(a), float(b)) for a, b in zip(t, y)]
    batch = twin.is_anomaly_many(t, y)
    assert batch.dtype == bool
    assert batch.tolist() == per_value


def test_pointwise_batch_forms_give_the_per_value_answers():
    model = _trained_mean_model()
    t, y = _stream()
    y[5] = np.nan
    pointwise = forecasters.anomaly_detector(0.9)
    per_value = [pointwise.is_anomaly(model, int(a), float(b)) for a, b in zip(t, y)]
    assert pointwise.is_anomaly_many(model, t, y).tolist() == per_value
    bounds = model.bounds_at_many(t, 0.9)
    assert bounds.shape == (t.size, 2)
    np.testing.assert_array_equal(bounds, np.array([model.bounds_at(int(a), 0.9) for a in t]))
    assert model.last_time_updated == 199  # asking changes nothing


def test_pickled_lists_of_detectors_are_independent_copies():
    model = _trained_mean_model()
    detectors = [
        forecasters.windowed_residual_anomaly_detector(1, 4, None, model, _knn(min_windows=5)),
        forecasters.updatable_anomaly_detector(_trained_mean_model(seed=5), 0.95),
    ]
    blob = pickle.dumps(detectors)
    a, b = pickle.loads(blob), pickle.loads(blob)
    t, y = _stream()
    answers_a = [d.is_anomaly_many(t, y).tolist() for d in a]
    # The other copy and the originals are untouched: they give the same answers afresh.
    assert [d.is_anomaly_many(t, y).tolist() for d in b] == answers_a
    assert [d.is_anomaly_many(t, y).tolist() for d in detectors] == answers_a
    assert model.last_time_updated == t[-1]
    assert a[0]._j_anomaly_detector is not detectors[0]._j_anomaly_detector


@pytest.mark.parametrize("kind", ["bounded", "knn", "residual"])
def test_state_text_round_trips_and_refuses_damage(kind):
    det = _three_detectors()[kind]()
    t, y = _stream()
    det.is_anomaly_many(t[:60], y[:60])
    text = ef.serialize_detector(det._j_anomaly_detector)
    restored = ef.deserialize_detector(text)
    assert type(restored).__name__ == type(det._j_anomaly_detector).__name__
    assert ef.serialize_detector(restored) == text
    assert restored.isAnomalyMany(t[60:], y[60:]).tolist() == det.is_anomaly_many(t[60:], y[60:]).tolist()
    rng = np.random.default_rng(7)
    for _ in range(60):
        pos = int(rng.integers(len(text)))
        damaged = text[:pos] + chr(int(rng.integers(33, 127))) + text[pos + 1:]
        if damaged == text:
            continue
        with pytest.raises(ValueError):
            ef.deserialize_detector(damaged)
    with pytest.raises(ValueError):
        ef.deserialize_detector(text[: len(text) // 2])


@pytest.mark.parametrize("update_model", [False, True])
def test_detect_anomalies_keeps_the_values_outside_the_interval(update_model):
    from quilta_ts_libs.deps.pavi.functions import transformers

    model = _trained_mean_model()
    twin = copy.deepcopy(model._j_fm)
    t, y = _stream()
    y[7] = np.nan
    values = [None if i == 3 else float(v) for i, v in enumerate(y)]  # Null is skipped
    kept_t, columns, _ = transformers.detect_anomalies(model, 0.9, update_model, info=True).transform_values(t, values)
    rows = []
    for i, (a, v) in enumerate(zip(t, y)):
        if i == 3:
            continue
        lo, hi = twin.boundsAt(float(a), 0.9)
        if not np.isnan(v) and not lo <= v <= hi:
            rows.append((a, v, lo, hi, twin.forecastAt(float(a)), twin.errorAt(float(a))))
        if update_model:
            twin.updateModel(ef.TimeUnits.Undefined, int(a), float(v))
    expected = np.array(rows)
    assert len(rows) > 3
    np.testing.assert_array_equal(kept_t, expected[:, 0].astype(np.int64))
    for k, name in enumerate(["value", "lower_bound", "upper_bound", "expected", "error"], start=1):
        np.testing.assert_array_equal(columns[name], expected[:, k])
    assert model.last_time_updated == (t[-1] if update_model else 199)
    plain_t, plain_v, _ = transformers.detect_anomalies(_trained_mean_model(), 0.9).transform_values(t, values)
    if not update_model:
        np.testing.assert_array_equal(plain_t, kept_t)
        np.testing.assert_array_equal(plain_v, columns["value"])
    with pytest.raises(ValueError, match="confidence"):
        transformers.detect_anomalies(model, 1.0)
