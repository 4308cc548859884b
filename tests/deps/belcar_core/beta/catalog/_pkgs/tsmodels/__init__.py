"""A tiny plug-in package of time-series blocks used by the catalog tests."""

import types

lib_config = types.SimpleNamespace(library_version="2.3.1")
