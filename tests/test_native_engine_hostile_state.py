"""Extreme settings and hostile saved state: the engine refuses them with a ValueError before it
allocates anything their numbers ask for."""

import pickle
import resource

import numpy as np
import pytest

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs._native import engine as _native
from quilta_ts_libs._native import engine_forecast as ef
from quilta_ts_libs.deps.pavi._engine.keyed import collection
from quilta_ts_libs.deps.pavi.data_structures.observations.FrozenTrackBundle import FrozenTrackBundle
from quilta_ts_libs.deps.pavi.functions import interpolators as I

U = ef.TimeUnits.Undefined


def _ints(b):
    return np.frombuffer(b, dtype=np.int64).copy()


def _with_ints(state, **changes):
    """The state tuple with some integer fields replaced (positions given as i<k>=value)."""
    kind, version, ints, reals, children = state
    v = _ints(ints)
    for key, value in changes.items():
        v[int(key[1:])] = value
    return (kind, version, v.tobytes(), reals, children)


def _load(state):
    fresh = ef.OnlinePredictor.__new__(ef.OnlinePredictor)
    fresh.__setstate__(state)
    return fresh


def _selection_model(horizon=2, n=40):
    model = ef.OnlinePredictor(ef.RegularDynamicSelectionAlgorithm(horizon, 10))
    rng = np.random.default_rng(2)
    for t in range(n):
        model.updateModel(U, t, float(np.sin(t / 3) + rng.normal(0, 0.1)))
    return model


# ---------------------------------------------------------------------------- error horizon cap


@pytest.mark.parametrize(
    "build",
    [
        lambda h: ef.RegularDynamicSelectionAlgorithm(h, 10),
        lambda h: ef.RegularARIMAAlgorithm(h),
        lambda h: ef.HWSAlgorithmBuilder().setErrorHorizonLength(h),
    ],
    ids=["selection", "arima", "holt-winters"],
)
@pytest.mark.parametrize("horizon", [10_001, 100_000, 2**40])
def test_error_horizons_beyond_the_cap_are_refused_at_construction(build, horizon):
    with pytest.raises(ValueError, match="10000"):
        build(horizon)


def test_error_horizons_up_to_the_cap_and_below_one_are_accepted():
    assert ef.OnlinePredictor(ef.RegularARIMAAlgorithm(0)).getErrorHorizonLength() == 1
    assert ef.OnlinePredictor(ef.RegularARIMAAlgorithm(300)).getErrorHorizonLength() == 300


def test_selection_state_with_a_raised_error_horizon_is_refused_before_building_candidates():
    model = _selection_model()
    kind, version, ints, reals, (algorithm, *rest) = model.__getstate__()
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss  # KiB on Linux
    for horizon in (4000, 10_000, 100_000):
        forged = (kind, version, ints, reals, (_with_ints(algorithm, i0=horizon), *rest))
        with pytest.raises(ValueError, match="horizon|10000"):
            _load(forged)
    # Six candidates with a 4 000-step error history would take well over a gigabyte.
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak < 200 * 1024
    # The model's own horizon raised with it: its error history is then too short.
    with pytest.raises(ValueError):
        _load((kind, version, _with_ints((kind, version, ints, reals, ()), i0=4000)[2], reals,
               (_with_ints(algorithm, i0=4000), *rest)))


@pytest.mark.parametrize(
    "changes",
    [
        {"i2": 0},  # fitted flag cleared while the next fit size says fitted
        {"i3": 5},  # next fit size given while fitted
        {"i4": 3},  # candidates updated at times after the selection's own
        {"i1": 1 << 41},  # minimum beyond its range
    ],
)
def test_selection_state_fields_are_checked_against_each_other(changes):
    model = _selection_model()
    kind, version, ints, reals, (algorithm, *rest) = model.__getstate__()
    assert _ints(algorithm[2])[2] == 1  # fitted
    with pytest.raises(ValueError):
        _load((kind, version, ints, reals, (_with_ints(algorithm, **changes), *rest)))


def test_selection_state_with_candidates_in_another_order_is_refused():
    model = _selection_model()
    kind, version, ints, reals, (algorithm, *rest) = model.__getstate__()
    a_kind, a_version, a_ints, a_reals, cands = algorithm
    swapped = (cands[2], *cands[1:2], cands[0], *cands[3:])
    with pytest.raises(ValueError, match="kinds"):
        _load((kind, version, ints, reals, ((a_kind, a_version, a_ints, a_reals, swapped), *rest)))


def test_unfitted_selection_round_trips():
    for n in (0, 5, 40):
        model = _selection_model(n=n)
        copy_ = pickle.loads(pickle.dumps(model))
        assert copy_.__getstate__() == model.__getstate__()


# ---------------------------------------------------------------------------- update counts


@pytest.mark.parametrize("calls, ok", [(40, True), (39, True), (41, False), (66_000, False), (2**62, False)])
def test_more_updates_than_times_between_first_and_last_are_refused(calls, ok):
    model = _selection_model()  # ticks 0 .. 39
    state = model.__getstate__()
    first, last, count = _ints(state[2])[3:6]
    assert (first, last, count) == (0, 39, 40)
    forged = _with_ints(state, i5=calls)
    if ok:
        loaded = _load(forged)
        assert loaded.getLastTimeUpdated() == 39
        assert np.isfinite(loaded.forecastAt(45.0))
    else:
        with pytest.raises(ValueError, match="updates"):
            _load(forged)


# ---------------------------------------------------------------------------- resample grid


def _bundle(ticks, values):
    j = _native.fromSeries({"a": collection(np.asarray(ticks, dtype=np.int64), np.asarray(values, dtype=float))})
    return FrozenTrackBundle(pavi._get_context(), j)


@pytest.mark.parametrize(
    "ticks, period",
    [([0, 10**15], 1), ([-(10**12), 10**12], 1000), ([0, 2**62], 1), ([-(2**62), 2**62], 3)],
)
def test_resample_refuses_a_grid_beyond_the_cap(ticks, period):
    b = _bundle(ticks, [1.0, 2.0])
    with pytest.raises(ValueError, match="larger period"):
        b.resample(period, I.linear())
    series = dict(b.items())["a"]
    with pytest.raises(ValueError, match="larger period"):
        series.resample(period, I.linear())


def test_resample_of_a_wide_but_countable_grid_still_works():
    b = _bundle([0, 10**15], [0.0, 1.0])
    out = dict(b.resample(10**14, I.linear()).items())["a"]
    t, v = (np.asarray(a) for a in out.to_numpy())
    np.testing.assert_array_equal(t, np.arange(0, 10**15 + 1, 10**14))
    np.testing.assert_allclose(v, np.linspace(0.0, 1.0, 11))
