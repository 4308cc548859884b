"""Errors of the engine as the host sees them.

Engine failures surface as the host's own classes: bad arguments or corrupted state text as
``ValueError``, wrong kinds of value as ``TypeError``, missing keys as ``KeyError``, positions
out of range as ``IndexError``, exhausted memory as ``MemoryError`` and anything else as
``RuntimeError``; errors raised by host callbacks come back unchanged.
"""

ENGINE_ERRORS = (ValueError, TypeError, KeyError, IndexError, MemoryError, RuntimeError)


class TSErrorWithMessage(ValueError):
    """A refusal of the host side, carrying one message text."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


class TSError(Exception):
    """A refusal of the plotting helpers, built from one message text."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


__all__ = ["ENGINE_ERRORS", "TSError", "TSErrorWithMessage"]
