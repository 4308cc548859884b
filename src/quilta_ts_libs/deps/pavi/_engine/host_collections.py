"""Host stand-ins for the few platform collection classes that engine callers construct."""


class HashMap(dict):
    """A map that keeps first-insertion order (``put``, ``get``, ``containsKey``, ``size``)."""

    def put(self, key, value):
        previous = dict.get(self, key)
        self[key] = value
        return previous

    def containsKey(self, key):  # noqa: N802 (engine naming)
        return key in self

    def size(self):
        return len(self)

    def isEmpty(self):  # noqa: N802
        return len(self) == 0

    def entrySet(self):  # noqa: N802
        return list(self.items())


class ArrayList(list):
    """A list with the engine's ``add``, ``get`` and ``size``."""

    def add(self, value):
        self.append(value)
        return True

    def get(self, index):
        return self[index]

    def size(self):
        return len(self)

    def isEmpty(self):  # noqa: N802
        return len(self) == 0


class Duration:
    """A span of time in nanoseconds (``ofMillis``, ``ofNanos``, ``toMillis``, ``toNanos``)."""

    __slots__ = ("_nanos",)

    def __init__(self, nanos):
        self._nanos = int(nanos)

    @staticmethod
    def ofMillis(millis):  # noqa: N802
        return Duration(int(millis) * 1_000_000)

    @staticmethod
    def ofNanos(nanos):  # noqa: N802
        return Duration(int(nanos))

    def toMillis(self):  # noqa: N802
        return self._nanos // 1_000_000

    def toNanos(self):  # noqa: N802
        return self._nanos

    def __eq__(self, other):
        return isinstance(other, Duration) and other._nanos == self._nanos

    def __hash__(self):
        return hash(self._nanos)

    def __repr__(self):
        return f"Duration({self._nanos} ns)"


_ZONED = None


def _zoned_pattern():
    global _ZONED
    if _ZONED is None:
        import re

        # yyyy-MM-dd'T'HH:mm:ss.SSSSSS then an offset: Z, +HH, +HHMM, +HH:MM, and (read too,
        # where a pattern of hours and minutes alone would refuse them) +HHMMSS and +HH:MM:SS.
        _ZONED = re.compile(
            r"(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{6})"
            r"(Z|[+-]\d{2}(?::?\d{2}(?::?\d{2})?)?)"
        )
    return _ZONED


class ZonedDateTime:
    """A date-time with a fixed UTC offset; ``epoch_ns`` is its instant."""

    __slots__ = ("epoch_ns", "offset_seconds")

    def __init__(self, epoch_ns, offset_seconds):
        self.epoch_ns = epoch_ns
        self.offset_seconds = offset_seconds

    @staticmethod
    def parse(text, formatter=None):
        import datetime as dt

        m = _zoned_pattern().fullmatch(str(text))
        if m is None:
            raise ValueError(f"ZonedDateTime.parse: the text {text!r} does not match yyyy-MM-ddTHH:mm:ss.SSSSSS+HHMM")
        year, month, day, hour, minute, second, micro = (int(g) for g in m.groups()[:7])
        off = m.group(8)
        offset = 0
        if off != "Z":
            digits = off[1:].replace(":", "")
            offset = int(digits[0:2]) * 3600 + int(digits[2:4] or 0) * 60 + int(digits[4:6] or 0)
            if off[0] == "-":
                offset = -offset
        local = dt.datetime(year, month, day, hour, minute, second, micro)
        delta = local - dt.datetime(1970, 1, 1)
        epoch_us = (delta.days * 86_400 + delta.seconds - offset) * 1_000_000 + delta.microseconds
        return ZonedDateTime(epoch_us * 1000, offset)

    def __repr__(self):
        return f"ZonedDateTime(epoch_ns={self.epoch_ns}, offset={self.offset_seconds}s)"


class Runtime:
    """The engine's runtime: ``getRuntime().availableProcessors()``."""

    @staticmethod
    def getRuntime():  # noqa: N802
        return Runtime()

    def availableProcessors(self):  # noqa: N802
        import os

        try:
            return len(os.sched_getaffinity(0))
        except (AttributeError, OSError):
            return os.cpu_count() or 1
