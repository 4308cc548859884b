"""The interface of the engine's class catalogue (defined with the engine internals, which
implement it)."""

from quilta_ts_libs.deps.pavi._engine.package_interface import Packages

__all__ = ["Packages"]
