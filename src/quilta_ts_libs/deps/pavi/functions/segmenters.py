"""Catalogue of the engine's segmenters: given a series, a segmenter cuts it into segments.

Every function is a factory: it fetches the engine context on each call, walks from
``packages.time_series`` to the engine's segmenter class and returns what its factory method
gives, unchanged; the caller applies it with ``to_segments`` of an engine-backed series, which
gives a series with one observation per segment (the ``Segment`` of that window's observations,
in order). Windows, steps and ticks count as the engine counts them:

- ``segment(window, step, enforce_size)``: windows of ``window`` observations, a new one every
  ``step`` observations, each ticked at its first observation; with ``enforce_size`` a shorter
  window at the end is dropped (4 observations, window 3: 2 windows; without it: 4);
- ``segment_by_time(window, step)``: the observations with ticks in [s, s + ``window``), for
  s = first tick + j ``step``;
- ``segment_by_changepoint(change_point)``: a new segment starts where
  ``change_point(previous value, value)`` is true; by default where the value changes;
- ``regression(max_error, skip, use_relative)``: piecewise-linear segments (see the function).
"""

from quilta_ts_libs.deps.pavi._engine.context import _get_context


def _segmenters():
    return _get_context().packages.time_series.core.core_transforms.segmentation.Segmenters


def segment(window, step=1, enforce_size=True):
    return _segmenters().segment(window, step, enforce_size)


def segment_by_time(window, step):
    return _segmenters().segmentByTime(window, step)


def segment_by_changepoint(change_point=None):
    return _segmenters().segmentByChangePoint(change_point)


def regression(max_error, skip, use_relative=False):
    """Piecewise-linear segments: a segment grows while the least-squares line of its values over
    their ticks stays within ``max_error`` of every value (with ``use_relative``, within
    ``max_error`` times the segment's value range); the value that breaks the fit starts the next
    segment. The first ``max(skip, 2)`` values of a segment join it untested. Values must be
    finite numbers; ``max_error`` >= 0 and ``skip`` >= 0."""
    return _segmenters().regression(max_error, skip, use_relative)
