"""Data-class binding to real generated messages: field categories, slots, accessors, the
generated constructor, backends, and the committed generated core messages."""

import importlib
import pathlib
import sys

import pytest
from grpc_tools import protoc

from quilta_ts_libs.deps.belcar_core.data_model import base, enums, protobufs
from quilta_ts_libs.deps.belcar_core.data_model.base import DataBase, _DataBaseMetaClass

PROBE_PROTO = """
syntax = "proto3";
package quilta.belcar.probe;
enum Color { COLOR_UNSET = 0; RED = 1; GREEN = 2; }
message Inner { int32 x = 1; }
message Probe {
  int32 count = 1;
  repeated string names = 2;
  Inner inner = 3;
  repeated Inner inners = 4;
  Color color = 5;
  repeated Color colors = 6;
  map<string, int32> counts = 7;
  oneof choice { string label = 8; double weight = 9; }
}
message Empty {}
"""

SRC = pathlib.Path(base.__file__).resolve().parents[4]


def compile_proto(folder, name, text):
    (folder / f"{name}.proto").write_text(text)
    code = protoc.main(["protoc", f"-I{folder}", f"--python_out={folder}", str(folder / f"{name}.proto")])
    assert code == 0


@pytest.fixture(scope="module")
def probe(tmp_path_factory):
    """The generated probe messages, with the `probe_pkg.protobufs` package beside them."""
    folder = tmp_path_factory.mktemp("probe")
    package = folder / "probe_pkg"
    package.mkdir()
    (package / "__init__.py").write_text("")
    compile_proto(package, "probe_types", PROBE_PROTO)
    (package / "protobufs.py").write_text("from probe_pkg.probe_types_pb2 import Probe, Inner, Empty\n")
    sys.path.insert(0, str(folder))
    try:
        module = importlib.import_module("probe_pkg.probe_types_pb2")
        yield module
    finally:
        sys.path.remove(str(folder))


@pytest.fixture
def color_enum(probe, monkeypatch):
    forward, reverse = enums.enum_tables(probe.DESCRIPTOR.enum_types_by_name["Color"])
    monkeypatch.setattr(enums, "Color", forward, raising=False)
    monkeypatch.setattr(enums, "ColorRev", reverse, raising=False)
    return forward, reverse


def make_class(name, module="tests.probe_records", bases=(DataBase,), **body):
    return _DataBaseMetaClass(name, bases, {"__module__": module, **body})


def test_field_categories_from_real_descriptors(probe, color_enum):
    Probe = make_class("Probe", _proto_class=probe.Probe)
    assert Probe.fields == ("count", "names", "inner", "inners", "color", "colors", "counts", "label", "weight")
    assert Probe._fields_primitive == {"count", "label", "weight"}
    assert Probe._fields_primitive_repeated == {"names"}
    assert Probe._fields_message == {"inner"}
    assert Probe._fields_message_repeated == {"inners", "counts"}
    assert Probe._fields_map == ("counts",)
    assert Probe._fields_enum == {"color"} and Probe._fields_enum_repeated == {"colors"}
    assert Probe.fields_enum_map == {"color": color_enum[0], "colors": color_enum[0]}
    assert Probe.fields_enum_rev["colors"] is color_enum[1] and color_enum[1] == {0: "COLOR_UNSET", 1: "RED", 2: "GREEN"}
    assert Probe._proto_class is probe.Probe
    assert Probe.__slots__ == tuple("_" + f for f in Probe.fields) + ("_backend",)
    assert _DataBaseMetaClass.class_registry["Probe"] is Probe
    assert _DataBaseMetaClass.proto_registry["Probe"] is probe.Probe
    assert Probe.count.__doc__ == "Access the count attribute"


def test_root_and_empty_messages(probe):
    assert DataBase.fields == () and DataBase._proto_class is None and DataBase.__slots__ == ("_backend",)
    assert DataBase._fields_message == () and DataBase.fields_enum_map == {}
    assert "DataBase" not in _DataBaseMetaClass.class_registry
    Empty = make_class("Empty", _proto_class=probe.Empty, _private_slots=("_cache",))
    assert Empty.fields == () and Empty._fields_primitive == frozenset()
    assert Empty.__slots__ == ("_cache", "_backend")
    obj = Empty()
    obj._cache = 1
    with pytest.raises(AttributeError):
        obj.anything = 1


def test_message_lookup_order(probe, color_enum):
    found = make_class("Inner", module="probe_pkg.shapes")  # the sibling protobufs module
    assert found._proto_class is probe.Inner
    again = make_class("Inner", module="elsewhere.records")  # registered: no module search
    assert again._proto_class is probe.Inner and _DataBaseMetaClass.class_registry["Inner"] is again
    explicit = make_class("Inner", _proto_class=probe.Empty)
    assert explicit._proto_class is probe.Empty and _DataBaseMetaClass.proto_registry["Inner"] is probe.Empty
    _DataBaseMetaClass.proto_registry["Inner"] = probe.Inner
    for module in ("probe_pkg.shapes", "no_such_pkg.records"):
        with pytest.raises(AttributeError, match="^Failed to find Nowhere in belcar_core.data_model.protobufs"):
            make_class("Nowhere", module=module)
    assert "Nowhere" not in _DataBaseMetaClass.class_registry
    with pytest.raises(TypeError):  # ".protobufs" is a relative name without a package
        make_class("Toplevel", module="toplevel")


CONSTRUCTOR_FAILURES = [
    ((1, 2, 3), {}, "<COR71444420E>", "Too many arguments given. Args are: ('a', 'b')"),
    ((1, 2), {"c": 3}, "<COR71444420E>", "Too many arguments given. Args are: ('a', 'b')"),
    ((), {"c": 3}, "<COR71444421E>", "Unknown field c"),
    ((1,), {"a": 3}, "<COR71444422E>", "Got multiple values for field a"),
]


@pytest.fixture
def Pair(tmp_path):
    folder = tmp_path / "pair"
    folder.mkdir()
    compile_proto(folder, "pair_types", 'syntax = "proto3"; message Pair { int32 a = 1; repeated string b = 2; }')
    spec = importlib.util.spec_from_file_location("pair_types_pb2", folder / "pair_types_pb2.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return make_class("Pair", _proto_class=module.Pair)


@pytest.mark.parametrize("args, kwargs, code, text", CONSTRUCTOR_FAILURES)
def test_constructor_failures(Pair, coded_lines, args, kwargs, code, text):
    with pytest.raises(ValueError) as info:
        Pair(*args, **kwargs)
    assert str(info.value) == text and [c for c, _ in coded_lines()] == [code]


def test_constructor_and_attribute_rules(Pair, coded_lines):
    assert (Pair(1).a, Pair(1).b) == (1, None)
    assert (Pair(b=["x"]).a, Pair(b=["x"]).b) == (None, ["x"])
    with pytest.raises(ValueError, match=r"Args are: \(\)$"):
        DataBase(1)
    obj = Pair(1, ["x"])
    obj._a = 5
    assert obj.a == 5
    obj.a = 6
    assert obj._a == 6
    with pytest.raises(AttributeError):
        obj.c = 1
    with pytest.raises(AttributeError):
        Pair.__new__(Pair).a  # no value and no backend

    class Derived(Pair):
        _proto_class = Pair._proto_class

    assert Derived.__init__ is not Pair.__init__ and Derived(2).a == 2

    class Own(Pair):
        _proto_class = Pair._proto_class

        def __init__(self):
            self.a = "own"

    assert Own().a == "own"


class Backend:
    def __init__(self, keep):
        self.keep, self.calls = keep, []

    def get_attribute(self, cls, field):
        self.calls.append(("get", cls.__name__, field))
        return field.upper()

    def cache_attribute(self, field, value):
        self.calls.append(("cache", field, value))
        return self.keep


@pytest.mark.parametrize("keep, calls_after_two_reads", [(True, 2), (False, 4)])
def test_backend_reads(Pair, keep, calls_after_two_reads):
    backend = Backend(keep)
    obj = Pair.from_backend(backend)
    assert obj.a == "A" and obj.a == "A"
    assert backend.calls[:2] == [("get", "Pair", "a"), ("cache", "a", "A")]
    assert len(backend.calls) == calls_after_two_reads
    obj.b = None
    assert obj.b is None and len(backend.calls) == calls_after_two_reads


def test_committed_core_messages_match_their_source(tmp_path):
    source = "quilta_ts_libs/deps/belcar_core/data_model/protobufs/belcar_core_types.proto"
    assert protoc.main(["protoc", f"-I{SRC}", f"--python_out={tmp_path}", str(SRC / source)]) == 0
    generated = (tmp_path / source.replace(".proto", "_pb2.py")).read_text()
    assert generated == (SRC / source.replace(".proto", "_pb2.py")).read_text()
    assert protobufs.Vector.DESCRIPTOR.full_name == "quilta.belcar.core.Vector"
