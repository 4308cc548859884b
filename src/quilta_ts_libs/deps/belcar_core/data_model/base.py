"""Message-backed data classes: `_DataBaseMetaClass` binds every subclass of `DataBase`, when the
class is created, to the protocol-buffer message of its name, sorts the message's fields into
categories, gives the class one slot and one read-only property per field and a constructor
generated from the field list.

A data class named N defined in the module a.b.c takes its message from, in order: its body's
`_proto_class`, the message registered under N by an earlier class, or the attribute N of the
module a.b.protobufs.
"""

import base64
import importlib
import json

from google.protobuf import json_format

from quilta_ts_libs.deps.belcar_core.data_model import enums, protobufs
from quilta_ts_libs.deps.belcar_core.toolkit import chanlog
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter

log = chanlog.use_channel("DATAM")
error = fault_reporter.get(log)


def _is_map_field(field):
    message_type = field.message_type
    return bool(message_type) and message_type.GetOptions().map_entry


class _DataBaseMetaClass(type):
    """Meta class for all structures in the data model."""

    class_registry = {}
    proto_registry = {}
    _MISSING_ATTRIBUTE = "missing attribute"

    def __new__(cls, name, bases, attrs):
        fields = ()
        fields_enum_map = {}
        fields_enum_rev = {}
        _fields_message = _fields_message_repeated = _fields_enum = _fields_enum_repeated = ()
        _fields_primitive = _fields_primitive_repeated = _fields_map = ()
        proto_class = None

        if name != "DataBase":
            registered = _DataBaseMetaClass.proto_registry.get(name)
            proto_class = attrs["_proto_class"] if "_proto_class" in attrs else registered
            if proto_class is None:
                parent_mod = attrs.get("__module__")
                log.debug3("No proto class found in central registry for [%s]. Looking in [%s]", name, parent_mod)
                if parent_mod is not None:
                    parent_mod_protos_name = parent_mod.rpartition(".")[0] + ".protobufs"
                    try:
                        protos = importlib.import_module(parent_mod_protos_name)
                        proto_class = getattr(protos, name, None)
                    except ImportError:
                        log.debug3("Could not find a protobufs module in [%s]: %s", parent_mod, parent_mod_protos_name)
            if proto_class is None:
                raise AttributeError(
                    "Failed to find " + name + " in belcar_core.data_model.protobufs or derived library protobufs")

            descriptor = proto_class.DESCRIPTOR
            fields = () + tuple(descriptor.fields_by_name)
            all_fields = descriptor.fields
            _fields_map = tuple(f.name for f in all_fields if _is_map_field(f))
            fields_enum_map = {f.name: getattr(enums, f.enum_type.name)
                               for f in all_fields if f.enum_type is not None}
            fields_enum_rev = {f.name: getattr(enums, f.enum_type.name + "Rev")
                               for f in all_fields if f.enum_type is not None}
            # `is_repeated` is the current protobuf spelling of `label == LABEL_REPEATED`.
            fields_repeated = tuple(f.name for f in all_fields if f.is_repeated)
            _fields_message_all = tuple(f.name for f in all_fields if f.type == f.TYPE_MESSAGE)
            _fields_enum_all = tuple(f.name for f in all_fields if f.enum_type is not None)
            _fields_primitive_all = (frozenset(fields) - frozenset(_fields_map) - frozenset(_fields_message_all)
                                     - frozenset(_fields_enum_all))
            repeated = frozenset(fields_repeated)
            _fields_message = frozenset(_fields_message_all) - repeated
            _fields_message_repeated = repeated & frozenset(_fields_message_all)
            _fields_enum = frozenset(_fields_enum_all) - repeated
            _fields_enum_repeated = frozenset(_fields_enum_all) & repeated
            _fields_primitive = _fields_primitive_all - repeated
            _fields_primitive_repeated = repeated & _fields_primitive_all

        private_slots = attrs.setdefault("_private_slots", ())
        attrs["__slots__"] = tuple("_" + f for f in fields) + tuple(private_slots) + ("_backend",)
        for field in fields:
            attrs[field] = cls._make_property_getter(field)

        current_init = attrs.get("__init__")
        if current_init is None or current_init is DataBase.__init__:
            attrs["__init__"] = cls._make_init(fields)

        attrs["fields"] = fields
        attrs["fields_enum_map"] = fields_enum_map
        attrs["fields_enum_rev"] = fields_enum_rev
        attrs["_fields_message"] = _fields_message
        attrs["_fields_message_repeated"] = _fields_message_repeated
        attrs["_fields_enum"] = _fields_enum
        attrs["_fields_enum_repeated"] = _fields_enum_repeated
        attrs["_fields_primitive"] = _fields_primitive
        attrs["_fields_primitive_repeated"] = _fields_primitive_repeated
        attrs["_fields_map"] = _fields_map
        attrs["_proto_class"] = proto_class

        new_class = super().__new__(cls, name, bases, attrs)
        if name != "DataBase":
            cls.class_registry[name] = new_class
            cls.proto_registry[name] = proto_class
        return new_class

    @classmethod
    def _make_property_getter(cls, field):
        private_name = "_" + str(field)
        missing = cls._MISSING_ATTRIBUTE

        def accessor(self):
            try:
                value = getattr(self, private_name)
            except AttributeError:
                value = missing
            if value is not missing:
                return value
            backend = self._backend
            fetched = backend.get_attribute(type(self), field)
            if backend.cache_attribute(field, fetched):
                setattr(self, private_name, fetched)
            return fetched

        accessor.__doc__ = "Access the " + field + " attribute"
        return property(accessor, doc=accessor.__doc__)

    @staticmethod
    def _make_init(fields):
        def __init__(self, *args, **kwargs):
            if len(args) + len(kwargs) > len(fields):
                error("<COR71444420E>", ValueError("Too many arguments given. Args are: " + str(fields)))
            used = []
            for position, value in enumerate(args):
                field = fields[position]
                used.append(field)
                setattr(self, field, value)
            for field, value in kwargs.items():
                if field not in fields:
                    error("<COR71444421E>", ValueError("Unknown field " + field))
                if field in used:
                    error("<COR71444422E>", ValueError("Got multiple values for field " + field))
                setattr(self, field, value)
                used.append(field)
            for field in fields:
                if field not in used:
                    setattr(self, field, None)

        __init__.__doc__ = ("Construct with arguments for each field on the object\n\n"
                            + " " * 12 + "Args:\n"
                            + " " * 16 + "\n    ".join(fields) + "\n"
                            + " " * 12)
        return __init__


class DataBase(metaclass=_DataBaseMetaClass):
    """Base class for all structures in the data model.

    Every leaf of the hierarchy of derived classes must have a corresponding protocol-buffer
    message in the interface definitions; otherwise creating the class raises an exception.
    """

    def __setattr__(self, name, val):
        if name in type(self).fields:
            super().__setattr__("_" + name, val)
        else:
            super().__setattr__(name, val)

    @classmethod
    def get_field_message_type(cls, field_name):
        """The data-model class held by a message or repeated message field, else None."""
        if not isinstance(field_name, str):
            raise TypeError("field_name must be a string, not {}".format(type(field_name).__name__))
        if field_name not in cls.fields:
            raise AttributeError("Invalid field " + str(field_name))
        if field_name in cls._fields_message or field_name in cls._fields_message_repeated:
            message_name = cls._proto_class.DESCRIPTOR.fields_by_name[field_name].message_type.name
            return DataBase.class_registry[message_name]
        return None

    @classmethod
    def from_backend(cls, backend):
        """An object of `cls` whose fields are read from `backend` on first access
        (`backend.get_attribute(cls, field)`, kept when `backend.cache_attribute(field, value)`
        is true)."""
        instance = cls.__new__(cls)
        instance._backend = backend
        return instance

    @classmethod
    def from_binary_buffer(cls, buf):
        """The object of `cls` encoded in the wire bytes `buf`."""
        proto_class = _DataBaseMetaClass.proto_registry.get(cls.__name__)
        if proto_class is None:
            error("<COR71444427E>", AttributeError("protobuf not found for class `{}`".format(cls.__name__)))
        proto = proto_class()
        proto.ParseFromString(buf)
        return cls.from_proto(proto)

    @classmethod
    def from_proto(cls, proto):
        """A new object of `cls` from a message of the class's name; nested messages become
        objects of the data classes registered under their names."""
        proto_name = proto.DESCRIPTOR.name
        if cls.__name__ != proto_name:
            error("<COR71783894E>", ValueError(
                "class name `{}` does not match protobuf name `{}`".format(cls.__name__, proto_name)))
        kwargs = {}
        for field in cls.fields:
            try:
                value = getattr(proto, field)
            except AttributeError:
                error("<COR71783905E>", AttributeError(
                    "protobuf `{}` does not have field `{}`".format(proto_name, field)))
            if field in cls._fields_primitive or field in cls._fields_enum:
                kwargs[field] = value
            elif field in cls._fields_primitive_repeated or field in cls._fields_enum_repeated:
                kwargs[field] = list(value)
            elif field in cls._fields_map:
                converted = {}
                for key, item in value.items():
                    if hasattr(item, "DESCRIPTOR"):
                        _, item_class = DataBase._get_class_for_proto(item)
                        converted[key] = item_class.from_proto(item)
                    else:
                        converted[key] = item
                kwargs[field] = converted
            elif field in cls._fields_message:
                if proto.HasField(field):
                    _, sub_class = DataBase._get_class_for_proto(value)
                    kwargs[field] = sub_class.from_proto(value)
            elif field in cls._fields_message_repeated:
                items = []
                element_class = None
                for element in value:
                    if element_class is None:
                        _, element_class = DataBase._get_class_for_proto(element)
                    items.append(element_class.from_proto(element))
                kwargs[field] = items
            else:
                error("<COR71783815E>", AttributeError(
                    "field `{}` is not a protobuf primitive, message, map or repeated".format(field)))
        return cls(**kwargs)

    def to_proto(self):
        """A new message of the class's bound message class, filled from this object."""
        class_name = type(self).__name__
        proto_class = _DataBaseMetaClass.proto_registry.get(class_name)
        if proto_class is None:
            error("<COR71783827E>", AttributeError("protobuf not found for class `{}`".format(class_name)))
        return self.fill_proto(proto_class())

    def to_binary_buffer(self):
        """The wire bytes of `to_proto()`."""
        return self.to_proto().SerializeToString()

    def fill_proto(self, proto):
        """Writes every field that is not None into `proto` (in place) and returns it."""
        cls = type(self)
        for field in cls.fields:
            try:
                value = getattr(self, field)
            except AttributeError:
                error("<COR71783840E>", AttributeError(
                    "class `{}` has no attribute `{}` but it is in the protobuf".format(cls.__name__, field)))
            if value is None:
                continue
            if field in cls._fields_primitive or field in cls._fields_enum:
                setattr(proto, field, value)
            elif field in cls._fields_map:
                target = getattr(proto, field)
                for key, item in value.items():
                    if hasattr(target[key], "DESCRIPTOR"):
                        item.fill_proto(target[key])
                    else:
                        target[key] = item
            elif field in cls._fields_primitive_repeated or field in cls._fields_enum_repeated:
                getattr(proto, field).extend(value)
            elif field in cls._fields_message:
                value.fill_proto(getattr(proto, field))
            elif field in cls._fields_message_repeated:
                container = getattr(proto, field)
                for item in value:
                    item.fill_proto(container.add())
            else:
                error("<COR71783852E>", AttributeError(
                    "field `{}` is not a protobuf primitive, message or repeated".format(field)))
        return proto

    @classmethod
    def from_json(cls, json_str):
        """A new object of `cls` from JSON text (or a dict) in the protocol-buffer JSON mapping;
        fields the message lacks are refused."""
        # The message bound to the class (registered under its name); the core message module
        # serves classes that were never bound.
        proto_class = _DataBaseMetaClass.proto_registry.get(cls.__name__)
        if proto_class is None:
            proto_class = getattr(protobufs, cls.__name__)
        error.type_check("<COR91037250E>", str, dict, json_str=json_str)
        if isinstance(json_str, dict):
            json_str = json.dumps(json_str)
        try:
            message = json_format.Parse(json_str, proto_class(), ignore_unknown_fields=False)
            return cls.from_proto(message)
        except json_format.ParseError as exc:
            error("<COR90619980E>", ValueError(exc))

    def to_dict(self):
        """One entry per field, in field order: enums by name, nested objects as dicts."""
        return {field: self._field_to_dict_element(field) for field in type(self).fields}

    def to_json(self, **kwargs):
        """JSON text of `to_dict()`; bytes as MIME base64 text unless `default` is given."""

        def _default_serialization_overrides(obj):
            if isinstance(obj, bytes):
                return base64.encodebytes(obj).decode("ascii")
            raise TypeError("Object of type " + str(type(obj)) + " is not JSON serializable")

        kwargs.setdefault("default", _default_serialization_overrides)
        return json.dumps(self.to_dict(), **kwargs)

    def __repr__(self):
        return self.to_json(indent=2, ensure_ascii=False)

    def _field_to_dict_element(self, field):
        cls = type(self)
        try:
            value = getattr(self, field)
        except AttributeError:
            error("<COR71783864E>", AttributeError(
                "class `{}` has no attribute `{}` but it is in the protobuf".format(cls.__name__, field)))

        def _recursive_to_dict(_attr):
            if isinstance(_attr, dict):
                return {key: _recursive_to_dict(item) for key, item in _attr.items()}
            if isinstance(_attr, list):
                return [_recursive_to_dict(item) for item in _attr]
            if isinstance(_attr, DataBase):
                return _attr.to_dict()
            return _attr

        if value is None:
            return None
        if field in cls._fields_enum:
            return cls.fields_enum_rev[field][value]
        if field in cls._fields_enum_repeated:
            table = cls.fields_enum_rev[field]
            return [table[number] for number in value]
        if field in cls._fields_primitive or field in cls._fields_primitive_repeated:
            return value
        if field in cls._fields_map or field in cls._fields_message or field in cls._fields_message_repeated:
            return _recursive_to_dict(value)
        return str(value)

    @staticmethod
    def _get_class_for_proto(proto, class_name=None):
        """(name, data-model class) registered under `class_name`, or under the message's own
        name when `class_name` is None."""
        if class_name is None:
            class_name = proto.DESCRIPTOR.name
        data_class = DataBase.class_registry.get(class_name)
        if data_class is None:
            error("<COR71783879E>", AttributeError(
                "no data model class found in registry for protobuf named `{}`".format(class_name)))
        return class_name, data_class
