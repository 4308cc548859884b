"""The core data model objects for primitive time types"""

import json
from datetime import datetime, timedelta, timezone
from typing import Union

import numpy as np

from quilta_ts_libs.deps.belcar_core.data_model.base import DataBase
from quilta_ts_libs.deps.belcar_core.toolkit import chanlog
from quilta_ts_libs.deps.belcar_ts.data_model.protobufs import timeseries_types_pb2

log = chanlog.use_channel("TSDM")


def _check_name(name):
    if name is not None and not isinstance(name, str):
        raise TypeError("attribute name must be string, not '{}'".format(type(name).__name__))


def _route_alias(cls, name, value, prefix, seconds_member):
    """The member that an assignment to the alias `time` goes to, by the value's exact type."""
    member = prefix + type(value).__name__
    if member == prefix + "Seconds":
        member = seconds_member
    if member not in cls.fields:
        raise AttributeError("No oneof for 'time' and type " + str(type(value)))
    return member


class Seconds(DataBase):
    """A count of seconds, read either as a date-time (seconds since the epoch) or as a duration."""

    def as_datetime(self) -> datetime:
        return datetime.fromtimestamp(self.seconds, tz=timezone.utc)

    def as_timedelta(self) -> timedelta:
        return timedelta(seconds=self.seconds)

    @classmethod
    def from_datetime(cls, time_point: datetime) -> "Seconds":
        return cls(seconds=time_point.timestamp())

    @classmethod
    def from_timedelta(cls, time_delta: timedelta) -> "Seconds":
        return cls(seconds=time_delta.total_seconds())

    def to_dict(self) -> str:
        return json.dumps({"seconds": self.seconds})


class TimePoint(DataBase):
    """The core data model object for a TimePoint"""

    _private_slots = ("_which_one_of",)

    @property
    def which_one_of(self):
        marker = getattr(self, "_which_one_of", None)
        if marker is not None:
            return marker
        backend = getattr(self, "_backend", None)
        if backend is None:
            return None
        answer = backend.get_attribute(type(self)._proto_class, "time")
        if isinstance(answer, int):
            return "ts_int"
        if isinstance(answer, float):
            return "ts_float"
        if isinstance(answer, (datetime, Seconds)):
            return "ts_epoch"
        return None

    def to_dict(self) -> str:
        member = self.which_one_of
        if member is None:
            return None
        value = getattr(self, member)
        if member == "ts_epoch":
            value = value.to_dict()
        return json.dumps({member: value})

    def __setattr__(self, name, value):
        _check_name(name)
        if name == "time":
            name = _route_alias(type(self), name, value, "ts_", "ts_epoch")
        if name.startswith("ts_") and (self.which_one_of is None or value):
            self._which_one_of = name
        super().__setattr__(name, value)

    @property
    def time(self) -> Union[int, float, Seconds]:
        if self.which_one_of is None:
            return None
        return getattr(self, self.which_one_of)

    @classmethod
    def from_proto(cls, proto):
        member = proto.WhichOneof("time")
        value = getattr(proto, member)
        if member == "ts_epoch":
            value = Seconds.from_proto(value)
        return cls(**{member: value})


class TimeDuration(DataBase):
    """The core data model object for a TimeDuration"""

    @classmethod
    def from_proto(cls, proto):
        member = proto.WhichOneof("time")
        value = getattr(proto, member)
        if member == "dt_sec":
            value = Seconds.from_proto(value)
        return cls(**{member: value})

    def __setattr__(self, name, value):
        _check_name(name)
        if name == "time":
            name = _route_alias(type(self), name, value, "dt_", "dt_sec")
        super().__setattr__(name, value)

    @property
    def time(self) -> Union[str, int, float, Seconds]:
        if self.dt_str is not None and self.dt_str != "":
            return self.dt_str
        if self.dt_sec is not None:
            return self.dt_sec
        if self.dt_int is not None and self.dt_int != 0:
            return self.dt_int
        if self.dt_float is not None and self.dt_float != 0.0:
            return self.dt_float
        return None


class PeriodicTimeSequence(DataBase):
    """An indefinite time sequence whose ticks occur at a regular period."""


class PointTimeSequence(DataBase):
    """A finite sequence of time points that may or may not be evenly distributed in time."""


class Vector(DataBase):
    """A vector represents a finite sequence of doubles"""


class ValueSequence(DataBase):
    """A finite list of contiguous values, each the value of one attribute for one observation
    within a time series."""

    class IntValueSequence(DataBase):
        """Nested value sequence of integers"""

        _proto_class = timeseries_types_pb2.ValueSequence.IntValueSequence

    class FloatValueSequence(DataBase):
        """Nested value sequence of floats"""

        _proto_class = timeseries_types_pb2.ValueSequence.FloatValueSequence

    class StrValueSequence(DataBase):
        """Nested value sequence of strings"""

        _proto_class = timeseries_types_pb2.ValueSequence.StrValueSequence

    class VectorValueSequence(DataBase):
        """Nested value sequence of vectors"""

        _proto_class = timeseries_types_pb2.ValueSequence.VectorValueSequence

        def _convert_np_to_list(self, v):
            return v.tolist()

        def to_dict(self):
            result = []
            for v in self.values:
                d = self._convert_np_to_list(v) if isinstance(v, np.ndarray) else v
                result.append({"data": d if isinstance(d, list) else v.data})
            return {"values": result}

        def fill_proto(self, proto):
            target = proto.values
            converted = []
            for v in self.values:
                data = v if isinstance(v, list) else self._convert_np_to_list(v)
                converted.append(Vector.from_json({"data": data}).to_proto())
            target.extend(converted)
            return proto

        @classmethod
        def from_proto(cls, proto):
            return cls(values=[list(m.data) for m in proto.values])

    class TimePointSequence(DataBase):
        """Nested value sequence of TimePoints"""

        _proto_class = timeseries_types_pb2.ValueSequence.TimePointSequence

        def to_dict(self):
            return {"values": list(self.values)}

        def fill_proto(self, proto):
            proto.values.extend(list(self.values))
            return proto

        @classmethod
        def from_proto(cls, proto):
            return cls(values=[str(v) for v in proto.values])

    class AnyValueSequence(DataBase):
        """Nested value sequence of Any objects"""

        _proto_class = timeseries_types_pb2.ValueSequence.AnyValueSequence

        def to_dict(self):
            return {"values": [json.loads(v) for v in self.values]}

        def fill_proto(self, proto):
            proto.values.extend([json.loads(v) for v in self.values])
            return proto

        @classmethod
        def from_proto(cls, proto):
            return cls(values=[json.dumps(v) for v in proto.values])

    @property
    def sequence(self):
        """sequence is an alias to the value sequence oneof"""
        for member in ("val_int", "val_float", "val_str", "val_timepoint", "val_any", "val_vector"):
            value = getattr(self, member, None)
            if value is not None:
                return value
        return None
