"""The host handle of an engine forecasting model."""

import pickle

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import _get_context
from quilta_ts_libs.deps.pavi.data_structures.forecasting.OnlinePredictor import OnlinePredictor
from quilta_ts_libs.deps.pavi.exceptions import TSErrorWithMessage

from .._engine_recorder import RecordingContext


def _algorithm():
    return _get_context().packages.time_series.forecasting.algorithms.selecting.RegularDynamicSelectionAlgorithm(1, 5)


@pytest.mark.parametrize(
    "kwargs, engine_args",
    [(dict(algorithm="algo"), ("algo",)), (dict(algorithm="algo", interpolator="f"), ("algo", "f")),
     (dict(algorithm="algo", interpolator=False), ("algo",))],
)
def test_constructor_calls_the_engine_model_class(kwargs, engine_args):
    ctx = RecordingContext()
    OnlinePredictor(ctx, **kwargs)
    assert ctx.calls("OnlinePredictor") == [engine_args]


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(algorithm=None), "algorithm must be set"),
        (dict(algorithm=0), "algorithm must be set"),
        (dict(algorithm="algo", j_fm="model"), "both algorithm and interpolator should be set to None"),
        (dict(algorithm=None, interpolator="f", j_fm="model"), "both algorithm and interpolator"),
    ],
)
def test_constructor_refusals(kwargs, message):
    ctx = RecordingContext()
    with pytest.raises(TSErrorWithMessage, match=message):
        OnlinePredictor(ctx, **kwargs)
    assert not ctx.calls("OnlinePredictor")


def test_adopting_an_engine_model():
    ctx = RecordingContext()
    p = OnlinePredictor(ctx, None, None, "engine model")
    assert p._j_fm == "engine model" and p._time_units is not None


@pytest.mark.parametrize(
    "timestamp, value, ok",
    [(5, 3, True), (True, 1.5, True), (5, 2.5, True), (5.0, 1.5, False), ([1, 2], 2.0, False), (5, [1.0], False),
     (5, "1", False), (np.int64(5), 1.0, True), (5, np.float32(1.5), True), (np.float64(5.0), 1.0, False)],
)
def test_update_model_modes(timestamp, value, ok):
    model = OnlinePredictor(_get_context(), _algorithm())
    if ok:
        model.update_model(timestamp, value)
        assert model.last_time_updated == int(timestamp)
    else:
        with pytest.raises(TypeError, match="provide an int time and a number, or two sequences"):
            model.update_model(timestamp, value)
        assert model.last_time_updated == -1


@pytest.mark.parametrize(
    "times, values",
    [
        (lambda n: np.arange(n), lambda y: y),
        (lambda n: np.arange(n, dtype=np.int32), lambda y: list(y)),
        (lambda n: list(range(n)), lambda y: y.astype(np.float32)),
        (lambda n: np.arange(n, dtype=float), lambda y: tuple(y)),
        (lambda n: __import__("pandas").Series(np.arange(n)), lambda y: __import__("pandas").Series(y)),
        (lambda n: __import__("pandas").RangeIndex(n), lambda y: y),
    ],
)
def test_update_model_takes_arrays_and_series_like_lists(times, values):
    n = 40
    y = np.sin(np.arange(n) / 3.0) + np.arange(n) * 0.1
    reference = OnlinePredictor(_get_context(), _algorithm())
    reference.update_model(list(range(n)), np.asarray(values(y), dtype=np.float64).tolist())
    model = OnlinePredictor(_get_context(), _algorithm())
    model.update_model(times(n), values(y))
    assert model.last_time_updated == n - 1
    assert model.forecast_at(n + 3) == reference.forecast_at(n + 3)
    np.testing.assert_array_equal(model.forecast_at_many([n, n + 3]), [model.forecast_at(n), model.forecast_at(n + 3)])


@pytest.mark.parametrize(
    "times, values, error, match",
    [
        (np.array([0.0, 1.5]), np.ones(2), ValueError, "not a whole number"),
        (np.arange(3), np.ones(2), ValueError, "3 times but 2 values"),
        (np.array([2, 1]), np.ones(2), ValueError, "does not increase"),
        (np.arange(2), np.array(["1", "2"]), TypeError, "must be numbers"),
    ],
)
def test_update_model_refuses_bad_arrays_before_applying_any(times, values, error, match):
    model = OnlinePredictor(_get_context(), _algorithm())
    with pytest.raises(error, match=match):
        model.update_model(times, values)
    assert model.last_time_updated == -1


def test_forecasts_of_a_model_that_never_initialised_warn():
    model = OnlinePredictor(_get_context(), _algorithm())
    model.update_model([0, 1], [1.0, 2.0])
    with pytest.warns(RuntimeWarning, match="not initialised"):
        assert np.isnan(model.forecast_at(3))
    with pytest.warns(RuntimeWarning, match="not initialised"):
        assert np.isnan(model.forecast_at_many([3, 4])).all()


def test_bulk_update_reads_numpy_scalars_and_refuses_unequal_lengths():
    model = OnlinePredictor(_get_context(), _algorithm())
    model.update_model([0, 1, 2], [np.float64(1.0), float("nan"), float("-inf")])
    assert model.last_time_updated == 2
    with pytest.raises(ValueError, match="3 times but 2 values"):
        model.update_model([3, 4, 5], [1.0, 2.0])
    model.update_model([], [])
    assert model.last_time_updated == 2


def test_state_text_and_restore():
    model = OnlinePredictor(_get_context(), _algorithm())
    model.update_model(list(range(12)), [float(i) for i in range(12)])
    state = model.__getstate__()
    assert list(state) == ["j_fm"] and isinstance(state["j_fm"], str)
    copy = pickle.loads(pickle.dumps(model))
    assert copy._tsc is _get_context()
    assert copy.forecast_at(20) == model.forecast_at(20) == pytest.approx(20.0)
    bounds = model.bounds_at(20, 0.9)
    assert isinstance(bounds, list) and bounds is not model.bounds_at(20, 0.9)
    fresh = OnlinePredictor.__new__(OnlinePredictor)
    with pytest.raises(KeyError):
        fresh.__setstate__({"other": 1})
    fresh.__setstate__({**state, "extra": 1})
    assert fresh.forecast_at(20) == model.forecast_at(20)
    assert str(model) == repr(model)
    assert (model.average_interval, model.error_horizon_length, model.initial_time_updated) == (1.0, 1, 0)
    model.reset_model()
    assert not model.is_initialized() and model.last_time_updated == -1
