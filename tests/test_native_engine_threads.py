"""Models, detectors and learners used from several threads at once: one thread trains while the
others pickle, copy, ask for bounds, forecasts and anomaly flags. Every snapshot must be a state
the model really passed through (its forecasts equal those of a model trained serially to the same
point), and no call may fail on a half-updated model."""

import copy
import math
import pickle
import threading

import numpy as np
import pytest

from quilta_ts_libs._native import engine_forecast as ef

U = ef.TimeUnits.Undefined
CHUNK = 8


def _series(n, seed=3):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return 10 + 3 * np.sin(2 * np.pi * t / 12) + 0.05 * t + rng.normal(0, 0.4, n)


def _model(kind):
    if kind == "hws":
        algorithm = ef.HWSAlgorithmBuilder().setSamplesPerSeason(12.0).setErrorHorizonLength(3).build()
    else:
        algorithm = ef.RegularDynamicSelectionAlgorithm(3, 24)
    return ef.OnlinePredictor(algorithm, ef.OnlineLinearInterpolator(1, 1))


def _same(a, b):
    return a == b or (math.isnan(a) and math.isnan(b))


class _Until:
    """Loop condition of a worker: true at least once, then until the trainer is done."""

    def __init__(self, event):
        self._event = event
        self._first = True

    def __call__(self):
        if self._first:
            self._first = False
            return True
        return not self._event.is_set()


def _run(workers, trainer):
    """Runs the trainer and the workers together (all released at once); every worker runs at
    least one round and loops until the trainer is done."""
    done = threading.Event()
    start = threading.Barrier(len(workers) + 1)
    errors = []

    def guard(fn, *args):
        try:
            start.wait()
            fn(*args)
        except BaseException as exc:  # pragma: no cover - reported below
            errors.append(exc)
            done.set()

    def train():
        try:
            trainer()
        finally:
            done.set()

    threads = [threading.Thread(target=guard, args=(train,))]
    threads += [threading.Thread(target=guard, args=(w, _Until(done))) for w in workers]
    for th in threads:
        th.start()
    for th in threads:
        th.join(timeout=300)
    assert not any(th.is_alive() for th in threads), "a thread is stuck"
    assert errors == []


@pytest.mark.timeout(600)
@pytest.mark.parametrize("kind", ["hws", "selection"])
def test_one_thread_trains_a_detector_while_three_read_its_model(kind):
    y = _series(480)
    ticks = np.arange(len(y), dtype=np.int64)

    # The serial reference: the forecast three steps ahead after every chunk.
    ref_model = _model(kind)
    ref_detector = ef.BoundedAnomalyDetector(ref_model, 0.95, 0, True)
    expected = {-1: float("nan")}
    expected_flags = []
    for s in range(0, len(y), CHUNK):
        expected_flags += list(ref_detector.isAnomalyMany(ticks[s:s + CHUNK], y[s:s + CHUNK]))
        last = ref_model.getLastTimeUpdated()
        expected[last] = ref_model.forecastAt(last + 3.0)

    model = _model(kind)
    detector = ef.BoundedAnomalyDetector(model, 0.95, 0, True)
    flags = []
    seen = {"pickles": 0, "bounds": 0, "forecasts": 0}

    def trainer():
        for s in range(0, len(y), CHUNK):
            flags.extend(detector.isAnomalyMany(ticks[s:s + CHUNK], y[s:s + CHUNK]))

    def pickler(more):
        while more():
            snap = pickle.loads(pickle.dumps(model))
            last = snap.getLastTimeUpdated()
            assert last in expected
            assert _same(snap.forecastAt(last + 3.0), expected[last])
            det = pickle.loads(pickle.dumps(detector))
            assert det.toString()
            copy.deepcopy(detector)
            seen["pickles"] += 1

    def bounder(more):
        at = np.arange(0, 600, 7, dtype=float)
        while more():
            b = ef.bounds_at_many(model, at, 0.9)
            assert b.shape == (len(at), 2)
            ok = ~np.isnan(b).any(axis=1)
            assert np.all(b[ok, 0] <= b[ok, 1])
            seen["bounds"] += 1

    def forecaster(more):
        while more():
            last = model.getLastTimeUpdated()
            f = model.forecastAt(last + 1.0)
            lo, hi = model.boundsAt(last + 1.0, 0.9)
            assert math.isnan(f) or math.isnan(lo) or lo <= hi
            model.errorAt(last + 2.0)
            str(model)
            seen["forecasts"] += 1

    _run([pickler, bounder, forecaster], trainer)
    assert all(n > 0 for n in seen.values())
    # The concurrent readers changed nothing the detector decided or the model learnt.
    assert flags == expected_flags
    last = model.getLastTimeUpdated()
    assert last == len(y) - 1
    assert _same(model.forecastAt(last + 3.0), expected[last])


@pytest.mark.timeout(600)
def test_detectors_sharing_a_model_and_their_model_used_from_four_threads():
    """A residual detector and a bounded detector over one model: the lock order (detectors, then
    models) holds however the threads enter."""
    y = _series(300, seed=5)
    model = _model("hws")
    inner = ef.WindowedKNNAnomalyDetector(0.95, 2, 5, True, 4, 60)
    residual = ef.WindowedResidualAnomalyDetector(True, 4, None, model, inner)
    other = _model("hws")
    bounded = ef.BoundedAnomalyDetector(other, 0.95, 0, True)
    counts = {"residual": 0, "bounded": 0}

    def trainer():
        for s in range(0, 240, CHUNK):
            residual.isAnomalyMany(np.arange(s, s + CHUNK), y[s:s + CHUNK])

    def second_trainer(more):
        s = 0
        while more() and s < 240:
            bounded.isAnomalyMany(np.arange(s, s + CHUNK), y[s:s + CHUNK])
            s += CHUNK
            counts["bounded"] += 1

    def reader(more):
        while more():
            pickle.loads(pickle.dumps(residual))
            inner.score(1.0)
            ef.bounds_at_many(model, np.arange(250, 260, dtype=float), 0.8)
            counts["residual"] += 1

    def resetter(more):
        # Copies reset on their own: the original keeps its state.
        while more():
            c = copy.copy(residual)
            c.resetDetector()
            copy.copy(bounded).resetDetector()

    _run([second_trainer, reader, resetter], trainer)
    assert model.getLastTimeUpdated() == 239
    assert counts["residual"] > 0


@pytest.mark.timeout(600)
def test_learner_refits_while_others_forecast_and_pickle():
    rng = np.random.default_rng(11)
    n = 160
    x = rng.normal(size=(n, 2))
    y = np.cumsum(rng.normal(size=n)) + x @ np.array([1.5, -0.5])

    ref = ef.DMLRAlgorithm(True)
    expected = {}
    for s in range(40, n + 1, 10):
        if s == 40:
            ref.updateModel(y[:40], x[:40])
        else:
            ref.updateModel(y[s - 10:s], x[s - 10:s])
        expected[s] = ref.forecastAhead(2, x[-1])

    learner = ef.DMLRAlgorithm(True)

    def trainer():
        learner.updateModel(y[:40], x[:40])
        for s in range(50, n + 1, 10):
            learner.updateModel(y[s - 10:s], x[s - 10:s])

    def forecaster(more):
        while more():
            if learner.isInitialized():  # it never goes back
                assert learner.forecastAhead(2, x[-1]) in expected.values()

    def pickler(more):
        while more():
            snap = pickle.loads(pickle.dumps(learner))
            if snap.isInitialized():
                assert snap.forecastAhead(2, x[-1]) in expected.values()
            learner.summary()

    _run([forecaster, pickler], trainer)
    assert learner.forecastAhead(2, x[-1]) == expected[n]
