"""One `FaultReporter` per log channel: log an exception under a message code, then raise it.

A module takes its reporter once, when it loads::

    log = chanlog.use_channel("DATSTRM")
    error = fault_reporter.get(log)
    ...
    error("<COR59884427E>", ValueError("bad value"))      # logs, then raises
    error.value_check("<COR12345678E>", n > 0, "n is {}", n)

The log lines written for one exception object are capped (`MAX_EXCEPTION_LOG_MESSAGES`), so an
exception passed up through many levels that each report it cannot flood the log; the count
travels with the object itself.
"""

import os
import threading
import weakref
from collections.abc import Iterable
from types import GeneratorType

# Read on every call: assigning at run time takes effect on the next call.
ENABLE_ERROR_CHECKS = True
MAX_EXCEPTION_LOG_MESSAGES = 4

_fault_reporters = {}
_registry_lock = threading.Lock()

_COUNT_ATTR = "_belcar_core_nexception_log_messages"

# Counts of objects that take no attributes (built-in exception classes, for one), keyed by
# identity; an entry goes with its object where the object can be weakly referenced.
_side_counts = {}


def _get_count(obj):
    try:
        return getattr(obj, _COUNT_ATTR)
    except AttributeError:
        pass
    entry = _side_counts.get(id(obj))
    if entry is not None and entry[0]() is obj:
        return entry[1]
    return None


def _set_count(obj, count):
    try:
        setattr(obj, _COUNT_ATTR, count)
        return
    except (AttributeError, TypeError):
        pass
    key = id(obj)
    entry = _side_counts.get(key)
    if entry is not None and entry[0]() is obj:
        entry[1] = count
        return
    try:
        ref = weakref.ref(obj, lambda _ref, key=key: _side_counts.pop(key, None))
    except TypeError:
        # Neither attributes nor weak references: hold the object for the life of the process.
        ref = (lambda obj=obj: obj)
    _side_counts[key] = [ref, count]


def _type_names(types, allow_none=False):
    names = [t.__name__ for t in types]
    if allow_none:
        names.append("NoneType")
    return repr(tuple(names))


def get(log_chan):
    """The reporter of the channel's name, made and registered on the first request."""
    name = log_chan.name
    reporter = _fault_reporters.get(name)
    if reporter is None:
        with _registry_lock:
            reporter = _fault_reporters.setdefault(name, FaultReporter(log_chan))
    return reporter


class FaultReporter:
    """Logs coded exceptions on the error level of one channel and raises them."""

    def __init__(self, log_chan):
        self.log_chan = log_chan

    def __repr__(self):
        return f"FaultReporter({self.log_chan!r})"

    def _handle_exception_messages(self, log_code, exception):
        count = _get_count(exception)
        count = 0 if count is None else count + 1
        _set_count(exception, count)
        limit = MAX_EXCEPTION_LOG_MESSAGES
        if count < limit:
            self.log_chan.error(log_code, "exception raised: {}".format(repr(exception)))
        elif count == limit:
            self.log_chan.error(
                log_code,
                "reached MAX_EXCEPTION_LOG_MESSAGES of `{}`, will no log exception `{}`".format(
                    limit, repr(exception)))

    def log_raise(self, log_code, exception, root_exception=None):
        """Logs `exception` (and `root_exception`, if given) under `log_code`, then raises
        `exception`, with `root_exception` as its cause when given. Never returns."""
        self._handle_exception_messages(log_code, exception)
        if root_exception is not None:
            self._handle_exception_messages(log_code, root_exception)
            raise exception from root_exception
        raise exception

    __call__ = log_raise

    def value_check(self, log_code, condition, msg="", *args):
        """Raises a coded `ValueError` "value check failed: ..." unless `condition` holds; `msg`
        is filled from `args` with `{}` placeholders only on failure."""
        if not ENABLE_ERROR_CHECKS:
            return
        if condition:
            return
        text = msg.format(*args)
        self(log_code, ValueError("value check failed: {}".format(text)))

    def _check_arguments(self, log_code, types, variables):
        if not types:
            self(log_code, RuntimeError("invalid type check: no types specified"))
        if not variables:
            self(log_code, RuntimeError("invalid type check: no variables specified"))

    def type_check(self, log_code, *types, allow_none=False, **variables):
        """Each keyword variable must be an instance of one of `types` (or None with
        `allow_none`); the first that is not raises a coded `TypeError`."""
        if not ENABLE_ERROR_CHECKS:
            return
        self._check_arguments(log_code, types, variables)
        for name, value in variables.items():
            if allow_none and value is None:
                continue
            if isinstance(value, types):
                continue
            self(log_code, TypeError(
                "type check failed: variable `{}` has type `{}` not in `{}`".format(
                    name, type(value).__name__, _type_names(types, allow_none))))

    def type_check_all(self, log_code, *types, allow_none=False, **variables):
        """Each keyword variable must be a re-iterable collection (not a text string, not a
        generator) whose elements are all instances of one of `types`."""
        if not ENABLE_ERROR_CHECKS:
            return
        self._check_arguments(log_code, types, variables)
        for name, value in variables.items():
            if allow_none and value is None:
                continue
            if not isinstance(value, Iterable) or isinstance(value, (str, GeneratorType)):
                self(log_code, TypeError(
                    "type check failed: variable `{}` has type `{}` not in `{}`".format(
                        name, type(value).__name__, _type_names([Iterable], allow_none))))
            for element in value:
                if not isinstance(element, types):
                    self(log_code, TypeError(
                        "type check failed: element of `{}` has type `{}` not in `{}`".format(
                            name, type(element).__name__, _type_names(types))))

    def file_check(self, log_code, *file_paths):
        """Each path must name an existing regular file (links followed)."""
        if not ENABLE_ERROR_CHECKS:
            return
        for path in file_paths:
            if not os.path.exists(path):
                self(log_code, FileNotFoundError("File path `{}` does not exist".format(path)))
            if not os.path.isfile(path):
                self(log_code, FileNotFoundError("Path `{}` is not a file".format(path)))

    def dir_check(self, log_code, *dir_paths):
        """Each path must name an existing directory (links followed)."""
        if not ENABLE_ERROR_CHECKS:
            return
        for path in dir_paths:
            if not os.path.exists(path):
                self(log_code, FileNotFoundError("Directory path `{}` does not exist".format(path)))
            if not os.path.isdir(path):
                self(log_code, NotADirectoryError("Path `{}` is not a directory".format(path)))
