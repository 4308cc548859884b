"""Generated message classes of the core data model, by message name.

The `.proto` sources lie beside their generated `_pb2` modules; regenerate from `src/` with
    python -m grpc_tools.protoc -I. --python_out=. quilta_ts_libs/deps/belcar_core/data_model/protobufs/<name>.proto
"""

from . import belcar_core_types_pb2

# The generated modules whose message and enum types this package offers.
MESSAGE_MODULES = (belcar_core_types_pb2,)

for _module in MESSAGE_MODULES:
    for _name in _module.DESCRIPTOR.message_types_by_name:
        globals()[_name] = getattr(_module, _name)
    for _name in _module.DESCRIPTOR.enum_types_by_name:
        globals()[_name] = getattr(_module, _name)

del _module, _name
