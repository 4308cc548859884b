"""Message-backed data classes: `_DataBaseMetaClass` binds every subclass of `DataBase`, when the
class is created, to the protocol-buffer message of its name, sorts the message's fields into
categories, gives the class one slot and one read-only property per field and a constructor
generated from the field list.

A data class named N defined in the module a.b.c takes its message from, in order: its body's
`_proto_class`, the message registered under N by an earlier class, or the attribute N of the
module a.b.protobufs.
"""

import importlib

from quilta_ts_libs.deps.belcar_core.data_model import enums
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
    def from_backend(cls, backend):
        """An object of `cls` whose fields are read from `backend` on first access
        (`backend.get_attribute(cls, field)`, kept when `backend.cache_attribute(field, value)`
        is true)."""
        instance = cls.__new__(cls)
        instance._backend = backend
        return instance
