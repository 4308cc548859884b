"""Checks of the series that the ready-made anomaly pipelines are given, and the input validator
under its anomaly-detection path (the class of ``quilta_ts_libs.utils.input_validator``, which
the table preparer uses too).

The checks take a series already made two-dimensional float64 (rows, columns) and raise
ValueError saying what is wrong and where; they return nothing. The pipelines run the same
checks on the training series at ``fit`` and on the new rows at ``predict`` and
``anomaly_score``, so that a bad value is named before any step sees it.
"""

import numbers

import numpy as np

from quilta_ts_libs.deps.vorn.time_series.pipeline._window_scoring import (
    SCORING_METHODS,
    UNKNOWN,
    scoring_kind,
)
from quilta_ts_libs.utils.column_checks import check_finite
from quilta_ts_libs.utils.input_validator import InputValidator
from quilta_ts_libs.utils.messages.messages import Messages

__all__ = [
    "InputValidator",
    "check_finite",
    "check_new_rows_present",
    "check_scale",
    "check_scoring_method",
    "check_training_series",
    "check_window_rows",
]


def check_scoring_method(scoring_method):
    """Refuse a scoring method that no pipeline knows (neither a scoring scheme nor a threshold
    rule, whose name holds "_label")."""
    if scoring_kind(scoring_method) == UNKNOWN:
        raise ValueError(
            "scoring_method must be one of %s or a threshold rule whose name holds '_label' "
            "(such as 'otsu_label'), got %r"
            % (", ".join(repr(name) for name in SCORING_METHODS), scoring_method)
        )


def check_new_rows_present(values, owner):
    """Refuse new rows that are no rows at all: `owner` (a pipeline's name) has nothing to
    label or score."""
    if values.shape[0] == 0:
        raise ValueError(
            "X has shape %s: no new rows were given to %s; pass at least one row to label or "
            "score" % (values.shape, owner)
        )


def check_scale(values):
    """Refuse a series whose values are so large that squaring them overflows float64 (near
    1e154 and beyond): scaling a column and squaring forecast errors would turn them into
    infinity and NaN. The first such column is named."""
    with np.errstate(over="ignore", invalid="ignore"):
        # four times the sum of squares bounds the square of any difference of two values
        power = 4.0 * np.sum(np.square(values), axis=0)
    overflowing = np.flatnonzero(~np.isfinite(power))
    if overflowing.size:
        column = int(overflowing[0])
        raise ValueError(
            "column %d of X holds values up to %r, whose squares overflow float64; rescale the "
            "series (for example divide it by a power of ten) so that its values stay well "
            "below 1e150" % (column, float(np.max(np.abs(values[:, column]))))
        )


def _window_rows(value):
    """A window parameter as a whole number of rows, or None when it is not one (the steps
    then decide)."""
    if isinstance(value, numbers.Integral) and not isinstance(value, bool):
        return int(value)
    return None


def check_window_rows(values, lookback_win, pred_win):
    """Refuse a series with fewer rows than one lookback window plus the prediction window,
    with the coded message of a too short series (ValueError); window parameters that are not
    whole numbers are left to the steps."""
    lookback, horizon = _window_rows(lookback_win), _window_rows(pred_win)
    if lookback is not None and horizon is not None and lookback + horizon > values.shape[0]:
        raise ValueError(Messages.get_message(
            format(lookback_win), format(pred_win), format(values.shape[0]),
            message_id="QUILTATSLIBS0029E"))


def check_training_series(values, lookback_win, pred_win, scoring_method):
    """Refuse (ValueError) what a window pipeline cannot be trained on: an unknown scoring
    method, a series without rows, with NaN or infinity, or with fewer rows than one lookback
    window plus the prediction window."""
    check_scoring_method(scoring_method)
    if values.shape[0] == 0:
        raise ValueError("X has shape %s: a window pipeline needs training rows"
                         % (values.shape,))
    check_finite(values, "fitting")
    check_window_rows(values, lookback_win, pred_win)
