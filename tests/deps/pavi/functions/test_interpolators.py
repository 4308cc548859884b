import math

import numpy as np
import pandas as pd
import pytest
from scipy.interpolate import lagrange

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.functions import interpolators as I


def _gapped(seed, n=60, gap_rate=0.35):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n).cumsum()
    x[rng.random(n) < gap_rate] = np.nan
    return x


def _filled(values, interp):
    return pavi.time_series(list(values)).fillna(interp, math.nan).to_df()["value"].to_numpy()


@pytest.mark.parametrize("seed", [0, 1, 2])
@pytest.mark.parametrize(
    "interp, reference",
    [
        (I.linear, lambda s: s.interpolate(method="index", limit_direction="both")),
        (lambda: I.prev(default_value=math.nan), lambda s: s.ffill()),
        (lambda: I.next(default_value=math.nan), lambda s: s.bfill()),
        # pandas leaves the ends of a nearest fill empty; the engine takes the one neighbour there,
        # which is what filling the ends forward and backward gives.
        (I.nearest, lambda s: s.interpolate(method="nearest").ffill().bfill()),
    ],
    ids=["linear", "prev", "next", "nearest"],
)
def test_fills_match_pandas(seed, interp, reference):
    x = _gapped(seed)
    np.testing.assert_allclose(_filled(x, interp()), reference(pd.Series(x)).to_numpy(), rtol=0, atol=1e-12)


def test_cubic_is_the_lagrange_polynomial_of_two_neighbours_a_side():
    x = _gapped(5)
    out = _filled(x, I.cubic(fill_value=-7.0))
    known = np.flatnonzero(~np.isnan(x))
    for i in np.flatnonzero(np.isnan(x)):
        before, after = known[known < i][-2:], known[known > i][:2]
        if len(before) == 0 or len(after) == 0:
            assert out[i] == -7.0
        else:
            pts = np.concatenate([before, after])
            assert out[i] == pytest.approx(lagrange(pts - i, x[pts])(0.0), abs=1e-9)


@pytest.mark.parametrize("interp", [I.linear, I.nearest, I.prev, I.next, I.cubic])
def test_all_missing_stays_missing(interp):
    assert np.isnan(_filled([math.nan] * 4, interp())).all()


def test_prev_next_defaults_and_fill():
    x = [math.nan, 1.0, math.nan, 4.0, math.nan]
    assert _filled(x, I.prev(default_value=-1.0)).tolist() == [-1.0, 1.0, 1.0, 4.0, 4.0]
    assert _filled(x, I.next(default_value=-2.0)).tolist() == [1.0, 1.0, 4.0, 4.0, -2.0]
    assert _filled(x, I.fill(9)).tolist() == [9.0, 1.0, 9.0, 4.0, 9.0]


def test_nearest_tie_takes_the_previous_value():
    assert _filled([1.0, math.nan, 5.0], I.nearest()).tolist() == [1.0, 1.0, 5.0]


def test_fillna_none_names_the_null_interpolator():
    with pytest.raises(ValueError, match="nullify"):
        pavi.time_series([1.0, math.nan]).fillna(None, math.nan)


def test_resample_keeps_grid_observations_and_interpolates_between():
    from quilta_ts_libs.deps.pavi._engine.keyed import collection, host_series

    ticks = np.array([1, 4, 4, 9, 10], dtype=np.int64)
    values = np.array([1.0, 4.0, 40.0, 9.0, 10.0])
    out = host_series(collection(ticks, values)).resample(3, I.linear())
    got_ticks, got = out.to_numpy()
    assert got_ticks.tolist() == [3, 6, 9]
    # Neighbours in time order: tick 3 lies between (1, 1) and the first observation at 4 (4.0),
    # tick 6 between the last observation at 4 (40.0) and (9, 9).
    expected = [np.interp(3, [1, 4], [1.0, 4.0]), np.interp(6, [4, 9], [40.0, 9.0]), 9.0]
    np.testing.assert_allclose(got, expected, atol=1e-12)
    with pytest.raises(ValueError):
        host_series(collection(ticks, values)).resample(0, I.linear())


@pytest.mark.parametrize(
    "interp",
    [I.linear, I.nearest, I.cubic, lambda: I.prev(default_value=-1.0), lambda: I.next(default_value=-2.0),
     lambda: I.fill(3.5)],
)
def test_column_kernels_agree_with_the_value_path(interp):
    from quilta_ts_libs.deps.pavi._engine.keyed import collection, fillna_columns, host_series

    rng = np.random.default_rng(11)
    ticks = np.sort(rng.choice(500, size=80, replace=False))
    block = rng.normal(size=(80, 3))
    block[rng.random((80, 3)) < 0.4] = np.nan
    fast = fillna_columns(ticks, block, interp())
    for j in range(3):
        # None among numbers makes a general column, which takes the value-by-value path.
        generic = [None if np.isnan(v) else float(v) for v in block[:, j]]
        j_generic = collection(ticks, generic)
        assert j_generic.getColumnKind(None) == "generic"
        slow = host_series(j_generic).fillna(interp(), None)
        got = [math.nan if v is None else v for v in slow.to_numpy()[1]]
        np.testing.assert_allclose(fast[:, j], got, rtol=0, atol=1e-9)
    with pytest.raises(ValueError):
        fillna_columns(ticks[::-1], block, interp())
