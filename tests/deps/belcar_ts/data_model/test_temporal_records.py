import json
from datetime import datetime, timedelta, timezone

import numpy as np
import pytest

from quilta_ts_libs.deps.belcar_ts.data_model.temporal_records import (
    Seconds, TimeDuration, TimePoint, ValueSequence, Vector,
)

VS = ValueSequence


def round_trips(obj):
    """The object rebuilt through its message, its wire bytes and its JSON text."""
    cls = type(obj)
    return [cls.from_proto(obj.to_proto()), cls.from_binary_buffer(obj.to_binary_buffer()),
            cls.from_json(json.loads(obj.to_json()) if isinstance(json.loads(obj.to_json()), dict) else obj.to_json())]


def test_seconds_conversions():
    zero = Seconds(seconds=0)
    assert zero.as_datetime() == datetime(1970, 1, 1, tzinfo=timezone.utc) and zero.as_datetime().tzinfo is timezone.utc
    assert Seconds.from_datetime(zero.as_datetime()).seconds == 0.0
    s = Seconds.from_timedelta(timedelta(minutes=1.5))
    assert s.seconds == 90.0 and s.as_timedelta() == timedelta(minutes=1.5)
    assert json.loads(Seconds(seconds=2.5).to_dict()) == {"seconds": 2.5} and json.loads(Seconds(seconds=None).to_dict()) == {"seconds": None}


@pytest.mark.parametrize(
    "start, assigned, member, time",
    [
        ({"ts_int": 0}, None, "ts_int", 0),
        ({"ts_int": 5}, 2.5, "ts_float", 2.5),
        ({"ts_int": 5}, 0.0, "ts_int", 5),
        ({}, None, "ts_epoch", None),
    ],
    ids=["zero-int", "float-moves-marker", "falsy-keeps-marker", "no-member"],
)
def test_time_point_marker(start, assigned, member, time):
    p = TimePoint(**start)
    if assigned is not None:
        p.time = assigned
    assert (p.which_one_of, p.time) == (member, time)
    if assigned == 2.5:
        assert p.ts_int == 5


@pytest.mark.parametrize("value", [True, datetime(2020, 1, 1), None, np.float64(1.0), "x"])
def test_time_point_refuses_other_types(value):
    p = TimePoint(ts_int=1)
    with pytest.raises(AttributeError, match="No oneof for 'time' and type " + repr(type(value)).replace("(", r"\(").replace(")", r"\)")):
        p.time = value
    assert (p.which_one_of, p.ts_int) == ("ts_int", 1)


def test_time_point_backend_and_round_trips():
    class Backend:
        def __init__(self, answer):
            self.answer = answer

        def get_attribute(self, cls, name):
            return self.answer

        def cache_attribute(self, name, value):
            return False

    assert TimePoint.from_backend(Backend(True)).which_one_of == "ts_int"
    texty = TimePoint.from_backend(Backend("x"))
    assert (texty.which_one_of, texty.time, texty.to_dict()) == (None, None, None)

    epoch = TimePoint(ts_epoch=Seconds(seconds=12.0))
    assert json.loads(epoch.to_dict()) == {"ts_epoch": json.dumps({"seconds": 12.0})}
    assert json.loads(TimePoint(ts_float=1.5).to_dict()) == {"ts_float": 1.5}
    for rebuilt in (TimePoint.from_proto(epoch.to_proto()), TimePoint.from_binary_buffer(epoch.to_binary_buffer())):
        assert rebuilt.which_one_of == "ts_epoch" and rebuilt.time.seconds == 12.0
    assert TimePoint.from_json('{"ts_float": 1.5}').time == 1.5
    with pytest.raises(ValueError, match="Unknown field time"):
        TimePoint(time=3)


@pytest.mark.parametrize(
    "fields, expected",
    [
        ({"dt_int": 0}, None), ({"dt_float": 0.0}, None), ({"dt_str": ""}, None),
        ({"dt_str": "1h", "dt_int": 3}, "1h"), ({"dt_sec": Seconds(seconds=1.0), "dt_int": 3}, "sec"), ({"dt_int": 3}, 3),
    ],
)
def test_time_duration_priority(fields, expected):
    d = TimeDuration(**fields)
    assert (d.time is d.dt_sec) if expected == "sec" else d.time == expected


def test_time_duration_alias_and_round_trips():
    d = TimeDuration()
    with pytest.raises(AttributeError, match="timedelta"):
        d.time = timedelta(seconds=3)
    d.time = Seconds.from_timedelta(timedelta(seconds=3))
    d.time = "PT3S"
    assert d.dt_sec.seconds == 3.0 and d.time == "PT3S"
    rebuilt = TimeDuration.from_proto(TimeDuration(dt_sec=Seconds(seconds=4.0)).to_proto())
    assert rebuilt.time.seconds == 4.0
    assert TimeDuration.from_json(TimeDuration(dt_int=7).to_json()).time == 7


def test_value_sequences():
    vectors = VS.VectorValueSequence(values=[np.array([[1.0, 2.0], [3.0, 4.0]]).ravel(), [], Vector(data=[5.0])])
    assert vectors.to_dict() == {"values": [{"data": [1.0, 2.0, 3.0, 4.0]}, {"data": []}, {"data": [5.0]}]}
    message = VS.VectorValueSequence(values=[]).to_proto()
    with pytest.raises(AttributeError):
        vectors.fill_proto(message)
    assert len(message.values) == 0  # nothing added before the failure
    assert VS.VectorValueSequence(values=[np.ones((2, 2))]).to_dict() == {"values": [{"data": [[1.0, 1.0], [1.0, 1.0]]}]}

    good = VS.VectorValueSequence(values=[np.array([1.0, 2.0]), []])
    back = VS.VectorValueSequence.from_proto(good.to_proto())
    assert back.values == [[1.0, 2.0], []]

    anys = VS.AnyValueSequence.from_proto(VS.AnyValueSequence(values=['"abc"']).to_proto())
    assert anys.values == ['"abc"'] and anys.to_dict() == {"values": ["abc"]}
    times = VS.TimePointSequence(values=["2020-01-01T00:00:00Z"])
    assert VS.TimePointSequence.from_proto(times.to_proto()).to_dict() == {"values": ["2020-01-01T00:00:00Z"]}

    assert VS().sequence is None
    both = VS(val_int=VS.IntValueSequence(values=[]), val_str=VS.StrValueSequence(values=["a"]))
    assert both.sequence is both.val_int
    seq = VS(val_vector=good)
    for rebuilt in round_trips(seq):
        assert rebuilt.sequence.values == [[1.0, 2.0], []]
    ints = VS(val_int=VS.IntValueSequence(values=[1, 2]))
    assert [r.sequence.values for r in round_trips(ints)] == [[1, 2]] * 3
