"""Repository: opening, record files, commit and delete, and synchronisation with a
directory-backed remote (with failures injected between uploads and in downloads)."""

import json
import os
import uuid
import zipfile

import pytest

from catalog_helpers import DirRemote, drift, record
from quilta_ts_libs.deps.belcar_core.beta.catalog import Repository
from quilta_ts_libs.deps.belcar_core.beta.catalog.repository import _record_text
from quilta_ts_libs.deps.belcar_core.beta.remotes.bypass import BypassRemote
from quilta_ts_libs.deps.belcar_core.module import ModuleBase
from tsmodels.blocks.forecast.mean import MeanForecaster


# ---------------------------------------------------------------------------------- opening

@pytest.mark.parametrize("root, home, expected_root, name", [
    ("~/repos/main", "/home/u", "/home/u/repos/main", "main"),
    ("~/a~b", "/home/u", "/home/u/a/home/ub", "ub"),
    ("{tmp}/x~y", "/home/u", "{tmp}/x~y", "x~y"),
    ("{tmp}/trail/", "/home/u", "{tmp}/trail/", ""),
])
def test_roots_and_names(tmp_path, monkeypatch, root, home, expected_root, name):
    monkeypatch.setenv("HOME", str(tmp_path) + home)
    root = root.format(tmp=tmp_path)
    expected_root = expected_root.format(tmp=tmp_path).replace("/home/u", str(tmp_path) + "/home/u")
    repo = Repository(root, None)
    assert (repo.root, repo.name, repo.commits) == (expected_root, name, {})
    assert os.path.isdir(os.path.join(expected_root, ".models")) and os.path.isdir(os.path.join(expected_root, ".deleted"))
    assert (repo.nickname, repo.read_only, repo.default_repository) == ("", False, False)


@pytest.mark.parametrize("home", [None, ""])
def test_tilde_without_home_creates_nothing(tmp_path, monkeypatch, home):
    monkeypatch.chdir(tmp_path)
    if home is None:
        monkeypatch.delenv("HOME", raising=False)
    else:
        monkeypatch.setenv("HOME", home)
    with pytest.raises(ValueError, match=r"\$HOME is unset"):
        Repository("~/r", None)
    assert os.listdir(tmp_path) == []


def test_argument_types(tmp_path):
    with pytest.raises(TypeError):
        Repository(3, None)
    with pytest.raises(TypeError):
        Repository(str(tmp_path), None, nickname=1)
    assert Repository(str(tmp_path), None, nickname=None).nickname is None


def test_reopening_and_stray_files(tmp_path, repo):
    a = repo.commit(drift(), "a", ["en"])
    b = repo.commit(drift(), "b", None)
    repo.delete(b)
    root = repo.root
    os.mkdir(os.path.join(root, ".models", "subdir"))
    # A record file named otherwise is keyed by its own identifier.
    os.rename(os.path.join(root, ".models", str(a.uuid)), os.path.join(root, ".models", "renamed"))
    # Stray entries, an unreadable record and a delete record whose commit is missing.
    for folder, name, text in ((".models", "junk.txt", "not json"), (".models", ".hidden", "{}"),
                               (".deleted", "README", "x"), (".deleted", str(uuid.uuid4()), "{}")):
        with open(os.path.join(root, folder, name), "w") as f:
            f.write(text)
    again = Repository(root, None)
    assert again.commits == repo.commits
    assert {k: v.deleted for k, v in again.commits.items()} == {a.uuid: False, b.uuid: True}


# ----------------------------------------------------------------------------- record files

def test_record_text_and_reading(tmp_path, repo):
    rec = record(name="prévision\x7f\n/ok")
    repo._persist_commit(rec)
    path = repo._absolute_commit_path(rec)
    text = open(path, encoding="utf-8").read()
    assert text.isascii() and "\x7f" not in text and "\\u007f" in text and "\\u00e9" in text
    assert list(json.loads(text)) == ["repo_path", "name", "kind", "feature", "algorithm", "module_id", "languages",
                                      "library_version", "uuid", "parent_uuid"]
    assert text == json.dumps(json.loads(text)).replace("\x7f", "\\u007f")  # ", " and ": " separators
    assert json.loads(text)["languages"] is None and json.loads(text)["parent_uuid"] is None
    back = repo._read_commit(path)
    assert back == rec and back.languages is None and back.parent_uuid is None and not back.deleted
    assert path == repo._commits_folder + "/" + str(rec.uuid)
    assert repo._relative_commit_path(rec) == ".models/" + str(rec.uuid)
    assert repo._relative_delete_path(rec) == ".deleted/" + str(rec.uuid)
    # Members in another order, an extra member, a missing parent member.
    data = json.loads(text)
    data.pop("parent_uuid")
    data["extra"] = 1
    with open(path, "w") as f:
        json.dump(dict(reversed(list(data.items()))), f)
    assert repo._read_commit(path) == rec


@pytest.mark.parametrize("change", [{"name": None}, {"uuid": "not-a-uuid"}, {"kind": 3}, "list"])
def test_bad_record_files_fail_to_read(repo, change):
    rec = record()
    data = json.loads(_record_text(rec))
    data = [data] if change == "list" else {**data, **change}
    path = os.path.join(repo.root, "bad")
    with open(path, "w") as f:
        json.dump(data, f)
    with pytest.raises(ValueError):
        repo._read_commit(path)


@pytest.mark.parametrize("repo_path", ["/etc/x.zip", "blocks/../../x.zip", "..\\x.zip"])
def test_archive_paths_leaving_the_root_are_refused(repo, repo_path):
    rec = record()
    object.__setattr__(rec, "repo_path", repo_path)
    with pytest.raises(ValueError):
        repo._absolute_model_path(rec)


# --------------------------------------------------------------------------- commit, delete

def test_commit_writes_archive_record_and_history_checks(repo):
    first = repo.commit(drift(1.0, 2.0), "m", ["en"])
    path = repo._absolute_model_path(first)
    with zipfile.ZipFile(path) as zf:
        names = zf.namelist()
        assert "config.yml" in names and all(not n.startswith("/") and "\\" not in n for n in names)
        assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in zf.infolist())
    assert os.path.isfile(repo._absolute_commit_path(first)) and repo.commits[first.uuid] is first
    with pytest.raises(ValueError, match="Model already exists"):
        repo.commit(drift(), "m", None)
    child = repo.commit(drift(), "m", None, parent=first)
    with pytest.raises(ValueError, match="Parent already has child with this name"):
        repo.commit(drift(), "m", None, parent=first)
    assert repo.commit(drift(), "M", None).parent_uuid is None  # names are case-sensitive
    assert repo.commit(drift(), "m", None, parent=child).parent_uuid == child.uuid
    other = repo.commit(drift(), "other", None, parent=first)  # another name under a parent
    assert other.parent_uuid == first.uuid
    before = (dict(repo.commits), sorted(os.listdir(os.path.join(repo.root, ".models"))))
    with pytest.raises(ValueError, match="Cannot have parent of different model type"):
        repo.commit(MeanForecaster(), "n", None, parent=first)
    with pytest.raises(ValueError, match="Missing parent in repo"):
        repo.commit(drift(), "n", None, parent=record())
    with pytest.raises(TypeError):
        repo.commit(drift(), 3, None)
    with pytest.raises(TypeError):
        repo.commit(drift(), None, None)
    assert (dict(repo.commits), sorted(os.listdir(os.path.join(repo.root, ".models")))) == before


@pytest.mark.parametrize("name", ["../../escape", "a/../../b"])
def test_names_leaving_the_root_write_nothing(repo, name):
    with pytest.raises(ValueError):
        repo.commit(drift(), name, None)
    assert repo.commits == {} and os.listdir(os.path.join(repo.root, ".models")) == []


class _Failing(type(drift())):
    __module__ = "tsmodels.blocks.forecast.drift"

    def save(self, model_path, *args, **kwargs):
        with open(os.path.join(model_path, "config.yml"), "w") as f:
            f.write("x")
        raise OSError("disk full")


class _Unsaveable(ModuleBase):
    __module__ = "tsmodels.blocks.forecast.drift"
    MODULE_ID = "unsaveable"


@pytest.mark.parametrize("model, exc", [(_Failing(), OSError), (_Unsaveable(), NotImplementedError)])
def test_failing_save_leaves_neither_record_nor_archive(repo, model, exc):
    with pytest.raises(exc):
        repo.commit(model, "m", None)
    assert repo.commits == {} and os.listdir(os.path.join(repo.root, ".models")) == []
    archive_dir = os.path.join(repo.root, "blocks", "forecast", "drift")
    assert not os.path.isdir(archive_dir) or os.listdir(archive_dir) == []
    repo.commit(drift(), "m", None)  # the name is still free


def test_nested_and_empty_directories_in_the_archive(repo):
    class Nested(type(drift())):
        __module__ = "tsmodels.blocks.forecast.drift"

        def save(self, model_path, *args, **kwargs):
            os.makedirs(os.path.join(model_path, "d", "e"))
            os.makedirs(os.path.join(model_path, "empty"))
            for rel in ("config.yml", "d/f", "d/e/g"):
                with open(os.path.join(model_path, rel), "w") as f:
                    f.write(rel)
    rec = repo.commit(Nested(), "n", None)
    with zipfile.ZipFile(repo._absolute_model_path(rec)) as zf:
        assert sorted(zf.namelist()) == ["config.yml", "d/e/g", "d/f"]
        assert zf.read("d/e/g") == b"d/e/g"


def test_a_save_that_writes_into_its_directory_first_commits_and_loads_back(repo, index, registry):
    class WritesFirst(type(drift())):
        __module__ = "tsmodels.blocks.forecast.drift"

        def save(self, model_path, *args, **kwargs):
            with open(os.path.join(model_path, "notes.txt"), "w") as f:  # the directory must exist
                f.write("first")
            super().save(model_path, *args, **kwargs)

    rec = repo.commit(WritesFirst(2.0, 0.5), "w", None)
    with zipfile.ZipFile(repo._absolute_model_path(rec)) as zf:
        assert zf.read("notes.txt") == b"first" and "config.yml" in zf.namelist()
    assert index.load("w").run(2) == [2.5, 3.0]


def test_delete_and_read_only(tmp_path, repo, caplog):
    rec = repo.commit(drift(), "m", None)
    assert repo.delete(rec) is rec and rec.deleted
    with open(repo._absolute_delete_path(rec)) as f, open(repo._absolute_commit_path(rec)) as g:
        assert f.read() == g.read()
    caplog.set_level("INFO", logger="quilta_ts_libs.belcar.REPOSITORY")
    assert repo.delete(rec) is rec
    assert "Model is already deleted!" in caplog.text
    with pytest.raises(ValueError, match="Model does not exist!"):
        repo.delete(record())
    with pytest.raises(NotImplementedError):
        repo.clean()
    ro = Repository(repo.root, None, read_only=True)
    for call in (lambda: ro.commit(drift(), "x", None, parent=record()), lambda: ro.delete(record())):
        with pytest.raises(ValueError, match="Read only repo"):
            call()
    assert Repository(repo.root, None).commits[rec.uuid].deleted


# ------------------------------------------------------------------------- synchronisation

def test_push_fetch_pull_between_two_roots(tmp_path, repo, remote):
    a = repo.commit(drift(), "a", None)
    b = repo.commit(drift(), "b", None)
    repo.delete(b)
    repo.push()
    # Every upload sends the archive before its record; the delete record last.
    assert remote.uploads() == [a.repo_path, ".models/" + str(a.uuid), b.repo_path, ".models/" + str(b.uuid),
                                ".deleted/" + str(b.uuid)]
    remote.calls.clear()
    repo.push()
    assert remote.uploads() == []
    other = Repository(str(tmp_path / "other"), remote)
    assert other.commits == {}
    other.fetch()
    assert other.commits == repo.commits and other.commits[b.uuid].deleted
    assert not os.path.exists(other._absolute_model_path(a))
    remote.calls.clear()
    other.fetch()
    assert [c for c in remote.calls if c[0] == "download"] == [("download", ".deleted/" + str(b.uuid))]
    other.pull(other.commits[a.uuid])
    with open(other._absolute_model_path(a), "rb") as f, open(repo._absolute_model_path(a), "rb") as g:
        assert f.read() == g.read()
    remote.calls.clear()
    kept = os.stat(other._absolute_model_path(a))
    other.pull(a)
    # a sound archive already here is kept untouched, with no call to the remote
    assert remote.calls == []
    assert os.stat(other._absolute_model_path(a)).st_ino == kept.st_ino
    # Pushed, then deleted: only the delete record goes.
    other.delete(other.commits[a.uuid])
    remote.calls.clear()
    other.push_one(other.commits[a.uuid])
    assert remote.uploads() == [".deleted/" + str(a.uuid)]
    with pytest.raises(ValueError, match="Model not committed to repo"):
        other.push_one(record())


@pytest.mark.parametrize("failing", [".models/", "blocks/"])
def test_failed_upload_is_repaired_by_the_next_push(repo, remote, failing):
    rec = repo.commit(drift(), "a", None)
    remote.fail_upload_of = lambda key: key.startswith(failing)
    with pytest.raises(ConnectionError):
        repo.push()
    assert remote.list(".models") == []  # never a record without its archive
    remote.fail_upload_of = lambda key: False
    repo.push()
    assert remote.list(".models") == [str(rec.uuid)] and os.path.isfile(os.path.join(remote.root, rec.repo_path))


def test_remote_record_without_archive_is_not_resent(repo, remote):
    rec = repo.commit(drift(), "a", None)
    os.makedirs(os.path.join(remote.root, ".models"))
    open(os.path.join(remote.root, ".models", str(rec.uuid)), "w").close()
    repo.push()
    assert remote.uploads() == []


def test_cut_download_leaves_no_archive(tmp_path, repo, remote):
    rec = repo.commit(drift(), "a", None)
    repo.push()
    other = Repository(str(tmp_path / "other"), remote)
    other.fetch()
    remote.cut_downloads = True
    with pytest.raises(ConnectionError):
        other.pull(rec)
    folder = os.path.dirname(other._absolute_model_path(rec))
    assert os.listdir(folder) == []
    remote.cut_downloads = False
    other.pull(rec)
    assert zipfile.ZipFile(other._absolute_model_path(rec)).testzip() is None


@pytest.mark.parametrize("folder", [".models", ".deleted"])
@pytest.mark.parametrize("stray", ["README", "x.tmp", "{}".format(uuid.UUID(int=7).hex)])
def test_stray_remote_names_are_skipped_with_a_warning(tmp_path, repo, remote, folder, stray, caplog):
    mine = repo.commit(drift(), "a", None)
    repo.push()
    os.makedirs(os.path.join(remote.root, folder), exist_ok=True)
    open(os.path.join(remote.root, folder, stray), "w").close()
    assert set(repo._list_commits_on_remote()) == {mine.uuid} and repo._list_deletes_on_remote() == []
    other = Repository(str(tmp_path / "other"), remote)
    other.fetch()
    assert set(other.commits) == {mine.uuid}
    later = repo.commit(drift(), "a", None, parent=mine)
    repo.push()
    other.fetch()
    assert set(other.commits) == {mine.uuid, later.uuid}
    assert "Skipping stray entry {} of the remote folder {}".format(stray, folder) in caplog.text


def test_empty_and_bypass_remotes(tmp_path):
    repo = Repository(str(tmp_path / "r"), BypassRemote())
    rec = repo.commit(drift(), "a", None)
    repo.delete(rec)
    repo.fetch()
    repo.push()
    repo.push_one(rec)
    os.remove(repo._absolute_model_path(rec))
    repo.pull(rec)
    assert not os.path.exists(repo._absolute_model_path(rec))
    assert os.path.isdir(os.path.dirname(repo._absolute_model_path(rec)))
    empty = Repository(str(tmp_path / "s"), DirRemote(tmp_path / "nothing"))
    empty.fetch()
    empty.push()
    assert empty.commits == {}


def test_commit_clears_what_killed_commits_left_and_takes_long_names(tmp_path, remote):
    import subprocess
    import sys

    repo = Repository(tmp_path / "local", remote)  # a path object
    first = repo.commit(drift(), "a", None)
    folder = os.path.dirname(repo._absolute_model_path(first))
    # A commit killed while it wrote: its claimed temporaries stay, their locks die with it.
    killed = """
import os, sys
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
for target, kind in zip(sys.argv[1::2], sys.argv[2::2]):
    path = atomic_paths.Claim(target, kind).path
    os.mkdir(path) if kind == "dir" else open(path, "w").close()
    print(path)
os._exit(0)
"""
    left = subprocess.run(
        [sys.executable, "-c", killed, os.path.join(folder, "b_@x.zip"), "tmp", os.path.join(folder, "b_@x.zip"),
         "dir", repo._absolute_commit_path(first), "tmp"], check=True, capture_output=True, text=True).stdout.split()
    assert len(left) == 3 and all(os.path.lexists(p) for p in left)
    long_name = "m" * 200  # the archive's name is 242 bytes: its temporary names must fit too
    second = repo.commit(drift(), long_name, None)
    assert not any(os.path.lexists(p) for p in left)
    assert sorted(os.listdir(folder)) == sorted(os.path.basename(repo._absolute_model_path(r)) for r in (first, second))
    repo.push()
    other = Repository(str(tmp_path / "other"), remote)
    other.fetch()
    other.pull(other.commits[second.uuid])
    assert zipfile.ZipFile(other._absolute_model_path(second)).testzip() is None
