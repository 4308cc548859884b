"""Package archive download with a real `pip download` against a local package index.

The index is a PEP 503 tree served on 127.0.0.1; `PIP_INDEX_URL` points at an empty part of
it, so nothing leaves the machine. The access key is the last path segment of the extra index.
"""

import functools
import http.server
import io
import logging
import os
import subprocess
import threading
import zipfile

import pytest

from quilta_ts_libs.deps.vorn.utils import package_fetch
from quilta_ts_libs.deps.vorn.utils.package_fetch import download_archive

KEY = "k3y-Secret-8841"
WHEEL = "demo_pkg-1.0-py3-none-any.whl"


def wheel_bytes():
    files = {
        "demo_pkg/__init__.py": "VALUE = 1\n",
        "demo_pkg-1.0.dist-info/METADATA": "Metadata-Version: 2.1\nName: demo-pkg\nVersion: 1.0\n",
        "demo_pkg-1.0.dist-info/WHEEL": (
            "Wheel-Version: 1.0\nGenerator: hand\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
        ),
    }
    record = "".join("{},,\n".format(name) for name in files) + "demo_pkg-1.0.dist-info/RECORD,,\n"
    files["demo_pkg-1.0.dist-info/RECORD"] = record
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, text in files.items():
            archive.writestr(name, text)
    return buffer.getvalue()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def index(tmp_path_factory):
    root = tmp_path_factory.mktemp("index")
    project = root / "simple" / KEY / "demo-pkg"
    project.mkdir(parents=True)
    (project / WHEEL).write_bytes(wheel_bytes())
    (project / "index.html").write_text(
        '<html><body><a href="{0}">{0}</a></body></html>'.format(WHEEL)
    )
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(QuietHandler, directory=str(root))
    )
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield "http://127.0.0.1:{}".format(server.server_address[1])
    server.shutdown()
    server.server_close()


@pytest.fixture
def local_pip(monkeypatch, index):
    monkeypatch.setenv("PIP_INDEX_URL", index + "/empty/")
    monkeypatch.delenv("PIP_EXTRA_INDEX_URL", raising=False)
    monkeypatch.setenv("PIP_DISABLE_PIP_VERSION_CHECK", "1")
    monkeypatch.setenv("PIP_NO_CACHE_DIR", "1")
    monkeypatch.setenv("PIP_RETRIES", "0")
    return index


def test_download_from_the_keyed_index(local_pip, caplog, capsys, monkeypatch):
    caplog.set_level(logging.INFO, logger=package_fetch.__name__)
    argvs = []
    real_run = subprocess.run

    def spy(argv, *args, **kwargs):
        argvs.append(argv)
        return real_run(argv, *args, **kwargs)

    monkeypatch.setattr(package_fetch.subprocess, "run", spy)
    status, path = download_archive("demo-pkg", "==1.0", local_pip + "/simple", KEY, False)
    assert status == 0 and os.path.basename(path) == WHEEL
    assert os.listdir(os.path.dirname(path)) == [WHEEL]
    assert capsys.readouterr().out == "pip downloaded {} with return_code 0\n".format(path)
    (line,) = caplog.messages
    assert KEY not in line
    # the key never stands in the child's command line, which every user can read
    assert not any(KEY in part for part in argvs[0])
    assert line.endswith(
        "--timeout 60 --extra-index-url {}/simple/******** --no-deps -- demo-pkg==1.0".format(local_pip)
    )
    assert line.startswith("calling pip main with args pip download -d ")


@pytest.mark.parametrize("url, key", [("", KEY), (None, KEY), ("URL", ""), ("URL", None)])
def test_index_needs_both_address_and_key(local_pip, url, key, caplog):
    caplog.set_level(logging.INFO, logger=package_fetch.__name__)
    url = local_pip + "/simple" if url == "URL" else url
    with pytest.raises(subprocess.CalledProcessError) as failed:
        download_archive("demo-pkg", "", url, key, False)
    assert "--extra-index-url" not in failed.value.cmd
    assert failed.value.cmd[-3:] == ["--no-deps", "--", "demo-pkg"]


def test_failed_run_masks_the_key(local_pip):
    with pytest.raises(subprocess.CalledProcessError) as failed:
        # only a wheel is offered: refusing binaries leaves nothing to download
        download_archive("demo-pkg", "", local_pip + "/simple/", KEY, True)
    error = failed.value
    assert error.cmd[6:10] == ["--no-binary", ":all:", "--extra-index-url",
                               local_pip + "/simple//********"]
    text = str(error) + repr(error.cmd) + error.stdout.decode() + error.stderr.decode()
    assert KEY not in text and error.returncode != 0
    assert "demo-pkg" in error.stderr.decode() + error.stdout.decode()


@pytest.mark.parametrize("entries", [0, 2])
def test_unexpected_number_of_archives(monkeypatch, tmp_path, entries):
    work = tmp_path / "d"
    work.mkdir()
    for i in range(entries):
        (work / "f{}".format(i)).write_text("x")
    monkeypatch.setattr(package_fetch.tempfile, "mkdtemp", lambda: str(work))
    monkeypatch.setattr(
        package_fetch.subprocess, "run",
        lambda *a, **k: subprocess.CompletedProcess(a[0], 0, b"", b""),
    )
    with pytest.raises(Exception, match=r"unexpected number \({}\) of archives downloaded".format(entries)):
        download_archive("p", "", "", "", False)
    assert work.exists()


def _refuse_without_running(monkeypatch, tmp_path):
    runs = []
    monkeypatch.setattr(package_fetch.subprocess, "run", lambda *a, **k: runs.append(a) or None)
    monkeypatch.setattr(package_fetch.tempfile, "mkdtemp", lambda: runs.append("mkdtemp") or str(tmp_path))
    return runs


@pytest.mark.parametrize("name, version_filter", [
    ("-rREQS", ""),                     # pip would read a local requirements file
    ("-r", ""),
    ("--index-url=http://127.0.0.1:9/simple", ""),
    ("--no-deps", ""),
    ("-e.", ""),
    ("-", ""),
    ("demo-pkg[extra]", ""),            # a name, not a requirement
    ("demo-pkg ", ""),
    ("demo pkg", ""),
    ("", "==1.0"),
    ("demo-pkg", " -r reqs.txt"),       # options smuggled in through the version condition
    ("demo-pkg", " @ file:///etc/passwd"),
    ("demo-pkg", "==1.0 --no-binary :all:"),
    (None, ""),
    ("demo-pkg", None),
])
def test_names_and_conditions_that_are_not_requirements_are_refused(monkeypatch, tmp_path, name, version_filter):
    runs = _refuse_without_running(monkeypatch, tmp_path)
    with pytest.raises(ValueError):
        download_archive(name, version_filter, "", "", False)
    assert runs == []  # neither a directory made nor pip started


@pytest.mark.parametrize("name, version_filter", [
    ("demo-pkg", ""), ("demo_pkg", "==1.0"), ("Demo.Pkg", ">=1,<2"), ("p", "~=1.0"),
    ("demo-pkg", "; python_version >= '3'"),
])
def test_plain_names_and_conditions_reach_pip_after_the_option_end(monkeypatch, tmp_path, name, version_filter):
    argvs = []

    def run(argv, *args, **kwargs):
        argvs.append(argv)
        (tmp_path / "a.whl").write_bytes(b"x")
        return subprocess.CompletedProcess(argv, 0, b"", b"")

    monkeypatch.setattr(package_fetch.subprocess, "run", run)
    monkeypatch.setattr(package_fetch.tempfile, "mkdtemp", lambda: str(tmp_path))
    assert download_archive(name, version_filter, "", "", False)[0] == 0
    assert argvs[0][-3:] == ["--no-deps", "--", name + version_filter]


def test_requirements_file_named_as_package_is_not_read(local_pip, tmp_path):
    # With "-r<file>" in place of a name pip used to fetch what the file lists and report success.
    reqs = tmp_path / "reqs.txt"
    reqs.write_text("--extra-index-url {}/simple/{}\ndemo-pkg==1.0\n".format(local_pip, KEY))
    with pytest.raises(ValueError, match="not a package name"):
        download_archive("-r" + str(reqs), "", "", "", False)
