"""Fixtures of the catalog tests: the `tsmodels` plug-in package of blocks, a directory-backed
remote store with fault injection, and repositories over temporary roots."""

import os
import sys

import pytest

from quilta_ts_libs.deps.belcar_core import load_coordinator

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "_pkgs"))

from tsmodels.blocks.forecast.drift import DriftForecaster  # noqa: E402
from tsmodels.blocks.forecast.mean import MeanForecaster  # noqa: E402
from tsmodels.workflows.forecast.drift import DriftWorkflow  # noqa: E402
from catalog_helpers import DirRemote  # noqa: E402

from quilta_ts_libs.deps.belcar_core.beta.catalog import CommitIndex, Repository  # noqa: E402


@pytest.fixture
def registry(monkeypatch):
    monkeypatch.setattr(load_coordinator, "MODULE_REGISTRY", {
        cls.MODULE_ID: cls for cls in (DriftForecaster, MeanForecaster, DriftWorkflow)})


@pytest.fixture
def remote(tmp_path):
    return DirRemote(tmp_path / "remote")


@pytest.fixture
def repo(tmp_path, remote):
    return Repository(str(tmp_path / "local"), remote, nickname="local", default_repository=True)


@pytest.fixture
def index(repo):
    return CommitIndex([repo])


