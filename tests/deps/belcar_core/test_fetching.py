"""Fetching saved modules by name from a real artifact server on 127.0.0.1: catalogs, download,
extraction, and resolving a module, a directory or a name."""

import json
import logging
import os
import zipfile

import pytest

from quilta_ts_libs.deps import belcar_core
from quilta_ts_libs.deps.belcar_core import load_coordinator
from quilta_ts_libs.deps.belcar_core.config.catalog.model import ModelCatalog
from quilta_ts_libs.deps.belcar_core.config.catalog.resource import ResourceCatalog
from quilta_ts_libs.deps.belcar_core.config.catalog.workflow import WorkflowCatalog
from quilta_ts_libs.deps.belcar_core.load_coordinator import LoadCoordinator
from quilta_ts_libs.deps.belcar_core.module import ModuleBase, ModuleLoader, ModuleSaver
from quilta_ts_libs.deps.belcar_core.toolkit.serializers import JSONSerializer

T = "2024-05-06-07-08-09"
MODEL = "forecaster_holt_v0-1-0_lang_en_daily_" + T
FLOW = "flow_main-workflow_v0-1-0_lang_en_daily_" + T
RES = "file_path_v0-1-0_stock_" + T
USER, PASSWORD = "ann", "s3cret:pw"


class Holt(ModuleBase):
    def __init__(self, value):
        self.value = value

    def save(self, model_path):
        with ModuleSaver(model_path, "holt", "0.1.0") as saver:
            rel, _ = saver.save_object({"value": self.value}, "state.json", JSONSerializer(), "artifacts")
            saver.update_config({"block_id": "holt_block", "state": rel, "unique_hash": "h-{}".format(self.value)})

    @classmethod
    def load(cls, model_path, *args, **kwargs):
        loader = ModuleLoader(model_path)
        with open(os.path.join(loader.model_path, loader.load_arg("state"))) as f:
            obj = cls(json.load(f)["value"])
        obj.extra = (args, kwargs)
        return obj

    def as_zip(self):
        return self.as_bytes()


@pytest.fixture
def served(artifact_server, tmp_path, monkeypatch):
    """A coordinator whose catalogs list the server; one module in each catalog, and the name
    MODEL also as a resource with another value."""
    monkeypatch.setattr(load_coordinator, "MODULE_REGISTRY", {"holt_block": Holt})
    monkeypatch.setitem(belcar_core.lib_config, "load_path", None)
    monkeypatch.delenv("ARTIFACTORY_USERNAME", raising=False)
    monkeypatch.delenv("ARTIFACTORY_API_KEY", raising=False)
    srv = artifact_server
    srv.put_file("repo/m/blocks/{}.zip".format(MODEL), Holt(1).as_zip())
    srv.put_file("repo/m/workflows/{}.zip".format(FLOW), Holt(2).as_zip())
    srv.put_file("repo/m/resources/{}.zip".format(RES), Holt(3).as_zip())
    art = srv.url + "/artifactory/repo/m"
    lc = LoadCoordinator(art, ModelCatalog({}, "0.1.0", art), ResourceCatalog({}, "0.1.0", art),
                         WorkflowCatalog({}, "0.1.0", art))
    parent = tmp_path / "parent"
    parent.mkdir()
    return lc, srv, parent


def listings(srv):
    return [p for m, p, _ in srv.requests if "?list" in p]


def test_download_and_load_cold_then_warm(served, caplog):
    lc, srv, parent = served
    caplog.set_level(logging.INFO, logger="quilta_ts_libs.belcar.MDLMNG")
    module = lc.download_and_load(MODEL, USER, PASSWORD, str(parent), False, False, True, flag="x")
    assert module.value == 1 and module.extra == ((), {"flag": "x"})
    assert sorted(os.listdir(parent)) == [MODEL]          # the archive is gone
    assert lc.get_singleton_model_cache_info() == {"h-1": Holt}
    n = len(srv.requests)
    # warm: the directory counts as downloaded, without credentials or server calls
    again = lc.download_and_load(MODEL, parent_dir=str(parent), load_singleton=True)
    assert again is module and len(srv.requests) == n
    assert "INFO: Skipped download. Model already downloaded in directory: {}".format(parent) in caplog.messages
    # every catalog is listed once per fetch, in model, workflow, resource order
    assert [p.split("/")[-2] for p in listings(srv)] == ["blocks", "workflows", "resources"]


@pytest.mark.parametrize("name, value", [(FLOW, 2), (RES, 3), ("flow_main-workflow_en_daily", 2),
                                         ("file_path_multi_multi_multi_stock", 3)])
def test_every_catalog_and_alias_is_reachable(served, name, value):
    lc, _, parent = served
    assert lc.download_and_load(name, USER, PASSWORD, str(parent)).value == value


def test_catalog_precedence_resource_over_workflow_over_model(served):
    lc, srv, parent = served
    srv.put_file("repo/m/workflows/{}.zip".format(MODEL), Holt(8).as_zip())  # MODEL listed twice
    path = lc.fetch(MODEL, USER, PASSWORD, str(parent))
    assert path == str(parent / (MODEL + ".zip")) and lc.load(path).value == 8
    srv.put_file("repo/m/resources/{}.zip".format(MODEL), Holt(9).as_zip())  # and a third time
    assert lc.load(lc.fetch(MODEL, USER, PASSWORD, str(parent))).value == 9


def test_credentials(served, monkeypatch, coded_lines, caplog):
    lc, srv, parent = served
    with pytest.raises(ValueError, match="ARTIFACTORY_USERNAME"):
        lc.fetch(MODEL, None, PASSWORD, str(parent))
    assert srv.requests == [] and [c for c, _ in coded_lines()] == ["<COR30723302E>"]
    monkeypatch.setenv("ARTIFACTORY_USERNAME", USER)
    monkeypatch.setenv("ARTIFACTORY_API_KEY", PASSWORD)
    assert os.path.isfile(lc.fetch(MODEL, "", None, str(parent)))
    monkeypatch.setenv("ARTIFACTORY_USERNAME", "")
    import requests
    with pytest.raises(requests.HTTPError):  # the empty user name is sent, and refused
        lc.fetch(MODEL, parent_dir=str(parent))
    assert caplog.records and all(PASSWORD not in r.getMessage() for r in caplog.records)


@pytest.mark.parametrize("name", ["no_such_model", "../escape", "/abs/name", "..", "a/b"])
def test_unknown_and_unsafe_names(served, coded_lines, name):
    lc, srv, parent = served
    with pytest.raises(ValueError, match="Invalid module name"):
        lc.download(name, USER, PASSWORD, str(parent))
    assert os.listdir(parent) == [] and [c for c, _ in coded_lines()] == ["<COR22599008E>"]
    assert len(listings(srv)) == (3 if name == "no_such_model" else 0)


def test_missing_parent_and_force_overwrite(served, tmp_path, coded_lines):
    lc, srv, parent = served
    missing = tmp_path / "gone"
    with pytest.raises(FileNotFoundError, match="Directory '{}' does not exist.".format(missing)):
        lc.download(MODEL, parent_dir=str(missing) + "/x/..")
    assert [c for c, _ in coded_lines()] == ["<COR17079245E>"]
    target = parent / MODEL
    target.mkdir()
    (target / "keep.txt").write_text("mine")
    assert lc.download(MODEL, parent_dir=str(parent)) == str(target) and srv.requests == []
    assert lc.download(MODEL, USER, PASSWORD, str(parent), True) == str(target)
    assert sorted(os.listdir(target)) == ["artifacts", "config.yml", "keep.txt"]
    assert sorted(os.listdir(parent)) == [MODEL]


def test_relative_parent_and_working_directory(served, monkeypatch):
    lc, _, parent = served
    monkeypatch.chdir(parent)
    assert lc.fetch(MODEL, USER, PASSWORD) == str(parent / (MODEL + ".zip"))
    os.mkdir("sub")
    assert lc.download(MODEL, USER, PASSWORD, "sub/../sub") == str(parent / "sub" / MODEL)


def test_failed_extraction_and_cut_download_leave_nothing_taken_as_done(served):
    lc, srv, parent = served
    srv.put_file("repo/m/blocks/{}.zip".format(MODEL), b"PK\x05\x06 not really a zip" + b"\0" * 30)
    with pytest.raises(zipfile.BadZipFile):
        lc.download(MODEL, USER, PASSWORD, str(parent))
    assert not (parent / MODEL).exists()
    srv.put_file("repo/m/blocks/{}.zip".format(MODEL), Holt(1).as_zip())
    srv.cut["/artifactory/repo/m/blocks/{}.zip".format(MODEL)] = 50
    with pytest.raises(Exception):
        lc.download(MODEL, USER, PASSWORD, str(parent))
    assert [n for n in os.listdir(parent) if MODEL in n and not n.endswith(".zip")] == []
    del srv.cut["/artifactory/repo/m/blocks/{}.zip".format(MODEL)]
    assert lc.download_and_load(MODEL, USER, PASSWORD, str(parent)).value == 1


def test_archive_url_on_another_host_gets_no_credentials(served, coded_lines):
    lc, srv, parent = served

    class Elsewhere(ModelCatalog):
        def get_models(self, username=None, password=None):
            return ModelCatalog({MODEL: "https://other.example/x.zip"}, self.library_version, self.artifact_path)

    lc.model_catalog = Elsewhere({}, "0.1.0", lc.model_catalog.artifact_path)
    with pytest.raises(ValueError, match="credentials are not sent"):
        lc.fetch(MODEL, USER, PASSWORD, str(parent))
    assert os.listdir(parent) == []


def test_extract_skips_an_existing_path(served, tmp_path):
    lc, _, parent = served
    (parent / "plain").write_text("x")
    assert lc.extract(str(tmp_path / "missing.zip"), str(parent / "plain")) == str(parent / "plain")


def test_resolve_and_load(served, monkeypatch, coded_lines):
    lc, srv, parent = served
    block = Holt(5)
    assert lc.resolve_and_load(block) is block
    with pytest.raises(TypeError):
        lc.resolve_and_load(42)
    with pytest.raises(TypeError):
        lc.resolve_and_load(b"bytes")
    assert [c for c, _ in coded_lines()] == ["<COR50266694E>"] * 2
    Holt(6).save(str(parent / "local"))
    monkeypatch.chdir(parent)
    assert lc.resolve_and_load("local").value == 6 and srv.requests == []
    zip_path = parent / "saved.zip"
    zip_path.write_bytes(Holt(7).as_zip())
    with pytest.raises(ValueError, match="Invalid module name"):  # a zip path is a name here
        lc.resolve_and_load(str(zip_path), username=USER, password=PASSWORD)
    other = parent / "other"
    other.mkdir()
    first = lc.resolve_and_load(MODEL, username=USER, password=PASSWORD, parent_dir=str(other), load_singleton=True)
    assert first.value == 1 and os.listdir(other) == [MODEL]
    assert lc.resolve_and_load(str(other / MODEL), load_singleton=True) is first


def _in_one_folder(module, folder="holt-export"):
    """Archive bytes of `module` with its files in one top folder (and a "__MACOSX" folder and
    a loose file beside it, which do not count)."""
    import io
    flat = zipfile.ZipFile(io.BytesIO(module.as_zip()))
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name in flat.namelist():
            archive.writestr(folder + "/" + name, flat.read(name))
        archive.writestr("__MACOSX/._config.yml", "x")
        archive.writestr("README.txt", "x")
    return buffer.getvalue()


def test_archive_with_one_top_folder_loads_as_downloaded_as_it_does_from_bytes(served, monkeypatch):
    lc, srv, parent = served
    data = _in_one_folder(Holt(4))
    assert lc.load(data).value == 4
    srv.put_file("repo/m/blocks/{}.zip".format(MODEL), data)
    cold = lc.download_and_load(MODEL, USER, PASSWORD, str(parent))
    assert cold.value == 4 and sorted(os.listdir(parent / MODEL)) == ["README.txt", "__MACOSX", "holt-export"]
    n = len(srv.requests)
    warm = lc.download_and_load(MODEL, parent_dir=str(parent))      # already downloaded
    monkeypatch.chdir(parent)
    by_name = lc.resolve_and_load(MODEL)                             # the directory in the working one
    assert (warm.value, by_name.value, len(srv.requests)) == (4, 4, n)


@pytest.mark.parametrize("layout", ["two folders", "too deep"])
def test_downloaded_archive_without_a_findable_config_is_refused(served, coded_lines, layout):
    lc, srv, parent = served
    import io
    buffer = io.BytesIO()
    flat = zipfile.ZipFile(io.BytesIO(Holt(4).as_zip()))
    with zipfile.ZipFile(buffer, "w") as archive:
        for name in flat.namelist():
            for folder in (["a/", "b/"] if layout == "two folders" else ["a/b/"]):
                archive.writestr(folder + name, flat.read(name))
    srv.put_file("repo/m/blocks/{}.zip".format(MODEL), buffer.getvalue())
    with pytest.raises(FileNotFoundError, match="does not contain a `config.yml` file"):
        lc.download_and_load(MODEL, USER, PASSWORD, str(parent))
    assert [c for c, _ in coded_lines()] == ["<COR80419785E>"]


@pytest.mark.parametrize("call", ["download_and_load", "download", "fetch", "resolve_and_load"])
def test_fetching_without_an_artifact_path_names_the_setting(monkeypatch, tmp_path, coded_lines, call):
    from quilta_ts_libs.deps.belcar_core.toolkit import web
    monkeypatch.setitem(belcar_core.lib_config, "artifact_path", None)
    monkeypatch.setattr(belcar_core, "_coordinator", None)
    monkeypatch.setattr(web.WebClient, "request_chunks", lambda *a, **k: pytest.fail("nothing is downloaded"))
    lc = belcar_core.get_load_coordinator()
    args = {"resolve_and_load": ((MODEL,), dict(username=USER, password=PASSWORD, parent_dir=str(tmp_path)))}.get(
        call, ((MODEL, USER, PASSWORD, str(tmp_path)), {}))
    with pytest.raises(ValueError) as info:
        getattr(lc, call)(*args[0], **args[1])
    assert "lib_config.artifact_path" in str(info.value) and "BELCAR_CORE_ARTIFACT_PATH" in str(info.value)
    assert [c for c, _ in coded_lines()] == ["<COR47131902E>"] and os.listdir(tmp_path) == []


@pytest.mark.parametrize("catalog, listing", [("model_catalog", "get_models"), ("workflow_catalog", "get_workflows"),
                                              ("resource_catalog", "get_resources")])
def test_listing_a_catalog_without_an_artifact_path_names_the_setting(monkeypatch, coded_lines, catalog, listing):
    monkeypatch.setitem(belcar_core.lib_config, "artifact_path", None)
    monkeypatch.setattr(belcar_core, "_coordinator", None)
    with pytest.raises(ValueError) as info:
        getattr(getattr(belcar_core.get_load_coordinator(), catalog), listing)("u", "p")
    assert "lib_config.artifact_path" in str(info.value) and "BELCAR_CORE_ARTIFACT_PATH" in str(info.value)
    assert [c for c, _ in coded_lines()] == ["<COR47131902E>"]


def test_an_artifact_path_set_later_reaches_the_coordinator(monkeypatch, served):
    _, srv, parent = served
    monkeypatch.setitem(belcar_core.lib_config, "artifact_path", None)
    monkeypatch.setattr(belcar_core, "_coordinator", None)
    lc = belcar_core.get_load_coordinator()
    lc.singleton_module_cache["kept"] = "object"
    art = srv.url + "/artifactory/repo/m"
    belcar_core.lib_config.artifact_path = art
    again = belcar_core.get_load_coordinator()
    assert again is lc and lc.singleton_module_cache == {"kept": "object"}
    assert {lc.artifact_path, lc.model_catalog.artifact_path, lc.workflow_catalog.artifact_path,
            lc.resource_catalog.artifact_path} == {art}
    assert lc.download_and_load(MODEL, USER, PASSWORD, str(parent)).value == 1


ARCHIVE = "/artifactory/repo/m/blocks/{}.zip".format(MODEL)


def _fail_with_status(srv, status):
    srv.fail[ARCHIVE] = status


def _cut_after(srv, size):
    srv.cut[ARCHIVE] = size


@pytest.mark.parametrize("fault, kind", [
    (lambda srv: _fail_with_status(srv, 404), "urllib.error.HTTPError"),
    (lambda srv: _fail_with_status(srv, 500), "urllib.error.HTTPError"),
    (lambda srv: _fail_with_status(srv, 403), "urllib.error.HTTPError"),
] + [(lambda srv, size=int(size): _cut_after(srv, size), "http.client.IncompleteRead")
     for size in __import__("numpy").random.default_rng(7).integers(0, 400, 4)],
    ids=["404", "500", "403", "cut 1", "cut 2", "cut 3", "cut 4"])
def test_a_failed_download_names_the_module_and_the_address(served, coded_lines, fault, kind):
    # an archive the catalog lists that the server does not give (404: missing), or cuts short:
    # the client's own error said "HTTP Error 404: Not Found" and nothing else; it stays
    # catchable as that error, which is its cause
    import http.client
    import urllib.error

    lc, srv, parent = served
    fault(srv)
    expected = {"urllib.error.HTTPError": urllib.error.HTTPError, "http.client.IncompleteRead": http.client.IncompleteRead}
    with pytest.raises(expected[kind]) as info:
        lc.download(MODEL, USER, PASSWORD, str(parent))
    message = str(info.value)
    assert "module `{}`".format(MODEL) in message and srv.url + ARCHIVE in message, message
    assert isinstance(info.value.__cause__, expected[kind]) and str(info.value.__cause__) in message
    assert PASSWORD not in message and USER + ":" not in message
    if kind == "urllib.error.HTTPError":
        # a whole HTTPError: its body, address, headers and closing, as on the client's own
        error, cause = info.value, info.value.__cause__
        assert error.code == error.getcode() == error.status == cause.code
        assert error.filename == error.geturl() == error.url == cause.url == srv.url + ARCHIVE
        assert error.headers is cause.headers and error.info() is cause.headers and error.reason == cause.reason
        assert json.loads(error.read()) == {"errors": [{"status": error.code}]}
        with error:
            pass
        error.close()
    assert [c for c, _ in coded_lines()][-1:] == ["<COR22599010E>"]
    assert os.listdir(parent) == []  # nothing left that counts as downloaded
    srv.fail.clear()
    srv.cut.clear()
    srv.put_file("repo/m/blocks/{}.zip".format(MODEL), Holt(1).as_zip())
    assert lc.download_and_load(MODEL, USER, PASSWORD, str(parent)).value == 1


def test_shown_addresses_carry_no_credentials_or_tokens():
    shown = load_coordinator._shown_url("https://ann:pw@artifacts.example:8443/a/m.zip?X-Signature=abc#f")
    assert shown == "https://artifacts.example:8443/a/m.zip?..."
