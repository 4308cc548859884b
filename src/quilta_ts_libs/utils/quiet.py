"""Warnings silenced for the duration of a call, safely across threads."""

import functools
import threading
import warnings

import numpy as np

__all__ = ["quiet", "silenced_warnings"]


class _SilencedWarnings:
    """Process-wide "ignore" filter held while at least one quiet call runs, in any thread.

    The warning filters are one list for the whole process, and `warnings.catch_warnings`
    restores the list it saw on entry: two threads whose calls overlap would restore each
    other's state, and the last one out could leave its "ignore" filter installed for good.
    Here the first call in saves the filters and the last call out restores them.
    """

    def __init__(self):
        self._lock = threading.Lock()
        self._depth = 0
        self._scope = None

    def __enter__(self):
        with self._lock:
            if self._depth == 0:
                scope = warnings.catch_warnings()
                scope.__enter__()
                warnings.simplefilter("ignore")
                self._scope = scope
            self._depth += 1

    def __exit__(self, *exc_info):
        with self._lock:
            self._depth -= 1
            if self._depth == 0:
                scope, self._scope = self._scope, None
                scope.__exit__(None, None, None)
        return False


silenced_warnings = _SilencedWarnings()


def quiet(func):
    """Run `func` with numpy and Python warnings silenced for the duration of the call only.

    Degenerate arithmetic in a feature (a mean of nothing, a division by zero) yields NaN or an
    infinity as its value; the warnings that numpy or scipy raise about it are noise to the
    caller. The filter is scoped to the call instead of being installed process-wide, and
    calls that overlap in several threads leave the caller's filters as they found them.
    """

    @functools.wraps(func)
    def wrapper(*args, **kwargs):
        with silenced_warnings, np.errstate(all="ignore"):
            return func(*args, **kwargs)

    return wrapper
