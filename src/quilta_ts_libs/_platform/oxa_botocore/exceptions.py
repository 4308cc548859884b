"""Errors of the storage client: botocore's own."""

from botocore.exceptions import ClientError

__all__ = ["ClientError"]
