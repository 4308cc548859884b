"""The engine detectors' ``is_anomaly_many`` takes the ticks ``update_model`` takes.

Ticks that are whole numbers given as floats (a list of floats, a float array, numpy floats) judge
exactly as the same ticks given as ints; a tick that is no whole number is refused with ValueError,
as ``update_model`` refuses it.
"""

import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters


def _detectors():
    model = lambda: forecasters.hws(samples_per_season=24, initial_training_seasons=2)  # noqa: E731
    return {
        "updatable": lambda: forecasters.updatable_anomaly_detector(model(), 0.95),
        "updatable, anomalies held back": lambda: forecasters.updatable_anomaly_detector(model(), 0.95, 0, False),
        "windowed knn": lambda: forecasters.windowed_knn_anomaly_detector(0.9, 3, 5, True, 4, 0),
        "windowed residual": lambda: forecasters.windowed_residual_anomaly_detector(
            True, 3, None, model(), forecasters.windowed_knn_anomaly_detector(0.9, 3, 5, True, 4, 0)),
    }


_TICKS = {
    "float list": lambda t: [float(x) for x in t],
    "float array": lambda t: np.asarray(t, dtype=np.float64),
    "numpy floats": lambda t: [np.float64(x) for x in t],
    "float32 array": lambda t: np.asarray(t, dtype=np.float32),
}


@pytest.mark.parametrize("ticks_as", list(_TICKS))
@pytest.mark.parametrize("kind", list(_detectors()))
def test_whole_float_ticks_judge_as_int_ticks(kind, ticks_as):
    rng = np.random.default_rng(len(kind) * 7 + len(ticks_as))
    t = np.arange(300)
    y = 50 + 10 * np.sin(2 * np.pi * t / 24) + rng.normal(0, 1, t.size)
    y[[150, 220]] += 40
    make = _detectors()[kind]
    by_int, by_float = make(), make()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in range(0, 300, 60):
            want = np.asarray(by_int.is_anomaly_many(list(range(s, s + 60)), y[s:s + 60].tolist()))
            got = np.asarray(by_float.is_anomaly_many(_TICKS[ticks_as](range(s, s + 60)), y[s:s + 60].tolist()))
            np.testing.assert_array_equal(got, want)
    # a tick that is no whole number, as update_model refuses it
    with pytest.raises(ValueError, match="whole numbers"):
        by_float.is_anomaly_many([300.0, 301.5], [1.0, 2.0])
    with pytest.raises(ValueError):
        forecasters.hws(samples_per_season=24).update_model(np.asarray([0.0, 1.5]), np.asarray([1.0, 2.0]))


@pytest.mark.parametrize("tick", [float("inf"), -float("inf"), 1e30, -1e30, 2.0**63, -(2.0**63), 1e19])
@pytest.mark.parametrize("kind", list(_detectors()))
def test_a_float_tick_beyond_the_range_of_ticks_is_refused_by_its_value(kind, tick):
    # (checked before the cast: one cast first reads as any int, "-9223372036854775808 is negative")
    det = _detectors()[kind]()
    with pytest.raises(ValueError, match=r"out of range") as e:
        det.is_anomaly_many([0.0, tick], [1.0, 2.0])
    assert repr(tick) in str(e.value) and "at position 1" in str(e.value) and "negative" not in str(e.value)
    with pytest.raises(ValueError, match="out of range"):
        det.is_anomaly_many(np.asarray([tick]), [1.0])
