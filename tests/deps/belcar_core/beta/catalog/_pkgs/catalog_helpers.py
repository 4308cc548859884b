"""Helpers of the catalog tests: a directory-backed remote store, records and blocks."""

import os
import shutil
import uuid

from quilta_ts_libs.deps.belcar_core.beta.remotes import RemoteClient
from tsmodels.blocks.forecast.drift import DriftForecaster


class DirRemote(RemoteClient):
    """A remote store over a local directory. `fail_upload_of`: a predicate on remote keys
    whose upload raises; `cut_downloads`: downloads write half the file and raise."""

    def __init__(self, root):
        self.root = str(root)
        self.calls = []
        self.fail_upload_of = lambda key: False
        self.cut_downloads = False

    def list(self, folder):
        self.calls.append(("list", folder))
        path = os.path.join(self.root, folder)
        return sorted(os.listdir(path)) if os.path.isdir(path) else []

    def upload(self, source_file, destination_path):
        self.calls.append(("upload", destination_path))
        if self.fail_upload_of(destination_path):
            raise ConnectionError("upload of {} failed".format(destination_path))
        target = os.path.join(self.root, destination_path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source_file, target)

    def download(self, source_path, destination_path):
        self.calls.append(("download", source_path))
        with open(os.path.join(self.root, source_path), "rb") as f:
            data = f.read()
        with open(destination_path, "wb") as f:
            f.write(data[: len(data) // 2] if self.cut_downloads else data)
        if self.cut_downloads:
            raise ConnectionError("connection reset")

    def uploads(self):
        return [key for op, key in self.calls if op == "upload"]


def drift(last=5.0, step=1.0):
    return DriftForecaster(last, step)


def record(name="m", parent=None, kind="block", feature="forecast", algorithm="drift", languages=None):
    """A `RevisionRecord` built directly (no module)."""
    from quilta_ts_libs.deps.belcar_core.beta.catalog import RevisionRecord
    commit_id = uuid.uuid4()
    return RevisionRecord("{}s/{}/{}/{}_@{}.zip".format(kind, feature, algorithm, name, commit_id), name, kind,
                          feature, algorithm, "mid", languages, "2.3.1", commit_id,
                          parent.uuid if parent is not None else None)


class GatedRemote(RemoteClient):
    """One machine's client of the remote store `inner`, shared with other machines. Once
    armed, its pusher stops at `before_upload` (its first upload, when the push has checked
    the remote), at `before_recheck` (its first listing after an upload) and at
    `before_withdraw` (its first upload after that listing: the delete records of a push
    that found a fork)."""

    def __init__(self, inner):
        self.inner = inner
        self._gates = {}
        self._uploaded = False
        self._rechecked = False

    def arm(self, before_upload=None, before_recheck=None, before_withdraw=None):
        self._gates = {"upload": before_upload, "recheck": before_recheck, "withdraw": before_withdraw}
        self._uploaded = self._rechecked = False

    def _pass(self, gate):
        wait = self._gates.pop(gate, None)
        if wait is not None:
            wait()

    def list(self, folder):
        if self._uploaded:
            self._pass("recheck")
            self._rechecked = True
        return self.inner.list(folder)

    def upload(self, source_file, destination_path):
        self._pass("withdraw" if self._rechecked else "upload")
        self._uploaded = True
        self.inner.upload(source_file, destination_path)

    def download(self, source_path, destination_path):
        self.inner.download(source_path, destination_path)
