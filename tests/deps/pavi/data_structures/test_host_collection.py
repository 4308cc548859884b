"""Observation collections over host arrays: zero copy, conversions, order, threads, state text."""

import pickle
import sys
import threading

import numpy as np
import pytest

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs._native import engine as native
from quilta_ts_libs.deps.pavi.data_structures.cross_language.HostObservationCollection import (
    HostObservationCollection,
)
from quilta_ts_libs.deps.pavi.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection,
)


def test_contiguous_arrays_are_shared_not_copied():
    ticks = np.array([1, 2, 4], dtype=np.int64)
    for values in (np.array([1.5, 2.5, 3.5]), np.array([1, 2, 3]), np.array([True, False, True]),
                   np.arange(6.0).reshape(3, 2)):
        series = pavi.observations(ticks, values)
        out_ticks, out_values = series.to_numpy()
        assert np.shares_memory(out_ticks, ticks) and np.shares_memory(out_values, values)
        assert not out_values.flags.writeable and not out_ticks.flags.writeable
        np.testing.assert_array_equal(out_values, values)
        assert series._j_observations.isZeroCopy()
    # A caller who changes an array it handed over changes the series (documented).
    values = np.array([1.0, 2.0, 3.0])
    series = pavi.observations(ticks, values)
    values[0] = 9.0
    assert series[0].value == 9.0


def test_strided_and_other_dtypes_are_copied_once():
    base = np.arange(10.0)
    series = pavi.observations(np.arange(5), base[::2])  # strided: copied
    ticks, values = series.to_numpy()
    np.testing.assert_array_equal(values, base[::2])
    assert not np.shares_memory(values, base)
    assert series.to_numpy()[1] is not values and np.shares_memory(series.to_numpy()[1], values)
    f32 = pavi.observations(np.arange(3), np.array([1, 2, 3], dtype=np.float32))
    assert f32.to_numpy()[1].dtype == np.float64


@pytest.mark.parametrize(
    "ticks, message",
    [
        (np.array([0.0, 1.5]), "whole numbers"),
        (np.array([0.0, np.nan]), "finite"),
        (np.array(["2020-01-01", "NaT"], dtype="datetime64[ns]"), "NaT"),
        (np.array([2**64 - 1, 1], dtype=np.uint64), "64-bit"),
    ],
)
def test_bad_ticks_fail_with_the_remedy(ticks, message):
    with pytest.raises(ValueError, match=message):
        HostObservationCollection((ticks, np.zeros(2)), iat=None)


def test_whole_float_ticks_are_accepted_and_lengths_checked():
    series = pavi.observations(np.array([0.0, 2.0]), np.array([1.0, 2.0]))
    assert list(series.to_numpy()[0]) == [0, 2]
    with pytest.raises(ValueError, match="2 time ticks but 3 values"):
        pavi.observations(np.array([0, 1]), np.array([1.0, 2.0, 3.0]))


def test_unsorted_ticks_are_stably_sorted_into_an_engine_copy():
    ticks = np.array([5, 3, 5, 1])
    values = np.array([1.0, 2.0, 3.0, 4.0])
    series = pavi.observations(ticks, values)
    out_ticks, out_values = series.to_numpy()
    order = np.argsort(ticks, kind="stable")
    np.testing.assert_array_equal(out_ticks, ticks[order])
    np.testing.assert_array_equal(out_values, values[order])
    np.testing.assert_array_equal(ticks, [5, 3, 5, 1])  # the caller's arrays are untouched
    assert series._j_observations.getIat() == (0, 2)


def test_collection_forms_dict_text_and_empty():
    names = np.array(["a", "bb", "ccc"])
    series = PythonObservationCollection((np.arange(3), {"x": np.array([1.0, 2.0, 3.0]), "n": names}), iat=(1, 1))
    j = series._j_collection
    assert j.bufferIsDict() and j.getKeys() == ["x", "n"]
    assert j.isDirectBuffer("x") and not j.isDirectBuffer("n")
    assert j.getValue(1) == {"x": 2.0, "n": "bb"}
    with pytest.raises(KeyError):
        j.getValueBuffer("missing")
    empty = pavi.observations(np.array([], dtype=np.int64), np.array([], dtype=object))
    ticks, values = empty.to_numpy()
    assert len(ticks) == 0 and len(values) == 0
    assert list(empty.to_df().columns) == ["time_tick", "value"]


def test_state_text_round_trips_bit_for_bit_and_rejects_damage():
    values = np.array([0.1, -0.0, np.nan, 1e-310])
    series = pavi.observations(np.array([1, 2, 3, 9]), values)
    text = series._j_observations.writeState()
    back = pickle.loads(pickle.dumps(series))
    np.testing.assert_array_equal(back.to_numpy()[1].view(np.int64), values.view(np.int64))
    assert back._j_observations.writeState() == text
    rng = np.random.default_rng(0)
    for _ in range(200):
        damaged = bytearray(text.encode())
        pos = int(rng.integers(len(damaged)))
        damaged[pos] = (damaged[pos] + 1 + int(rng.integers(250))) % 256
        try:
            damaged_text = damaged.decode()
        except UnicodeDecodeError:
            continue
        with pytest.raises(ValueError):
            native.BoundTimeSeries.readState(damaged_text)
    # Host objects among the values pickle through their own pickling.
    builder = pavi.builder()
    builder.add(1, frozenset({1}))
    obj = builder.result()
    assert pickle.loads(pickle.dumps(obj))[0].value == frozenset({1})


def test_release_from_a_non_python_thread_waits_for_the_gil():
    ticks, values = np.arange(4), np.ones(4)
    before = sys.getrefcount(values)
    native._release_on_thread(ticks, values)
    assert native._pending_releases() >= 2
    native._drain_releases()
    assert native._pending_releases() == 0
    assert sys.getrefcount(values) == before


def test_other_threads_run_during_a_long_engine_call():
    # The worker sorts 4e6 ticks inside one engine call. With the GIL released there, this
    # thread spins freely the whole time; were it held, this thread could only run in the
    # short switch intervals before and after the call (set to 0.1 ms here).
    ticks = np.random.default_rng(1).integers(0, 10**9, 4_000_000)
    values = np.zeros(len(ticks))
    entered, done = threading.Event(), threading.Event()

    def work():
        entered.set()
        native.BoundTimeSeries.from_host(ticks, [(None, values)], False, None, None)
        done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    try:
        worker = threading.Thread(target=work)
        spins = 0
        worker.start()
        entered.wait()
        while not done.is_set():
            spins += 1
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert spins > 100_000, spins
