import re
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

README = Path(__file__).resolve().parents[1] / "README.md"
SNIPPETS = re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), re.S)


def run(snippet):
    namespace = {"__name__": "readme_example"}
    exec(compile(snippet, "README.md example", "exec"), namespace)
    return namespace


@pytest.mark.parametrize("snippet", SNIPPETS)
def test_readme_examples_run(snippet, capsys):
    # every print of an example shows something, and no number in it is missing
    run(snippet)
    out = capsys.readouterr().out
    printed = [line for line in out.splitlines() if line.strip()]
    assert len(printed) >= len(re.findall(r"^\s*print\(", snippet, re.M))
    assert not re.search(r"\bnan\b", out, re.I), out


def test_forecasting_pipeline_example_tunes_the_window_and_forecasts():
    snippet = next(s for s in SNIPPETS if "GridSearchCV" in s)
    search = run(snippet)["search"]
    best = search.best_estimator_
    assert set(search.best_params_) == {"lookback_win", "ridge__alpha"}
    assert best.named_steps["flatten"].lookback_win == search.best_params_["lookback_win"]
    t = 400.0  # the row after the 400 of the series
    assert best.predict().ravel() == pytest.approx([np.sin(2 * np.pi * t / 24) + 0.01 * t],
                                                   abs=0.05)


def snippet_with(marker):
    return next(s for s in SNIPPETS if marker in s)


def test_pipeline_search_example_ranks_the_paths_and_forecasts():
    ns = run(snippet_with("SequenceForecastPipeline"))
    search, best, score = ns["search"], ns["best"], ns["score"]
    assert best.steps[-1][0] == "ridge" and score == max(search.best_scores)
    assert len(search.best_scores) == 3 and min(search.best_scores) < -1.0  # the mean is far off
    t = np.arange(300.0, 303.0)  # the three rows after the 300 of the series
    np.testing.assert_allclose(search.predict(ns["series"]).ravel(),
                               np.sin(2 * np.pi * t / 24) + 0.01 * t, atol=0.01)


def test_engine_forecaster_example_forecasts_the_season_and_trend():
    ns = run(snippet_with("forecasters.hws"))
    t = np.arange(240, 246)
    truth = 100 + 10 * np.sin(2 * np.pi * t / 12) + 0.5 * t
    for name, model in ns["models"].items():
        ahead = np.array([model.forecast_at(int(s)) for s in t])
        assert np.abs(ahead - truth).max() < 3.0, name  # noise sd 1
        low, high = model.bounds_at(245, 0.95)
        assert low < model.forecast_at(245) < high, name
    assert ns["models"]["Holt-Winters"].last_time_updated == 240


def test_anomaly_pipeline_example_flags_only_windows_holding_the_spike():
    flagged = 400 + np.flatnonzero(run(snippet_with("get_spandetector_anomaly_estimator"))[
        "labels"] == -1)
    # the label of row i judges the window of rows i - 12 .. i - 1
    assert len(flagged) and set(flagged) <= set(range(501, 513))


@pytest.mark.timeout(120)
def test_streaming_example_gives_the_rolling_means():
    ns = run(snippet_with("live_track.queue"))
    values = pd.Series([1.0, 2.0, 3.0, 10.0, 5.0, 6.0])
    expected = values.rolling(3).mean().dropna().to_numpy()
    assert ns["ticks"] == [0, 1, 2, 3]
    np.testing.assert_allclose(ns["means"], expected, rtol=1e-12)
