"""The observation record and its engine twin."""

import pytest

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs._native import engine as native
from quilta_ts_libs.deps.pavi.data_structures import Observation


class _ListSub(list):
    pass


@pytest.fixture
def tsc():
    return pavi._get_context()


@pytest.mark.parametrize(
    "value, engine_value",
    [
        (None, None),
        (2.5, 2.5),
        ([1, 2], [1, 2]),
        ((1, 2, 3), (1, 2)),  # a tuple becomes the engine pair of its first two items
        ({"a": 1}, {"a": 1}),
        (_ListSub([1]), None),  # subtypes go through cast_to_j_if_necessary: kept as host objects
    ],
)
def test_engine_twin_by_exact_type(tsc, value, engine_value):
    o = Observation(tsc, 4, value)
    assert o._contains_java and isinstance(o._j_observation, native.Observation)
    twin_value = o._j_observation.getValue()
    if isinstance(value, _ListSub):
        assert twin_value is value
    else:
        assert twin_value == engine_value
    assert o.time_tick == 4 and o.value is value


def test_defaults_text_and_calls(tsc):
    o = Observation(tsc)
    assert (o.time_tick, o.value) == (-1, None)
    assert str(Observation(tsc, 1, 1)) == "TimeStamp: 1     Value: 1"
    bare = Observation(tsc, 5, 2.5, contains_java=False)
    assert not bare._contains_java and not hasattr(bare, "_j_observation")
    assert str(bare) == repr(bare) == "Observation(5, 2.5)"
    made = bare(7, 3.0)
    assert (made.time_tick, made.value, bare.time_tick) == (7, 3.0, 5) and made._contains_java
    with pytest.raises(AttributeError):
        bare._to_human_readable_str(None)


def test_equality_is_identity_and_records_are_unhashable(tsc):
    tick, value = 10**20, [1.0]
    a = Observation(tsc, 3, value, False)
    assert a == a and a == Observation(tsc, 3, value, False)
    assert not (a == Observation(tsc, 3, [1.0], False))
    with pytest.raises(TypeError):
        {a}
    with pytest.raises(TypeError, match="Not supportted type for `value`"):
        Observation(tsc, "not a tick", 1.0)
    assert tick  # an int beyond 64 bits is fine as a value
    assert Observation(tsc, 1, tick)._j_observation.getValue() == tick


def test_human_readable_text_under_a_time_reference(tsc):
    import datetime

    from quilta_ts_libs.deps.pavi.data_structures import TRS

    trs = TRS(tsc, datetime.timedelta(days=1), datetime.datetime(1990, 7, 6))
    o = Observation(tsc, 2, 1.5)
    assert o._to_human_readable_str(trs._j_trs) == "TimeStamp: 1990-07-08T00:00:00Z     Value: 1.5"
