"""Time reference: tick k is the instant start_time + k * granularity (UTC)."""

import datetime as _dt

from quilta_ts_libs._kernels import engine as _core

_EPOCH = _dt.datetime(1970, 1, 1)


def _span_ns(granularity):
    value = getattr(granularity, "value", None)  # pandas Timedelta: exact nanoseconds
    if isinstance(value, int) and not isinstance(granularity, _dt.datetime):
        return value
    if isinstance(granularity, _dt.timedelta):
        return ((granularity.days * 86400 + granularity.seconds) * 1_000_000 + granularity.microseconds) * 1000
    raise TypeError(f"TRS: the granularity must be a timedelta, got {type(granularity).__name__}")


def _instant_ns(start_time):
    value = getattr(start_time, "value", None)  # pandas Timestamp: exact nanoseconds, UTC
    if isinstance(value, int) and isinstance(start_time, _dt.datetime):
        if start_time.tzinfo is None:
            return value
        return int(start_time.tz_convert("UTC").tz_localize(None).value)
    if isinstance(start_time, _dt.datetime):
        if start_time.tzinfo is not None:
            start_time = start_time.astimezone(_dt.timezone.utc).replace(tzinfo=None)
        return _span_ns(start_time - _EPOCH)
    if isinstance(start_time, _dt.date):
        return _span_ns(_dt.datetime(start_time.year, start_time.month, start_time.day) - _EPOCH)
    raise TypeError(f"TRS: the start time must be a datetime, got {type(start_time).__name__}")


class TRS:
    """A granularity (a positive time span, kept to the nanosecond) and a start instant.

    A naive start time is read as UTC; an aware one is converted to UTC.
    """

    def __init__(self, tsc, granularity, start_time, j_trs=None):
        self._tsc = tsc
        if j_trs is None:
            gran_ns = _span_ns(granularity)
            if gran_ns <= 0:
                raise ValueError(f"TRS: the granularity must be a positive time span, got {granularity!r}")
            j_trs = _core.TRS(gran_ns, _instant_ns(start_time))
        self._j_trs = j_trs
        self._granularity = granularity
        self._start_time = start_time

    @classmethod
    def _from_engine(cls, tsc, j_trs):
        gran = _dt.timedelta(microseconds=j_trs.granularity_ns // 1000)
        start = _EPOCH + _dt.timedelta(microseconds=j_trs.start_ns // 1000)
        return cls(tsc, gran, start, j_trs=j_trs)

    @property
    def granularity(self):
        return self._granularity

    @property
    def start_time(self):
        return self._start_time

    def __eq__(self, other):
        return isinstance(other, TRS) and self._j_trs == other._j_trs

    def __hash__(self):
        return hash(self._j_trs)

    def __repr__(self):
        return self._j_trs.toString()

    __str__ = __repr__

    def __reduce__(self):
        return (_restore, (self._j_trs.granularity_ns, self._j_trs.start_ns, self._granularity, self._start_time))


def _restore(gran_ns, start_ns, granularity, start_time):
    from quilta_ts_libs.deps.pavi._engine.context import _get_context

    return TRS(_get_context(), granularity, start_time, j_trs=_core.TRS(gran_ns, start_ns))
