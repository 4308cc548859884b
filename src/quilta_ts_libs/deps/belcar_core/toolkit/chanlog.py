"""Channel logger of the block framework: named channels on top of the standard `logging` module.

Every module takes one channel when it loads::

    log = chanlog.use_channel("DATSTRM")
    log.info("ready")                          # a finished text
    log.debug2("Loading object index %d", 3)   # printf-style text and its values
    log.error("<COR12345678E>", "went wrong")  # a message code, then a text

A channel named NAME writes to the logger "quilta_ts_libs.belcar.NAME". Below `debug` lie the
levels `debug1`, `debug2` and `debug3` (logging levels 9, 8 and 7); configure handlers and
levels with `logging` as usual. A level method never raises: a text whose placeholders do not
fit its values is written as the text followed by the values.
"""

import functools
import logging
import re
import threading

LOGGER_PREFIX = "quilta_ts_libs.belcar."

DEBUG1 = logging.DEBUG - 1
DEBUG2 = logging.DEBUG - 2
DEBUG3 = logging.DEBUG - 3

for _level, _name in ((DEBUG1, "DEBUG1"), (DEBUG2, "DEBUG2"), (DEBUG3, "DEBUG3")):
    if logging.getLevelName(_level) == f"Level {_level}":
        logging.addLevelName(_level, _name)

# "<" + three letters + eight digits + a level letter + ">", e.g. "<COR12345678E>".
_CODE = re.compile(r"<[A-Z]{3}\d{8}[FEWITD]>?\Z")


def _is_code(value):
    return isinstance(value, str) and _CODE.match(value) is not None


class Channel:
    """One named channel; its level methods write through a `logging.Logger`."""

    def __init__(self, name):
        self.name = name
        self.logger = logging.getLogger(LOGGER_PREFIX + name)

    def __repr__(self):
        return f"Channel({self.name!r})"

    def _write(self, level, args):
        if not args or not self.logger.isEnabledFor(level):
            return
        code = None
        if len(args) > 1 and _is_code(args[0]):
            code, args = args[0], args[1:]
        text, values = args[0], args[1:]
        if values:
            try:
                text = str(text) % values
            except (TypeError, ValueError, KeyError):
                # Placeholders that do not fit their values: keep everything, readable.
                text = " ".join([str(text)] + [repr(v) for v in values])
        if code is not None:
            self.logger.log(level, "%s %s", code, text, stacklevel=3)
        else:
            self.logger.log(level, "%s", text, stacklevel=3)

    def error(self, *args):
        self._write(logging.ERROR, args)

    def warning(self, *args):
        self._write(logging.WARNING, args)

    def info(self, *args):
        self._write(logging.INFO, args)

    def debug(self, *args):
        self._write(logging.DEBUG, args)

    def debug1(self, *args):
        self._write(DEBUG1, args)

    def debug2(self, *args):
        self._write(DEBUG2, args)

    def debug3(self, *args):
        self._write(DEBUG3, args)


_channels = {}
_channels_lock = threading.Lock()


def use_channel(name):
    """The channel called `name`; one object per name for the life of the process."""
    with _channels_lock:
        channel = _channels.get(name)
        if channel is None:
            channel = _channels[name] = Channel(name)
        return channel


def logged_function(level_method):
    """Decorator that writes an entry and an exit line for every call through `level_method`
    (a bound level method of a channel). Argument values and results are never written, since
    they may hold secrets; the wrapped callable's result and exceptions pass through unchanged."""

    def decorate(func):
        name = getattr(func, "__qualname__", None) or repr(func)

        @functools.wraps(func)
        def wrapper(*args, **kwargs):
            level_method("enter %s", name)
            try:
                result = func(*args, **kwargs)
            except BaseException as exc:
                level_method("exit %s with %s", name, type(exc).__name__)
                raise
            level_method("exit %s", name)
            return result

        return wrapper

    return decorate
