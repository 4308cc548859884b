"""Enumeration tables of the core data model, built from the enum descriptors of the generated
messages: for every enum type `<Name>` a dict from value name to number and `<Name>Rev` from
number to value name (nested enum types included, by their short name)."""

from .protobufs import MESSAGE_MODULES


def enum_tables(enum_descriptor):
    """(`<Name>`, `<Name>Rev`) tables of one enum descriptor."""
    forward = {value.name: value.number for value in enum_descriptor.values}
    reverse = {value.number: value.name for value in enum_descriptor.values}
    return forward, reverse


def _enum_descriptors(file_descriptor):
    pending = list(file_descriptor.message_types_by_name.values())
    yield from file_descriptor.enum_types_by_name.values()
    while pending:
        message = pending.pop()
        yield from message.enum_types
        pending.extend(message.nested_types)


for _module in MESSAGE_MODULES:
    for _enum in _enum_descriptors(_module.DESCRIPTOR):
        globals()[_enum.name], globals()[_enum.name + "Rev"] = enum_tables(_enum)
