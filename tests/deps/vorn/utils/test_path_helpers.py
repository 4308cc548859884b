"""Path joins, containment, temporary files, gzip detection and packages built from snippets."""

import ast
import gzip
import os
import subprocess
import sys
import zipfile

import pytest

from quilta_ts_libs.deps.vorn.utils import path_helpers as ph


@pytest.mark.parametrize(
    "basedir, path, expected",
    [
        ("/data", "a/b", "/data/a/b"),
        ("/data", "../x", "/x"),
        ("/data", "/etc/x", "/data/etc/x"),
        ("/data", "", "/data"),
        ("", "a", "/a"),
        ("", "", "/"),
        ("/", "a", "//a"),
        ("a", "../../b", "../b"),
    ],
)
def test_possibly_unsafe_join(basedir, path, expected):
    assert ph.possibly_unsafe_join(basedir, path) == expected


@pytest.mark.parametrize(
    "path, basedir, expected",
    [
        ("/data/x", "/data", (True, "/data/x")),
        ("/data-old/x", "/data", (False, "/data-old/x")),
        ("/data", "/data", (True, "/data")),
        ("/data/x", "/data/", (True, "/data/x")),
        ("/data/x", "data", (False, "/data/x")),
        ("/data/../etc", "/data", (False, "/etc")),
        ("/anything", "", (True, "/anything")),
    ],
)
def test_is_safe_path_by_text(path, basedir, expected):
    assert ph._is_safe_path(path, basedir, follow_symlinks=False) == expected


def test_relative_paths_and_the_default_base(tmp_path, monkeypatch):
    inside = tmp_path / "in"
    inside.mkdir()
    monkeypatch.chdir(inside)
    assert ph._is_safe_path("x", str(inside)) == (True, str(inside / "x"))
    assert ph._is_safe_path("x", "/nowhere")[0] is False
    # the default base is the directory of the moment the module loaded
    assert ph._is_safe_path(os.path.join(ph._LOAD_DIR, "y"))[0] is True
    assert ph._is_safe_path("x")[0] is (str(inside).startswith(ph._LOAD_DIR + os.sep))


def test_symbolic_links_in_and_out_of_the_base(tmp_path):
    base, outside = tmp_path / "base", tmp_path / "outside"
    base.mkdir()
    outside.mkdir()
    (base / "escape").symlink_to(outside)
    (base / "local").symlink_to(base / "sub")
    linked_base = tmp_path / "linked"
    linked_base.symlink_to(base)
    escaping = str(base / "escape" / "f")
    assert ph._is_safe_path(escaping, str(base)) == (False, str(outside / "f"))
    assert ph._is_safe_path(escaping, str(base), follow_symlinks=False)[0] is True
    assert ph._is_safe_path(str(base / "local" / "f"), str(base)) == (True, str(base / "sub" / "f"))
    # a base reached through a link contains nothing once links are resolved
    assert ph._is_safe_path(str(linked_base / "f"), str(linked_base))[0] is False
    assert ph._is_safe_path(str(linked_base / "f"), str(linked_base), False)[0] is True
    with pytest.raises(Exception) as refused:
        ph.safe_join(str(base), escaping)
    assert str(refused.value) == "invalid access, basedir is {} yet asking for {}".format(
        base, escaping
    )


def test_safe_join(monkeypatch):
    monkeypatch.chdir("/")
    with pytest.raises(Exception) as refused:
        ph.safe_join("/usr", "../../etc/passwd")
    assert str(refused.value) == "invalid access, basedir is /usr yet asking for ../../etc/passwd"
    assert ph.safe_join("/usr", "/usr/x/../y") == "/usr/y"


def test_home_workspace_and_temporary_directories(monkeypatch, tmp_path):
    monkeypatch.setenv("HOME", "")
    assert ph.get_home_dir() == ""
    monkeypatch.delenv("HOME")
    with pytest.raises(KeyError):
        ph.get_home_dir()
    monkeypatch.setenv("VORN_INSTANCE_LOCATION", "")
    assert ph.get_workspace() == ""
    monkeypatch.delenv("VORN_INSTANCE_LOCATION")
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    monkeypatch.setattr(ph.tempfile, "tempdir", None)
    assert ph.get_workspace() == str(tmp_path)
    assert ph.gettempdir() == str(tmp_path) and os.listdir(tmp_path) == []
    first = ph.new_tempfile(prefix="a", suffix=".zip")
    second = ph.new_tempfile("a", ".zip", str(tmp_path))
    assert first != second and os.path.dirname(first) == str(tmp_path)
    name = os.path.basename(first)
    assert name.startswith("a") and name.endswith(".zip") and os.path.getsize(first) == 0
    assert os.stat(first).st_mode & 0o777 == 0o600


def test_is_gzip(tmp_path):
    files = {
        "text": b"plain text\n",
        "empty": b"",
        "gzip": gzip.compress(b"data"),
        "gzip-empty": gzip.compress(b""),
    }
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    (tmp_path / "magic").write_bytes(b"\x1f\x8b")
    expected = {"text": False, "empty": True, "gzip": True, "gzip-empty": True}
    assert {name: ph.is_gzip(str(tmp_path / name)) for name in files} == expected
    assert not ph.is_gzip(str(tmp_path / "missing")) and not ph.is_gzip(str(tmp_path))
    assert not ph.is_gzip("")
    with pytest.raises(EOFError):
        ph.is_gzip(str(tmp_path / "magic"))


def test_abs_file_paths_walks_top_down(tmp_path, monkeypatch):
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "deep.txt").write_text("x")
    (tmp_path / "top.txt").write_text("x")
    (tmp_path / "dangling").symlink_to(tmp_path / "gone")
    (tmp_path / "dirlink").symlink_to(tmp_path / "sub")
    monkeypatch.chdir(tmp_path)
    found = list(ph._abs_file_paths("."))
    assert found[-1] == str(tmp_path / "sub" / "deep.txt")
    assert sorted(found[:-1]) == [str(tmp_path / "dangling"), str(tmp_path / "top.txt")]
    assert list(ph._abs_file_paths(str(tmp_path / "missing"))) == []


def test_snippet_package_builds_and_installs_offline(tmp_path):
    pytest.importorskip("setuptools")
    built = ph.python_package_from_snippet("snipmod", "VALUE = 42\n")
    assert list(built) == ["return_code", "module_path", "package"] and built["return_code"] == 0
    tmpdir = os.path.dirname(built["module_path"])
    assert built["module_path"] == os.path.join(tmpdir, "snipmod")
    with open(os.path.join(built["module_path"], "snipmod.py")) as handle:
        assert handle.read() == "VALUE = 42\n"
    assert os.path.getsize(os.path.join(built["module_path"], "__init__.py")) == 0
    assert zipfile.is_zipfile(built["package"])
    assert os.path.dirname(built["package"]) == os.path.join(tmpdir, "dist")
    target = tmp_path / "site"
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-index", "--no-build-isolation",
         "--no-deps", "--target", str(target), built["package"]],
        check=True, capture_output=True, env=env, timeout=600,
    )
    probe = subprocess.run(
        [sys.executable, "-c", "from snipmod.snipmod import VALUE; print(VALUE)"],
        cwd=str(tmp_path), capture_output=True, text=True,
        env=dict(os.environ, PYTHONPATH=str(target)), timeout=600,
    )
    assert probe.stdout.strip() == "42", probe.stderr


@pytest.mark.parametrize("name", ["../../escape", "a/../../.."])
def test_snippet_module_name_may_not_leave_the_directory(tmp_path, monkeypatch, name):
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.setattr(ph.tempfile, "mkdtemp", lambda: str(work))
    with pytest.raises(Exception) as refused:
        ph.python_package_from_snippet(name, "")
    assert str(refused.value) == "invalid access, basedir is {} yet asking for {}".format(work, name)
    assert os.listdir(work) == []


def test_quoted_name_and_a_failing_build(tmp_path, monkeypatch, capsys):
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.setattr(ph.tempfile, "mkdtemp", lambda: str(work))
    monkeypatch.setattr(ph.sys, "executable", "/bin/false")
    name = "it's\\"
    built = ph.python_package_from_snippet(name, "")
    assert built == {"return_code": 1}
    assert capsys.readouterr().out == "b''\nb''\n"
    tree = ast.parse((work / "setup.py").read_text())
    call = tree.body[1].value
    assert len(tree.body) == 2 and call.func.id == "setup"
    assert ast.literal_eval(call.keywords[0].value) == name
    assert [k.arg for k in call.keywords] == ["name", "version", "packages"]
