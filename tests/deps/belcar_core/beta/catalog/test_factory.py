"""Catalog factory: repository entries, remote types, credentials from the environment and the
coded lines of skipped entries."""

import logging
import os

import pytest

from quilta_ts_libs.deps.belcar_core.beta.catalog import CommitIndex, build_catalog_from_config
from quilta_ts_libs.deps.belcar_core.beta.remotes.artifactory import ArtifactoryRemote
from quilta_ts_libs.deps.belcar_core.beta.remotes.bypass import BypassRemote
from quilta_ts_libs.deps.belcar_core.toolkit.confobj import Config

import optional_stacks

CREDENTIALS = ("ARTIFACTORY_USERNAME", "ARTIFACTORY_API_KEY", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY")


def config(repos):
    return Config({"beta": Config({"catalog": Config({"repos": repos})})})


def entry(path, remote=None, default=False, **drop):
    e = {"remote": {"type": "local"} if remote is None else remote, "path": str(path), "nickname": "n", "readonly": False,
         "default": default}
    for key in drop:
        e.pop(key)
    return e


@pytest.fixture(autouse=True)
def no_credentials(monkeypatch):
    for name in CREDENTIALS:
        monkeypatch.delenv(name, raising=False)


@pytest.mark.parametrize("cfg", [Config({}), Config({"beta": Config({})}), config([]),
                                 Config({"beta": Config({"catalog": Config({})})})])
def test_no_repository_list(cfg, coded_lines):
    assert build_catalog_from_config(cfg) is None
    assert coded_lines() == [("<COR77850052E>", "Configuration does not have catalog or repos")]


@pytest.mark.parametrize("remote, kind", [
    ({"type": "local"}, BypassRemote), ({"type": "S3"}, type(None)), ({"type": "Artifactory"}, type(None)),
    ({"type": "ftp"}, type(None)),
    ({"type": "artifactory", "url": "http://127.0.0.1:1", "path": "models"}, ArtifactoryRemote),
])
def test_remote_types(tmp_path, remote, kind):
    index = build_catalog_from_config(config([entry(tmp_path / "r", remote, default=True)]))
    assert isinstance(index, CommitIndex) and isinstance(index.repositories[0]._remote_client, kind)


def test_artifactory_credentials_from_environment(tmp_path, monkeypatch):
    remote = {"type": "artifactory", "url": "http://h", "path": "repo"}
    index = build_catalog_from_config(config([entry(tmp_path / "r", remote, default=True)]))
    client = index.repositories[0]._remote_client
    assert (client.username, client.password) == (None, None)
    monkeypatch.setenv("ARTIFACTORY_USERNAME", "u")
    monkeypatch.setenv("ARTIFACTORY_API_KEY", "k")
    client = build_catalog_from_config(config([entry(tmp_path / "r", remote, default=True)])).repositories[0]._remote_client
    assert (client.username, client.password, client.file_io_base_url) == ("u", "k", "http://h/artifactory/repo")


def test_s3_with_a_missing_secret_fails_the_call(tmp_path, monkeypatch, coded_lines):
    optional_stacks.need("test", "boto3")
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", "id")
    remote = {"type": "s3", "bucket": "b", "endpoints": "http://127.0.0.1:1"}
    with pytest.raises(TypeError):
        build_catalog_from_config(config([entry(tmp_path / "r", remote, default=True)]))
    assert [code for code, _ in coded_lines()] == ["<COR38256218E>"]


def test_failing_entries_are_logged_and_skipped(tmp_path, coded_lines):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    locked = tmp_path / "locked"
    locked.mkdir()
    os.chmod(locked, 0o500)
    try:
        entries = [entry(tmp_path / "a", default=True), entry(tmp_path / "b", nickname=None),
                   entry(blocker), entry(locked / "r"), entry(tmp_path / "c")]
        index = build_catalog_from_config(config(entries))
    finally:
        os.chmod(locked, 0o700)
    as_root = os.geteuid() == 0  # root may write anywhere
    assert [r.name for r in index.repositories] == (["a", "r", "c"] if as_root else ["a", "c"])
    lines = coded_lines()
    assert lines[0] == ("<COR77850055E>", "Unknown error while creating a repo 'nickname'")
    assert lines[1][0] == "<COR77850054E>" and lines[1][1].startswith("A repo is not a directory ")
    if not as_root:
        assert lines[2][0] == "<COR77850053E>"


@pytest.mark.parametrize("defaults, text", [
    ((False, False), "No default repo"),
    ((True, False, True), "More than one repository is marked default: 'n' ({0}), 'n' ({2})"),
])
def test_no_single_default(tmp_path, defaults, text, coded_lines):
    entries = [entry(tmp_path / str(i), default=d) for i, d in enumerate(defaults)]
    assert build_catalog_from_config(config(entries)) is None
    text = text.format(*(str(tmp_path / str(i)) for i in range(len(defaults))))
    assert coded_lines() == [("<COR77850056E>", "Error creating catalog " + text)]


def test_entry_without_remote_raises(tmp_path, coded_lines):
    with pytest.raises(KeyError):
        build_catalog_from_config(config([entry(tmp_path / "a", default=True), entry(tmp_path / "b", remote={})]))
    assert coded_lines() == []


def _warnings(caplog):
    return [r.getMessage() for r in caplog.records
            if r.levelno == logging.WARNING and r.name == "quilta_ts_libs.belcar.FACTORY"]


@pytest.mark.parametrize("remote_type, near", [("Artifactory", "artifactory"), ("S3", "s3"), (" local ", "local"),
                                               ("ftp", None), ("", None), (None, None), (3, None)])
def test_an_unknown_remote_type_is_warned_of_at_build(tmp_path, caplog, registry, remote_type, near):
    # the repository is opened without a remote store and kept, as the entry asks; the build
    # says so, naming the value and the types accepted, and a remote call then names the
    # repository (it once failed at the first load with "'NoneType' object has no attribute 'list'")
    caplog.set_level(logging.INFO, logger="quilta_ts_libs.belcar")
    good = entry(tmp_path / "good", default=True)
    odd = dict(entry(tmp_path / "odd", {"type": remote_type}), nickname="odd")
    index = build_catalog_from_config(config([good, odd]))
    assert [r.root for r in index.repositories] == [str(tmp_path / "good"), str(tmp_path / "odd")]
    assert index.repositories[1]._remote_client is None
    (line,) = _warnings(caplog)
    assert line.startswith("<COR77850057W> Repository entry 1 names the remote type {!r}".format(remote_type))
    assert "'local', 'artifactory', 's3'" in line and "opened without a remote store" in line
    assert ("did you mean {!r}?".format(near) in line) == (near is not None) and ("did you mean" in line) == bool(near)
    with pytest.raises(AttributeError, match="Repository 'odd' at .* has no remote store") as info:
        index.load("anything")
    assert "NoneType" not in str(info.value)


def test_known_remote_types_are_not_warned_of(tmp_path, caplog):
    caplog.set_level(logging.INFO, logger="quilta_ts_libs.belcar")
    remote = {"type": "artifactory", "url": "http://127.0.0.1:1", "path": "models"}
    build_catalog_from_config(config([entry(tmp_path / "a", default=True), entry(tmp_path / "b", remote)]))
    assert _warnings(caplog) == []
