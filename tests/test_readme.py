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


def test_detector_search_example_picks_the_setting_with_the_best_auc():
    from sklearn.base import clone
    from sklearn.metrics import roc_auc_score

    ns = run(snippet_with("get_scorer_"))
    search, X, y = ns["search"], ns["X"], ns["y"]
    # the true AUC of every setting on the same folds, anomalies as the positive class
    true_auc = {}
    for n_bins in search.param_grid["n_bins"]:
        model = clone(search.estimator).set_params(n_bins=n_bins)
        true_auc[n_bins] = np.mean([
            roc_auc_score(y[test] == -1, model.fit(X[train]).decision_function(X[test]))
            for train, test in search.cv.split(X)])
    best, worst = max(true_auc, key=true_auc.get), min(true_auc, key=true_auc.get)
    assert best != worst and search.best_params_ == {"n_bins": best}
    assert search.best_score_ == pytest.approx(true_auc[best])
    # scikit-learn's own scorer reads the decision values backwards
    plain = clone(search).set_params(scoring="roc_auc").fit(X, y)
    assert plain.best_params_ == {"n_bins": worst}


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
    # the label of row i judges the window of rows i - 11 .. i
    assert len(flagged) and set(flagged) <= set(range(500, 512))


@pytest.mark.timeout(120)
def test_streaming_example_gives_the_rolling_means():
    ns = run(snippet_with("live_track.queue"))
    values = pd.Series([1.0, 2.0, 3.0, 10.0, 5.0, 6.0])
    expected = values.rolling(3).mean().dropna().to_numpy()
    assert ns["ticks"] == [0, 1, 2, 3]
    np.testing.assert_allclose(ns["means"], expected, rtol=1e-12)


# ---------------------------------------------------------------------------------------------
# The "What is here" table: every module it names exists and every class it lists beside a
# module imports from that module.
#
# How the table is read:
# - A module path is a backticked dotted name read below `quilta_ts_libs` (`utils.logs`), or the
#   name of one of the package's subpackages alone (`tavo`). One that starts with `...` continues
#   a module path named before it in the same row: `...x.y` is `x.y` below that path or one of
#   its parent packages, the nearest such path first. A path may end in names defined in the
#   module (`deps.vorn.utils.call_memo.CallMemo`).
# - The names listed beside a module are the backticked capitalised identifiers (`Flatten`,
#   `MAPPING`) in the parentheses that follow its path, or after the colon that follows it up to
#   the next ";" of the same parentheses; a module path inside those parentheses takes over for
#   its own parentheses or colon. Every capitalised identifier must be listed beside a module.
# - Lower-case backticked words that are no paths (methods, options, extras, commands) are not
#   checked.
# A module listed without names is found, not run (several are programs that run when loaded);
# one with names is imported. The table mentions modules that switch TensorFlow to graph mode for
# the whole process, so the check runs in a child interpreter.

TABLE_PATH = re.compile(r"(?:\.\.\.)?[A-Za-z_]\w*(?:\.[A-Za-z_]\w*)+|\.\.\.[A-Za-z_]\w*")
TABLE_NAME = re.compile(r"[A-Z]\w*")
TABLE_TOKEN = re.compile(r"`([^`]*)`|([():;])")
SUBPACKAGES = frozenset(
    p.name for p in (README.parent / "src" / "quilta_ts_libs").iterdir()
    if (p / "__init__.py").is_file()
)


def table_rows(text):
    """(area, modules cell) of every row of the "What is here" table."""
    section = text.split("\n## What is here\n", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if line.startswith("|") and len(cells) == 2 and cells[0] != "area" \
                and set(cells[0]) != {"-"}:
            rows.append(tuple(cells))
    return rows


def listed_in(cell):
    """([(module path as written, [names listed beside it]), ...], [names beside no module])."""
    items, orphans = [], []
    groups = [[None, None]]  # per open parenthesis: [owner at its start, current owner]
    just_named, end = None, 0
    for match in TABLE_TOKEN.finditer(cell):
        if cell[end:match.start()].strip():
            just_named = None
        end = match.end()
        code, mark = match.groups()
        if code is not None:
            if TABLE_PATH.fullmatch(code) or code in SUBPACKAGES:
                items.append((code, []))
                just_named = len(items) - 1
                continue
            if TABLE_NAME.fullmatch(code):
                owner = groups[-1][1]
                (orphans if owner is None else items[owner][1]).append(code)
        elif mark == "(":
            owner = groups[-1][1] if just_named is None else just_named
            groups.append([owner, owner])
        elif mark == ")":
            if len(groups) > 1:
                groups.pop()
        elif mark == ":":
            if just_named is not None:
                groups[-1][1] = just_named
        else:  # ";"
            groups[-1][1] = groups[-1][0]
        just_named = None
    return items, orphans


CHECK_ROWS = '''
import importlib, importlib.util, json, sys

def is_package(name):
    try:
        spec = importlib.util.find_spec(name)
    except (ImportError, AttributeError, ValueError):
        return False
    return spec is not None and spec.submodule_search_locations is not None

def candidates(path, earlier):
    # below packages only: looking below a module would load it, and some modules are programs
    if not path.startswith("..."):
        return ["quilta_ts_libs." + path]
    found = []
    for full in reversed(earlier):
        parts = full.split(".")
        found += [".".join(parts[:i] + [path[3:]]) for i in range(len(parts), 0, -1)
                  if is_package(".".join(parts[:i]))]
    return found

def resolve(full, names):
    """(found, problems): find the longest module prefix, then the attributes after it."""
    parts = full.split(".")
    for i in range(len(parts), 1, -1):
        try:
            spec = importlib.util.find_spec(".".join(parts[:i]))
        except (ImportError, AttributeError, ValueError):
            spec = None
        if spec is None:
            continue
        if i == len(parts) and not names:
            return True, []
        obj = importlib.import_module(".".join(parts[:i]))
        for attribute in parts[i:]:
            if not hasattr(obj, attribute):
                return False, []
            obj = getattr(obj, attribute)
        return True, [name for name in names if not hasattr(obj, name)]
    return False, []

report = {}
for area, items in json.load(sys.stdin):
    problems, earlier = [], []
    for path, names in items:
        for full in candidates(path, earlier):
            try:
                found, missing = resolve(full, names)
            except Exception as exc:  # an import that fails is a finding, not a crash
                found, missing = True, ["%s (import failed: %r)" % (n, exc) for n in names or [path]]
            if found:
                earlier.append(full)
                problems += ["%s has no %s" % (path, name) for name in missing]
                break
        else:
            problems.append("%s is no module of the package" % path)
    report[area] = problems
print(json.dumps(report))
'''


@pytest.fixture(scope="module")
def table_report():
    import json
    import subprocess
    import sys

    rows = table_rows(README.read_text(encoding="utf-8"))
    payload = json.dumps([(area, listed_in(cell)[0]) for area, cell in rows])
    done = subprocess.run([sys.executable, "-c", CHECK_ROWS], input=payload, text=True,
                          capture_output=True)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


TABLE_ROWS = table_rows(README.read_text(encoding="utf-8"))


@pytest.mark.parametrize("area,cell", TABLE_ROWS, ids=[area for area, _ in TABLE_ROWS])
def test_table_names_import_from_the_module_beside_them(table_report, area, cell):
    items, orphans = listed_in(cell)
    assert orphans == [], "listed beside no module"
    assert items, "the row names no module"
    assert table_report[area] == []


@pytest.mark.parametrize("cell,items,orphans", [
    # names in the parentheses after a path; a name after a plain word belongs to no module
    ("`a.b` (`X`, `Y`: text), then `Z`", [("a.b", ["X", "Y"])], ["Z"]),
    # a colon after a path lists its names up to the next ";" of the same level
    ("`a.b`: `X`, `Y`; `c.d` (`Z`)", [("a.b", ["X", "Y"]), ("c.d", ["Z"])], []),
    ("`a.b`: `X`; `Y`", [("a.b", ["X"])], ["Y"]),
    # a path inside parentheses takes over only for its own parentheses
    ("`a.b` (`X`, built by `c.d` (`Y`); `Z`)", [("a.b", ["X", "Z"]), ("c.d", ["Y"])], []),
    ("`a.b` (`X` (text; more), `Y`)", [("a.b", ["X", "Y"])], []),
    # relative paths, subpackages, and what is neither a path nor a name
    ("`...c` (`X`), `tavo` (`Y`), `fit`, `a.b(x)`, `-pt BATCH`",
     [("...c", ["X"]), ("tavo", ["Y"])], []),
    # a path followed by text before its parentheses lists nothing there
    ("`a.b` is used (`X`)", [("a.b", [])], ["X"]),
])
def test_table_reading_rule(cell, items, orphans):
    assert listed_in(cell) == (items, orphans)


@pytest.mark.parametrize("package,home,names", [
    ("anomaly_detection.estimators.belcar_ts.residual_detector", "_bootstrap_alarm",
     ["BootstrapAlarm"]),
    ("anomaly_detection.estimators.belcar_ts.residual_detector", "_mcurve_deviation_predictor_ad",
     ["MCurveDeviationPredictorAD"]),
    ("anomaly_detection.estimators.belcar_ts.span_detector", "_span_sequence_trees",
     ["WindowedTSIsolationForest"]),
    ("anomaly_detection.estimators.belcar_ts.span_detector", "_extended_span_outlier_trees",
     ["ExtendedSpanOutlierTrees", "DSExtendedSpanOutlierTrees"]),
    ("deps.belcar_ts.blocks.forecasting", "arima", ["ARIMA"]),
    ("deps.belcar_ts.blocks.forecasting", "smoothing_sum", ["HWAdditive"]),
    ("deps.belcar_ts.blocks.forecasting", "classical_predictors", ["StatisticalForecaster"]),
    ("deps.belcar_ts.blocks.augmentors", "vorn_ramp_fault", ["RampFault"]),
    ("deps.belcar_ts.workflows.anomaly_detection", "vorn_span_detector", ["SpanDetector"]),
    ("deps.belcar_ts.workflows.anomaly_detection", "vorn_echo_detector", ["EchoDetector"]),
    ("deps.vorn.time_series.augmentor", "_spread_fault", ["SpreadFault"]),
    ("tavo", "span_outlier_trees", ["SpanOutlierTrees"]),
    ("tavo", "flatten", ["Flatten"]),
])
def test_packages_give_the_objects_of_the_modules_that_define_them(package, home, names):
    # the package hands out the very object its module defines, not a copy or a wrapper
    import importlib

    package = importlib.import_module("quilta_ts_libs." + package)
    home = importlib.import_module(package.__name__ + "." + home)
    for name in names:
        assert getattr(package, name) is getattr(home, name), name
    with pytest.raises(AttributeError, match="NoSuchClass"):
        getattr(package, "NoSuchClass")
