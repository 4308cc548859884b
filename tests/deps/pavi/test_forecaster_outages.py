"""Engine forecasters over leading gaps and outages. Rows before a series' first observed value hold
nothing to learn from: with them or without them (the same time stamps) every model forecasts the
same, in one call, in calls of 50 or one value per call. A fit made on a handful of values before
a gap longer than the training size forecasts, after the gap, as the values after it alone do."""

import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

H, M = 12, 12
FEEDS = ("one call", "calls of 50", "one per call")

# Each model with its training size, counted in rows.
MODELS = {
    "hws(12, 4 seasons)": (lambda: forecasters.hws(samples_per_season=M, initial_training_seasons=4), 48),
    "hws season detected": (lambda: forecasters.hws(samples_per_season=-1, initial_training_seasons=2), 16),
    "bats(120)": (lambda: forecasters.bats(training_sample_size=120), 120),
    "arima()": (lambda: forecasters.arima(), 39),
    "auto(48)": (lambda: forecasters.auto(min_training_data=48), 48),
    "auto(120)": (lambda: forecasters.auto(min_training_data=120), 120),
}


def _truth(t):
    t = np.asarray(t, float)
    return 100 + 0.05 * t + 10 * np.sin(2 * np.pi * t / M)


def _series(n, seed):
    return _truth(np.arange(n)) + np.random.default_rng(seed).normal(0, 1, n)


def _feed(model, y, how, first=0):
    """Feeds rows first..len(y)-1; calls of 50 keep the boundaries of a feed from row 0."""
    n = len(y)
    if how == "one call":
        rows = list(range(first, n))
        model.update_model(rows, [float(y[i]) for i in rows])
    elif how == "calls of 50":
        for s in range(0, n, 50):
            rows = [i for i in range(s, min(n, s + 50)) if i >= first]
            if rows:
                model.update_model(rows, [float(y[i]) for i in rows])
    else:
        for i in range(first, n):
            model.update_model(i, float(y[i]))
    return model


def _forecast(model, n):
    return np.asarray(model.forecast_at_many(np.arange(n, n + H)), float).ravel()


def _mae(f, n):
    assert f.size == H and np.all(np.isfinite(f)), f
    return float(np.mean(np.abs(f - _truth(np.arange(n, n + H)))))


def _leading_cases():
    # Just below the training size, at it, just beyond it and well beyond it.
    for road, (_, size) in MODELS.items():
        for lead in (size - 1, size, size + 1, 2 * size + 7):
            for how in FEEDS:
                yield pytest.param(road, lead, how, id=f"{road}|{lead} NaN|{how}")


@pytest.mark.parametrize("road, lead, how", list(_leading_cases()))
def test_leading_missing_rows_change_no_forecast(road, lead, how):
    # bats(120) after 100 leading NaN forecast 7.3 off (1.4 without them), auto(48) 7.3 (0.5),
    # ARIMA fed one value per call drifted off: the first training-size rows held a few
    # observed values and the fit made on them was kept. Without the missing rows, the same
    # values in the same calls train the same model.
    make, _ = MODELS[road]
    y = _series(480, seed=lead)
    y[:lead] = np.nan
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with_rows = _forecast(_feed(make(), y, how), 480)
        without = _forecast(_feed(make(), y, how, first=lead), 480)
    assert np.all(np.isfinite(with_rows)), with_rows
    np.testing.assert_array_equal(with_rows, without)


def _with_head_and_alone(make, y, first, feed):
    """The MAE of a new model fed y by `feed`, and of one fed only the values from row `first` on
    (the rows before it as missing) the same way."""
    n = len(y)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return _mae(_forecast(feed(make()), n), n), _mae(_forecast(feed(make(), first=first), n), n)


def _head_then_outage(head, missing, after, seed=None):
    n = head + missing + after
    y = _series(n, seed=head + missing if seed is None else seed)
    y[head:head + missing] = np.nan
    return y, head + missing


def _outage_cases():
    # Heads shorter than the training size, and for ARIMA heads beyond it but shorter than what
    # identifies its orders (122 values), on several seeds.
    shapes = ((24, 200, 256, None), (1, 300, 179, None), (1, 10000, 600, None),
              (60, 200, 220, 3), (60, 200, 220, 5), (80, 160, 240, 5), (100, 150, 250, 3))
    for road, (_, size) in MODELS.items():
        for head, missing, after, seed in shapes:
            if head >= (122 if road == "arima()" else size):
                continue
            for how in FEEDS:
                case = f"{head}+{missing} NaN+{after}" + ("" if seed is None else f" seed {seed}")
                yield pytest.param(road, head, missing, after, seed, how, id=f"{road}|{case}|{how}")


@pytest.mark.parametrize("road, head, missing, after, seed, how", list(_outage_cases()))
def test_a_short_head_before_an_outage_forecasts_as_the_values_after_it(road, head, missing, after, seed, how):
    # 24 observed values then 200 missing: ARIMA in calls of 50 forecast 548 off (1.2 from the
    # values after the gap alone); one value then 300 missing: Holt-Winters 11 (0.4), auto(120)
    # 7.3 (0.2); one value then 10 000 missing: BATS forecast NaN for good. The fit on the head
    # was kept, or the outage's rows waited on as training rows. The fit on the head is
    # provisional and refits on the values after the outage. 60 observed then 200 missing: ARIMA
    # in calls of 50 7.26 off (0.39 alone), one per call 8.05 (0.42): the head waited for the
    # values after the outage to reach what identifies the orders, and the fit made on those
    # alone was kept until they had doubled. It is estimated again where the same model given
    # only them would be.
    make, _ = MODELS[road]
    y, first = _head_then_outage(head, missing, after, seed)
    with_head, alone = _with_head_and_alone(make, y, first, lambda model, first=0: _feed(model, y, how, first=first))
    assert with_head <= 1.2 * alone + 0.2, (with_head, alone)


@pytest.mark.parametrize("road", ["bats(120)", "arima()", "hws(12, 4 seasons)"])
def test_a_pending_refit_is_saved_and_carried_out_after_loading(road, tmp_path):
    # A model saved while its fit on a few values before an outage waits for its refit goes on,
    # once loaded, as the one kept in memory (and pickles alike).
    import pickle

    make, _ = MODELS[road]
    y, _ = _head_then_outage(24, 200, 256)
    kept = make()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for i in range(260):
            kept.update_model(i, float(y[i]))
        assert kept.is_initialized()
        path = str(tmp_path / "model.txt")
        kept.save(path)
        copies = [forecasters.load(path), pickle.loads(pickle.dumps(kept))]
        for model in [kept, *copies]:
            for i in range(260, len(y)):
                model.update_model(i, float(y[i]))
    for model in copies:
        np.testing.assert_array_equal(_forecast(model, len(y)), _forecast(kept, len(y)))


# ---- outages that recur: on for less than the size, off for longer, many times ---------------
RECURRING = {
    "hws(24, 2 seasons)": lambda: forecasters.hws(samples_per_season=24, initial_training_seasons=2),
    "arima()": lambda: forecasters.arima(),
    "bats(120)": lambda: forecasters.bats(training_sample_size=120),
    "auto(48)": lambda: forecasters.auto(min_training_data=48),
}


def _recurring(on, off, times, seed):
    # Hourly values with a daily season reported `on` hours, then missing `off` hours, `times`
    # times, then `on` hours more.
    n = times * (on + off) + on
    t = np.arange(n + H)
    truth = 40 + 0.002 * t + 8 * np.sin(2 * np.pi * t / 24)
    y = truth[:n] + np.random.default_rng(seed).normal(0, 0.8, n)
    for k in range(times):
        y[k * (on + off) + on:(k + 1) * (on + off)] = np.nan
    return y, truth[n:]


@pytest.mark.parametrize("road", sorted(RECURRING))
def test_values_observed_across_recurring_outages_count_together(road):
    # A head before an outage used to be left out at every outage, so that neither the fit nor
    # its refit reached the size: Holt-Winters gave no forecast in any way of feeding, the
    # others fitted on a few values and drifted. The values after an outage stand alone only
    # where they reach the size before the next one; here they never do, and all the values
    # observed count together: every way of feeding forecasts, within 1.5 x one call's error
    # + 0.5 (or under 3).
    for on, off, times, seed in ((36, 60, 10, 0), (30, 60, 10, 1), (20, 50, 8, 2)):
        y, ahead = _recurring(on, off, times, seed)
        errors = {}
        for how in ("one call", "calls of 50", "one per call"):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                f = _forecast(_feed(RECURRING[road](), y, how), len(y))
            assert np.all(np.isfinite(f)), (road, on, off, how)
            errors[how] = float(np.mean(np.abs(f - ahead)))
        batch = errors["one call"]
        assert all(e <= max(1.5 * batch + 0.5, 3.0) for e in errors.values()), (road, on, off, errors)


# ---- a head that reaches the size before an outage as long as it, then values after it ---------
# Each model with the size its head and its outage reach: ARIMA's what identifies its orders.
LONG_HEADS = {
    "bats(120)": (lambda: forecasters.bats(training_sample_size=120), 120),
    "hws(12, 2 seasons)": (lambda: forecasters.hws(samples_per_season=M, initial_training_seasons=2), 24),
    "arima()": (lambda: forecasters.arima(), 122),
    "auto(48)": (lambda: forecasters.auto(min_training_data=48), 48),
}


def _feed_edges(model, y, edges, first=0):
    """Feeds rows first..len(y)-1 in calls that end at `edges` (counted from row 0)."""
    bounds = [0, *edges, len(y)]
    for a, b in zip(bounds[:-1], bounds[1:]):
        rows = list(range(max(a, first), b))
        if rows:
            model.update_model(rows, [float(y[i]) for i in rows])
    return model


def _long_head_cases():
    for road, (_, size) in LONG_HEADS.items():
        # (head, outage, values after it), each seed its own noise.
        for head, missing, after in ((size + 10, 2 * size, 2 * size + 10), (size + 10, size + 70, 2 * size + 10),
                                     (size + 10, 2 * size - 40, 2 * size), (2 * size, 2 * size, 2 * size + 10)):
            for seed in (1, 2, 3, 4):
                n = head + missing + after
                for how, edges in (("one call", []), ("calls of 100", list(range(100, n, 100))),
                                   ("head|outage end - 5|end", [head, head + missing - 5])):
                    case = f"{head}+{missing} NaN+{after} seed {seed}"
                    yield pytest.param(road, head, missing, after, seed, edges, id=f"{road}|{case}|{how}")


@pytest.mark.parametrize("road, head, missing, after, seed, edges", list(_long_head_cases()))
def test_a_fit_made_in_an_outage_gives_way_once_the_values_after_it_reach_the_size(
        road, head, missing, after, seed, edges):
    # bats(120), 130 observed, 200 missing, 240 observed, in calls of 100: 3.16 off where the
    # values after the outage alone in the same calls gave 0.16 (one call 0.15); head|outage|end
    # on seed 3 1.68 (0.15). The estimate due at the end of a call inside the outage, or just after
    # it, was made on the head with the outage's rows counted as history, and kept until that
    # history had doubled (a first fit made at the end of a call inside the outage alike). It
    # waits until the values after the outage reach the size. A head that reaches the size counts
    # together with the values after the outage in one call, which on a few seeds forecasts worse
    # than those values alone (hws 34+94+58 seed 1: 0.75 against 0.41): there the feed is held to
    # the one call on the same values.
    # The one call held to is the values one per call where they hold fewer than four fits' values:
    # one call of them is fitted whole, which a feed in shorter calls cannot match (hws 34+8+48
    # seed 1: 0.26 against 0.99 one value per call).
    make, size = LONG_HEADS[road]
    y, first = _head_then_outage(head, missing, after, seed)
    n = len(y)
    feed = lambda model, first=0, edges=edges: _feed_edges(model, y, edges, first=first)  # noqa: E731
    with_head, alone = _with_head_and_alone(make, y, first, feed)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        whole = [] if n >= 4 * size else list(range(1, n))
        one_call = with_head if not edges else _mae(_forecast(feed(make(), edges=whole), n), n)
    assert with_head <= 1.2 * max(alone, one_call) + 0.2, (with_head, alone, one_call)
