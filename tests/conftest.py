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
