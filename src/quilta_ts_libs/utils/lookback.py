"""The largest lookback of a lookback setting, in a module free of other imports.

The window transformers need only this function; they import it from here so that loading them
does not load the regressor factory's search library. `time_series` offers the same function.
"""


def get_max_lookback(lookback_win):
    """Rows of history that `lookback_win` needs.

    A value that is not a list is returned unchanged. For a list, each entry counts as itself,
    or, when it is a list of lag positions counted from 0, as its largest position plus one; the
    result is the largest of these, -1 for an empty list.
    """
    if not isinstance(lookback_win, list):
        return lookback_win
    largest = -1
    for entry in lookback_win:
        candidate = max(entry) + 1 if isinstance(entry, list) else entry
        if largest < candidate:
            largest = candidate
    return largest
