"""Warnings silenced for the duration of a call, safely across threads."""

import functools
import threading
import warnings

import numpy as np

from quilta_ts_libs.utils.worker_threads import in_worker_thread

__all__ = ["quiet", "silenced_warnings"]


def _filters_changed():
    """Tell the warnings machinery that the filter list changed (its caches of warnings
    already shown are then renewed), as `warnings.filterwarnings` does."""
    mutated = getattr(warnings, "_filters_mutated", None)
    if mutated is not None:
        mutated()
        return
    lock = getattr(warnings, "_lock", None)
    mutated = getattr(warnings, "_filters_mutated_lock_held", None)
    if lock is not None and mutated is not None:
        with lock:
            mutated()


class _SilencedWarnings:
    """An "ignore" filter held while at least one quiet call runs, in any thread.

    Each call puts a filter of its own first in the process's filter list and takes that
    filter out again when it ends. The list object itself stays the caller's: code that saves
    and restores the list in another thread (scikit-learn's parallel helper does so around
    each job) then puts back the caller's list, never one holding the "ignore" filter. When
    the outermost call of a thread ends, the caller's list and display functions are put back
    as they were at its start, in case such code in threads that overlapped left a copy of
    its own in their place.

    A search's worker thread (`quilta_ts_libs.utils.worker_threads`) leaves the filters
    alone: the thread running the search holds the filter while the search runs, and a worker
    the search abandoned inside a fold must not hold it after the search returned (the
    caller's own warnings would be hidden).
    """

    def __init__(self):
        self._local = threading.local()

    def __enter__(self):
        if in_worker_thread():
            return
        entry = ("ignore", None, Warning, None, 0)  # a tuple of this call's own
        held = warnings.filters
        held.insert(0, entry)
        _filters_changed()
        stack = getattr(self._local, "held", None)
        if stack is None:
            stack = self._local.held = []
        stack.append((entry, held, warnings.showwarning, warnings._showwarnmsg_impl))

    def __exit__(self, *exc_info):
        if in_worker_thread():
            return False
        stack = self._local.held
        entry, held, shown, impl = stack.pop()
        for filters in (held, warnings.filters):
            for index, item in enumerate(filters):
                if item is entry:
                    del filters[index]
                    break
        if not stack:
            warnings.filters = held
            warnings.showwarning = shown
            warnings._showwarnmsg_impl = impl
        _filters_changed()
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
