"""The one engine context of the process, created lazily under a lock."""

import atexit
import threading

from quilta_ts_libs._kernels import engine as _core

# References that threads outside Python released while the process ran are dropped at exit.
atexit.register(_core._drain_releases)

_lock = threading.Lock()
_context = None


class EngineContext:
    """Entry to the engine: its package roots (``packages``) and the bridge (``java_bridge``).

    The engine runs in-process, so the bridge is always the default one.
    """

    java_bridge_is_default = True

    def __init__(self):
        from quilta_ts_libs.deps.pavi._engine.bridge import Bridge
        from quilta_ts_libs.deps.pavi._engine.packages import EnginePackages

        self.packages = EnginePackages()
        self.java_bridge = Bridge(self)

    def __reduce__(self):
        # Objects that hold the context pickle a reference to the process-wide one.
        return (_get_context, ())

    def __repr__(self):
        return "EngineContext()"


def _get_context():
    """The process-wide engine context (created on first use)."""
    global _context
    ctx = _context
    if ctx is None:
        with _lock:
            if _context is None:
                _context = EngineContext()
            ctx = _context
    return ctx


get_or_create = _get_context
