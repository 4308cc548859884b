"""`MODULE_REGISTRY[id].load(path)` loads a saved block in a fresh interpreter that imported
nothing but the block framework: the registry finds each block class of the library by its id
as `load` does, and refuses an unknown id naming it and the known ones."""

import importlib
import json
import os
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.belcar_core import load_coordinator
from quilta_ts_libs.deps.belcar_core.module_homes import MODULE_HOMES

RNG = np.random.default_rng(0)
PLANTED = RNG.standard_normal((60, 3))
PLANTED[[10, 50]] += 8.0
SEASONAL = 10.0 + np.sin(2 * np.pi * np.arange(60) / 12) + 0.05 * RNG.standard_normal(60)
TWO = np.column_stack([SEASONAL, 0.5 * SEASONAL + 1.0])

# Constructor arguments where the defaults do not build or fit a block on these data.
ARGUMENTS = {
    "DifferenceFlatten": {"feature_columns": [0], "target_columns": [0]},
    "Regression": {"max_error": 0.1, "skip": 1},
}
# What is asked of a block, in this order; the first that answers (the same twice) is compared
# after the load.
QUESTIONS = [("predict", None), ("predict", "data"), ("transform", "data")]


def shipped_blocks():
    """(id, class) of every block class of the library (its workflows aside)."""
    found = []
    for module_id, home in MODULE_HOMES.items():
        if ".blocks." not in home:
            continue
        module = importlib.import_module("quilta_ts_libs." + home)
        found.append((module_id, next(v for v in vars(module).values()
                                      if isinstance(v, type) and v.__dict__.get("MODULE_ID") == module_id)))
    return found


def ask(block, question, data):
    method, argument = question
    out = getattr(block, method)() if argument is None else getattr(block, method)(data)
    return np.asarray(out[0] if isinstance(out, tuple) else out, dtype=float)


def save_with_answer(module_id, cls, folder):
    """Saves a block of `cls` (fitted where the data fit it); returns the question whose answer
    the load is to give again, or None."""
    data = TWO if ".forecasting." in MODULE_HOMES[module_id] else PLANTED
    block = cls(**ARGUMENTS.get(cls.__name__, {}))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            block.fit(data)
        except Exception:  # pylint: disable=broad-except
            block = cls(**ARGUMENTS.get(cls.__name__, {}))  # (an optional stack or a series of its own)
        block.save(os.path.join(folder, module_id))
        for question in QUESTIONS:
            try:
                first, second = ask(block, question, data), ask(block, question, data)
            except Exception:  # pylint: disable=broad-except
                continue
            if np.array_equal(first, second, equal_nan=True):
                np.save(os.path.join(folder, module_id + ".npy"), first)
                return question
    return None


LOAD = """
import json, os, sys, warnings
import numpy as np
from quilta_ts_libs.deps.belcar_core import MODULE_REGISTRY
folder, cases = sys.argv[1], json.loads(sys.argv[2])
report = {"imported before": sorted(m for m in sys.modules if ".belcar_ts" in m), "registered before": len(MODULE_REGISTRY)}
data = {name: np.load(os.path.join(folder, name + ".data.npy")) for name in ("planted", "two")}
warnings.simplefilter("ignore")
for module_id, (name, question, which) in cases.items():
    block = MODULE_REGISTRY[module_id].load(os.path.join(folder, module_id))
    same = None
    if question is not None:
        method, argument = question
        out = getattr(block, method)() if argument is None else getattr(block, method)(data[which])
        out = np.asarray(out[0] if isinstance(out, tuple) else out, dtype=float)
        same = bool(np.array_equal(out, np.load(os.path.join(folder, module_id + ".npy")), equal_nan=True))
    report[module_id] = [type(block).__name__, same]
try:
    MODULE_REGISTRY["no-such-block"]
except KeyError as exc:
    report["unknown"] = [type(exc).__name__, str(exc)]
print(json.dumps(report))
"""


def test_every_shipped_block_loads_through_the_registry_in_a_fresh_interpreter(tmp_path):
    cases = {}
    for module_id, cls in shipped_blocks():
        question = save_with_answer(module_id, cls, str(tmp_path))
        which = "two" if ".forecasting." in MODULE_HOMES[module_id] else "planted"
        cases[module_id] = [cls.__name__, question, which]
    np.save(str(tmp_path / "planted.data.npy"), PLANTED)
    np.save(str(tmp_path / "two.data.npy"), TWO)
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(LOAD), str(tmp_path), json.dumps(cases)],
                          capture_output=True, text=True, cwd=str(tmp_path))
    assert done.returncode == 0, done.stderr[-4000:]
    report = json.loads(done.stdout.strip().splitlines()[-1])
    assert report.pop("imported before") == [] and report.pop("registered before") == 0
    kind, message = report.pop("unknown")
    assert kind == "UnknownModuleIdError" and "'no-such-block'" in message
    assert all(module_id in message for module_id in MODULE_HOMES)
    assert report == {module_id: [name, None if question is None else True]
                      for module_id, (name, question, _) in cases.items()}
    # most blocks are compared on what they answer, not only on their class
    assert sum(question is not None for _, question, _ in cases.values()) >= 40


def test_the_registry_reads_as_the_dictionary_of_what_registered():
    registry = load_coordinator.MODULE_REGISTRY
    before = dict(registry)
    with pytest.raises(KeyError, match="'nothing-of-ours'"):
        registry["nothing-of-ours"]
    assert registry.get("nothing-of-ours") is None and "nothing-of-ours" not in registry
    assert dict(registry) == before
    # a registered class comes back as it is; the lookup of a class of the library registers it
    module_id = "7c633854-a064-4099-9590-ea8e2f565900"
    cls = registry[module_id]
    assert cls.MODULE_ID == module_id and registry[module_id] is cls and module_id in registry
    assert load_coordinator.get_valid_module_ids()[module_id] == "TSMinMaxScaler"
