"""Conversions of data-model objects through real generated messages: messages, wire bytes,
dictionaries and JSON text, on nested, repeated and map fields."""

import base64
import importlib.util
import json

import pytest
from google.protobuf import json_format
from grpc_tools import protoc

from quilta_ts_libs.deps.belcar_core.data_model import enums
from quilta_ts_libs.deps.belcar_core.data_model.base import DataBase, _DataBaseMetaClass

TREE_PROTO = """
syntax = "proto3";
package quilta.belcar.conv;
enum Shade { SHADE_UNSET = 0; DARK = 1; LIGHT = 2; }
message Leaf { int32 x = 1; string tag = 2; }
message Tree {
  int32 count = 1;
  repeated string names = 2;
  Leaf leaf = 3;
  repeated Leaf leaves = 4;
  Shade shade = 5;
  repeated Shade shades = 6;
  map<int32, string> counts = 7;
  map<string, Leaf> by_name = 8;
  bytes blob = 9;
  double ratio = 10;
  string long_field_name = 11;
}
"""


@pytest.fixture(scope="module")
def pb(tmp_path_factory):
    folder = tmp_path_factory.mktemp("conv")
    (folder / "conv_types.proto").write_text(TREE_PROTO)
    assert protoc.main(["protoc", f"-I{folder}", f"--python_out={folder}", str(folder / "conv_types.proto")]) == 0
    spec = importlib.util.spec_from_file_location("conv_types_pb2", folder / "conv_types_pb2.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def classes(pb):
    forward, reverse = enums.enum_tables(pb.DESCRIPTOR.enum_types_by_name["Shade"])
    mp = pytest.MonkeyPatch()
    mp.setattr(enums, "Shade", forward, raising=False)
    mp.setattr(enums, "ShadeRev", reverse, raising=False)
    meta = _DataBaseMetaClass
    Leaf = meta("Leaf", (DataBase,), {"__module__": "tests.conv", "_proto_class": pb.Leaf})
    Tree = meta("Tree", (DataBase,), {"__module__": "tests.conv", "_proto_class": pb.Tree})
    yield Leaf, Tree
    mp.undo()


def full_message(pb):
    msg = pb.Tree(count=3, names=["a", "b"], shade=pb.LIGHT, shades=[pb.DARK, pb.LIGHT], blob=b"\x00\xff" * 40,
                  ratio=0.1, long_field_name="é")
    msg.leaf.x = 7
    msg.leaves.add(x=1, tag="p")
    msg.leaves.add(x=2)
    msg.counts[1] = "one"
    msg.by_name["k"].tag = "mapped"
    return msg


def test_message_and_wire_round_trips(pb, classes):
    Leaf, Tree = classes
    msg = full_message(pb)
    obj = Tree.from_proto(msg)
    assert isinstance(obj.leaf, Leaf) and [leaf.x for leaf in obj.leaves] == [1, 2]
    assert obj.shade == pb.LIGHT and obj.shades == [1, 2] and obj.counts == {1: "one"}
    assert obj.by_name["k"].tag == "mapped" and obj.blob == b"\x00\xff" * 40
    assert obj.to_proto() == msg
    assert obj.to_binary_buffer() == msg.SerializeToString()
    again = Tree.from_binary_buffer(msg.SerializeToString())
    assert again.to_dict() == obj.to_dict()
    empty = Tree.from_binary_buffer(b"")
    assert (empty.count, empty.leaf, empty.names, empty.counts, empty.long_field_name) == (0, None, [], {}, "")


def test_dictionary_form_beside_protobufs_own(pb, classes):
    _, Tree = classes
    msg = full_message(pb)
    ours = Tree.from_proto(msg).to_dict()
    theirs = json_format.MessageToDict(msg, preserving_proto_field_name=True)
    assert list(ours) == list(Tree.fields)
    assert ours["shade"] == theirs["shade"] == "LIGHT" and ours["shades"] == theirs["shades"]
    assert ours["leaves"] == [{"x": 1, "tag": "p"}, {"x": 2, "tag": ""}]
    assert ours["by_name"] == {"k": {"x": 0, "tag": "mapped"}} and ours["names"] == theirs["names"]
    assert base64.b64decode(theirs["blob"]) == ours["blob"]


def test_unset_objects_and_json_text(pb, classes):
    Leaf, Tree = classes
    bare = Tree()
    assert bare.to_dict() == dict.fromkeys(Tree.fields)
    assert json.loads(bare.to_json()) == dict.fromkeys(Tree.fields)
    names = ["x"]
    obj = Tree(names=names, blob=b"a" * 58, counts={1: "one", 2: "two"}, long_field_name="é")
    assert obj.to_dict()["names"] is names
    text = obj.to_json()
    assert '"counts": {"1": "one", "2": "two"}' in text and "\\u00e9" in text
    blob = json.loads(text)["blob"]
    assert blob.split("\n")[1:] == ["YQ==", ""] and len(blob.split("\n")[0]) == 76
    assert json.loads(Tree(blob=b"").to_json())["blob"] == ""
    assert repr(obj) == obj.to_json(indent=2, ensure_ascii=False) and "é" in repr(obj)
    with pytest.raises(TypeError, match=r"^Object of type <class 'tuple'>|Object of type <class"):
        Tree(leaves=(Leaf(1),)).to_json()
    with pytest.raises(TypeError):
        Tree(blob=b"x").to_json(default=None)


def test_from_json_reads_the_json_mapping(pb, classes, coded_lines):
    _, Tree = classes
    text = '{"count": 2, "longFieldName": "camel", "shade": 2, "shades": ["DARK"], "leaf": {"x": 4}, "ratio": null}'
    obj = Tree.from_json(text)
    assert (obj.count, obj.long_field_name, obj.shade, obj.shades, obj.leaf.x, obj.ratio) == (2, "camel", 2, [1], 4, 0.0)
    assert Tree.from_json(json.loads(text)).to_dict() == obj.to_dict()
    round_trip = Tree.from_json(Tree.from_proto(full_message(pb)).to_json(default=lambda b: base64.b64encode(b).decode()))
    assert round_trip.to_proto() == full_message(pb)
    with pytest.raises(ValueError):
        Tree.from_json('{"nope": 1}')
    for bad in (b"{}", 5, None):
        with pytest.raises(TypeError):
            Tree.from_json(bad)
    assert [c for c, _ in coded_lines()] == ["<COR90619980E>"] + ["<COR91037250E>"] * 3


@pytest.mark.parametrize("call, exc, code", [
    (lambda pb, Tree: Tree.from_proto(pb.Leaf()), ValueError, "<COR71783894E>"),
    (lambda pb, Tree: DataBase().to_proto(), AttributeError, "<COR71783827E>"),
    (lambda pb, Tree: DataBase.from_binary_buffer(b""), AttributeError, "<COR71444427E>"),
    (lambda pb, Tree: Tree.__new__(Tree).to_proto(), AttributeError, "<COR71783840E>"),
    (lambda pb, Tree: Tree.__new__(Tree).to_dict(), AttributeError, "<COR71783864E>"),
    (lambda pb, Tree: DataBase._get_class_for_proto(pb.Leaf(), "Unregistered"), AttributeError, "<COR71783879E>"),
])
def test_conversion_failures(pb, classes, coded_lines, call, exc, code):
    with pytest.raises(exc):
        call(pb, classes[1])
    assert [c for c, _ in coded_lines()] == [code]


def test_field_message_types(classes):
    Leaf, Tree = classes
    assert Tree.get_field_message_type("leaf") is Leaf and Tree.get_field_message_type("leaves") is Leaf
    assert Tree.get_field_message_type("count") is None and Tree.get_field_message_type("shades") is None
    with pytest.raises(KeyError):
        Tree.get_field_message_type("by_name")  # its map-entry message has no data class
    with pytest.raises(AttributeError, match="^Invalid field nothing$"):
        Tree.get_field_message_type("nothing")


def test_fill_proto_appends_and_merges(pb, classes):
    _, Tree = classes
    msg = pb.Tree(names=["old"])
    msg.counts[5] = "kept"
    Tree(names=["new"], counts={1: "one"}).fill_proto(msg)
    assert list(msg.names) == ["old", "new"] and dict(msg.counts) == {5: "kept", 1: "one"}
