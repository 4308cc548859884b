"""Online models keep learning as their history grows: fed value by value, in calls, or loaded
from a saved state (of this version or the one before) halfway, a model estimates its parameters
again each time its history has doubled since the last fit, and forecasts, at every length, about
as well as the same model given the same values in one call. Fits made on the first values and
kept for good fell far behind (hourly Holt-Winters 0.11 -> 12.8 after 2 000 values) or ran off
(ARIMA)."""

import os
import pickle
import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

# Saved by the previous version (state version 2) after 60 hourly values of _hourly() fed one per
# call: Holt-Winters with a season of 24 and two training seasons, and ARIMA.
OLD_STATES = {
    "hws": 'QTSE forecast_model 1.0\nnode s16:online_predictor 2 15 3 1\nints bAQAAAAAAAAABAAAAAAAAAAoAAAAAAAAAAAAAAAAAAAA7AAAAAAAAADwAAAAAAAAAAAAAAAAAAAA7AAAAAAAAAAAAAAAAAAAAAQAAAAAAAAA8AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAwAAAAAAAAADwAAAAAAAAA\nreals b3DhzZ5+kREBC3YhS57ZDQF1XPqhpuj5A\nnode s3:hws 1 28 62 0\nints bAQAAAAAAAAABAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAYAAAAAAAAAAAAAAAAAAAAAgAAAAAAAAAAAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAAEAAAAAAAAAAEAAAAAAAAAAQAAAAAAAAABAAAAAAAAAAAAAAAAAAAAAQAAAAAAAAD//////////wEAAAAAAAAAAAAAAAAAAAAYAAAAAAAAAAAAAAAAAAAAAQAAAAAAAAAAAAAAAAAAABgAAAAAAAAADAAAAAAAAAA=\nreals bAAAAAAAAAAAAAAAAAADwPy1DHOviNho/LUMc6+I2Gj/COAMhAjL7OwAAAAAAAPA/AnazgywtREBV6WIzEKh1vwBotHdVoN6/EMfaBxdg/T9QxH6JNQAHQPzDWDPpEhRArDQeRg9YHkBiNMTtl2cgQPq2aVj6VSBA5oUG96FmIEDcOKaCTM0cQIiHfC11fBZAHH3NPxNGEUDwxlmghQL0P4AYBhWYPuO/0HA6dtrZAsCoT7CvzpoQwJBsS7yXIxXASBW5MleZG8C0IKXSr18ZwM2nSZrikSDA3OcNZGJeHcBgXp2mQP0cwAgpGszekBXAHHOhrb2BEMCA4DxMAE/8vy1DHOviNho/LUMc6+I2Gj/COAMhAjL7OwAAAAAAAPA/tZdu844EREAQIUI0Eqh1vwBotHdVoN6/EMfaBxdg/T9QxH6JNQAHQPzDWDPpEhRArDQeRg9YHkBiNMTtl2cgQPq2aVj6VSBA5oUG96FmIEDcOKaCTM0cQIiHfC11fBZAHH3NPxNGEUDwxlmghQL0P4AYBhWYPuO/0HA6dtrZAsCoT7CvzpoQwJBsS7yXIxXASBW5MleZG8C0IKXSr18ZwM2nSZrikSDA3OcNZGJeHcBgXp2mQP0cwAgpGszekBXAHHOhrb2BEMCA4DxMAE/8vw==\ncrc 6a2c2c6c\n',
    "arima": 'QTSE forecast_model 1.0\nnode s16:online_predictor 2 15 3 1\nints bAQAAAAAAAAABAAAAAAAAAAoAAAAAAAAAAAAAAAAAAAA7AAAAAAAAADwAAAAAAAAAAAAAAAAAAAA7AAAAAAAAAAAAAAAAAAAAAQAAAAAAAAA8AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAnAAAAAAAAADwAAAAAAAAA\nreals bvDvfpUCIRUBMI++qCF5EQLmZLaqVAV1A\nnode s5:arima 2 22 88 0\nints bAQAAAAAAAAABAAAAAAAAAAAAAAAAAAAA//////////8AAAAAAAAAAAUAAAAAAAAA//////////8AAAAAAAAAAAUAAAAAAAAAAAAAAAAAAAABAAAAAAAAAAAAAAAAAAAA//////////8BAAAAAAAAAAAAAAAAAAAAAwAAAAAAAAABAAAAAAAAADwAAAAAAAAABAAAAAAAAAAAAAAAAAAAAAEAAAAAAAAAPAAAAAAAAAA=\nreals bbI9fZpVlREAwR0F3DL/9P2SxwN+tT1HAZLHA360jY0BsblUqYc3rP7Dae8o8XcU/siZFQ1GA4j87mUZIm5HSP9CAsMHtMq6/1Pyn7PWY8L81idQWgdrHvwAAAAAAAAAAHkoEAAAA8D+g8IHKPF3FP9pCRENRgOI/O5lGSJuR0j+g8IHKPF3FP4CwuOfehpw/oOcDzDq0uD8XGHWyUMuoP9pCRENRgOI/oOcDzDq0uD+2dC7tu2TVPya6xdq5eMU/O5lGSJuR0j8XGHWyUMuoPya6xdq5eMU//OH/dsqMtT/qxDHM1mtEQBQYpQwzv0VA70P1Dg77REDZJZu8t8ZGQDTns42j30dArGYt7dhoSEDcmt/ie0RIQN42QnU0eEhAekM6t4yWR0CAfdrC1A5HQP0HetzcFEZAtBm4MeKdREDu0MaPYKxDQB27dq4qIUNAvarvCCzIQUBmXUQy+LFBQFWuBlqgEUFAOHaJjnDfQECSg1Mj8AFAQLG8LaVytUBAytPcOI0xQEDVZ05Btd1AQK2mUxr1DUJAmyw+Aq0ZQ0AdlSxYaGJDQNaJEl00XkRA5FNxGgQrRkBBlG6Hs4JGQOT4A7q2+UdAQtDh/u4MSEAwJ3+9IidIQHa8Z3lj+kdA8MSS27LaR0Bl6KR52sxGQB9llmPfd0ZAYlpnFyPcREDFn6cdLfJDQBJi1e/BukJAdHY0t+1GQkBhxrXJlDlBQBbVVEMiO0BAKtTTZWH6QEDRCRbvA8s/QInvzqj9IUBAocR4A9G8QEC+x6TwZupBQDGAOt6U/EFA1FLx2wFLQ0Dg2qeWZxZEQPDIq6auf0RAN+s4AuZdRkAbWRyVpUlHQOrFpCOMa0dAmzPaaRjpR0A4fqPXFnRHQPW0H948T0dArldJ6w1dR0DFUujRwyJHQPLRsHjD3kVAAXUzsAk2RUA=\ncrc 2f0042cc\n',
}
OLD_MAKES = {
    "hws": lambda: forecasters.hws(samples_per_season=24, initial_training_seasons=2),
    "arima": lambda: forecasters.arima(),
}


def _hourly(n=1000):
    t = np.arange(n + 12)
    truth = 40 + 0.002 * t + 8 * np.sin(2 * np.pi * t / 24)
    return truth[:n] + np.random.default_rng(6).normal(0, 0.8, n), truth[n:]


def _mae(model, n, ahead):
    f = np.asarray(model.forecast_at_many(np.arange(n, n + len(ahead))), float)
    assert np.all(np.isfinite(f)), str(model)
    return float(np.mean(np.abs(f - ahead)))


@pytest.mark.parametrize("road", sorted(OLD_STATES))
def test_a_state_saved_by_the_previous_version_loads_and_keeps_learning(road, tmp_path):
    # The previous version's model, loaded after 60 values and fed 940 more one per call, kept
    # its first fit (Holt-Winters 6.72, ARIMA 7.73 against 0.08 and 1.56 in one call): it now
    # estimates its parameters again as the history after loading doubles.
    y, ahead = _hourly()
    path = tmp_path / "model.txt"
    path.write_text(OLD_STATES[road])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        loaded = forecasters.load(str(path))
        assert loaded.is_initialized()
        for i in range(60, len(y)):
            loaded.update_model(i, float(y[i]))
        batch = OLD_MAKES[road]()
        batch.update_model(list(range(len(y))), y.tolist())
    assert _mae(loaded, len(y), ahead) <= 1.5 * _mae(batch, len(y), ahead) + 0.5


def _made(rng):
    m = int(rng.choice([4, 7, 12, 24]))
    n = int(rng.integers(10 * m, 2500))
    t = np.arange(n + 12)
    level, slope = rng.uniform(20, 200), rng.choice([-1, 1]) * rng.uniform(0, 0.02)
    swing, spread = rng.uniform(2, 10), rng.uniform(0.1, 1.0)
    truth = level + slope * t + swing * np.sin(2 * np.pi * t / m + rng.uniform(0, 6))
    return m, truth[:n] + rng.normal(0, spread, n), truth[n:], spread


GENERATED = {
    "hws(m, 2 seasons)": lambda m: forecasters.hws(samples_per_season=m, initial_training_seasons=2),
    "hws(m, 4 seasons)": lambda m: forecasters.hws(samples_per_season=m, initial_training_seasons=4),
    "hws season detected": lambda m: forecasters.hws(samples_per_season=-1, initial_training_seasons=2),
    "arima()": lambda m: forecasters.arima(),
    "bats(120)": lambda m: forecasters.bats(training_sample_size=120),
}


def _feed(model, y, how, rng):
    n = len(y)
    if how == "one call":
        model.update_model(list(range(n)), y.tolist())
        return model
    if how == "calls":
        size = int(rng.choice([20, 40, 50]))
        for s in range(0, n, size):
            model.update_model(list(range(s, min(n, s + size))), y[s:s + size].tolist())
        return model
    start = n // 5 if how == "a fifth, then one per call" else 0
    if start:
        model.update_model(list(range(start)), y[:start].tolist())
    half = (start + n) // 2
    for i in range(start, n):
        model.update_model(i, float(y[i]))
        if how == "one per call, pickled halfway" and i == half:
            model = pickle.loads(pickle.dumps(model))
    return model


@pytest.mark.parametrize("road", sorted(GENERATED))
def test_streamed_models_forecast_as_one_call_on_generated_series(road):
    # Seeded series (seasons 4 to 24, levels, slopes up and down, noise) of up to 2 500 values,
    # each fed one way: the next 12 steps' MAE against the truth stays within 1.5 x that of the
    # same model given the values in one call, + 0.5 + the noise's spread.
    rng = np.random.default_rng(131 + sorted(GENERATED).index(road))
    ways = ("one per call", "calls", "a fifth, then one per call", "one per call, pickled halfway")
    for case in range(6):
        m, y, ahead, spread = _made(rng)
        how = ways[case % len(ways)]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            batch = _mae(_feed(GENERATED[road](m), y, "one call", rng), len(y), ahead)
            streamed = _mae(_feed(GENERATED[road](m), y, how, rng), len(y), ahead)
        assert streamed <= 1.5 * batch + 0.5 + spread, (road, case, m, len(y), how, streamed, batch)


def test_a_detected_season_fed_one_value_per_call_initialises_as_one_call_does():
    # statsmodels' quarterly macrodata columns (203 quarters): one call forecasts on all 12
    # (without a season where none is found); one value per call gave no forecast on 10 of them
    # (its tries waited for a season the values do not show).
    macrodata = pytest.importorskip("statsmodels.datasets.macrodata")
    table = macrodata.load_pandas().data.drop(columns=["year", "quarter"])
    ready = 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for column in table.columns:
            y = table[column].to_numpy(dtype=float)
            model = forecasters.hws(samples_per_season=-1, initial_training_seasons=2)
            for i, v in enumerate(y):
                model.update_model(i, float(v))
            ready += bool(np.all(np.isfinite(model.forecast_at_many(np.arange(len(y), len(y) + 8)))))
    assert ready == len(table.columns)
