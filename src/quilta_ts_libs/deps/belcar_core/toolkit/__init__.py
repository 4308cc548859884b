"""Toolkit of the block framework: the channel logger `chanlog`, coded errors, configuration
objects, YAML and file loading, serializers, quality evaluation, the web client,
throughput helpers and version strings."""

from . import chanlog, confobj, fileio
from .serializers import ObjectSerializer
from .versions import isvalidversion
from .yaml_io import load_yaml, save_yaml

__all__ = ["chanlog", "confobj", "fileio", "ObjectSerializer", "load_yaml", "save_yaml", "isvalidversion"]
