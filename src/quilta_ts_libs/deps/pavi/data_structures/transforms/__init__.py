"""Host transforms whose ``evaluate`` the engine calls back."""

from abc import ABCMeta


class UnaryTransform(metaclass=ABCMeta):
    """A transform of one series. ``evaluate(time_series, start, end, inclusive_bounds)``
    returns the ``BoundTimeSeries`` of the transformed series over that range."""

    def evaluate(self, time_series, start, end, inclusive_bounds):
        raise NotImplementedError(f"{type(self).__name__}.evaluate")


class BinaryTransform(metaclass=ABCMeta):
    """A transform of two series. ``evaluate(time_series, other_time_series, start, end,
    inclusive_bounds)`` returns the ``BoundTimeSeries`` of the result over that range."""

    def evaluate(self, time_series, other_time_series, start, end, inclusive_bounds):
        raise NotImplementedError(f"{type(self).__name__}.evaluate")


__all__ = ["UnaryTransform", "BinaryTransform"]
