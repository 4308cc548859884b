"""A download of a model archive that fails (cut short, missing on the remote) names the model,
and stays catchable as the store's own error, which is its cause: over the artifact server on
127.0.0.1 and a directory remote, by every road that downloads an archive."""

import os
import urllib.parse

import pytest
import requests

from catalog_helpers import DirRemote
from quilta_ts_libs.deps.belcar_core.beta.catalog import CommitIndex, Repository, build_catalog_from_config
from quilta_ts_libs.deps.belcar_core.toolkit.confobj import Config
from tsmodels.blocks.forecast.drift import DriftForecaster

ROADS = {
    "load by name": lambda index, record: index.load(record.name),
    "load by commit": lambda index, record: index.load(record.uuid),
    "cache": lambda index, record: index.cache(record.name),
    "pull": lambda index, record: index.repositories[0].pull(record),
}


def _artifactory_pair(tmp_path, monkeypatch, server):
    """(index of a second machine, the pushed record, the archive's path on the server)."""
    monkeypatch.setenv("ARTIFACTORY_USERNAME", "ann")
    monkeypatch.setenv("ARTIFACTORY_API_KEY", "s3cret:pw")
    os.makedirs(os.path.join(server.root, "models"))
    remote = {"type": "artifactory", "url": server.url, "path": "models"}

    def index(name):
        entry = {"remote": remote, "path": str(tmp_path / name), "nickname": name, "readonly": False,
                 "default": True}
        return build_catalog_from_config(Config({"beta": Config({"catalog": Config({"repos": [entry]})})}))

    mine = index("mine")
    record = mine.save(DriftForecaster.fit([0.0, 1.0, 2.0]), ["en"], model_name="sales drift")
    mine.repositories[0].push()
    quoted = "/".join(urllib.parse.quote(segment, safe="") for segment in record.repo_path.split("/"))
    theirs = index("theirs")
    theirs.repositories[0].fetch()  # the records are here; the archive is not
    return theirs, record, "/artifactory/models/" + quoted


def _check_named(info, record, kind):
    message = str(info.value)
    assert "model `{}`".format(record.name) in message and record.repo_path in message, message
    assert isinstance(info.value, kind) and isinstance(info.value.__cause__, kind)
    assert str(info.value.__cause__) in message
    # the store's error's fields, those its class keeps outside the instance's dictionary too
    # (an OSError's errno, strerror and file names), answer as on the store's error
    for field in ("errno", "strerror", "filename", "filename2", "response", "request"):
        if hasattr(info.value.__cause__, field):
            assert getattr(info.value, field) == getattr(info.value.__cause__, field), field


@pytest.mark.parametrize("road", sorted(ROADS))
@pytest.mark.parametrize("share", [0.0, 0.01, 0.5, 0.99])
def test_an_archive_cut_short_names_the_model(tmp_path, monkeypatch, registry, artifact_server, coded_lines, road,
                                              share):
    index, record, served = _artifactory_pair(tmp_path, monkeypatch, artifact_server)
    size = os.path.getsize(os.path.join(artifact_server.root, "models", record.repo_path))
    artifact_server.cut[served] = int(share * size)
    with pytest.raises(requests.exceptions.ChunkedEncodingError) as info:
        ROADS[road](index, record)
    _check_named(info, record, requests.exceptions.ChunkedEncodingError)
    assert "<COR47131909E>" in [code for code, _ in coded_lines()]
    local = tmp_path / "theirs" / record.repo_path
    assert not local.exists() and os.listdir(local.parent) == []  # nothing passes for a copy
    del artifact_server.cut[served]
    assert index.load(record.name).run(1) == [3.0]


@pytest.mark.parametrize("road", sorted(ROADS))
def test_an_archive_missing_on_the_server_names_the_model(tmp_path, monkeypatch, registry, artifact_server, road):
    index, record, served = _artifactory_pair(tmp_path, monkeypatch, artifact_server)
    artifact_server.fail[served] = 404
    with pytest.raises(requests.HTTPError) as info:
        ROADS[road](index, record)
    _check_named(info, record, requests.HTTPError)
    assert served in str(info.value) and info.value.response.status_code == 404


@pytest.mark.parametrize("road", sorted(ROADS))
@pytest.mark.parametrize("fault", ["missing", "cut", "refused", "disk full"])
def test_a_failed_download_from_any_store_names_the_model(tmp_path, registry, road, fault):
    remote = DirRemote(tmp_path / "remote")
    mine = Repository(str(tmp_path / "mine"), remote, nickname="mine", default_repository=True)
    record = CommitIndex([mine]).save(DriftForecaster.fit([0.0, 1.0, 2.0]), None, model_name="d")
    mine.push()
    index = CommitIndex([Repository(str(tmp_path / "theirs"), remote, nickname="t", default_repository=True)])
    index.repositories[0].fetch()  # the records are here; the archive is not
    archive = tmp_path / "remote" / record.repo_path
    if fault == "missing":
        archive.rename(archive.with_name("elsewhere"))
    elif fault == "cut":
        remote.cut_downloads = True
    else:
        code, kind = {"refused": (13, PermissionError), "disk full": (28, OSError)}[fault]

        def download(source_path, destination_path):
            raise kind(code, os.strerror(code), destination_path)

        remote.download = download
    kind = {"missing": FileNotFoundError, "cut": ConnectionError, "refused": PermissionError,
            "disk full": OSError}[fault]
    with pytest.raises(kind) as info:
        ROADS[road](index, record)
    _check_named(info, record, kind)
    if fault != "cut":
        assert info.value.errno == {"missing": 2, "refused": 13, "disk full": 28}[fault]
        assert info.value.strerror == os.strerror(info.value.errno) and info.value.filename is not None
