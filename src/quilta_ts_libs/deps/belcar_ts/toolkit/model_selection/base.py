"""Family base of the cross-validators.

A `CrossValidator` subclass names a splitter class in `_WRAPPED_CLASS`; an instance is built
from that class with the instance's arguments and behaves as it: every attribute the
cross-validator does not define itself (`split`, `get_n_splits`, parameters) is the wrapped
splitter's.
"""


class CrossValidator:
    """A cross-validator built from, and behaving as, its `_WRAPPED_CLASS`."""

    _WRAPPED_CLASS = None

    def __init__(self, *args, **kwargs):
        wrapped_class = type(self)._WRAPPED_CLASS
        if not isinstance(wrapped_class, type):
            raise ValueError("Programming Error: cls._WRAPPED_CLASS must be a type: [{}]".format(wrapped_class))
        self._wrapped_model = wrapped_class(*args, **kwargs)

    def __getattr__(self, name):
        # Only reached for names the cross-validator itself lacks; a missing `_wrapped_model`
        # (an unpickled half-built object) must not recurse.
        if name == "_wrapped_model":
            raise AttributeError(name)
        return getattr(self._wrapped_model, name)

    def __repr__(self):
        return "{}({!r})".format(type(self).__name__, self._wrapped_model)
