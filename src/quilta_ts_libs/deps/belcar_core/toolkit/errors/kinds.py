"""Errors of this library that are also of the class of the error they report.

Where a coded error reports what another library raised (a YAML reader, the unpickler, an HTTP
client), code that catches that library's error around our call must still catch it.
`also_of_kind(exception, original)` gives `exception` (our message and fields) as an instance
of a class that derives from its own class and from `original`'s, `original`'s fields beside
its own; the caller keeps `original` as its cause. The instance is made through the
initialiser of `original`'s class with `original`'s own constructor arguments, so the fields
that class keeps outside the instance dictionary (an OSError's errno, strerror and file names, a
UnicodeError's encoding, object, positions and reason, an HTTP error's body and its closing)
answer as on `original`. The classes are made once for each pair, and such errors pickle (a
worker process hands them on)."""

import threading
import types
import urllib.error

__all__ = ["also_of_kind"]

# (class of the coded error, class of the original error) -> the class deriving from both
_KINDS = {}
_KINDS_LOCK = threading.Lock()


def _init(self, *args):
    BaseException.__init__(self, *args)


def _reduce(self):
    base, original = self._of_kinds
    # A class whose initialiser is written in Python keeps all it makes in the dictionary, which
    # the copy takes whole: it is not run again (an HTTP error's second closer of the one body
    # would close it when dropped). One of C keeps fields outside: it is run again.
    arguments = None if isinstance(original.__init__, types.FunctionType) else _constructor_arguments(self, original)
    return _rebuilt, (base, original, arguments, self.args, dict(self.__dict__))


def _public_fields(exception):
    return {name: value for name, value in vars(exception).items() if not name.startswith("_")}


def _constructor_arguments(exception, cls=None):
    """The arguments with which the initialiser of `cls` (the class of `exception` by default;
    for a combined error, that of its original) makes `exception` anew: those
    it was made with, read from the fields where the class does not keep them in `args` (an
    OSError with a file name, an HTTP error) or where `exception` is a combined error (whose
    `args` are its own message)."""
    if isinstance(exception, urllib.error.HTTPError):
        return (exception.filename, exception.code, exception.msg, exception.hdrs, exception.fp)
    if isinstance(exception, UnicodeTranslateError):
        return (exception.object, exception.start, exception.end, exception.reason)
    if isinstance(exception, (UnicodeDecodeError, UnicodeEncodeError)):
        return (exception.encoding, exception.object, exception.start, exception.end, exception.reason)
    if isinstance(exception, OSError) and not isinstance((cls or type(exception)).__init__, types.FunctionType) \
            and exception.errno is not None:  # made by OSError's own initialiser
        if exception.filename is None and exception.filename2 is None:
            return (exception.errno, exception.strerror)
        return (exception.errno, exception.strerror, exception.filename, None, exception.filename2)
    return exception.args


def _kind_class(base, original):
    """The class deriving from `original` (or its nearest ancestor that can be combined with
    `base`) and from `base`; None where none but the classes `base` already derives from can."""
    key = (base, original)
    with _KINDS_LOCK:
        if key in _KINDS:
            return _KINDS[key]
    made = None
    for ancestor in original.__mro__:
        if issubclass(base, ancestor):
            break
        try:
            # The original's class first: its layout and constructor make the object; the
            # constructor, text and pickling of the original's class read fields of their own,
            # so the made class has this library's.
            made = type(base.__name__, (ancestor, base), {
                "__module__": base.__module__,
                "__qualname__": base.__qualname__,
                "__init__": _init,
                "__str__": BaseException.__str__,
                "__repr__": BaseException.__repr__,
                "__reduce__": _reduce,
                "_of_kinds": (base, ancestor),
            })
        except TypeError:  # layouts or orders that cannot be combined: try the original's base
            continue
        break
    with _KINDS_LOCK:
        return _KINDS.setdefault(key, made)


def _rebuilt(base, original, constructor_arguments, args, state):
    cls = _kind_class(base, original)
    if cls is None or constructor_arguments is None:
        cls = cls or base
        exception = cls.__new__(cls, *args)
        BaseException.__init__(exception, *args)
    else:
        exception = cls.__new__(cls, *constructor_arguments)
        try:
            # the original's class sets the fields it keeps outside the dictionary
            original.__init__(exception, *constructor_arguments)
        except Exception:  # noqa: BLE001 - arguments its initialiser does not take: the fields below
            BaseException.__init__(exception, *constructor_arguments)
        exception.args = args
    exception.__dict__.update(state)
    return exception


def also_of_kind(exception, original):
    """`exception` as an instance of a class that derives from its own class and from the class
    of `original` (the error it reports), with its message and fields and, beside them, those of
    `original` (a YAML error's marks, an HTTP error's code and body, an OSError's errno and file
    name); `exception` itself where `original` is None or the two classes cannot be combined."""
    cls = None if original is None else _kind_class(type(exception), type(original))
    if cls is None:
        return exception
    state = _public_fields(original)
    state.update(vars(exception))
    return _rebuilt(type(exception), cls._of_kinds[1], _constructor_arguments(original), exception.args, state)
