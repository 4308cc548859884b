"""Model CommitIndex of the FUUUUTURE.
"""

import contextlib
import os
import shutil
import tempfile
import uuid as _uuid
import zipfile
import zlib

from quilta_ts_libs.deps import belcar_core
from quilta_ts_libs.deps.belcar_core.load_coordinator import _UnreadableModuleError
from quilta_ts_libs.deps.belcar_core.toolkit import chanlog
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter
from quilta_ts_libs.deps.belcar_core.toolkit.errors.kinds import also_of_kind

log = chanlog.use_channel("CATALOG")
error = fault_reporter.get(log)

_GREEN = "\x1b[32m"
_RED = "\x1b[31m"
_RESET = "\x1b[0m"


def _check_text(**values):
    for key, value in values.items():
        if value is not None and not isinstance(value, str):
            raise TypeError("{} must be str or None, not {}".format(key, type(value).__name__))


# What reading a cut, overwritten or otherwise damaged zip archive raises.
_DAMAGED_ARCHIVE = (zipfile.BadZipFile, EOFError, zlib.error)


def _history_label(history):
    """A history named by its first and its latest record."""
    return "{} .. {}".format(history[0].uuid, history[-1].uuid) if len(history) > 1 else str(history[0].uuid)


def _latest_live(history):
    """The latest record of a history that is not deleted; the latest record when all are."""
    for record in reversed(history):
        if not record.deleted:
            return record
    return history[-1]


class _Node:
    """A node of the history tree: a label, a parent, ordered children and an optional commit."""

    def __init__(self, name, parent=None, model=None):
        self.name = name
        self.parent = parent
        self.model = model
        self.children = []
        self.depth = 0 if parent is None else parent.depth + 1
        if parent is not None:
            parent.children.append(self)

    def preorder(self):
        stack = [self]
        while stack:
            node = stack.pop()
            yield node
            stack.extend(reversed(node.children))

    def render(self):
        lines = [self.name]
        self._render_children("", lines)
        return "\n".join(lines)

    def _render_children(self, prefix, lines):
        for i, child in enumerate(self.children):
            last = i == len(self.children) - 1
            label_lines = str(child.name).split("\n")
            lines.append(prefix + ("└── " if last else "├── ") + label_lines[0])
            for extra in label_lines[1:]:
                lines.append(prefix + ("    " if last else "│   ") + extra)
            child._render_children(prefix + ("    " if last else "│   "), lines)


class CommitIndex:
    """CommitIndex of all available saved models"""

    def __init__(self, repositories):
        self._repositories = repositories
        defaults = [r for r in self._repositories if r.default_repository]
        if not defaults:
            raise ValueError("No default repo")
        if len(defaults) > 1:
            raise ValueError("More than one repository is marked default: {}".format(
                ", ".join("{!r} ({})".format(r.nickname, r.root) for r in defaults)))

    @property
    def repositories(self):
        """Returns the underlying repositories, which expose a lower-level API"""
        return self._repositories

    # ------------------------------------------------------------------ one-model operations

    def load(self, model):
        """Retrieves a specific model by UUID or searches for the latest version of the model by name.

        :param model: a model name (the latest version that is not deleted is loaded) or the
            UUID of one commit.
        :return: the loaded, ready-to-run module.

        The archive is unpacked into a temporary directory (members never land outside it) and
        handed to the block framework's `load`, which may unpickle artifacts: archives from a
        remote are trusted exactly as far as that remote is.
        """
        if not self.exists(model):
            raise ValueError("Model does not exist")
        record, repo = self._resolve(model)
        # A sound cached archive is loaded without a call to the remote; a missing or damaged
        # one is fetched (a damaged one replaced by the remote's copy where that one is sound).
        repo._pull_for_load(record)
        retried = False
        while True:
            with tempfile.TemporaryDirectory() as folder:
                self._unpack(record, repo, folder)
                try:
                    return belcar_core.load(folder)
                except _UnreadableModuleError as exc:
                    # A sound zip with a member that cannot be read back: the remote's copy
                    # replaces it where that one loads (a remote repaired since), and is loaded.
                    if not retried and self._refetched(record, repo, exc.detail):
                        retried = True
                        continue
                    # Named by the cached archive: the temporary folder is gone when this is read;
                    # of the reader's class too, as the load's own error is.
                    error("<COR47131908E>", also_of_kind(_UnreadableModuleError(
                        "Archive `{}` of model `{}` cannot be loaded: {}".format(
                            os.path.join(repo.root, record.repo_path), record.name, exc.detail), exc.detail),
                        exc.__cause__), exc.__cause__)

    @staticmethod
    def _refetched(record, repo, damage):
        """Whether a pull of `record`, whose cached archive is known to be damaged (`damage`),
        wrote a copy other than the cached one (never raises: the caller reports the archive it
        could not load)."""
        try:
            return repo._pull(record, damage=damage)
        except Exception:  # noqa: BLE001 - the remote's failure is not what the caller reports
            return False

    @staticmethod
    def _unpack(record, repo, folder):
        """Unpacks the cached archive of `record` into `folder`. A damaged cached archive (cut
        short, not a zip, failing its checksums) is discarded and pulled from the remote once
        more; when that gives no sound archive either, a coded ValueError names the file."""
        path = os.path.join(repo.root, record.repo_path)
        try:
            return CommitIndex._extract(path, folder)
        except FileNotFoundError:
            pass  # never cached, or removed since: pulled below like a damaged one
        except _DAMAGED_ARCHIVE as exc:
            log.warning("Cached archive {} is damaged ({}); fetching it again".format(path, exc))
            with contextlib.suppress(FileNotFoundError):  # another reader may have discarded it first
                os.remove(path)
        try:
            repo._pull(record, named=False)  # its failure is named below
        except Exception as exc:  # noqa: BLE001 - every failure of the remote ends here
            error("<COR47131904E>", ValueError(
                "Cached archive `{}` of model `{}` is damaged or missing and could not be fetched again: {}".format(
                    path, record.name, exc)), exc)
        try:
            return CommitIndex._extract(path, folder)
        except FileNotFoundError as exc:
            error("<COR47131905E>", ValueError(
                "Archive `{}` of model `{}` is damaged or missing, and its remote does not offer it.".format(
                    path, record.name)), exc)
        except _DAMAGED_ARCHIVE as exc:
            error("<COR47131906E>", ValueError(
                "Archive `{}` of model `{}` is damaged, also as fetched again.".format(path, record.name)), exc)

    @staticmethod
    def _extract(path, folder):
        """Every member of the archive `path` below `folder`, which is emptied first (a failed
        earlier attempt may have left members there)."""
        for entry in os.listdir(folder):
            target = os.path.join(folder, entry)
            if os.path.isdir(target) and not os.path.islink(target):
                shutil.rmtree(target)
            else:
                os.remove(target)
        with zipfile.ZipFile(path, "r") as archive:
            archive.extractall(folder)  # the reader drops roots and ".." steps of member names

    def save(self, model, languages_supported, parent=None, model_name=None):
        """Catalog a new model.

        :param model: the loaded module to commit.
        :param languages_supported: the languages the model supports.
        :param parent: the record to use as parent; by default the latest record of the name.
        :param model_name: the name of the model; by default the parent's name.
        :return: the `RevisionRecord` of the new commit.
        """
        if model_name is not None and not isinstance(model_name, str):
            raise TypeError("model_name must be str or None, not {}".format(type(model_name).__name__))
        if parent is None and not model_name:
            raise ValueError("Either model name or parent is required to catalog a model")
        repo = self._default_repo()
        # The latest record is looked up and its child written while no other writer of these
        # repository folders can commit: concurrent saves of one name form one history.
        with self._writers_locked():
            for repository in self.repositories:
                repository.fetch()
            if not model_name:
                model_name = parent.name
            if parent is None:
                history, found = self._find_by_name(model_name)
                if history:
                    parent = history[-1]
                    repo = found
            return repo.commit(loaded_model=model, languages_supported=languages_supported, model_name=model_name,
                               parent=parent)

    def models(self, kind=None, feature=None, algorithm=None, language=None, latest_only=False,
               show_deleted=False):
        """Returns all cataloged models that meet the optional filtering criteria.

        A name whose records in a repository do not form one chain of parent links is left
        out (with a warning), unless one history is left when the histories dropped after the
        fork (deleted, continued by no record) are taken off: it is listed by that history.
        Every other name is listed.
        """
        listing, _ = self._listing(kind=kind, feature=feature, algorithm=algorithm, language=language,
                                   show_deleted=show_deleted)
        return listing

    def cached(self, model):
        """Check if a model is cached locally"""
        record, repo = self._resolve(model)
        return os.path.exists(os.path.join(repo.root, record.repo_path))

    def cache(self, model):
        """Download a model from a remote and cache it locally"""
        record, repo = self._resolve(model)
        repo.pull(record)

    def delete(self, model):
        """Delete a model, referenced by name, commit, or UUID"""
        with self._writers_locked():
            self._delete(model)

    def _delete(self, model):
        if isinstance(model, _uuid.UUID):
            record, repo = self._find_by_uuid(model)
            repo.delete(record)
        elif isinstance(model, str):
            history, repo = self._find_by_name(model)
            forked, forked_repo = self._forked(model)
            if forked and forked_repo is repo:
                # A forked name is deleted whole: every history of it.
                history = list({r.uuid: r for h in forked for r in h}.values())
            for record in history:
                repo.delete(record)

    def exists(self, model):
        """Check for the existence of a model, either by name or ID"""
        if isinstance(model, str):
            history, _ = self._find_by_name(model)
            return any(not record.deleted for record in history)
        record, _ = self._find_by_uuid(model)
        return record is not None and not record.deleted

    def print_tree(self):
        """Print out the tree of cataloged models"""
        root = _Node("CommitIndex")
        for repo in self.repositories:
            self._add_repository_tree(root, repo)
        print(root.render())

    # ---------------------------------------------------------------------------- internals

    def _resolve(self, model):
        """(record, repository) of a name (its latest live record) or a UUID."""
        if isinstance(model, str):
            history, repo = self._find_by_name(model)
            if not history:
                raise ValueError("Model does not exist")
            return _latest_live(history), repo
        record, repo = self._find_by_uuid(model)
        if record is None:
            raise ValueError("Model does not exist")
        return record, repo

    def _update_all_repos(self):
        for repository in self.repositories:
            repository.fetch()

    def _listing(self, kind=None, feature=None, algorithm=None, language=None, show_deleted=False):
        _check_text(kind=kind, feature=feature, algorithm=algorithm, language=language)
        listing, broken = {}, set()
        self._update_all_repos()
        for repository in self.repositories:
            histories, conflicts = self._order_histories(repository.commits)
            for name in conflicts:
                log.warning("Commits named {} in repository {} do not form one history".format(name, repository.root))
                listing.pop(name, None)
            broken -= set(histories)
            broken |= conflicts
            listing.update(histories)
        listing = self._filter_models(listing, kind=kind, feature=feature, algorithm=algorithm, language=language,
                                      show_deleted=show_deleted)
        return {name: history for name, history in listing.items() if history}, broken

    @staticmethod
    def _order_histories(model_uuid_map, dropped=None):
        """({name: history oldest first}, names whose records do not form one parent chain),
        in one pass over the records and one walk along each chain.

        This is the one rule by which every reader (`models`, `load`, `save`, `delete`) and
        every push judge a name. Records of a name that fork are judged without the
        histories dropped after the fork (`_without_dropped`): when one history is left, the
        name is that history; when several are left, or none (every history dropped), the
        name is a conflict. `dropped`: the ids to count as deleted, by default those of the
        records marked deleted in the map."""
        by_name = {}
        for record in model_uuid_map.values():
            by_name.setdefault(record.name, []).append(record)
        histories, conflicts = {}, set()
        for name, records in by_name.items():
            chain = CommitIndex._one_chain(records)
            if chain is None:
                kept = CommitIndex._judged_records(records, dropped)
                if len(kept) < len(records):
                    chain = CommitIndex._one_chain(kept)
            if chain is None:
                conflicts.add(name)
            else:
                histories[name] = chain
        return histories, conflicts

    @staticmethod
    def _one_chain(records):
        """The records of one name ordered along their parent links, oldest first; None when
        they do not form one chain."""
        if len(records) == 1:
            return list(records)
        ids = {r.uuid for r in records}
        children = {}
        heads = []
        for r in records:
            if r.parent_uuid in ids:
                children.setdefault(r.parent_uuid, []).append(r)
            else:
                heads.append(r)
        if len(heads) != 1 or len(ids) != len(records) or any(len(c) > 1 for c in children.values()):
            return None
        chain = [heads[0]]
        while chain[-1].uuid in children:
            chain.append(children[chain[-1].uuid][0])
        if len(chain) != len(records):
            return None  # the rest of the records loop on themselves
        return chain

    @staticmethod
    def _judged_records(records, dropped=None):
        """The records of a forked name that the name is judged by: those left when the
        histories dropped after the fork are taken off, or all of them when nothing would
        be left. `dropped`: as for `_order_histories`."""
        if dropped is None:
            dropped = {r.uuid for r in records if getattr(r, "deleted", False)}
        kept = CommitIndex._without_dropped({r.uuid: r for r in records}, dropped)
        return list(kept.values()) if kept else list(records)

    @staticmethod
    def _without_dropped(records, dropped):
        """`records` ({id: record}) less the records of histories dropped after a fork: the
        ids in `dropped` that no remaining record continues, taken off from the latest back.
        The way out of a fork is to delete one of its histories and commit on the other."""
        records = dict(records)
        while True:
            parents = {r.parent_uuid for r in records.values()}
            tips = [commit_id for commit_id in records if commit_id in dropped and commit_id not in parents]
            if not tips:
                return records
            for commit_id in tips:
                del records[commit_id]

    @staticmethod
    def _build_model_histories(model_uuid_map):
        """Each model name mapped to its records ordered along their parent links, oldest
        first; names whose records do not form one chain are left out."""
        return CommitIndex._order_histories(model_uuid_map)[0]

    @staticmethod
    def _filter_models(models, kind=None, feature=None, algorithm=None, language=None, show_deleted=False):
        _check_text(kind=kind, feature=feature, algorithm=algorithm, language=language)
        if kind:
            models = {k: v for k, v in models.items() if v[0].kind == kind}
        if feature:
            models = {k: v for k, v in models.items() if v[0].feature == feature}
        if algorithm:
            models = {k: v for k, v in models.items() if v[0].algorithm == algorithm}
        if language:
            models = {k: v for k, v in models.items() if language in (v[0].languages or [])}
        if not show_deleted:
            models = {k: [r for r in v if not r.deleted] for k, v in models.items()}
        return models

    def _find_by_name(self, name):
        """(history with deleted records, repository) of a model name; ([], None) when the name
        is not catalogued. A name whose records in a repository fork into several histories
        (two repositories committed it before either pushed) resolves to the history of its
        latest record, with a warning naming the histories; records that form no history at
        all (parent links in a loop) are refused."""
        _check_text(name=name)
        listing, broken = self._listing(show_deleted=True)
        if name in broken and name not in listing:
            return self._resolve_fork(name)
        if name not in listing:
            return [], None
        history = listing[name]
        for repository in self.repositories:
            if history[0].uuid in repository.commits:
                return history, repository
        return history, None

    def _forked(self, name):
        """(histories of the name, oldest record first, the chosen one first; repository) in
        the last repository whose records of `name` fork; ([], None) when none do."""
        for repository in reversed(self.repositories):
            records = [r for r in repository.commits.values() if r.name == name]
            if records and name in self._order_histories({r.uuid: r for r in records})[1]:
                return self._fork_histories(records), repository
        return [], None

    def _resolve_fork(self, name):
        histories, repository = self._forked(name)
        if not histories:
            raise ValueError("Commits named {} do not form one history".format(name))
        chosen = histories[0]
        log.warning("Commits named {} in repository {} form {} histories ({}); using the latest record {} of "
                    "history {}".format(name, repository.root, len(histories),
                                        "; ".join(_history_label(h) for h in histories), chosen[-1].uuid,
                                        _history_label(chosen)))
        return chosen, repository

    @staticmethod
    def _fork_histories(records):
        """Every history of a forked name: the chain from each record without a child back to
        its first record, oldest first. The first history is the one whose latest record is
        chosen: one with a record that is not deleted, then the longest, then the greatest
        identifier of its latest record (the same choice on every client)."""
        ids = {r.uuid: r for r in records}
        parents = {r.parent_uuid for r in records}
        histories = []
        for tip in records:
            if tip.uuid in parents:
                continue
            chain, seen = [tip], {tip.uuid}
            while chain[-1].parent_uuid in ids and chain[-1].parent_uuid not in seen:
                seen.add(chain[-1].parent_uuid)
                chain.append(ids[chain[-1].parent_uuid])
            histories.append(chain[::-1])
        histories.sort(key=lambda h: (any(not r.deleted for r in h), len(h), str(h[-1].uuid)), reverse=True)
        return histories

    def _find_by_uuid(self, uuid):
        for repository in self.repositories:
            if uuid in repository.commits:
                return repository.commits[uuid], repository
        return None, None

    @contextlib.contextmanager
    def _writers_locked(self):
        """Holds the writer lock of every repository folder, taken in the order of their real
        paths (so that two indexes over the same folders never wait for each other)."""
        with contextlib.ExitStack() as stack:
            locks = {}
            for repository in self.repositories:
                locks.setdefault(os.path.realpath(repository.root), repository)
            for _, repository in sorted(locks.items()):
                stack.enter_context(repository.writer_lock())
            yield

    def _default_repo(self):
        return [r for r in self.repositories if r.default_repository][0]

    # ------------------------------------------------------------------------- history tree

    def _add_repository_tree(self, catalog_node, repo):
        """🌶️🌶️🌶️"""
        repo_node = _Node(repo.name + "(" + repo.nickname + ")", parent=catalog_node)
        commits = list(repo.commits.values())
        groups = {}
        for commit in commits:
            kind_node = groups.get(("k", commit.kind))
            if kind_node is None:
                kind_node = groups[("k", commit.kind)] = _Node(str(commit.kind), parent=repo_node)
            feature_node = groups.get(("f", commit.kind, commit.feature))
            if feature_node is None:
                feature_node = groups[("f", commit.kind, commit.feature)] = _Node(str(commit.feature), parent=kind_node)
            key = ("a", commit.kind, commit.feature, commit.algorithm)
            if key not in groups:
                groups[key] = _Node(str(commit.algorithm), parent=feature_node)
        for commit in commits:
            if commit.parent_uuid is None:
                self._create_node(commit, groups[("a", commit.kind, commit.feature, commit.algorithm)])
        nodes = {n.model.uuid: n for n in repo_node.preorder() if n.model is not None}
        remaining = [c for c in commits if c.uuid not in nodes]
        while remaining:
            placed = set(nodes)
            attached = False
            for commit in remaining:
                if commit.parent_uuid in placed:
                    self._create_node(commit, nodes[commit.parent_uuid])
                    attached = True
            if not attached:
                break  # parents outside the repository or loops: those commits are not drawn
            nodes = {}
            for node in repo_node.preorder():
                if node.model is not None and node.model.uuid not in nodes:
                    nodes[node.model.uuid] = node
            remaining = [c for c in remaining if c.uuid not in nodes]

    @staticmethod
    def _uuids_in_tree(node):
        return {n.model.uuid for n in node.preorder() if n.model is not None}

    def _create_node(self, commit, parent):
        version = parent.depth - 4
        colour = _GREEN if self.cached(commit.uuid) else _RED
        _Node("{}{} (v{}){}".format(colour, commit.name, version, _RESET), parent=parent, model=commit)
