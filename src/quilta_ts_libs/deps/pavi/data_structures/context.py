"""Access to the process-wide engine context."""

from quilta_ts_libs.deps.pavi._engine.context import EngineContext, _get_context


def get_or_create():
    """The engine context (created on first use)."""
    return _get_context()


__all__ = ["EngineContext", "get_or_create"]
