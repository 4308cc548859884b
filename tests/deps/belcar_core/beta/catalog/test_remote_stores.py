"""The whole road against the real stores on 127.0.0.1: a block saved through the catalog,
pushed, fetched and pulled by a second repository on another root and loaded back, with
S3 (moto's server) and Artifactory (the artifact-server fixture), both built by the factory;
and two machines pushing one new name at once through them: a third machine serves the one
whose push returned."""

import os
import socket
import subprocess
import sys
import threading
import time
import urllib.request

import pytest

from quilta_ts_libs.deps.belcar_core.beta.catalog import build_catalog_from_config
from quilta_ts_libs.deps.belcar_core.toolkit.confobj import Config
from catalog_helpers import GatedRemote
from tsmodels.blocks.forecast.drift import DriftForecaster

import optional_stacks


def _config(tmp_path, name, remote):
    entry = {"remote": remote, "path": str(tmp_path / name), "nickname": name, "readonly": False, "default": True}
    return Config({"beta": Config({"catalog": Config({"repos": [entry]})})})


def _round_trip(tmp_path, remote):
    mine = build_catalog_from_config(_config(tmp_path, "mine", remote))
    first = mine.save(DriftForecaster.fit([0.0, 1.0, 2.0]), ["en"], model_name="drift")
    second = mine.save(DriftForecaster.fit([2.0, 4.0]), ["en"], model_name="drift")
    mine.repositories[0].push()
    mine.delete(first.uuid)
    mine.repositories[0].push()
    theirs = build_catalog_from_config(_config(tmp_path, "theirs", remote))
    assert theirs.models() == {"drift": [second]}
    assert theirs.repositories[0].commits[first.uuid].deleted
    assert not theirs.cached(second.uuid)
    assert theirs.load("drift").run(2) == [6.0, 8.0]
    assert theirs.cached(second.uuid) and not theirs.cached(first.uuid)


@pytest.fixture(scope="module")
def moto_endpoint():
    optional_stacks.need("test", "boto3")
    optional_stacks.need("test", "moto.server")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    proc = subprocess.Popen([sys.executable, "-m", "moto.server", "-H", "127.0.0.1", "-p", str(port)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = "http://127.0.0.1:{}".format(port)
    try:
        deadline = time.monotonic() + 60  # a guard against a hang, not a speed limit
        while True:
            try:
                urllib.request.urlopen(url + "/moto-api/", timeout=2).close()
                break
            except OSError:
                if time.monotonic() > deadline or proc.poll() is not None:
                    pytest.fail("moto server did not start")
                time.sleep(0.1)
        yield url
    finally:
        proc.terminate()
        proc.wait(10)


def _s3_remote(monkeypatch, endpoint, bucket):
    """The remote entry of a new bucket on the local S3 server, its credentials in the environment."""
    import boto3
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", "AKIDTESTING")
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", "secret")
    boto3.client("s3", endpoint_url=endpoint, aws_access_key_id="AKIDTESTING", aws_secret_access_key="secret",
                 region_name="us-east-1").create_bucket(Bucket=bucket)
    return {"type": "s3", "bucket": bucket, "endpoints": endpoint}


def _artifactory_remote(monkeypatch, server, folder="models"):
    """The remote entry of a new folder on the local artifact server, its credentials in the
    environment."""
    monkeypatch.setenv("ARTIFACTORY_USERNAME", "ann")
    monkeypatch.setenv("ARTIFACTORY_API_KEY", "s3cret:pw")
    os.makedirs(os.path.join(server.root, folder))
    return {"type": "artifactory", "url": server.url, "path": folder}


def test_s3(tmp_path, monkeypatch, registry, moto_endpoint):
    _round_trip(tmp_path, _s3_remote(monkeypatch, moto_endpoint, "catalog"))


def test_artifactory(tmp_path, monkeypatch, registry, artifact_server):
    _round_trip(tmp_path, _artifactory_remote(monkeypatch, artifact_server))


NAMES = ["sales model #1", "sales model #2", "what?x=1", "what?x=2", "100% sure", "100%25 sure", "prévision été",
         "模型 a+b&c;d"]


def _names_round_trip(tmp_path, remote):
    mine = build_catalog_from_config(_config(tmp_path, "mine", remote))
    saved = {name: mine.save(DriftForecaster.fit([0.0, float(i + 1)]), ["en"], model_name=name)
             for i, name in enumerate(NAMES)}
    mine.repositories[0].push()
    theirs = build_catalog_from_config(_config(tmp_path, "theirs", remote))
    assert theirs.models() == {name: [record] for name, record in saved.items()}
    # every name comes back as its own model, from its own archive
    assert {name: theirs.load(name).run(1) for name in NAMES} == {name: [2.0 * (i + 1)] for i, name in enumerate(NAMES)}


def test_s3_names_with_url_characters(tmp_path, monkeypatch, registry, moto_endpoint):
    _names_round_trip(tmp_path, _s3_remote(monkeypatch, moto_endpoint, "names"))


def test_artifactory_names_with_url_characters(tmp_path, monkeypatch, registry, artifact_server):
    _names_round_trip(tmp_path, _artifactory_remote(monkeypatch, artifact_server))
    # each archive is stored on the server under its own name
    stored = sorted(name.split("_@")[0] for _, _, files in os.walk(os.path.join(artifact_server.root, "models"))
                    for name in files if name.endswith(".zip"))
    assert stored == sorted(NAMES)


def _racing_pushes(tmp_path, new_remote, rounds=3):
    """Two machines push one new name at once, each round on a new remote (`new_remote(label)`
    gives its entry): in turn (the second checks before the first pushes and uploads after
    the first returned: the first returns, the second is told) and together (both check
    before either uploads and read the remote again after both uploaded: both are told and
    both withdraw). A third machine loads and lists the model of the push that returned, and
    no model under the name when none did; the remote keeps every archive."""
    for i in range(rounds):
        for timing in ("in turn", "together"):
            label = "{}-{}".format(timing.replace(" ", ""), i)
            remote = new_remote(label)
            repos, outcomes = [], {}
            for who in (0, 1):
                repo = build_catalog_from_config(_config(tmp_path / label, str(who), remote)).repositories[0]
                repo.commit(DriftForecaster.fit([0.0, float(who + 1)]), "drift", ["en"])
                repo._remote_client = GatedRemote(repo._remote_client)
                repos.append(repo)
            if timing == "together":
                gates = [threading.Barrier(2, timeout=60).wait for _ in range(3)]  # guards against a hang
                for repo in repos:
                    repo._remote_client.arm(*gates)
            else:
                checked, done = threading.Event(), threading.Event()
                repos[0]._remote_client.arm(lambda: checked.wait(60))
                repos[1]._remote_client.arm(lambda: (checked.set(), done.wait(60)))

            def run(i):
                try:
                    repos[i].push()
                    outcomes[i] = None
                except Exception as exc:  # noqa: BLE001 (kept for the assertions)
                    outcomes[i] = exc
                finally:
                    if i == 0 and timing == "in turn":
                        done.set()

            threads = [threading.Thread(target=run, args=(i,)) for i in (0, 1)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(60)
                assert not thread.is_alive()
            told = sorted(who for who, exc in outcomes.items() if exc is not None)
            assert told == ([1] if timing == "in turn" else [0, 1])
            assert all(str(outcomes[who]).startswith(
                "Model `drift` already has another history on the remote: this push forked it") for who in told)
            third = build_catalog_from_config(_config(tmp_path / label, "third", remote))
            if timing == "in turn":
                assert third.load("drift").run(1) == [2.0]
                assert [r.uuid for r in third.models()["drift"]] == [next(iter(repos[0].commits))]
            else:
                assert "drift" not in third.models()
                with pytest.raises(ValueError, match="Model does not exist"):
                    third.load("drift")
            assert set(third.repositories[0].commits) == {u for repo in repos for u in repo.commits}


def test_s3_racing_pushes(tmp_path, monkeypatch, registry, moto_endpoint):
    _racing_pushes(tmp_path, lambda label: _s3_remote(monkeypatch, moto_endpoint, "race-" + label))


def test_artifactory_racing_pushes(tmp_path, monkeypatch, registry, artifact_server):
    _racing_pushes(tmp_path, lambda label: _artifactory_remote(monkeypatch, artifact_server, "race-" + label))
