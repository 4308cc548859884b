"""Catalog of saved modules: commit records, local repositories mirrored to remote stores, the
commit index over repositories and the factory that builds it from configuration."""

from .revision_record import ImmutableModelCommit, RevisionRecord
from .repository import Repository
from .commit_index import CommitIndex
from .factory import build_catalog_from_config

__all__ = ["ImmutableModelCommit", "RevisionRecord", "Repository", "CommitIndex", "build_catalog_from_config"]
