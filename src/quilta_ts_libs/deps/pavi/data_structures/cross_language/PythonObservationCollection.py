"""The host-backed observation collection under its second name."""

from quilta_ts_libs.deps.pavi.data_structures.cross_language.HostObservationCollection import (
    HostObservationCollection,
)

PythonObservationCollection = HostObservationCollection

__all__ = ["PythonObservationCollection"]
