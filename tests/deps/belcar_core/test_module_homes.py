"""Saved blocks and workflows load in a fresh interpreter that imported nothing but the block
framework: the load coordinator finds the library's own classes by their module id."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

from quilta_ts_libs.deps.belcar_core import load_coordinator
from quilta_ts_libs.deps.belcar_core.module import ModuleSaver
from quilta_ts_libs.deps.belcar_core.module_homes import MODULE_HOMES



def _child(code, *args):
    """Runs `code` in a new interpreter; returns what it printed last, read as JSON."""
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *args], capture_output=True, text=True,
                          cwd=os.path.dirname(os.path.abspath(__file__)))
    assert done.returncode == 0, done.stderr[-4000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


# Imports every module of the library's block, workflow and resource packages (in a clean
# interpreter, so no other test's registry changes matter) and reports the declared ids, and
# every source file that declares a class with the decorators.
DECLARED = """
import importlib, json, os, pkgutil, re
import quilta_ts_libs
from quilta_ts_libs.deps.belcar_core import load_coordinator
kinds = {"blocks", "workflows", "resources"}
imported = set()
for info in pkgutil.walk_packages(quilta_ts_libs.__path__, "quilta_ts_libs."):
    if kinds.intersection(info.name.split(".")):
        importlib.import_module(info.name)
        imported.add(info.name)
root = os.path.dirname(quilta_ts_libs.__file__)
declaring = []
for folder, _, files in os.walk(root):
    for name in files:
        if name.endswith(".py"):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                if re.search(r"^@(block|workflow)\\(", f.read(), re.M):
                    relative = os.path.relpath(os.path.join(folder, name[:-3]), os.path.dirname(root))
                    declaring.append(relative.replace(os.sep, "."))
print(json.dumps({"ids": {k: c.__module__ for k, c in load_coordinator.MODULE_REGISTRY.items()},
                  "imported": sorted(imported), "declaring": sorted(declaring)}))
"""


def test_every_declared_id_is_in_the_table_with_its_module():
    found = _child(DECLARED)
    # the decorators are used only in modules that the walk imported
    assert set(found["declaring"]) <= set(found["imported"])
    ids = found["ids"]
    assert len(ids) >= len(found["declaring"]) > 0
    assert set(ids) == set(MODULE_HOMES)
    assert {i: "quilta_ts_libs." + MODULE_HOMES[i] for i in ids} == ids
    # the table names modules by their place inside the package, never a full import path
    assert not any(home.startswith("quilta_ts_libs") for home in MODULE_HOMES.values())


# One block of each task package and one workflow: (name, import, construction and fit, what
# its output is). The data builders are shared by the saving and the loading interpreter.
DATA = """
import numpy as np
def planted():
    rng = np.random.default_rng(0)
    X = rng.standard_normal((60, 3))
    X[[10, 50]] += 8.0
    return X
def seasonal(n=156):
    rng = np.random.default_rng(0)
    t = np.arange(n)
    return (10.0 + np.sin(2 * np.pi * t / 12) + 0.05 * rng.standard_normal(n)).reshape(-1, 1)
def two_columns(n=120):
    rng = np.random.default_rng(1)
    x = np.sin(2 * np.pi * np.arange(n) / 24) + 0.1 * rng.normal(size=n)
    x[100] += 6.0
    return np.column_stack([0.5 * x + 0.1 * rng.normal(size=n), x])
"""

CASES = {
    "ExtendedIsolationForest": (
        "from quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection.oblique_cut_trees import ExtendedIsolationForest",
        "ExtendedIsolationForest().fit(planted())", "m.predict(planted())"),
    "ARIMA": (
        "from quilta_ts_libs.deps.belcar_ts.blocks.forecasting.arima import ARIMA",
        "ARIMA(prediction_horizon=3).fit(seasonal())", "m.predict()"),
    "TSMinMaxScaler": (
        "from quilta_ts_libs.deps.belcar_ts.blocks.transformers.range_normalizer import TSMinMaxScaler",
        "TSMinMaxScaler(feature_columns=[1], target_columns=[0]).fit(two_columns())", "m.transform(two_columns())"),
    "Jitter": (
        "from quilta_ts_libs.deps.belcar_ts.blocks.augmentors.wobble_augmentor import Jitter",
        "Jitter(feature_columns=[1], target_columns=[1], sigma=0.5, random_state=3).fit(two_columns())",
        "m.transform(two_columns())"),
    "ResidualDetector": (
        "from quilta_ts_libs.deps.belcar_ts.workflows.anomaly_detection.vorn_residual_detector import ResidualDetector\n"
        "from quilta_ts_libs.deps.belcar_ts.blocks.transformers.lag_window import Flatten\n"
        "from sklearn.linear_model import LinearRegression",
        "ResidualDetector(steps=[('Flatten', Flatten()), ('model', LinearRegression())], lookback_win=5, "
        "feature_columns=[1], target_columns=[1]).fit(two_columns())",
        "m.anomaly_score(two_columns(), prediction_type='sliding')"),
}

SAVE = DATA + """
import json, os, sys
cases = json.loads(sys.argv[2])
for name, (imports, build, output) in cases.items():
    exec(imports)
    m = eval(build)
    m.save(os.path.join(sys.argv[1], name))
    np.save(os.path.join(sys.argv[1], name + ".npy"), np.asarray(eval(output), dtype=float))
print(json.dumps("saved"))
"""

LOAD = DATA + """
import json, os, sys
from quilta_ts_libs.deps import belcar_core
cases = json.loads(sys.argv[2])
# nothing of the time-series blocks is imported before the loads
report = {"imported before": sorted(m for m in sys.modules if ".belcar_ts" in m)}
for name, (imports, build, output) in cases.items():
    m = belcar_core.load(os.path.join(sys.argv[1], name))
    got = np.asarray(eval(output), dtype=float)
    want = np.load(os.path.join(sys.argv[1], name + ".npy"))
    report[name] = [type(m).__name__, bool(got.shape == want.shape and np.array_equal(got, want, equal_nan=True))]
print(json.dumps(report))
"""


def test_saved_in_one_interpreter_loaded_in_another(tmp_path):
    cases = json.dumps(CASES)
    assert _child(SAVE, str(tmp_path), cases) == "saved"
    report = _child(LOAD, str(tmp_path), cases)
    assert report.pop("imported before") == []
    assert report == {name: [name, True] for name in CASES}


def test_an_id_outside_the_table_imports_nothing(tmp_path):
    # A module id that reads like an import path of the library is not one: nothing is
    # imported for it and the load is refused as before.
    with ModuleSaver(str(tmp_path / "m"), "t", "1") as saver:
        saver.update_config({"block_id": "quilta_ts_libs.deps.belcar_ts.blocks.forecasting.arima"})
    out = _child("""
        import json, sys
        from quilta_ts_libs.deps import belcar_core
        try:
            belcar_core.load(sys.argv[1])
        except ValueError as exc:
            print(json.dumps([str(exc), sorted(m for m in sys.modules if ".belcar_ts" in m)]))
        """, str(tmp_path / "m"))
    assert out == ["could not find class with MODULE_ID of `quilta_ts_libs.deps.belcar_ts.blocks.forecasting.arima`",
                   []]


def test_an_emptied_registry_still_finds_an_imported_class(monkeypatch, tmp_path):
    from quilta_ts_libs.deps.belcar_ts.blocks.forecasting.arima import ARIMA
    import numpy as np
    series = (10.0 + np.sin(np.arange(60) / 2.0)).reshape(-1, 1)
    block = ARIMA(prediction_horizon=2).fit(series)
    block.save(str(tmp_path / "arima"))
    monkeypatch.setattr(load_coordinator, "MODULE_REGISTRY", {})
    loaded = load_coordinator.LoadCoordinator(None, None, None, None).load(str(tmp_path / "arima"))
    assert type(loaded) is ARIMA
    np.testing.assert_array_equal(loaded.predict(), block.predict())
