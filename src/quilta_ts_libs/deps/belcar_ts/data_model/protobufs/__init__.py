"""Generated message classes of the time-series data model, by message name.

The `.proto` sources lie beside their generated `_pb2` modules; regenerate from `src/` with
    python -m grpc_tools.protoc -I. --python_out=. quilta_ts_libs/deps/belcar_ts/data_model/protobufs/<name>.proto
"""

from . import timeseries_types_pb2

# The generated modules whose message types this package offers.
MESSAGE_MODULES = (timeseries_types_pb2,)

for _module in MESSAGE_MODULES:
    for _name in _module.DESCRIPTOR.message_types_by_name:
        globals()[_name] = getattr(_module, _name)

del _module, _name

# The vector of doubles is shared with the core data model.
from quilta_ts_libs.deps.belcar_core.data_model.protobufs import Vector  # noqa: E402,F401
