"""Configuration of the time-series blocks: the library's name and version, recorded in every
saved module directory."""

from types import SimpleNamespace

import quilta_ts_libs

lib_config = SimpleNamespace(library_name="quilta_ts_libs", library_version=quilta_ts_libs.__version__)
