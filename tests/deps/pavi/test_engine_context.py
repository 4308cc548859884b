"""The engine context, its package table, the bridge and the interface decorators."""

import threading

import numpy as np
import pytest

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs._native import engine as native
from quilta_ts_libs.deps.pavi import _interop
from quilta_ts_libs.deps.pavi.data_structures.context import get_or_create
from quilta_ts_libs.deps.pavi.data_structures.cross_language.Packages import Packages


def test_one_context_per_process_even_under_threads():
    seen = []
    threads = [threading.Thread(target=lambda: seen.append(pavi._get_context())) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(c is pavi._get_context() for c in seen)
    assert get_or_create() is pavi._get_context()
    assert pavi._get_context().java_bridge_is_default is True
    assert pavi._get_context().java_bridge._tsc is pavi._get_context()


# Every engine path the series classes, builders, converters and factories walk.
@pytest.mark.parametrize(
    "path, expected",
    [
        ("time_series.core.timeseries.TimeSeries", None),
        ("time_series.core.timeseries.BoundTimeSeries", None),
        ("time_series.core.timeseries.MultiTimeSeries", native.MultiTimeSeries),
        ("time_series.core.utils.Observations", None),
        ("time_series.core.utils.Pair", native.Pair),
        ("time_series.core.observation.Observation", native.Observation),
        ("time_series.core.utils.python.PythonObservationCollectionSupplier", None),
        ("time_series.core.utils.host.PythonObservationCollectionSupplier", None),
        ("java.util.HashMap", None),
        ("java.time.format.DateTimeFormatter", native.DateTimeFormatter),
    ],
)
def test_package_paths_resolve(path, expected):
    obj = pavi._get_context().packages
    for part in path.split("."):
        obj = getattr(obj, part)
    if expected is not None:
        assert obj is expected
    root = pavi._get_context().java_bridge.package_root
    again = root
    for part in path.split("."):
        again = getattr(again, part)
    assert again is obj


def test_unknown_path_names_itself():
    with pytest.raises(AttributeError, match="time_series.core.nope"):
        pavi._get_context().packages.time_series.core.nope
    with pytest.raises(TypeError):
        Packages()


def test_engine_builder_and_functions_have_no_call():
    builder = pavi._get_context().packages.time_series.core.utils.Observations.newBuilder()
    builder.add(2, 1.5).add(1, 2.5)
    assert builder.size() == 2 and not builder.isEmpty()
    assert not callable(builder)
    series = builder.result()
    assert list(np.asarray(series.getTimeTickBuffer())) == [1, 2]


def test_bridge_conversions_are_host_values():
    bridge = pavi._get_context().java_bridge
    assert bridge.convert_to_java_list((1, 2)) == [1, 2]
    assert bridge.convert_to_java_map({"a": 1}) == {"a": 1}
    assert bridge.convert_to_java_set([1, 1]) == {1}
    assert bridge.cast_to_py_if_necessary(3) == (3, None)
    assert bridge.cast_to_py_if_necessary(3, "hint") == (3, "hint")
    for value in (1, 2.5, "text", [1], {"a": 1}, np.zeros(2)):
        for name in ("java.lang.String", "java.util.HashMap", "java.util.ArrayList", "java.util.List"):
            assert bridge.is_instance_of_java_class(value, name) is False
    hm = pavi._get_context().packages.java.util.HashMap()
    assert bridge.is_instance_of_java_class(hm, "java.util.HashMap")


def test_interop_decorators_check_the_interface():
    name = "com.oxa.research.time_series.core.utils.python.PythonObservationCollectionSupplier"

    @_interop.JImplements(name)
    class Supplier:
        @_interop.JOverride
        def get(self, *args):
            return args

    assert Supplier.__engine_interfaces__ == (name,)
    assert Supplier.get.__engine_override__ is True
    with pytest.raises(TypeError, match="lacks get"):
        _interop.JImplements(name)(type("Empty", (), {}))
    with pytest.raises(AttributeError):
        _interop.JImplements("com.oxa.research.time_series.core.Missing")
    assert _interop.JClass("java.util.HashMap") is pavi._get_context().packages.java.util.HashMap
