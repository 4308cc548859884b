"""Remote file stores of the artifact repository: `RemoteClient` and its stores for S3,
Artifactory and none at all (bypass)."""

from .base import RemoteClient

__all__ = ["RemoteClient"]
