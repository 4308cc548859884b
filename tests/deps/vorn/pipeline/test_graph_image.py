"""Stage-graph pictures: real Graphviz renderings, node limit, placeholder and temporary files."""

import logging
import shutil
import sys
import tempfile

import pydot
import pytest

from quilta_ts_libs.deps.vorn.pipeline import graph as graph_module
from quilta_ts_libs.deps.vorn.pipeline.graph import VORNGraph

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PLACEHOLDER = graph_module._placeholder_image_path()
needs_dot = pytest.mark.skipif(shutil.which("dot") is None, reason="Graphviz dot is not installed")


class OddRepr:
    """A step whose printed form is not a valid DOT identifier."""

    def __repr__(self):
        return 'Odd(a="x:y", b={1: 2},\n c=\'q\\\\z\') -> [n]; {}'


def stages_of(option_count, odd_names=False):
    names = ["opt%d" % i for i in range(option_count)]
    if odd_names:
        names[:3] = ['colon:name "quoted"', "new\nline {brace}", "back\\slash -> [x]; y"]
    # a wide first stage and a one-option second stage keep edges and paths few
    return [[(n, OddRepr()) for n in names[:-1]], [(names[-1], OddRepr())]]


@pytest.fixture
def private_tmp(tmp_path, monkeypatch):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    return tmp_path


@pytest.fixture
def dot_texts(monkeypatch):
    """Collects the DOT text of every drawing."""
    seen = []
    parse = pydot.graph_from_dot_data

    def capture(text):
        seen.append(text)
        return parse(text)

    monkeypatch.setattr(pydot, "graph_from_dot_data", capture)
    return seen


def test_placeholder_is_a_png_file():
    with open(PLACEHOLDER, "rb") as handle:
        assert handle.read(8) == PNG_SIGNATURE


@needs_dot
def test_drawing_renders_every_step_and_leaves_only_the_png(private_tmp, dot_texts):
    graph = VORNGraph()
    stages = stages_of(40, odd_names=True)
    graph.set_stages(stages)
    image = graph.asimage()
    assert image != PLACEHOLDER
    with open(image, "rb") as handle:
        assert handle.read(8) == PNG_SIGNATURE
    (dot_text,) = dot_texts
    parsed = pydot.graph_from_dot_data(dot_text)[0]
    labels = sorted(node.get_label() for node in parsed.get_nodes() if node.get_label())
    expected = ["Start"] + [name for stage in stages for name, _ in stage]
    escaped = [
        '"%s"' % n.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") for n in expected
    ]
    assert labels == sorted(escaped)
    assert len(parsed.get_edges()) == graph.number_of_edges
    assert list(private_tmp.iterdir()) == [private_tmp / image.rsplit("/", 1)[1]]


@needs_dot
@pytest.mark.parametrize(
    "option_count, num_nodes, drawn",
    [(40, None, True), (41, None, False), (41, 41, True), (3, 2, False)],
)
def test_node_limit(option_count, num_nodes, drawn, private_tmp, caplog):
    graph = VORNGraph()
    graph.set_stages(stages_of(option_count))
    with caplog.at_level(logging.WARNING, logger=graph_module.LOGGER.name):
        image = graph.asimage() if num_nodes is None else graph.asimage(num_nodes=num_nodes)
    assert (image != PLACEHOLDER) == drawn
    if not drawn:
        limit = 40 if num_nodes is None else num_nodes
        assert caplog.messages == [
            "Skipping creation of graph image, there are more than `num_nodes=%d` nodes in the "
            "graph. Use parameter `num_nodes` to modify the number of nodes allowed for display. "
            "Recommended is maximum 40 nodes due to time to render." % limit
        ]
        assert list(private_tmp.iterdir()) == []


def test_without_pydot_placeholder_and_no_file(private_tmp, monkeypatch, caplog):
    monkeypatch.setitem(sys.modules, "pydot", None)
    graph = VORNGraph()
    graph.set_stages(stages_of(4))
    with caplog.at_level(logging.WARNING, logger=graph_module.LOGGER.name):
        assert graph.asimage() == PLACEHOLDER
    assert caplog.messages == ["Can not import pydot, drawing of graph will not be possible."]
    assert list(private_tmp.iterdir()) == []


def test_missing_dot_program_gives_placeholder_and_removes_files(private_tmp, monkeypatch, caplog):
    monkeypatch.setenv("PATH", str(private_tmp / "no-programs-here"))
    graph = VORNGraph()
    graph.set_stages(stages_of(4))
    with caplog.at_level(logging.WARNING, logger=graph_module.LOGGER.name):
        assert graph.asimage() == PLACEHOLDER
    assert len(caplog.messages) == 1 and "dot" in caplog.messages[0]
    assert list(private_tmp.iterdir()) == []


def test_other_render_errors_propagate_and_remove_files(private_tmp, monkeypatch):
    def broken(self, path, **kwargs):
        raise RuntimeError("renderer crashed")

    monkeypatch.setattr(pydot.Dot, "write_png", broken, raising=False)
    graph = VORNGraph()
    graph.set_stages(stages_of(4))
    with pytest.raises(RuntimeError, match="renderer crashed"):
        graph.asimage()
    assert list(private_tmp.iterdir()) == []


@needs_dot
def test_two_calls_two_images_and_a_never_staged_graph(private_tmp):
    graph = VORNGraph()
    empty_image = graph.asimage()  # the start-less empty graph is drawn too
    graph.set_stages(stages_of(4))
    first, second = graph.asimage(), graph.asimage()
    assert len({empty_image, first, second, PLACEHOLDER}) == 4
    assert sorted(p.name for p in private_tmp.iterdir()) == sorted(
        p.rsplit("/", 1)[1] for p in (empty_image, first, second)
    )
