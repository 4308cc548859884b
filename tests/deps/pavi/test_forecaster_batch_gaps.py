"""Missing values in the history a forecaster is trained on: not observations. The fit is
estimated on the observed values and the model is carried across the missing ones by prediction
alone, so a history with a missing tail forecasts like its observed values given alone, and an
inner gap costs little against the complete history."""

import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

N = 120


def _monthly(seed, n=N + 12):
    # A trend, a twelve-month season and unit noise; the last 12 values are the truth ahead.
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return 50.0 + 0.3 * t + 8.0 * np.sin(2 * np.pi * t / 12) + rng.standard_normal(n)


def _trend_ar1(seed, n=N + 12):
    # ARIMA's own kind of series: a trend of 0.2 a step with AR(1) noise.
    rng = np.random.default_rng(seed)
    noise = np.zeros(n)
    for i in range(1, n):
        noise[i] = 0.8 * noise[i - 1] + rng.standard_normal()
    return 10.0 + 0.2 * np.arange(n) + noise


# name -> (factory taking the length of the history, series)
ROADS = {
    "hws": (lambda n: forecasters.hws(samples_per_season=12, initial_training_seasons=2), _monthly),
    # BATS given a training sample count of the whole history.
    "bats": (lambda n: forecasters.bats(n), _monthly),
    "arima": (lambda n: forecasters.arima(), _monthly),
}


def _mae(make, history, truth):
    model = make(len(history))
    model.update_model(list(range(len(history))), [float(v) for v in history])
    assert model.is_initialized(), str(model)
    ahead = model.forecast_at_many(np.arange(N, N + 12))
    return float(np.mean(np.abs(np.asarray(ahead) - truth[N:N + 12])))


@pytest.mark.parametrize("road", sorted(ROADS))
@pytest.mark.parametrize("seed", [0, 1])
def test_a_missing_tail_forecasts_like_the_observed_values_alone(road, seed):
    # Filled with the last value and fitted as observed, 6 trailing missing months of 120 put
    # Holt-Winters and BATS several times further off than the 114 observed months alone.
    make, series = ROADS[road]
    y = series(seed)
    failures = []
    for k in range(1, 13):
        history = y[:N].copy()
        history[N - k:] = np.nan
        with_tail, alone = _mae(make, history, y), _mae(make, y[:N - k], y)
        if not with_tail <= 1.5 * alone:
            failures.append((k, round(with_tail, 2), round(alone, 2)))
    assert not failures, failures


@pytest.mark.parametrize(
    "road, series",
    [("hws", _monthly), ("bats", _monthly), ("arima", _trend_ar1)],
)
def test_an_inner_gap_forecasts_like_the_complete_history(road, series):
    # A year missing in the middle of ten, over five series: filled with a line and fitted as
    # observed, it put Holt-Winters about twice as far off.
    make = ROADS[road][0]
    with_gap, complete = [], []
    for seed in range(5):
        y = series(seed)
        history = y[:N].copy()
        history[60:72] = np.nan
        with_gap.append(_mae(make, history, y))
        complete.append(_mae(make, y[:N], y))
    assert np.mean(with_gap) <= 1.5 * np.mean(complete), (with_gap, complete)


def test_missing_values_are_neither_scored_nor_corrected_on():
    # The model given the missing tail is the observed values' model, carried across the tail by
    # prediction: the same forecasts, and the same one-step error behind its bounds.
    y = _monthly(4)
    history = y[:N].copy()
    history[N - 6:] = np.nan
    make = ROADS["hws"][0]
    with_tail, alone = make(N), make(N - 6)
    with_tail.update_model(list(range(N)), history.tolist())
    alone.update_model(list(range(N - 6)), y[:N - 6].tolist())
    ahead = np.arange(N, N + 12)
    np.testing.assert_allclose(with_tail.forecast_at_many(ahead), alone.forecast_at_many(ahead), rtol=1e-7)
    np.testing.assert_allclose(with_tail.bounds_at(N + 3, 0.9), alone.bounds_at(N + 3, 0.9), rtol=1e-7)


def test_one_value_per_call_takes_missing_training_values_as_unobserved_too():
    # The training window of BATS with a sample count is the same data one value at a time or in
    # one call: the same model either way.
    y = _monthly(2)
    history = y[:N].copy()
    history[N - 8:] = np.nan
    batch, single = forecasters.bats(N), forecasters.bats(N)
    batch.update_model(list(range(N)), history.tolist())
    for i, v in enumerate(history):
        single.update_model(i, float(v))
    ahead = np.arange(N, N + 12)
    np.testing.assert_array_equal(batch.forecast_at_many(ahead), single.forecast_at_many(ahead))
    assert np.mean(np.abs(np.asarray(batch.forecast_at_many(ahead)) - y[N:])) < 1.5


# Forecasts at 120, 125 and 131 of models given 120 complete months (_monthly(7)) in one call and
# one value per call, recorded before missing values were taken as unobserved: complete data
# keep their fits on every road. The roads of models that learn one value at a time (Holt-Winters
# and ARIMA one value per call, the automatic selection's candidates on both roads) were
# recorded again once the parameters were estimated again as the history doubles (ARIMA one
# value per call had run off: 78.1, 41.1, 67.1). The selection given one call is its Holt-Winters
# candidate given that call: the candidates estimate again once a call, at its end. ARIMA given
# its 120 months in one call (under four times the 39 values of its first fit) learns them one at
# a time: the forecasts of one value per call.
RECORDED = {
    ("hws", "batch"): [85.97817316734886, 91.55293235891722, 85.35343655234924],
    ("hws", "single"): [86.42677996498774, 91.95937272571908, 85.55208026609952],
    ("bats", "batch"): [85.89519395304809, 91.47008766719946, 85.2707410729497],
    ("bats", "single"): [85.89519395304809, 91.47008766719946, 85.2707410729497],
    ("arima", "batch"): [85.66603273844498, 85.44488838856196, 82.80855214524414],
    ("arima", "single"): [85.66603273844498, 85.44488838856196, 82.80855214524414],
    ("auto", "batch"): [85.97817316734886, 91.55293235891722, 85.35343655234924],
    ("auto", "single"): [86.42677996498774, 91.95937272571908, 85.55208026609952],
}


@pytest.mark.parametrize("road, how", sorted(RECORDED))
def test_complete_data_keep_their_forecasts(road, how):
    make = {
        "hws": lambda: forecasters.hws(samples_per_season=12, initial_training_seasons=2),
        "bats": lambda: forecasters.bats(N),
        "arima": lambda: forecasters.arima(),
        "auto": lambda: forecasters.auto(24),
    }[road]
    y = _monthly(7, n=N)
    model = make()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if how == "batch":
            model.update_model(list(range(N)), y.tolist())
        else:
            for i, v in enumerate(y):
                model.update_model(i, float(v))
    np.testing.assert_allclose(model.forecast_at_many([120, 125, 131]), RECORDED[road, how], rtol=1e-9)
    if road == "arima":
        np.testing.assert_array_equal(RECORDED[road, "batch"], RECORDED[road, "single"])


def _sparse(y, every, missing):
    # `missing` of every `every` values missing, evenly spaced.
    out = y.copy()
    for i in range(len(out)):
        if i % every >= every - missing:
            out[i] = np.nan
    return out


@pytest.mark.parametrize("every, missing", [(2, 1), (3, 2), (3, 1)])
def test_arima_on_evenly_spaced_gaps_forecasts_like_the_complete_history(every, missing):
    # Every other value missing leaves no observed difference: the model stayed uninitialised
    # (TessMarForecaster forecast a flat 55 against 95). Fitted on the values with each gap
    # bridged, it forecasts within the season's swing (8) of the truth: 6.4, 4.0 and 1.1.
    y = _monthly(3, n=156)
    sparse = forecasters.arima()
    sparse.update_model(list(range(144)), _sparse(y[:144], every, missing).tolist())
    assert sparse.is_initialized(), str(sparse)
    err = np.mean(np.abs(np.asarray(sparse.forecast_at_many(np.arange(144, 156))) - y[144:]))
    assert err < 8.0, err


@pytest.mark.parametrize("lead", [2, 10, 16])
def test_holt_winters_waits_for_as_many_observed_values_as_it_trains_on(lead):
    # Two observed months then 142 missing fitted a model on two values (forecasting 9 against
    # 95). The 24 training values are observed ones: the model waits for those it lacks, in
    # batches or one value at a time, and fits once they have come. A run of missing rows as
    # long as the training size leaves the few values before it out: the model waits for the
    # 24 rows from the next observed value, as it would without them.
    y = _monthly(5, n=300)
    history = y[:144].copy()
    history[lead:] = np.nan
    model = ROADS["hws"][0](144)
    model.update_model(list(range(144)), history.tolist())
    assert not model.is_initialized(), str(model)
    assert model._j_fm.getTrainingValuesNeeded() == 24
    model.update_model(list(range(144, 144 + 24 - lead - 1)), y[144:144 + 24 - lead - 1].tolist())
    assert not model.is_initialized()
    for i in range(144 + 24 - lead - 1, 260):
        model.update_model(i, float(y[i]))
    assert model.is_initialized()
    assert np.all(np.isfinite(model.forecast_at_many(np.arange(260, 272))))
