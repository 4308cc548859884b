"""Host transforms whose ``evaluate`` the engine calls back."""

from abc import ABCMeta


class UnaryTransform(metaclass=ABCMeta):
    """A transform of one series. ``evaluate(time_series, start, end, inclusive_bounds)``
    returns the ``BoundTimeSeries`` of the transformed series over that range."""

    def evaluate(self, time_series, start, end, inclusive_bounds):
        """The transformed series over ``[start, end]``; subclasses implement it.

        Parameters
        ----------
        time_series : TimeSeries
            The input series, materialised over the range.
        start, end : int
            Bounds of the range, in ticks.
        inclusive_bounds : bool
            Whether observations at `start` and `end` belong to the range.

        Returns
        -------
        BoundTimeSeries
        """
        raise NotImplementedError(f"{type(self).__name__}.evaluate")


class BinaryTransform(metaclass=ABCMeta):
    """A transform of two series. ``evaluate(time_series, other_time_series, start, end,
    inclusive_bounds)`` returns the ``BoundTimeSeries`` of the result over that range."""

    def evaluate(self, time_series, other_time_series, start, end, inclusive_bounds):
        """The result over ``[start, end]`` of the two series; subclasses implement it.

        `start` and `end` are ticks; `inclusive_bounds` says whether observations at them
        belong to the range. Returns a ``BoundTimeSeries``.
        """
        raise NotImplementedError(f"{type(self).__name__}.evaluate")


__all__ = ["UnaryTransform", "BinaryTransform"]
