import re
from pathlib import Path

import numpy as np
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
