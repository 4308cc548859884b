"""`Config`: botocore's client configuration, which also accepts `signature_version="oauth"`
(requests carry a bearer token instead of a signature)."""

from botocore.config import Config

__all__ = ["Config"]
