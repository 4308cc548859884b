"""The model repository and its commit index.

* `CommitIndex.save` and `CommitIndex.load(name)` with C commits (default 1 000) spread over
  three repositories whose remotes are a directory, an S3 server (moto, when installed) and an
  artifact server on 127.0.0.1;
* `Repository.push` of those commits beside the store's own `upload` of the same files;
* `Repository.fetch` against the number of delete records on the remote;
* `CommitIndex._build_model_histories` on R records (default 10 000) beside a plain linear
  walk along the parent links.

Ratios are taken within one run. Usage: python bench/bench_model_repository.py [--commits C] [--records R]
"""

import argparse
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import uuid

from quilta_ts_libs.deps.belcar_core import load_coordinator
from quilta_ts_libs.deps.belcar_core.beta.catalog import CommitIndex, Repository, RevisionRecord
from quilta_ts_libs.deps.belcar_core.beta.remotes.artifactory import ArtifactoryRemote
from _quick import parse_args

_TESTS = pathlib.Path(__file__).resolve().parents[1] / "tests" / "deps" / "belcar_core"
sys.path.insert(0, str(_TESTS))
sys.path.insert(0, str(_TESTS / "beta" / "catalog" / "_pkgs"))
from conftest import ART_PASSWORD, ART_USER, ArtifactServer  # noqa: E402
from catalog_helpers import DirRemote  # noqa: E402
from tsmodels.blocks.forecast.drift import DriftForecaster  # noqa: E402


def timed(fn, repeat=1):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def _moto():
    """(endpoint, process) of a moto S3 server, or (None, None) when moto is not installed."""
    try:
        import boto3  # noqa: F401
        import moto.server  # noqa: F401
    except ImportError:
        return None, None
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    proc = subprocess.Popen([sys.executable, "-m", "moto.server", "-H", "127.0.0.1", "-p", str(port)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = "http://127.0.0.1:{}".format(port)
    deadline = time.monotonic() + 60
    while True:
        try:
            urllib.request.urlopen(url + "/moto-api/", timeout=2).close()
            return url, proc
        except OSError:
            if time.monotonic() > deadline or proc.poll() is not None:
                proc.terminate()
                return None, None
            time.sleep(0.1)


def remotes(work):
    """[(label, remote client)], and a function that stops the servers."""
    out = [("directory", DirRemote(os.path.join(work, "dir-remote")))]
    served = os.path.join(work, "served")
    os.makedirs(os.path.join(served, "models"))
    server = ArtifactServer(served)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    out.append(("artifact server", ArtifactoryRemote(server.url, "models", ART_USER, ART_PASSWORD)))
    endpoint, proc = _moto()
    if endpoint is not None:
        from quilta_ts_libs.deps.belcar_core.beta.remotes.s3 import S3Remote
        s3 = S3Remote("bench", "AKIDTESTING", "secret", endpoint)
        s3.client.create_bucket(Bucket="bench")
        out.append(("s3 (moto)", s3))

    def stop():
        server.shutdown()
        server.server_close()
        if proc is not None:
            proc.terminate()
            proc.wait(10)
    return out, stop


def save_load_push(commits, work):
    load_coordinator.MODULE_REGISTRY[DriftForecaster.MODULE_ID] = DriftForecaster
    clients, stop = remotes(work)
    try:
        repos = [Repository(os.path.join(work, "local-" + str(i)), client, nickname=label, default_repository=i == 0)
                 for i, (label, client) in enumerate(clients)]
        per_repo = commits // len(repos)
        print("save / load(name) with {} commits over {} repositories".format(per_repo * len(repos), len(repos)))
        for repo in repos:
            parent = None
            for i in range(per_repo):
                name = "m{}".format(i // 10)  # histories of ten revisions
                parent = repo.commit(DriftForecaster(i, 1.0), name, ["en"], parent=parent if i % 10 else None)
        for repo, (label, client) in zip(repos, clients):
            t_push = timed(repo.push)
            files = [(repo._absolute_model_path(c), c.repo_path) for c in repo.commits.values()]
            files += [(repo._absolute_commit_path(c), "direct/" + str(c.uuid)) for c in repo.commits.values()]
            t_direct = timed(lambda: [client.upload(src, "direct/" + key) for src, key in files])
            print("  push to {:<16} {:8.3f} s   store uploads alone {:8.3f} s   ratio {:.2f}".format(
                label, t_push, t_direct, t_push / t_direct))
        index = CommitIndex(repos)
        t_save = timed(lambda: index.save(DriftForecaster(1.0, 1.0), None, model_name="fresh-" + uuid.uuid4().hex))
        t_load = timed(lambda: index.load("m0"), repeat=3)
        print("  CommitIndex.save {:8.3f} s   CommitIndex.load(name) {:8.3f} s".format(t_save, t_load))
    finally:
        stop()


def fetching(deletes_list, work):
    print("fetch against the number of delete records (directory remote)")
    for deletes in deletes_list:
        root = os.path.join(work, "fetch-{}".format(deletes))
        remote = DirRemote(root + "-remote")
        source = Repository(root + "-src", remote)
        for i in range(max(deletes, 1)):
            source.commit(DriftForecaster(), "d{}".format(i), None)
        for commit in list(source.commits.values())[:deletes]:
            source.delete(commit)
        source.push()
        target = Repository(root + "-dst", remote)
        target.fetch()
        t = timed(target.fetch, repeat=3)
        print("  {:6d} delete records: fetch {:8.4f} s".format(deletes, t))


def histories(n):
    records = []
    for name in range(n // 10):
        parent = None
        for _ in range(10):
            commit_id = uuid.uuid4()
            records.append(RevisionRecord("blocks/f/a/x.zip", "m{}".format(name), "block", "f", "a", "id", None, "1",
                                          commit_id, parent))
            parent = commit_id
    records.reverse()
    model_map = {r.uuid: r for r in records}

    def linear_walk():
        child = {r.parent_uuid: r for r in model_map.values()}
        out = {}
        for r in model_map.values():
            if r.parent_uuid is None:
                chain = [r]
                while chain[-1].uuid in child:
                    chain.append(child[chain[-1].uuid])
                out[r.name] = chain
        return out

    assert CommitIndex._build_model_histories(model_map) == linear_walk()
    t_ours = timed(lambda: CommitIndex._build_model_histories(model_map), repeat=3)
    t_walk = timed(linear_walk, repeat=3)
    print("_build_model_histories on {} records {:8.4f} s   linear parent walk {:8.4f} s   ratio {:.2f}".format(
        len(model_map), t_ours, t_walk, t_ours / t_walk))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--commits", type=int, default=1000)
    parser.add_argument("--deletes", type=int, nargs="+", default=[0, 100, 1000])
    parser.add_argument("--records", type=int, default=10000)
    args = parse_args(parser, argv, commits=30, deletes=[0, 20], records=1000)
    with tempfile.TemporaryDirectory() as work:
        save_load_push(args.commits, work)
        fetching(args.deletes, work)
    histories(args.records)


if __name__ == "__main__":
    main()
