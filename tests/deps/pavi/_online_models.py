"""The online models the relearning and long-outage tests feed, the rows a fit of each takes, and the
forecasts of a model fed through its judgement beside those of the model fed every value."""

import warnings

import numpy as np

from quilta_ts_libs.deps.pavi import forecasters

MODELS = {
    "hws(24, 2)": lambda: forecasters.hws(samples_per_season=24, initial_training_seasons=2),
    "hws season detected": lambda: forecasters.hws(samples_per_season=-1, initial_training_seasons=2),
    "arima()": lambda: forecasters.arima(),
    "arma()": lambda: forecasters.arma(),
    "bats(120)": lambda: forecasters.bats(training_sample_size=120),
    "auto(48)": lambda: forecasters.auto(min_training_data=48),
}
# The rows a fit of each takes: a run of missing rows this long drops the rows kept before it.
FIT_ROWS = {"hws(24, 2)": 10000, "hws season detected": 10000, "arima()": 2000, "arma()": 2000,
            "bats(120)": 2000, "auto(48)": 10000}


# The integer fields of the model's learning, in the order its state holds them after the fixed fields,
# the error counts, the pending forecast paths' origins and the recent errors' heads, and a pending
# refit's flag (and its four fields where one is pending). Later versions add fields after these.
LEARNING = ("rows", "fit rows", "rows kept", "buffer cut time", "refit cut time", "held values", "shared rows",
            "missing run", "errors since the fit", "after-run window", "after-run early", "block errors",
            "block", "block sign", "block of fits to come", "block rows", "block side", "part errors",
            "part sign", "errors of the part before", "values since a step")


def learning_fields(ints):
    """The place of each of LEARNING in the integer fields of a state saved with one error horizon."""
    horizon, full_history = int(ints[0]), int(ints[1])
    assert horizon == 1  # (no pending forecast paths)
    at = 14 + horizon + (0 if full_history else horizon)
    at += 1 + (4 if ints[at] else 0)
    return {name: at + k for k, name in enumerate(LEARNING)}


def fit_rows_of_each(state):
    """The history's rows at the fit of the online model whose state this is and of each one inside it (a
    selection's candidates): it changes at every estimate, taken or not."""
    found = []

    def walk(st):
        kind, _, ints, _, children = st
        if kind == "online_predictor":
            i = np.frombuffer(ints, dtype=np.int64)
            found.append(int(i[learning_fields(i)["fit rows"]]))
        for child in children:
            walk(child)

    walk(state)
    return found


def fed_in_steps(model, y, way, n, every_value=False):
    """Feeds y[:n] to `model` one value per call ("one per call"), in calls of 50 or in one call
    (every_value: through the detector that gives its model every value as it is, unjudged), and
    yields the count of values fed after each call; warnings are quiet meanwhile."""
    feeder = forecasters.updatable_anomaly_detector(model, 0.999999, 0, True) if every_value else None
    size = {"one per call": 1, "calls of 50": 50, "one call": n}[way]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in range(0, n, size):
            e = min(n, s + size)
            if feeder is not None:
                feeder.is_anomaly_many(list(range(s, e)), y[s:e].tolist())
            elif size == 1:
                model.update_model(s, float(y[s]))
            else:
                model.update_model(list(range(s, e)), y[s:e].tolist())
            yield e


def held_rows(model):
    """How many rows the model's judgement holds (its state ends in their count and their times)."""
    i = np.frombuffer(model._j_fm.__getstate__()[2], dtype=np.int64)
    return next(k for k in range(64) if i[-1 - k] == k)


def forecasts_where_none_held(model, y, way, n, checks, every_value=False):
    """Feeds y[:n] as fed_in_steps does and gives, at each check (values fed) where nothing is held (or
    at each, every_value), the next 24 forecasts."""
    want = set(checks)
    out = {}
    for e in fed_in_steps(model, y, way, n, every_value):
        if e in want and (every_value or not held_rows(model)):
            out[e] = np.asarray(model.forecast_at_many([float(k) for k in range(e, e + 24)]), float)
    return out


def assert_as_fed_every_value(got, ref, size, err_msg):
    """Forecasts `got` of a model fed through its judgement in calls of `size` as `ref`, those of the model
    fed every value with the glitches missing: to the last digit, within 5 % + 0.01 in calls of 50 (where a
    call ends while values are held, an estimate due comes one call later)."""
    if size == 50:
        np.testing.assert_array_less(np.abs(got - ref), 0.05 * np.abs(ref) + 0.01 + 1e-12, err_msg=err_msg)
    else:
        np.testing.assert_array_equal(got, ref, err_msg=err_msg)


def without_call_part(children):
    """A state's children as a version before the errors of a call's last rows, of the latest rows and
    of a young step were kept saved them: without those children ("call_part", "slide", "young_step")."""
    return tuple(child for child in children if child[0] not in ("call_part", "slide", "young_step"))
