"""A local model repository of immutable commit records and zipped models, mirrored to a
remote store with fetch, pull and push in the manner of a version-control system."""

import contextlib
import json
import os
import tempfile
import threading
import uuid
import zipfile
import zlib

try:
    import fcntl
except ImportError:  # not a POSIX system: writers are serialised within this process only
    fcntl = None

from quilta_ts_libs.deps.belcar_core.beta.catalog.revision_record import ImmutableModelCommit, RevisionRecord
from quilta_ts_libs.deps.belcar_core.beta.remotes import RemoteClient  # noqa: F401  (type of `remote_client`)
from quilta_ts_libs.deps.belcar_core.module import ModuleBase  # noqa: F401  (type of the committed models)
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths, chanlog, fileio
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter
from quilta_ts_libs.deps.belcar_core.toolkit.errors.kinds import also_of_kind

log = chanlog.use_channel("REPOSITORY")
error = fault_reporter.get(log)

_HOME_UNSET = "Unable to use ~ in configured repo root because $HOME is unset"


class _NoRemoteError(AttributeError):
    """A remote call of a repository opened without a remote store."""


class _ArchiveDownloadError(Exception):
    """A download of a model archive that failed, named by the model; it is also of the class of
    the store's error (`also_of_kind`)."""


class _FolderLock:
    """Exclusive lock of one repository folder, shared by every `Repository` of this process
    on that folder: a thread lock within the process and `flock` on the folder's lock file
    across processes. Re-entrant for the thread that holds it."""

    _by_folder = {}
    _guard = threading.Lock()

    def __init__(self, path):
        self._path = path
        self._thread_lock = threading.RLock()
        self._depth = 0
        self._handle = None
        self._warned = False

    @classmethod
    def of(cls, folder):
        key = os.path.realpath(folder)
        with cls._guard:
            lock = cls._by_folder.get(key)
            if lock is None:
                lock = cls._by_folder[key] = cls(os.path.join(key, Repository._LOCK_FILE))
            return lock

    def __enter__(self):
        self._thread_lock.acquire()
        try:
            if self._depth == 0 and fcntl is not None:
                try:
                    handle = open(self._path, "a+b")
                except OSError as exc:
                    # A folder this process cannot write to (a read-only mirror) has no
                    # writers to wait for here.
                    log.debug("No lock file for {}: {}".format(self._path, exc))
                else:
                    try:
                        fcntl.flock(handle.fileno(), fcntl.LOCK_EX)
                    except OSError as exc:
                        # A file system that gives no lock (NFS without its lock service):
                        # writers are then serialised within this process only.
                        handle.close()
                        if not self._warned:
                            self._warned = True
                            log.warning("No lock for {} ({}): commits of other processes to this folder are not "
                                        "waited for".format(self._path, exc))
                    except BaseException:
                        handle.close()
                        raise
                    else:
                        self._handle = handle
            self._depth += 1
        except BaseException:
            self._thread_lock.release()
            raise
        return self

    def __exit__(self, *exc_info):
        self._depth -= 1
        try:
            if self._depth == 0 and self._handle is not None:
                handle, self._handle = self._handle, None
                try:
                    fcntl.flock(handle.fileno(), fcntl.LOCK_UN)
                finally:
                    handle.close()
        finally:
            self._thread_lock.release()
        return False


def _write_atomically(text, path):
    """Writes `text` (UTF-8) to `path` through a temporary file beside it, so that a reader
    never sees a half-written record."""
    with atomic_paths.held_temporary(path) as partial:
        with open(partial, "x", encoding="utf-8") as f:
            f.write(text)
        atomic_paths.replace_file(partial, path)


def _same_bytes(first, second):
    """Whether the files `first` and `second` hold the same bytes (False where one cannot be
    read as a file)."""
    try:
        if os.path.getsize(first) != os.path.getsize(second):
            return False
        with open(first, "rb") as a, open(second, "rb") as b:
            while True:
                chunk = a.read(1 << 20)
                if chunk != b.read(1 << 20):
                    return False
                if not chunk:
                    return True
    except OSError:
        return False


def _zip_damage(path):
    """Why the file `path` is no sound zip archive (it fails to open or a member fails its
    checksum); None when it is one."""
    try:
        with zipfile.ZipFile(path, "r") as archive:
            bad = archive.testzip()
    except (zipfile.BadZipFile, EOFError, zlib.error, OSError) as exc:
        return "{}: {}".format(type(exc).__name__, exc)
    return None if bad is None else "member {} fails its checksum".format(bad)


def _archive_damage(path, module_id=None):
    """Why the model archive `path` is damaged: it is no sound zip archive, lacks a file its
    module's loading needs, holds one that cannot be read back or whose settings or state the
    module's loading refuses (a config.yml that is no mapping or names no module, a state
    missing a key); None when it is sound and its module loads. `module_id`: the id of the
    module class its commit records. A load that fails for no fault of the archive (a library
    the module needs is missing here) counts as sound; an archive whose config.yml names a class
    this process does not know is not loaded, and counts as sound unless its commit records
    another class, one known here (its config.yml then names the wrong one)."""
    damage = _zip_damage(path)
    if damage is not None:
        return damage
    from quilta_ts_libs.deps import belcar_core
    from quilta_ts_libs.deps.belcar_core.load_coordinator import _registered_class

    named = _module_id_named(path)
    if named is not None and _registered_class(named) is None:
        # a class this process cannot load: not tried
        if isinstance(module_id, str) and module_id != named and _registered_class(module_id) is not None:
            return "its config.yml names the module class id {!r}, which no class here has, where its commit " \
                   "records {!r}".format(named, module_id)
        return None
    try:
        belcar_core.load(path)
    except Exception as exc:  # noqa: BLE001 - judged below
        if _not_the_archives_fault(exc):
            return None
        return "its module cannot be loaded: {}".format(getattr(exc, "detail", None) or "{}: {}".format(
            type(exc).__name__, exc))
    return None


def _not_the_archives_fault(exc):
    """Whether the failed load `exc` says nothing about the archive: a library the module needs
    is missing here (an ImportError), or a class named inside it is one this process does not
    know, anywhere in its chain of causes."""
    from quilta_ts_libs.deps.belcar_core.load_coordinator import UnknownModuleIdError

    seen = set()
    while exc is not None and id(exc) not in seen:
        seen.add(id(exc))
        if isinstance(exc, (ImportError, UnknownModuleIdError)) or (
                isinstance(exc, ValueError) and "could not find class with MODULE_ID" in str(exc)):
            return True
        exc = exc.__cause__ or exc.__context__
    return False


def _module_id_named(path):
    """The module class id that the "config.yml" of the sound zip archive `path` (at its top or
    in its one top folder) names; None where the file does not tell (the load then judges it)."""
    import yaml

    try:
        with zipfile.ZipFile(path, "r") as archive:
            configs = sorted((n for n in archive.namelist() if n == "config.yml" or (
                n.count("/") == 1 and n.endswith("/config.yml"))), key=len)
            if not configs:
                return None
            config = yaml.safe_load(archive.read(configs[0]))
    except Exception:  # noqa: BLE001 - unreadable: the load names what is wrong
        return None
    if not isinstance(config, dict):
        return None
    for key in ("block_id", "workflow_id", "resource_id"):
        if isinstance(config.get(key), str):
            return config[key]
    return None


def _join(first, second):
    return first + second if first.endswith("/") else first + "/" + second


def _record_text(commit):
    """The one-line ASCII JSON text of the ten fields of `commit`, in declaration order."""
    values = {}
    for field in ImmutableModelCommit.FIELDS:
        value = getattr(commit, field)
        if field in ("uuid", "parent_uuid") and value is not None:
            value = str(value if isinstance(value, uuid.UUID) else uuid.UUID(str(value)))
        elif field == "languages" and value is not None:
            value = list(value)
        values[field] = value
    # The default writer escapes every character above 0x7F; DEL is escaped as well, so the
    # text is printable ASCII.
    return json.dumps(values).replace("\x7f", "\\u007f")


def _parse_record(text):
    """A `RevisionRecord` from a record text; unknown members are ignored."""
    data = json.loads(text)
    if not isinstance(data, dict):
        raise ValueError("a commit record must be a JSON object")
    values = {}
    for field in ImmutableModelCommit.FIELDS:
        if field in ("languages", "parent_uuid") and data.get(field) is None:
            values[field] = None
            continue
        if field not in data or data[field] is None:
            raise ValueError("commit record lacks '{}'".format(field))
        value = data[field]
        if field in ("uuid", "parent_uuid"):
            value = uuid.UUID(value)
        elif field == "languages":
            if not isinstance(value, list):
                raise ValueError("'languages' must be a list")
            value = list(value)
        elif not isinstance(value, str):
            raise ValueError("'{}' must be a string".format(field))
        values[field] = value
    return RevisionRecord(**values)


class Repository:
    """A directory holding immutable commit records of model history beside the zipped models,
    mirrored to a remote store."""

    _COMMITS = ".models"
    _DELETED = ".deleted"
    _LOCK_FILE = ".lock"

    def __init__(self, local_repo_root, remote_client, nickname="", read_only=False, default_repository=False):
        if isinstance(local_repo_root, os.PathLike) and isinstance(os.fspath(local_repo_root), str):
            local_repo_root = os.fspath(local_repo_root)
        if not isinstance(local_repo_root, str):
            raise TypeError("local_repo_root must be str, not {}".format(type(local_repo_root).__name__))
        if nickname is not None and not isinstance(nickname, str):
            raise TypeError("nickname must be str or None, not {}".format(type(nickname).__name__))
        if local_repo_root.startswith("~"):
            home = os.environ.get("HOME")
            if not home:
                raise ValueError(_HOME_UNSET)
            local_repo_root = local_repo_root.replace("~", home)
        self._local_root = local_repo_root
        self._remote_client = remote_client
        self._nickname = nickname
        self._read_only = read_only
        self._default_repository = default_repository
        self._commits_folder = os.path.join(self._local_root, self._COMMITS)
        self._deletes_folder = os.path.join(self._local_root, self._DELETED)
        self._commits = {}
        self._name = os.path.split(self._local_root)[1]
        self._init_if_bare()
        self._initialize_from_commits()

    # ------------------------------------------------------------------ remote synchronisation

    def fetch(self):
        """Downloads the commit records the local map lacks and every delete record (never an
        archive), then re-reads the local records."""
        with self.writer_lock():
            self._fetch()

    def _fetch(self):
        for folder in (self._commits_folder, self._deletes_folder):
            atomic_paths.remove_leftovers(folder)
        remote_commits = self._list_commits_on_remote()
        for commit_id in remote_commits:
            if commit_id not in self._commits:
                self._download(_join(self._COMMITS, str(commit_id)), _join(self._commits_folder, str(commit_id)))
        remote_deletes = self._list_deletes_on_remote()
        for commit_id in remote_deletes:
            self._download(_join(self._DELETED, str(commit_id)), _join(self._deletes_folder, str(commit_id)))
        self._initialize_from_commits()

    def pull(self, commit):
        """Downloads the model archive of `commit` where it is not here. An archive already here
        that is sound (a zip whose members pass their checks, holding a module that loads) is
        kept with no call to the remote. A damaged one (it fails those checks, or its module
        cannot be read back) is fetched again and replaced by the remote's copy where that copy
        is sound, with a warning naming the file; where the remote's copy is damaged too, or the
        remote offers none or cannot be reached, the local copy stays (with a warning). A failed
        download of an archive not here raises the store's error as a coded error that names
        the model and is also of the store's error class."""
        self._pull(commit)

    def _pull_for_load(self, commit):
        """The archive of `commit` made ready for a load: a local archive that is a sound zip
        (its members pass their checks) is used as it is, with no call to the remote (the load
        itself then tells whether its module can be read back); one that is missing is
        downloaded, and a damaged one is pulled. True where a new copy was written."""
        path = self._absolute_model_path(commit)
        if os.path.isfile(path) and _zip_damage(path) is None:
            return False
        return self._pull(commit)

    @staticmethod
    @contextlib.contextmanager
    def _named_download_failure(commit):
        """Re-raises a failed download as a coded error naming the model of `commit`, as
        the store's own error (a connection cut short) may name nothing; of that error's class
        too, the store's error its cause."""
        try:
            yield
        except Exception as exc:
            error("<COR47131909E>", also_of_kind(_ArchiveDownloadError(
                "Download of the archive `{}` of model `{}` (commit {}) failed: {}: {}".format(
                    commit.repo_path, commit.name, commit.uuid, type(exc).__name__, exc)), exc), exc)

    def _pull(self, commit, damage=None, named=True):
        """`pull`; True where it wrote a new local copy. `damage`: what is already known to be
        wrong with the local copy (the local copy is then not judged again). `named`: False
        where the caller names a failed download itself (the store's error is raised as it is)."""
        path = self._absolute_model_path(commit)
        if not os.path.lexists(path):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            atomic_paths.remove_leftovers(os.path.dirname(path))
            with self._named_download_failure(commit) if named else contextlib.nullcontext():
                self._download(commit.repo_path, path)
            return os.path.lexists(path)
        if damage is None:
            damage = _archive_damage(path, getattr(commit, "module_id", None))
            if damage is None:
                return False  # sound: no call to the remote
        with atomic_paths.held_temporary(path) as partial:
            try:
                self._remote().download(commit.repo_path, partial)
            except Exception as exc:  # noqa: BLE001 - offline, a commit not pushed yet, no remote: the copy stays
                log.warning("Keeping the damaged local archive {} of model {} (commit {}; {}): its remote copy could "
                            "not be read ({}: {})".format(path, commit.name, commit.uuid, damage, type(exc).__name__,
                                                          exc))
                return False
            if not os.path.exists(partial) or _same_bytes(partial, path):
                return False  # a store that keeps nothing offers no other copy
            remote_damage = _archive_damage(partial, getattr(commit, "module_id", None))
            if remote_damage is not None:
                # Only a copy that loads replaces one here.
                log.warning("Keeping the damaged local archive {} of commit {} ({}): the remote's copy is damaged "
                            "too ({})".format(path, commit.uuid, damage, remote_damage))
                return False
            local_size = os.path.getsize(path) if os.path.isfile(path) else None
            atomic_paths.replace_file(partial, path)
            log.warning("Replaced the local archive {} of commit {} ({} bytes, damaged: {}) by the remote's copy "
                        "({} bytes)".format(path, commit.uuid, local_size, damage, os.path.getsize(path)))
            return True

    def _download(self, key, path):
        """Downloads `key` into `path` through a partial file beside it: the file appears under
        its name only once the whole download succeeded, so a cut transfer leaves nothing that
        later passes for a complete copy."""
        with atomic_paths.held_temporary(path) as partial:
            self._remote().download(key, partial)
            if os.path.exists(partial):
                atomic_paths.replace_file(partial, path)

    def _remote(self):
        """The remote store; a repository opened without one (the catalog factory opens an entry
        whose remote type it does not know so) refuses every remote call, naming itself."""
        if self._remote_client is None:
            raise _NoRemoteError(
                "Repository {!r} at {} has no remote store: it was opened without one (as the catalog factory opens "
                "an entry whose remote type it does not know), so it lists, fetches and sends nothing".format(
                    self._nickname, self._local_root))
        return self._remote_client

    # ----------------------------------------------------------------------------- writing

    def writer_lock(self):
        """Context that holds this repository folder exclusively: other processes and threads
        that write records into the same folder wait until it ends (other processes only where
        the file system gives locks; elsewhere a warning says so once). Re-entrant."""
        return _FolderLock.of(self._local_root)

    def commit(self, loaded_model, model_name, languages_supported, parent=None):
        """Records `loaded_model` as a new commit named `model_name` (child of `parent`) and
        stores its zipped saved directory; returns the new `RevisionRecord`. Nothing is pushed.

        The checks and the writing happen under `writer_lock`, against the records on disk at
        that moment (those other processes wrote included)."""
        if model_name is not None and not isinstance(model_name, str):
            raise TypeError("model_name must be str or None, not {}".format(type(model_name).__name__))
        if self._read_only:
            raise ValueError("Read only repo")
        with self.writer_lock():
            for folder in (self._commits_folder, self._deletes_folder):
                atomic_paths.remove_leftovers(folder)
            self._initialize_from_commits()
            return self._commit(loaded_model, model_name, languages_supported, parent)

    def _commit(self, loaded_model, model_name, languages_supported, parent):
        if parent is not None and parent.uuid not in self._commits:
            raise ValueError("Missing parent in repo")
        same_name = [c for c in self._commits.values() if c.name == model_name]
        if same_name:
            if parent is None:
                raise ValueError("Model already exists")
            if any(c.parent_uuid == parent.uuid for c in same_name):
                raise ValueError("Parent already has child with this name")
        parent_uuid = parent.uuid if parent is not None else None
        record = RevisionRecord.from_loaded_module(model=loaded_model, name=model_name, parent_uuid=parent_uuid,
                                                   languages_supported=languages_supported)
        if parent is not None and (parent.kind != record.kind or parent.feature != record.feature
                                   or parent.algorithm != record.algorithm):
            raise ValueError("Cannot have parent of different model type")
        # Refuses a name that would place the archive outside the root before anything is written.
        self._absolute_model_path(record)
        # The archive comes first: a record is never written, kept or pushed without it.
        self._zip_model(loaded_model, record)
        self._persist_commit(record)
        self._commits[record.uuid] = record
        return record

    def push(self):
        """Uploads every commit the remote lacks (archive, then record) and every delete
        record the remote lacks.

        Nothing is uploaded when a commit the remote lacks would give the remote a second
        history of a name: a coded ValueError names the model (fetch, delete the local commit
        of the other history, commit again on the remote's latest record and push). A deleted
        commit that would do so is not uploaded (with a warning). When another repository
        pushed the same name between that check and the uploads, the records of the name are
        read again afterwards: the push returns normally only when every client serves its
        history under that name; otherwise it marks its own commits of the name deleted on
        the remote and raises the fork under the same code, naming the histories (see
        `_report_forks_made`)."""
        remote_commits = set(self._list_commits_on_remote())
        remote_deletes = set(self._list_deletes_on_remote())
        commits = list(self._commits.values())
        held_back, remote_records = self._refuse_second_histories(commits, remote_commits, remote_deletes)
        sent = []
        for commit in commits:
            if commit.uuid not in held_back:
                self._push_one(commit, remote_commits, remote_deletes)
                if commit.uuid not in remote_commits:
                    sent.append(commit)
        self._report_forks_made(sent, remote_records)

    def push_one(self, commit):
        """Pushes one commit as `push` does."""
        remote_commits = self._list_commits_on_remote()
        remote_deletes = self._list_deletes_on_remote()
        remote_records = {}
        if commit.uuid in self._commits:
            held_back, remote_records = self._refuse_second_histories([commit], set(remote_commits),
                                                                      set(remote_deletes))
            if held_back:
                return
        self._push_one(commit, remote_commits, remote_deletes)
        if commit.uuid not in remote_commits:
            self._report_forks_made([commit], remote_records)

    def _refuse_second_histories(self, commits, remote_commits, remote_deletes):
        """Raises when the commits of `commits` that the remote lacks, with the remote's
        records of their names, would not form one history per name; returns the ids of the
        deleted ones among them that are held back so that the others do, and the remote's
        records that were read for the check ({} when nothing is new).

        A history of the remote that was dropped after a fork (its records deleted, on the
        remote or here, and continued by no other record) does not count: names are judged
        by the rule of the readers, `CommitIndex._order_histories`."""
        new = [c for c in commits if c.uuid not in remote_commits]
        if not new:
            return set(), {}
        remote_records = self._remote_records(remote_commits)
        from quilta_ts_libs.deps.belcar_core.beta.catalog.commit_index import CommitIndex

        dropped = {commit_id for commit_id, r in remote_records.items() if r.deleted or commit_id in remote_deletes}

        def one_history(name, candidates):
            joined = {r.uuid: r for r in remote_records.values() if r.name == name}
            if not joined:
                return True
            joined.update((c.uuid, c) for c in candidates)
            return name not in CommitIndex._order_histories(joined, dropped)[1]

        held_back = set()
        for name in sorted({c.name for c in new}, key=str):
            named = [c for c in new if c.name == name]
            if one_history(name, named):
                continue
            live = [c for c in named if not c.deleted]
            if len(live) < len(named) and one_history(name, live):
                for commit in named:
                    if commit.deleted:
                        log.warning("Not pushing the deleted commit {} of model {}: the remote holds another "
                                    "history of that name".format(commit.uuid, name))
                        held_back.add(commit.uuid)
                continue
            error("<COR47131907E>", ValueError(
                "Model `{}` already has another history on the remote: push refused. Fetch, delete the local "
                "commits of the other history, commit the model again on the remote's latest record and "
                "push.".format(name)))
        return held_back, remote_records

    def _report_forks_made(self, sent, known):
        """Returns when, among the remote's records and delete records read again now, every
        name of the commits in `sent` (just uploaded) is one history by the rule of the
        readers (`CommitIndex._order_histories`), so that every client's `load` and `models`
        serve this push's history there; otherwise withdraws this push's side of each forked
        name and raises the coded error naming the histories.

        Two repositories that push one name at the same moment both pass the check made
        before uploading. A push that reads one history here returns, and any push that
        uploads after that read sees its records. A push that reads a fork cannot tell
        whether the other pusher has already returned, so it uploads delete records of its
        own commits of that name (records the remote does not hold deleted): its history is
        then one dropped after a fork, and readers serve the other. So at most one of racing
        pushes returns normally, and it is the one the name serves; when both read after both
        uploaded, both withdraw and both are told. Nothing is removed, on the remote or
        here: every record and archive stays, and the withdrawn commits become deleted here
        at the next fetch. `known`: records already read during this push ({id: record});
        only records new since then are downloaded."""
        if not sent:
            return
        from quilta_ts_libs.deps.belcar_core.beta.catalog.commit_index import CommitIndex, _history_label
        records = self._remote_records(self._list_commits_on_remote(), known)
        # Counted even when a slow listing does not show them yet.
        records.update((c.uuid, c) for c in sent)
        # Judged as a fresh client judges them: by the delete records on the remote.
        dropped = set(self._list_deletes_on_remote()) | {c.uuid for c in sent if c.deleted}
        mine = {c.uuid for c in sent}
        forks, withdrawn, own_last = [], [], []
        for name in sorted({c.name for c in sent}, key=str):
            named = [r for r in records.values() if r.name == name]
            if name not in CommitIndex._order_histories({r.uuid: r for r in named}, dropped)[1]:
                continue
            histories = CommitIndex._fork_histories(CommitIndex._judged_records(named, dropped))
            ours = [h for h in histories if any(r.uuid in mine for r in h)]
            others = [h for h in histories if not any(r.uuid in mine for r in h)]
            if ours and others:
                names = "this push's history {}; other history {}".format(
                    "; ".join(_history_label(h) for h in ours), "; ".join(_history_label(h) for h in others))
            else:
                names = "histories {}".format("; ".join(_history_label(h) for h in histories))
            forks.append("Model `{}` already has another history on the remote: this push forked it ({})".format(
                name, names))
            withdrawn.extend(c for c in sent if c.name == name and c.uuid not in dropped)
            own_last.extend(str(h[-1].uuid) for h in ours)
        if not forks:
            return
        them = "it" if len(forks) == 1 else "them"
        try:
            self._upload_delete_records(withdrawn)
        except Exception as exc:  # noqa: BLE001 - the fork is reported whatever the remote answers
            error("<COR47131907E>", ValueError(
                "{}. Marking this push's commits of {} deleted on the remote failed ({}): fetch, delete the local "
                "commits of this push's history, push, then commit the model again on the latest record of its "
                "name and push.".format(". ".join(forks), them, exc)), exc)
        # Both racing pushers may have withdrawn: the name then serves neither new history, and
        # only a child of this push's own last record continues one of them.
        error("<COR47131907E>", ValueError(
            "{}. This push's commits of {} are now marked deleted on the remote, so that no client serves this "
            "push's history: fetch, then commit the model again on the latest record that models() lists for "
            "the name when that record is of the other history, else as a child of this push's last record "
            "({}), and push.".format(". ".join(forks), them, ", ".join(own_last))))

    def _upload_delete_records(self, commits):
        """Uploads a delete record of each of `commits`, written in a temporary folder of the
        system (nothing is written under the repository root)."""
        with tempfile.TemporaryDirectory() as folder:
            for commit in commits:
                path = os.path.join(folder, str(commit.uuid))
                with open(path, "x", encoding="utf-8") as f:
                    f.write(_record_text(commit))
                self._remote().upload(path, self._relative_delete_path(commit))

    def _remote_records(self, remote_commits, known=None):
        """{id: record} of the remote's records: those this repository holds read from its
        own files, those in `known` taken from there, the others downloaded beside them and
        read (never kept)."""
        known = known or {}
        records = {}
        for commit_id in remote_commits:
            if commit_id in self._commits:
                records[commit_id] = self._commits[commit_id]
                continue
            if commit_id in known:
                records[commit_id] = known[commit_id]  # a record never changes once written
                continue
            partial = atomic_paths.temporary_path(_join(self._commits_folder, str(commit_id)), "tmp")
            try:
                self._remote().download(_join(self._COMMITS, str(commit_id)), partial)
                records[commit_id] = self._read_commit(partial)
            except (OSError, ValueError, TypeError) as exc:
                log.warning("Skipping unreadable remote commit record {}: {}".format(commit_id, exc))
            finally:
                if os.path.lexists(partial):
                    os.remove(partial)
        return records

    def clean(self):
        """Deletes all locally cached models that exist on the remote (not offered)."""
        raise NotImplementedError

    def delete(self, commit):
        """Marks `commit` deleted and writes its delete record; nothing is removed."""
        if self._read_only:
            raise ValueError("Read only repo")
        if commit.uuid not in self._commits:
            raise ValueError("Model does not exist!")
        if commit.deleted:
            log.info("Model is already deleted!")
            return commit
        with self.writer_lock():
            commit.set_deleted(deleted=True)
            self._persist_delete(commit)
        return commit

    # ------------------------------------------------------------------------- properties

    @property
    def commits(self):
        return self._commits

    @property
    def name(self):
        return self._name

    @property
    def root(self):
        return self._local_root

    @property
    def nickname(self):
        return self._nickname

    @property
    def read_only(self):
        return self._read_only

    @property
    def default_repository(self):
        return self._default_repository

    # ----------------------------------------------------------------------------- opening

    def _init_if_bare(self):
        os.makedirs(self._commits_folder, exist_ok=True)
        os.makedirs(self._deletes_folder, exist_ok=True)

    def _initialize_from_commits(self):
        """Reads every record file into the commit map, then marks the deleted commits. A file
        that is not a readable record, or a delete entry without a known commit (a partial
        fetch, a stray file), is skipped with a warning: one bad file never closes the
        repository."""
        for entry in os.listdir(self._commits_folder):
            path = os.path.join(self._commits_folder, entry)
            if atomic_paths.is_temporary_name(entry) or not os.path.isfile(path):
                continue  # a record another writer has not finished yet
            try:
                record = self._read_commit(path)
            except (OSError, ValueError, TypeError) as exc:
                log.warning("Skipping unreadable commit record {}: {}".format(path, exc))
                continue
            self._commits[record.uuid] = record
        for entry in os.listdir(self._deletes_folder):
            if atomic_paths.is_temporary_name(entry):
                continue
            try:
                commit_id = uuid.UUID(entry)
            except ValueError:
                log.warning("Skipping stray entry {} of {}".format(entry, self._deletes_folder))
                continue
            record = self._commits.get(commit_id)
            if record is None:
                log.warning("Skipping delete record {} without its commit".format(entry))
                continue
            record.set_deleted(True)

    # ----------------------------------------------------------------------- record files

    def _read_commit(self, commit_path):
        return _parse_record(fileio.load_txt(commit_path))

    def _persist_commit(self, commit):
        _write_atomically(_record_text(commit), self._absolute_commit_path(commit))

    def _persist_delete(self, commit):
        _write_atomically(_record_text(commit), self._absolute_delete_path(commit))

    def _push_one(self, commit, remote_commits, remote_deletes):
        """Uploads the archive and then the record of `commit` when the remote does not list
        the record, and its delete record when it is deleted and the remote lacks that. The
        record goes last, so a record on the remote always has its archive beside it."""
        if commit.uuid not in self._commits:
            raise ValueError("Model not committed to repo")
        if commit.uuid not in remote_commits:
            self._remote().upload(self._absolute_model_path(commit), commit.repo_path)
            self._remote().upload(self._absolute_commit_path(commit), self._relative_commit_path(commit))
        if commit.deleted and commit.uuid not in remote_deletes:
            self._remote().upload(self._absolute_delete_path(commit), self._relative_delete_path(commit))

    def _absolute_commit_path(self, model):
        return _join(self._commits_folder, str(model.uuid))

    def _absolute_delete_path(self, model):
        return _join(self._deletes_folder, str(model.uuid))

    def _relative_commit_path(self, model):
        return _join(self._COMMITS, str(model.uuid))

    def _relative_delete_path(self, model):
        return _join(self._DELETED, str(model.uuid))

    def _absolute_model_path(self, model):
        repo_path = model.repo_path
        if not isinstance(repo_path, str) or repo_path.startswith(("/", "\\")) or os.path.isabs(repo_path) \
                or ".." in repo_path.replace("\\", "/").split("/"):
            raise ValueError("repo_path {!r} leaves the repository root".format(repo_path))
        return _join(self._local_root, repo_path)

    # ----------------------------------------------------------------------------- archives

    def _zip_model(self, model, metadata):
        """Saves `model` into a work directory beside the archive path of `metadata` and zips
        it to that path. The archive is written beside its final place and moved there only
        when complete; the leftovers of commits killed in that folder are removed first. The
        module's `save` is given a fresh, empty directory that exists."""
        path = self._absolute_model_path(metadata)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        atomic_paths.remove_leftovers(os.path.dirname(path))
        with atomic_paths.Claim(path, "tmp") as claim:
            partial, workdir = claim.path, claim.sibling("dir")
            os.mkdir(workdir, 0o700)
            folder = os.path.join(workdir, "m")
            os.mkdir(folder)
            model.save(folder)
            with zipfile.ZipFile(partial, "x", zipfile.ZIP_DEFLATED) as zip_file:
                self._zipdir(folder, zip_file)
            atomic_paths.replace_file(partial, self._absolute_model_path(metadata))

    @staticmethod
    def _zipdir(zip_path, zip_file):
        """Adds every file under `zip_path` to `zip_file`, top-down, under its relative path."""
        cut = len(zip_path)
        for directory, _, files in os.walk(zip_path):
            relative = directory[cut:]
            for name in files:
                member = os.path.join(relative, name).lstrip(os.sep).replace(os.sep, "/")
                zip_file.write(os.path.join(directory, name), member)

    def _list_commits_on_remote(self):
        return self._list_records_on_remote(self._COMMITS)

    def _list_deletes_on_remote(self):
        return self._list_records_on_remote(self._DELETED)

    def _list_records_on_remote(self, folder):
        """The identifiers of the records in the remote's `folder`. A file there whose name is
        not a record's (a README, another tool's temporary file) is skipped with a warning, as
        the local reader skips it."""
        ids = []
        for name in self._remote().list(folder):
            try:
                commit_id = uuid.UUID(name)
            except (ValueError, TypeError, AttributeError):
                commit_id = None
            if commit_id is not None and str(commit_id) == name:
                ids.append(commit_id)
            else:
                log.warning("Skipping stray entry {} of the remote folder {}".format(name, folder))
        return ids
