"""Commit records: what a loaded block is described as, immutability and equality."""

import sys
import types
import uuid

import pytest

from quilta_ts_libs.deps.belcar_core.beta.catalog import ImmutableModelCommit, RevisionRecord
from tsmodels.blocks.forecast.drift import DriftForecaster
from tsmodels.workflows.forecast.drift import DriftWorkflow


def _module_of(path):
    """An instance of a block class whose module path is `path`."""
    cls = type("B", (DriftForecaster,), {"__module__": path})
    return cls()


@pytest.mark.parametrize("path, expected", [
    ("tsmodels.blocks.forecast.drift", ("block", "forecast", "drift", "blocks/forecast/drift")),
    ("tsmodels.workflows.x.blocks.season.naive.m", ("block", "season", "naive", "blocks/season/naive")),
    ("tsmodels.resources.lex.ngram", ("resource", "lex", "ngram", "resources/lex/ngram")),
])
def test_kind_feature_algorithm_from_module_path(path, expected):
    assert RevisionRecord._extract_module_data(_module_of(path)) == expected + ("2.3.1",)


@pytest.mark.parametrize("path, exc", [
    ("tsmodels.myblocks.forecast.drift", ValueError),
    ("tsmodels.x.blocks", IndexError),
    ("tsmodels.x.blocks.forecast", IndexError),
    ("no_such_top_package.blocks.f.a", AssertionError),
])
def test_module_paths_refused(path, exc):
    with pytest.raises(exc):
        RevisionRecord._extract_module_data(_module_of(path))


def test_from_loaded_module_builds_a_fresh_record():
    model = DriftWorkflow()
    a = RevisionRecord.from_loaded_module(model=model, name="flow", parent_uuid=None, languages_supported=None)
    b = RevisionRecord.from_loaded_module(model, "flow")
    assert type(a) is RevisionRecord and not a.deleted
    assert (a.kind, a.feature, a.algorithm, a.module_id, a.library_version) == (
        "workflow", "forecast", "drift", "tsmodels-drift-workflow", "2.3.1")
    assert a.repo_path == "workflows/forecast/drift/flow_@{}.zip".format(a.uuid)
    assert a.uuid.version == 4 and a.uuid != b.uuid and a.repo_path != b.repo_path
    assert a.languages is None and a.parent_uuid is None
    sub = type("Sub", (RevisionRecord,), {})
    assert type(sub.from_loaded_module(model, "x")) is RevisionRecord
    for bad in (None, 3):
        with pytest.raises(TypeError):
            RevisionRecord.from_loaded_module(model, bad)


def test_top_package_without_lib_config_passes_its_attribute_error(monkeypatch):
    monkeypatch.setitem(sys.modules, "bare_pkg", types.ModuleType("bare_pkg"))
    with pytest.raises(AttributeError):
        RevisionRecord._extract_module_data(_module_of("bare_pkg.blocks.f.a"))


def test_fields_fixed_equality_ignores_deleted_flag():
    values = ("blocks/f/a/m_@x.zip", "m", "block", "f", "a", "id", ["en"], "1", uuid.uuid4())
    a, b = RevisionRecord(*values), RevisionRecord(*values)
    b.set_deleted(True)
    assert a == b and b.deleted
    b.set_deleted(False)
    assert not b.deleted
    assert a != RevisionRecord(*values[:-1], uuid.uuid4())
    plain = ImmutableModelCommit(*values)
    assert plain != a and plain == ImmutableModelCommit(*values)
    for target, attr in ((a, "name"), (plain, "name"), (plain, "anything")):
        with pytest.raises(AttributeError):
            setattr(target, attr, "x")
    assert ImmutableModelCommit.FIELDS[0] == "repo_path" and len(ImmutableModelCommit.FIELDS) == 10


def test_this_library_carries_its_version_for_records():
    import quilta_ts_libs
    assert quilta_ts_libs.lib_config.library_version == quilta_ts_libs.__version__
