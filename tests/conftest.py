"""Fixtures shared by the whole suite."""

import importlib
import os

import pytest

# Peers of the reference comparisons that the test set-up installs (each comes as a wheel).
# Under CI a comparison whose peer is missing fails instead of skipping, so that a broken
# install cannot turn the comparisons off unnoticed.
INSTALLED_FOR_TESTS = {"tslearn", "dcor", "tbats", "pmdarima", "pyriemann"}


def in_ci():
    return os.environ.get("CI", "").strip().lower() in ("true", "1")


@pytest.fixture
def reference_peer():
    """`reference_peer("tslearn.metrics")`: the peer's module, or a skip when it is absent
    (a failure under CI for the peers the test set-up installs)."""

    def load(name):
        if in_ci() and name.split(".")[0] in INSTALLED_FOR_TESTS:
            return importlib.import_module(name)
        return pytest.importorskip(name)

    return load


def pytest_collection_modifyitems(config, items):
    """Files holding a slow test run first (their order is kept otherwise): a parallel run hands
    out whole files in the collected order, and a long file started last would keep one worker
    busy after the others have finished."""
    slow_files = {item.path for item in items if item.get_closest_marker("slow") is not None}
    items.sort(key=lambda item: item.path not in slow_files)
