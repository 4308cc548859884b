"""How the season tests feed a model its values and read what it shows."""

import re
import warnings

import numpy as np


def season_shown(model):
    """The season a Holt-Winters model shows in its description (None: none, or not fitted yet)."""
    found = re.findall(r"season=(\d+)", str(model))
    return int(found[-1]) if found and int(found[-1]) >= 2 else None


def fed(model, y, call):
    """`model` given the values `y` at rows 0, 1, ... in calls of `call` values (None: in one call;
    "one value per call": each value by itself, not in a list)."""
    n = len(y)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if call == "one value per call":
            for i in range(n):
                model.update_model(i, float(y[i]))
            return model
        step = n if call is None else call
        for s in range(0, n, step):
            rows = list(range(s, min(n, s + step)))
            model.update_model(rows, y[rows].tolist())
    return model


def next_error(model, n, future):
    """The mean absolute error of the model's forecasts of the values `future` from row `n` on."""
    f = np.asarray(model.forecast_at_many(np.arange(n, n + len(future))), float).ravel()
    return float(np.mean(np.abs(f - future)))
