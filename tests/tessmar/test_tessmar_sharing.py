"""A fitted TessMarForecaster shared between callers, refitted, and fitted on too short a series."""

import sys
import threading
import warnings

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from quilta_ts_libs.tessmar import tessmar_forecasters as tf
from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster


def seasonal(n, seed=0, period=12):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return 50 + 10 * np.sin(2 * np.pi * t / period) + 0.05 * t + rng.normal(scale=0.5, size=n)


@pytest.fixture
def fast_switching():
    """Hand the interpreter lock over between threads as often as it allows, so that calls
    overlap within the bounded loops below (no timing is measured)."""
    before = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(before)


@pytest.mark.parametrize("prediction_type", ["forecast", "sliding_window"])
def test_threads_sharing_one_forecaster_get_their_own_forecasts(fast_switching, prediction_type):
    train = np.column_stack([seasonal(480), seasonal(480, seed=1) + 20])
    f = TessMarForecaster(algorithm="hw", min_training_data=0.99, prediction_horizon=6).fit(train)
    # Each thread's history rows follow the training rows; they differ from thread to thread.
    histories = [np.column_stack([seasonal(4 + i, seed=10 + i), seasonal(4 + i, seed=30 + i) + 20]) + i
                 for i in range(8)]
    horizon = 6 if prediction_type == "forecast" else 2
    serial = [f.predict(h, horizon, prediction_type=prediction_type) for h in histories]
    assert all(np.isfinite(s).all() for s in serial)
    assert len({s.tobytes() for s in serial}) == len(serial)
    barrier = threading.Barrier(len(histories))
    answers = [[] for _ in histories]
    errors = []

    def work(i):
        barrier.wait()
        try:
            for _ in range(25):
                answers[i].append(f.predict(histories[i], horizon, prediction_type=prediction_type))
        except Exception as error:  # noqa: BLE001 - reported by the assertion below
            errors.append(error)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(histories))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    for i, got in enumerate(answers):
        assert len(got) == 25
        for answer in got:
            np.testing.assert_array_equal(answer, serial[i])
    # The fitted models are as training left them, and prediction keeps nothing on the forecaster.
    assert [m.last_time_updated for m in f.model] == [479, 479]
    assert f.model_update_predict is None


def test_log_transform_switched_off_by_fit_stays_off():
    first = np.column_stack([seasonal(150, seed=2) - 60])  # values below -2: no log transform
    second = np.column_stack([seasonal(200, seed=3)])
    f = TessMarForecaster(algorithm="autoforecaster").fit(first)
    assert f.log_transformed is False and f.log_transformed_ is False
    # Retrained from scratch on values the logarithm accepts: still untransformed, as a
    # forecaster built without the transform.
    f.fit(second, _reset_model=True)
    untransformed = TessMarForecaster(algorithm="autoforecaster", log_transformed=False).fit(second)
    assert f.log_transformed is False and [m.last_time_updated for m in f.model] == [199]
    np.testing.assert_array_equal(f.predict(None, 8), untransformed.predict(None, 8))


@pytest.mark.parametrize("algorithm", ["hw", "autoforecaster"])
def test_second_fit_continues_training_unless_reset(algorithm):
    y = seasonal(240).reshape(-1, 1)
    first = TessMarForecaster(algorithm=algorithm, min_training_data=0.99).fit(y[:200])
    # The forecast the fitted models give after absorbing the new rows as history.
    after_history = first.predict(y[200:], 8)
    continued = clone(first).fit(y[:200])
    timestamps = list(continued._timestamps)
    assert continued.fit(y[200:]) is continued
    assert [m.last_time_updated for m in continued.model] == [239]
    assert continued._timestamps == timestamps and continued._totalsamples == 200
    np.testing.assert_array_equal(continued.predict(None, 8), after_history)
    reset = clone(first).fit(y[:200]).fit(y[200:], _reset_model=True)
    assert [m.last_time_updated for m in reset.model] == [39] and reset._totalsamples == 40


@pytest.mark.parametrize("call", ["predict", "score"])
def test_unfitted_forecaster_raises_not_fitted(call):
    f = TessMarForecaster()
    with pytest.raises(NotFittedError, match="QUILTATSLIBS0056E"):
        if call == "predict":
            f.predict(None, 3)
        else:
            f.score(seasonal(5).reshape(-1, 1))


@pytest.mark.parametrize("rows", [10, 23])
def test_arima_preset_on_a_short_series_says_it_is_too_short(rows):
    preset = TessMarForecaster.get_estimators()[2]
    assert preset.algorithm == "arima"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        preset.fit(seasonal(rows).reshape(-1, 1))
    texts = [str(w.message) for w in caught]
    assert any(f"series of {rows} values is too short" in t and "at least 39 values" in t for t in texts), texts
    with pytest.raises(NotFittedError) as info:
        preset.predict(None, 3)
    text = str(info.value)
    assert text.startswith("QUILTATSLIBS0112E: ") and "not fitted yet" not in text
    assert f"{rows} values is too short" in text and "at least 39 values" in text
    # The count is the engine's: on 39 values the same preset initialises and forecasts.
    ready = TessMarForecaster.get_estimators()[2].fit(seasonal(39).reshape(-1, 1))
    assert ready.model[0].is_initialized() and np.isfinite(ready.predict(None, 3)).all()


def test_given_training_size_is_the_count_named():
    f = TessMarForecaster(algorithm="arima", min_training_data=30, log_transformed=False)
    with pytest.warns(UserWarning, match="at least 30 values"):
        f.fit(seasonal(20).reshape(-1, 1))
    with pytest.raises(NotFittedError, match=r"QUILTATSLIBS0112E.*20 values.*at least 30 values"):
        f.predict()
    assert tf.TessMarForecaster(algorithm="hw")._rows_needed(20) is None


def test_prediction_and_pickling_leave_the_forecaster_as_it_is():
    import pickle

    train = seasonal(240).reshape(-1, 1)
    f = TessMarForecaster(algorithm="hw", min_training_data=0.99, prediction_horizon=3).fit(train)
    before = dict(vars(f))
    f.predict()
    f.predict(seasonal(6, seed=5).reshape(-1, 1), 4)
    f.predict(seasonal(6, seed=5).reshape(-1, 1), 2, prediction_type="sliding_window")
    f.score(seasonal(3, seed=6).reshape(-1, 1))
    restored = pickle.loads(pickle.dumps(f))
    after = dict(vars(f))
    assert after.keys() == before.keys()
    assert all(after[k] is before[k] for k in before), [k for k in before if after[k] is not before[k]]
    np.testing.assert_array_equal(restored.predict(), f.predict())
