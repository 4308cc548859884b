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
     (5, "1", False), (np.int64(5), 1.0, False)],
)
def test_update_model_modes(timestamp, value, ok):
    model = OnlinePredictor(_get_context(), _algorithm())
    if ok:
        model.update_model(timestamp, value)
        assert model.last_time_updated == int(timestamp)
    else:
        with pytest.raises(TypeError, match="you must provide either 2 lists or an int and float"):
            model.update_model(timestamp, value)
        assert model.last_time_updated == -1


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
