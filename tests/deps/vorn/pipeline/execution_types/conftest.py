"""Fixtures of the search back-end tests."""

import importlib
import os
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent


@pytest.fixture
def budget_steps(monkeypatch):
    """The test clocks and the logged regressor, importable here and in the workers of every
    back-end."""
    monkeypatch.syspath_prepend(str(HERE))  # in-process and spawned children
    paths = [str(HERE)] + [p for p in [os.environ.get("PYTHONPATH")] if p]
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(paths))  # a Ray instance started later
    return importlib.import_module("_budget_steps")
