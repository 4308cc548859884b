"""Functional stage graphs: every path is a chain of callables applied to the data.

A functional back-end returns four values: per path the value its chain returned (None when
it failed or was not run), per path the score 0.0 when the chain ran and NaN when it did not,
the number of paths run, and per path the text of the error that stopped it (None when it
ran). The parameter grid is not used: the steps are plain callables.
"""

import logging
import time

LOGGER = logging.getLogger(__name__)

NAN = float("nan")


def apply_path(path, X):
    """Apply the callables of `path` in order, each to the result of the one before."""
    value = X
    for _, function in path:
        value = function(value)
    return value


def run_path(path, X):
    """(value, error text) of one path; a failure is reported, not raised."""
    try:
        return apply_path(path, X), None
    except Exception as exc:
        return None, "%s: %s" % (type(exc).__name__, exc)


def collect(outcomes, number):
    """The four values from (value, error) pairs, None pairs meaning "not run"."""
    values, scores, errors = [], [], []
    for outcome in outcomes:
        if outcome is None:
            outcome = (None, "not run: the time budget of the search is spent")
        value, error = outcome
        values.append(value)
        scores.append(0.0 if error is None else NAN)
        errors.append(error)
        if error is not None:
            LOGGER.warning("A functional path did not run: %s", error)
    return values, scores, number, errors


def run_in_order(X, paths, total_execution_time, on_progress=None):
    """Run the paths one after the other until the budget (minutes, -1 none) is spent."""
    deadline = None
    if total_execution_time is not None and float(total_execution_time) >= 0:
        deadline = time.time() + 60.0 * float(total_execution_time)
    paths = list(paths)
    outcomes = [None] * len(paths)
    number = 0
    for index, path in enumerate(paths):
        if deadline is not None and time.time() >= deadline:
            break
        outcomes[index] = run_path(path, X)
        number += 1
        if on_progress is not None:
            on_progress(collect(outcomes[: index + 1], number))
    result = collect(outcomes, number)
    if on_progress is not None and number < len(paths):
        on_progress(result)
    return result
