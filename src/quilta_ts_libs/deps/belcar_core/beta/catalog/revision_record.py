"""Metadata about a module."""

import sys
import uuid as _uuid

from quilta_ts_libs.deps.belcar_core.toolkit import chanlog
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter

log = chanlog.use_channel("MODEL_COMMIT")
error = fault_reporter.get(log)

_BLOCK_KIND = "block"
_WORKFLOW_KIND = "workflow"
_RESOURCE_KIND = "resource"

_KIND_FOLDERS = (("blocks", _BLOCK_KIND), ("workflows", _WORKFLOW_KIND), ("resources", _RESOURCE_KIND))

_MISSING = object()


class ImmutableModelCommit:
    """A model that has been saved into a repository: ten fields fixed at construction."""

    # (field name, required) in declaration order: the order of the constructor's positional
    # parameters and of the members of a record file.
    FIELDS = ("repo_path", "name", "kind", "feature", "algorithm", "module_id", "languages",
              "library_version", "uuid", "parent_uuid")

    def __init__(self, repo_path, name, kind, feature, algorithm, module_id, languages, library_version,
                 uuid, parent_uuid=None):
        values = (repo_path, name, kind, feature, algorithm, module_id, languages, library_version,
                  uuid, parent_uuid)
        for field, value in zip(self.FIELDS, values):
            object.__setattr__(self, field, value)

    def __setattr__(self, key, value):
        if key in ImmutableModelCommit.FIELDS or type(self) is ImmutableModelCommit:
            raise AttributeError("cannot assign to field '{}' of an immutable commit".format(key))
        object.__setattr__(self, key, value)

    def __delattr__(self, key):
        if key in ImmutableModelCommit.FIELDS or type(self) is ImmutableModelCommit:
            raise AttributeError("cannot delete field '{}' of an immutable commit".format(key))
        object.__delattr__(self, key)

    def _values(self):
        return tuple(getattr(self, field) for field in ImmutableModelCommit.FIELDS)

    def __eq__(self, other):
        if other.__class__ is not self.__class__:
            return NotImplemented
        return self._values() == other._values()

    def __hash__(self):
        return hash(self.uuid)

    def __repr__(self):
        return "{}({})".format(type(self).__name__, ", ".join(
            "{}={!r}".format(f, v) for f, v in zip(ImmutableModelCommit.FIELDS, self._values())))


class RevisionRecord(ImmutableModelCommit):
    """Working interface over the immutable record: adds the deleted flag, never persisted."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._deleted = False

    def set_deleted(self, deleted):
        """Sets the deleted flag for this commit"""
        self._deleted = deleted

    @property
    def deleted(self):
        """Whether or not this commit has been deleted"""
        return self._deleted

    @staticmethod
    def from_loaded_module(model, name, parent_uuid=None, languages_supported=None):
        """A new commit record describing the loaded block, workflow or resource `model` under
        `name`, with a fresh random identifier."""
        if name is not None and not isinstance(name, str):
            raise TypeError("name must be str, not {}".format(type(name).__name__))
        kind, feature, algorithm, folder, library_version = RevisionRecord._extract_module_data(model)
        commit_id = _uuid.uuid4()
        if name is None:
            raise TypeError("name must be str, not NoneType")
        repo_path = "/".join((folder, name + "_@" + str(commit_id) + ".zip"))
        return RevisionRecord(repo_path=repo_path, name=name, kind=kind, feature=feature, algorithm=algorithm,
                              module_id=model.MODULE_ID, languages=languages_supported,
                              library_version=library_version, uuid=commit_id, parent_uuid=parent_uuid)

    @staticmethod
    def _extract_module_data(loaded_model):
        """(kind, feature, algorithm, archive folder, library version) of a loaded module, from
        the module path of its class and the `lib_config` of its top-level package."""
        parts = type(loaded_model).__module__.split(".")
        for folder, kind in _KIND_FOLDERS:
            if folder in parts:
                position = parts.index(folder)
                break
        else:
            raise ValueError("Not a block, workflow, or resource")
        feature = parts[position + 1]
        algorithm = parts[position + 2]
        archive_folder = "/".join(parts[position:position + 3])
        base_module = sys.modules.get(parts[0])
        if base_module is None:
            raise AssertionError("Failed to find the base module!")
        return kind, feature, algorithm, archive_folder, base_module.lib_config.library_version
