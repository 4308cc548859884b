"""Factories of the forecasting module: engine arguments, the Holt-Winters keyword forms and
real models built through them."""

import pickle

import numpy as np
import pytest

from quilta_ts_libs._native import engine_forecast as ef
from quilta_ts_libs.deps.pavi import forecasters
from quilta_ts_libs.deps.pavi.exceptions import TSErrorWithMessage
from quilta_ts_libs.deps.pavi.functions import _gap_fillers

from ._engine_recorder import RecordingContext


@pytest.fixture
def engine(monkeypatch):
    ctx = RecordingContext()
    monkeypatch.setattr(forecasters, "_get_context", lambda: ctx)
    return ctx


@pytest.mark.parametrize(
    "call, engine_class, args",
    [
        (lambda: forecasters.arima(), "RegularARIMAAlgorithm", (1, True, False, -1, 0, -1, -1, 0, -1)),
        (lambda: forecasters.arma(), "RegularARMAAlgorithm", (-1, 0, 5, 0, 5)),
        (lambda: forecasters.auto(10), "RegularDynamicSelectionAlgorithm", (1, 10)),
        (lambda: forecasters.auto(10, 3), "RegularDynamicSelectionAlgorithm", (3, 10)),
        (lambda: forecasters.period_picker(), "RegularFFTPeriodPicker", (0.0, 0)),
        (lambda: forecasters.period_picker(0.1, 50), "RegularFFTPeriodPicker", (0.1, 50)),
        (lambda: forecasters.period_picker(max_season_length=None), "RegularFFTPeriodPicker", (0.0, 0)),
    ],
)
def test_factories_call_the_engine_class_with_the_arguments_in_order(engine, call, engine_class, args):
    call()
    assert engine.calls(engine_class) == [args]


def test_interpolator_reaches_only_the_model(engine):
    forecasters.arima(interpolator="filler")
    assert engine.calls("RegularARIMAAlgorithm") == [(1, True, False, -1, 0, -1, -1, 0, -1)]
    (args,) = engine.calls("OnlinePredictor")
    assert args[1] == "filler" and len(args) == 2


def _hws_calls(engine, **kwargs):
    forecasters.hws(**kwargs)
    setters = {name: args[0] for name, args in engine.log if name.startswith("set")}
    picker = engine.calls("RegularFFTPeriodPicker")
    return setters, picker


@pytest.mark.parametrize(
    "kwargs, expected, detector",
    [
        (dict(samples_per_season=12, initial_training_seasons=2),
         dict(setErrorHorizonLength=1, setUseFullErrorHistory=True, setNumHeldOut=0, setSamplesPerSeason=12,
              setMultiplicative=False, setTrainingSeasonCount=2, setTrainingSampleCount=0,
              setForcedInitialization=True), False),
        (dict(samples_per_season=0, initial_training_seasons=2), dict(setMaxSamplesPerSeason=0), True),
        (dict(samples_per_season=-1, initial_training_seasons=2, compute_seasonality=False),
         dict(setMaxSamplesPerSeason=-1), True),
        (dict(samples_per_season=0, initial_training_seasons=2, compute_seasonality=False),
         dict(setSamplesPerSeason=0), False),
        (dict(samples_per_season=12, initial_training_seasons=2, compute_seasonality=True),
         dict(setMaxSamplesPerSeason=12), True),
        (dict(is_season_length=True, number_of_samples=24),
         dict(setSamplesPerSeason=24, setTrainingSeasonCount=2, setTrainingSampleCount=0), False),
        (dict(is_season_length=False, number_of_samples=100),
         dict(setMaxSamplesPerSeason=0, setTrainingSeasonCount=0, setTrainingSampleCount=100), True),
        (dict(is_season_length=True, number_of_samples=24, error_history_length=5), dict(setErrorHorizonLength=1),
         False),
        (dict(samples_per_season=7, is_season_length=True, number_of_samples=24), dict(setSamplesPerSeason=24),
         False),
        (dict(samples_per_season=7, initial_training_seasons=3, is_season_length=True, number_of_samples=24),
         dict(setSamplesPerSeason=7, setTrainingSeasonCount=3), False),
        (dict(samples_per_season=12, initial_training_seasons=2, algorithm_type="multiplicative"),
         dict(setMultiplicative=True), False),
        (dict(samples_per_season=12, initial_training_seasons=2, training_error_metric="RmSe"),
         dict(setTrainingErrorMetric=ef.ErrorMetric.RMSE), False),
        (dict(samples_per_season=12, initial_training_seasons=2, training_error_metric=ef.ErrorMetric.MAE),
         dict(setTrainingErrorMetric=ef.ErrorMetric.MAE), False),
    ],
)
def test_hws_settings_reach_the_builder(engine, kwargs, expected, detector):
    setters, picker = _hws_calls(engine, **kwargs)
    for name, value in expected.items():
        assert setters[name] == value, name
    assert bool(picker) == detector
    assert ("setPeriodPicker" in setters) == detector


@pytest.mark.parametrize("algorithm_type", ["Multiplicative", "MULTIPLICATIVE"])
def test_hws_miscased_multiplicative_builds_additive_with_a_warning(engine, algorithm_type):
    with pytest.warns(UserWarning, match="case-sensitive"):
        setters, _ = _hws_calls(engine, samples_per_season=12, initial_training_seasons=2,
                                algorithm_type=algorithm_type)
    assert setters["setMultiplicative"] is False


def test_hws_unknown_keyword_is_ignored_with_a_warning(engine):
    with pytest.warns(UserWarning, match="samples_per_seasons"):
        setters, _ = _hws_calls(engine, samples_per_season=12, initial_training_seasons=2, samples_per_seasons=5)
    assert setters["setSamplesPerSeason"] == 12


@pytest.mark.parametrize("metric", [" mse", "median"])
def test_hws_unknown_metric_fails(engine, metric):
    with pytest.raises(TSErrorWithMessage, match="training error metric must be one of"):
        forecasters.hws(samples_per_season=12, initial_training_seasons=2, training_error_metric=metric)


def test_hws_without_a_season_form_fails_after_fetching_the_context(engine):
    with pytest.raises(ValueError, match="must have samples_per_seasons/initial_training_seasons"):
        forecasters.hws(samples_per_season=12)
    assert not engine.calls("HWSAlgorithmBuilder")


def test_hws_interpolator_goes_to_the_model_only(engine):
    forecasters.hws("filler", samples_per_season=12, initial_training_seasons=2)
    (args,) = engine.calls("OnlinePredictor")
    assert args[1] == "filler"
    assert all("filler" not in args for name, args in engine.log if name != "OnlinePredictor")


@pytest.mark.parametrize(
    "call, engine_class, args",
    [
        (lambda: _gap_fillers.linear(), "OnlineLinearInterpolator", (1, 1)),
        (lambda: _gap_fillers.linear(post_cursors=4), "OnlineLinearInterpolator", (1, 4)),
        (lambda: _gap_fillers.spline(), "OnlineSplineInterpolator", (3, 3)),
        (lambda: _gap_fillers.spline(5), "OnlineSplineInterpolator", (5, 3)),
        (lambda: _gap_fillers.average(2, 1), "OnlineAveragingInterpolator", (2, 1)),
    ],
)
def test_gap_fillers_call_the_engine(monkeypatch, call, engine_class, args):
    ctx = RecordingContext()
    monkeypatch.setattr(_gap_fillers, "_get_context", lambda: ctx)
    call()
    assert ctx.calls(engine_class) == [args]


def test_gap_filler_module_is_reached_through_forecasters():
    assert forecasters.interpolators.spline is _gap_fillers.spline
    with pytest.raises(TypeError):
        _gap_fillers.average(1)


# ---- real engine models ----------------------------------------------------------------------


def test_auto_follows_the_documented_line():
    model = forecasters.auto(10)
    for i in range(10):
        model.update_model(i, float(i))
    assert model.is_initialized()
    assert model.forecast_at(15) == pytest.approx(15.0, abs=1e-6)


def test_models_through_the_factories_train_pickle_save_and_load(tmp_path):
    rng = np.random.default_rng(4)
    t = list(range(120))
    y = [float(20 + 3 * np.sin(2 * np.pi * i / 12) + rng.standard_normal() * 0.3) for i in t]
    models = [
        forecasters.hws(samples_per_season=12.0, initial_training_seasons=2, interpolator=_gap_fillers.linear(2, 1)),
        forecasters.hws(is_season_length=False, number_of_samples=96),
        forecasters.arima(2, True, False, 60),
        forecasters.arma(50),
    ]
    for k, model in enumerate(models):
        model.update_model(t, [np.float64(v) for v in y])
        assert model.is_initialized(), k
        lo, hi = model.bounds_at(125, 0.9)
        assert lo < model.forecast_at(125) < hi
        copy = pickle.loads(pickle.dumps(model))
        assert copy.forecast_at(130) == model.forecast_at(130)
        # The state mapping of earlier pickles ({"j_fm": text}) still restores.
        legacy = type(model).__new__(type(model))
        legacy.__setstate__(model.__getstate__())
        assert legacy.forecast_at(130) == model.forecast_at(130)
        path = tmp_path / f"model{k}.qtse"
        model.save(str(path))
        loaded = forecasters.load(str(path))
        assert loaded.forecast_at(130) == model.forecast_at(130)
        assert str(loaded) == str(model)
    # Form 2 with a detected season finds the 12-sample season.
    assert "season=12" in str(models[1])


def test_load_refuses_a_corrupted_file(tmp_path):
    model = forecasters.arima()
    model.update_model(list(range(40)), [float(i % 7) for i in range(40)])
    path = tmp_path / "m.qtse"
    model.save(path)
    text = path.read_text()
    path.write_text(text.replace("reals b", "reals bA", 1))
    with pytest.raises(ValueError):
        forecasters.load(str(path))
    with pytest.raises(ValueError):
        forecasters.load(str(tmp_path / "missing.qtse"))


def test_period_picker_returns_host_values():
    picker = forecasters.period_picker()
    y = np.sin(2 * np.pi * np.arange(240) / 12) + np.random.default_rng(1).standard_normal(240) * 0.2
    first, second = picker.get_multi_season_length(3, list(y)), picker.get_multi_season_length(3, y)
    assert first == second == [12] and first is not second
    assert type(picker.get_season_length(y)) is int and picker.get_season_length([1.0, 2.0]) == -1


def _monthly(seed, n):
    """Monthly-like values: level, trend, a 12-period season and noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return (
        rng.uniform(20, 100) + rng.uniform(-0.1, 0.3) * t
        + rng.uniform(2, 10) * np.sin(2 * np.pi * t / 12 + rng.uniform(0, 2 * np.pi))
        + rng.uniform(0.5, 3) * rng.standard_normal(n)
    )


@pytest.mark.parametrize("factory", [forecasters.arima, forecasters.arma], ids=["arima", "arma"])
def test_default_models_forecast_short_monthly_series(factory):
    # Eight years of monthly values are enough for the defaults; forecasts two years ahead stay
    # within the range of the values widened by its width.
    for seed in range(12):
        y = _monthly(seed, 96)
        model = factory()
        model.update_model(list(range(96)), y.tolist())
        assert model.is_initialized(), seed
        assert model.initial_time_updated == 0
        forecast = model.forecast_at_many(np.arange(96, 120))
        width = y.max() - y.min()
        assert np.all(forecast >= y.min() - width) and np.all(forecast <= y.max() + width), seed
        lo, hi = model.bounds_at(100, 0.9)
        assert lo < model.forecast_at(100) < hi
