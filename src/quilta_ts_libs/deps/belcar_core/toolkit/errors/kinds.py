"""Errors of this library that are also of the class of the error they report.

Where a coded error reports what another library raised (a YAML reader, the unpickler, an HTTP
client), code that catches that library's error around our call must still catch it.
`also_of_kind(exception, original)` gives `exception` (our message and fields) as an instance
of a class that derives from its own class and from `original`'s, `original`'s fields beside
its own; the caller keeps `original` as its cause. The classes are made once for each pair,
and such errors pickle (a worker process hands them on)."""

import threading

__all__ = ["also_of_kind"]

# (class of the coded error, class of the original error) -> the class deriving from both
_KINDS = {}
_KINDS_LOCK = threading.Lock()


def _init(self, *args):
    BaseException.__init__(self, *args)


def _reduce(self):
    base, original = self._of_kinds
    return _rebuilt, (base, original, self.args, dict(self.__dict__))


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


def _rebuilt(base, original, args, state):
    cls = _kind_class(base, original) or base
    exception = cls.__new__(cls, *args)
    BaseException.__init__(exception, *args)
    exception.__dict__.update(state)
    return exception


def also_of_kind(exception, original):
    """`exception` as an instance of a class that derives from its own class and from the class
    of `original` (the error it reports), with its message and fields and, beside them, the
    public fields of `original` (a YAML error's marks, an HTTP error's code); `exception` itself
    where `original` is None or the two classes cannot be combined."""
    cls = None if original is None else _kind_class(type(exception), type(original))
    if cls is None:
        return exception
    state = {name: value for name, value in vars(original).items() if not name.startswith("_")}
    state.update(vars(exception))
    return _rebuilt(type(exception), cls._of_kinds[1], exception.args, state)
