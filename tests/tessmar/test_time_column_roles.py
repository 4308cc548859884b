"""The time column of the engine forecaster by role: a time column named at prediction
(`ts_col_loc`) is not a value column, so rows of [time, values] forecast as the same rows without
their time column at every prediction entry, while rows with more value columns than training
are still refused; `ts_icol_loc` given as a bare position is refused, showing the list form."""

import re
import warnings

import numpy as np
import pytest

from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster

T = np.arange(60.0)
VALUES = 10 + 3 * np.sin(2 * np.pi * T / 12) + 0.05 * T
N_TRAIN = 48

ALGORITHMS = {
    "hw": dict(algorithm="hw", samples_per_season=12, initial_training_seasons=2),
    "arima": dict(algorithm="arima"),
}


@pytest.fixture(scope="module", params=list(ALGORITHMS))
def fitted(request):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return TessMarForecaster(prediction_horizon=3, **ALGORITHMS[request.param]).fit(
            VALUES[:N_TRAIN].reshape(-1, 1)
        )


# Each entry forecasts after the rows `X`; `ts` is the time column the call names (-1: none).
ENTRIES = {
    "predict": lambda f, X, ts: f.predict(X, ts_col_loc=ts),
    "predict, horizon 2": lambda f, X, ts: f.predict(X, prediction_horizon=2, ts_col_loc=ts),
    "sliding window": lambda f, X, ts: f.predict(X, ts_col_loc=ts, prediction_type="sliding_window"),
    "multi-step sliding window": lambda f, X, ts: f.predict(
        X, prediction_horizon=2, ts_col_loc=ts, prediction_type="sliding_window"
    ),
    "one-step sliding window, direct": lambda f, X, ts: f.predict_sliding_window(X, ts_col_loc=ts),
    "history": lambda f, X, ts: f.predict_on_history_single(X, prediction_horizon=2, ts_col_loc=ts),
}


@pytest.mark.parametrize("entry", list(ENTRIES), ids=str)
def test_rows_with_a_named_time_column_forecast_as_the_values_alone(fitted, entry):
    values = VALUES[N_TRAIN:N_TRAIN + 6].reshape(-1, 1)
    timed = np.c_[T[N_TRAIN:N_TRAIN + 6], values]
    expected = ENTRIES[entry](fitted, values, -1)
    got = ENTRIES[entry](fitted, timed, 0)
    assert np.shape(got) == np.shape(expected) and np.size(got) > 0
    np.testing.assert_allclose(got, expected, rtol=1e-12)
    # the time column may stand anywhere the call says
    np.testing.assert_allclose(ENTRIES[entry](fitted, timed[:, ::-1], 1), expected, rtol=1e-12)


@pytest.mark.parametrize("entry", list(ENTRIES), ids=str)
def test_more_value_columns_beside_the_time_column_are_refused(fitted, entry):
    rows = np.c_[T[N_TRAIN:N_TRAIN + 4], VALUES[N_TRAIN:N_TRAIN + 4], VALUES[N_TRAIN:N_TRAIN + 4]]
    with pytest.raises(ValueError, match=r"X has 2 features besides its time column \(column 0\), but "
                                         r"TessMarForecaster is expecting 1 features as input"):
        ENTRIES[entry](fitted, rows, 0)


def test_training_with_a_time_column_keeps_its_counts():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        f = TessMarForecaster(ts_icol_loc=[0], prediction_horizon=2, samples_per_season=12,
                              initial_training_seasons=2).fit(np.c_[T[:N_TRAIN], VALUES[:N_TRAIN]])
    rows = np.c_[T[N_TRAIN:N_TRAIN + 4], VALUES[N_TRAIN:N_TRAIN + 4]]
    # the time column of training, by default or named again, reads the same rows alike
    np.testing.assert_allclose(f.predict(rows, ts_col_loc=0), f.predict(rows), rtol=1e-12)
    with pytest.raises(ValueError, match="X has 3 features, but TessMarForecaster is expecting 2"):
        f.predict(np.c_[rows, rows[:, 1]])
    with pytest.raises(ValueError, match="X has 3 features, but TessMarForecaster is expecting 2"):
        f.predict(np.c_[rows, rows[:, 1]], ts_col_loc=0)


BARE_POSITIONS = [(0, "[0]"), (2, "[2]"), (np.int64(1), "[1]"), ("time", "[0]"), (None, "[0]")]


@pytest.mark.parametrize("position, shown", BARE_POSITIONS, ids=repr)
def test_a_bare_time_column_position_is_refused_showing_the_list_form(position, shown):
    X = np.c_[T[:N_TRAIN], VALUES[:N_TRAIN], VALUES[:N_TRAIN]]
    forecaster = TessMarForecaster(ts_icol_loc=position)
    assert forecaster.ts_icol_loc is position  # kept unchanged until fit
    with pytest.raises(TypeError, match=r"ts_icol_loc=.* is not a list: .*ts_icol_loc=%s" % re.escape(shown)):
        forecaster.fit(X)
    assert not hasattr(forecaster, "is_fitted_") and forecaster.model == []


def test_the_list_form_and_minus_one_train():
    X = np.c_[T[:N_TRAIN], VALUES[:N_TRAIN]]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        timed = TessMarForecaster(ts_icol_loc=[0], samples_per_season=12, initial_training_seasons=2).fit(X)
        plain = TessMarForecaster(ts_icol_loc=-1, samples_per_season=12, initial_training_seasons=2).fit(X[:, 1:])
        presets = TessMarForecaster.get_estimators(time_column_index=[0], prediction_horizon=2)
    assert timed.n_targets_ == 1 and plain.n_targets_ == 1
    np.testing.assert_allclose(timed.predict(), plain.predict(), rtol=1e-12)
    assert all(p.ts_icol_loc == [0] for p in presets)


def test_a_bare_position_set_after_fit_is_refused_at_prediction():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        f = TessMarForecaster(ts_icol_loc=[0], samples_per_season=12, initial_training_seasons=2).fit(
            np.c_[T[:N_TRAIN], VALUES[:N_TRAIN]]
        )
    f.set_params(ts_icol_loc=0)
    rows = np.c_[T[N_TRAIN:N_TRAIN + 4], VALUES[N_TRAIN:N_TRAIN + 4]]
    for call in (lambda: f.predict(rows), lambda: f.predict(rows, prediction_type="sliding_window")):
        with pytest.raises(TypeError, match=r"ts_icol_loc=\[0\]"):
            call()

