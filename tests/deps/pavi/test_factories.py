"""Factories of bounded series, observations, builders and multi-series."""

import datetime
import logging
import sys

import numpy as np
import pandas as pd
import pytest

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi import _others
from quilta_ts_libs.deps.pavi.data_structures import BoundTimeSeries, MultiTimeSeries, Observation


@pytest.mark.parametrize(
    "args, kwargs, ticks, iat",
    [
        ((np.array([1.0, 2.0, 3.0]),), {}, [0, 1, 2], (1, 1)),
        ((), {"values": np.array([1.0, 2.0, 3.0]), "period": 5}, [0, 5, 10], (5, 5)),
        ((np.array([0, 10, 15]), np.array([1.0, 2.0, 3.0])), {}, [0, 10, 15], (5, 10)),
        ((np.array([0, 10, 15]), np.array([1.0, 2.0, 3.0])), {"period": 7}, [0, 10, 15], (7, 7)),
        ((np.array([2.0]),), {"time_ticks": np.array([4])}, [4], (sys.maxsize, -sys.maxsize + 1)),
        ((np.array([1.0, 2.0]),), {"values": np.array([9.0])}, [0, 1], (1, 1)),
    ],
)
def test_observations_from_arrays(args, kwargs, ticks, iat):
    series = pavi.observations(*args, **kwargs)
    assert isinstance(series, BoundTimeSeries)
    assert list(series.to_numpy()[0]) == ticks
    assert series._j_observations.getIat() == iat


def test_observations_sort_leaves_the_callers_arrays():
    ticks, values = np.array([10, 0, 5]), np.array([1.0, 2.0, 3.0])
    series = pavi.observations(ticks, values, sort=True)
    assert list(series.to_numpy()[0]) == [0, 5, 10] and list(series.to_numpy()[1]) == [2.0, 3.0, 1.0]
    assert list(ticks) == [10, 0, 5] and list(values) == [1.0, 2.0, 3.0]
    assert series._j_observations.getIat() == (5, 5)


def test_observations_empty_records_and_errors():
    assert len(pavi.observations()) == 0
    tsc = pavi._get_context()
    series = pavi.observations(Observation(tsc, 2, 1.0), Observation(tsc, 1, 2.0))
    assert list(series.to_numpy()[0]) == [1, 2] and series.trs is None
    with pytest.raises(KeyError, match="values"):
        pavi.observations(np.zeros(1), np.zeros(1), np.zeros(1))
    obs = pavi.observation(3, [1, 2])
    assert obs.value == [1, 2] and obs._j_observation.getValue() == [1, 2]
    assert pavi.builder() is not pavi.builder()
    assert _others.OT.__constraints__[-1].__name__ == "Prediction"


def test_multi_series_dispatch_and_argument_errors(caplog):
    df = pd.DataFrame({"k": ["a", "b"], "v": [1.0, 2.0]})
    assert sorted(pavi.multi_time_series(df, "k").keys()) == ["a", "b"]
    assert sorted(pavi.multi_time_series(df, key_column="k").keys()) == ["a", "b"]
    assert pavi.multi_time_series(df).keys() == ["k", "v"]
    with caplog.at_level(logging.ERROR):
        with pytest.raises(ValueError, match="Argument errors: invalid arguments"):
            pavi.multi_time_series(df, "k", "v")
    assert "Argument errors: invalid arguments" in caplog.text
    for bad in ((1, 2), 3, None, Observation(pavi._get_context(), 1, 1.0)):
        with pytest.raises(ValueError, match="Argument error: invalid arguments"):
            pavi.multi_time_series(bad)
    with pytest.raises(IndexError):
        pavi.multi_time_series()
    mts = pavi.multi_time_series(np.arange(9.0).reshape(3, 3), granularity=datetime.timedelta(days=1))
    assert isinstance(mts, MultiTimeSeries) and mts[1].trs.granularity == datetime.timedelta(days=1)
    assert mts[1].trs._j_trs.granularity_ns == 86_400 * 10**9


def test_multi_series_from_pairs_keeps_first_appearance_order():
    tsc = pavi._get_context()
    pairs = [("b", Observation(tsc, 3, 1.0)), ("a", Observation(tsc, 1, 2.0)), ["b", Observation(tsc, 1, 3.0)]]
    mts = pavi.multi_time_series(pairs)
    assert mts.keys() == ["b", "a"]
    ticks, values = mts["b"].to_numpy()
    assert list(ticks) == [1, 3] and list(values) == [3.0, 1.0]


def test_multi_series_from_dicts_and_time_references():
    tsc = pavi._get_context()
    plain = pavi.observations(np.array([0, 1]), np.array([1.0, 2.0]))
    anchored = plain.to_time_series(datetime.datetime(2000, 1, 1), datetime.timedelta(hours=1))
    mts = pavi.multi_time_series({"z": plain.to_time_series(), "y": anchored, "x": plain})
    assert mts.keys() == ["z", "y", "x"]
    assert mts["z"].trs is None and mts["y"].trs == anchored.trs
    with_ref = pavi.multi_time_series({"z": plain.to_time_series(), "y": anchored}, start_time=datetime.datetime(2001, 1, 1))
    assert with_ref["z"].trs._j_trs.granularity_ns == 10**6
    assert with_ref["z"].trs._j_trs.start_ns == 978_307_200 * 10**9
    assert with_ref["y"].trs == anchored.trs
    assert len(pavi.multi_time_series({})) == 0
    with pytest.raises(AttributeError):
        pavi.multi_time_series({"bad": 3})
    assert tsc is pavi._get_context()


def test_time_series_factory():
    ts = pavi.time_series(np.array([1.0, 2.0]))
    assert list(ts.to_numpy()[0]) == [0, 1]
    ts = pavi.time_series(pd.DataFrame({"t": [2, 1], "v": [1.0, 2.0]}), "t", "v")
    assert list(ts.to_numpy()[1]) == [2.0, 1.0]
