"""Processes that commit the same model name into one repository folder at the same time
leave one history in which every record loads."""

import json
import os
import subprocess
import sys
import textwrap
import time

from catalog_helpers import DirRemote
from quilta_ts_libs.deps.belcar_core.beta.catalog import CommitIndex, Repository
from tsmodels.blocks.forecast.drift import DriftForecaster

PKGS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_pkgs")
COMMITS = 20

WRITER = """
import json, os, sys, time
sys.path.insert(0, sys.argv[1])
from catalog_helpers import DirRemote
from tsmodels.blocks.forecast.drift import DriftForecaster
from quilta_ts_libs.deps.belcar_core.beta.catalog import CommitIndex, Repository
root, remote, worker, folder = sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
index = CommitIndex([Repository(root, DirRemote(remote), nickname="w", default_repository=True)])
open(os.path.join(folder, "ready-%d" % worker), "w").close()
while not os.path.exists(os.path.join(folder, "go")):
    time.sleep(0.001)
made = []
for i in range(int(sys.argv[6])):
    record = index.save(DriftForecaster(last=100.0 * worker + i, step=1.0), None, model_name="shared")
    made.append(str(record.uuid))
print(json.dumps(made))
"""


def test_two_processes_commit_one_name(tmp_path, registry):
    root, remote = str(tmp_path / "repo"), str(tmp_path / "remote")
    Repository(root, DirRemote(remote), default_repository=True)  # the folder exists before the race
    writers = [subprocess.Popen([sys.executable, "-c", textwrap.dedent(WRITER), PKGS, root, remote, str(worker),
                                 str(tmp_path), str(COMMITS)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True) for worker in (1, 2)]
    # both start committing at once, once both are ready
    while not all((tmp_path / "ready-{}".format(w)).exists() for w in (1, 2)):
        assert all(p.poll() is None for p in writers), [p.communicate() for p in writers]
        time.sleep(0.01)
    (tmp_path / "go").touch()
    made = {}
    for worker, process in zip((1, 2), writers):
        out, err = process.communicate()
        assert process.returncode == 0, err[-4000:]
        made[worker] = json.loads(out.strip().splitlines()[-1])

    index = CommitIndex([Repository(root, DirRemote(remote), nickname="check", default_repository=True)])
    assert index.exists("shared")
    history = index.models()["shared"]
    assert len(history) == 2 * COMMITS
    assert history[0].parent_uuid is None and all(b.parent_uuid == a.uuid for a, b in zip(history, history[1:]))
    # each writer's records follow one another in the order it made them
    order = [str(r.uuid) for r in history]
    for uuids in made.values():
        assert [order.index(u) for u in uuids] == sorted(order.index(u) for u in uuids)
    # the name resolves to the latest record, and every record loads as the model it holds
    last = history[-1]
    assert str(last.uuid) in (made[1][-1], made[2][-1])
    worker = 1 if str(last.uuid) in made[1] else 2
    assert index.load("shared").run(1) == [100.0 * worker + COMMITS]
    loaded = {str(r.uuid): index.load(r.uuid).run(1)[0] for r in history}
    assert loaded == {u: 100.0 * w + i + 1 for w, uuids in made.items() for i, u in enumerate(uuids)}
    # and the name keeps working for writers and deleters
    assert index.save(DriftForecaster.fit([1.0, 2.0]), None, model_name="shared").parent_uuid == last.uuid
    index.delete("shared")
    assert not index.exists("shared")

