"""Data model of the block framework: lazy data streams and message-backed data classes."""

from . import base
from .streams.lazy_feed import LazyFeed

__all__ = ["LazyFeed", "base"]
