"""Stage-graph pictures read left to right, one column (Graphviz rank) per stage, every node
labelled with its step name."""

import re
import shutil

import pydot
import pytest
from sklearn.decomposition import PCA
from sklearn.linear_model import LogisticRegression
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from sklearn.svm import SVC

from quilta_ts_libs.deps.vorn.pipeline import graph as graph_module
from quilta_ts_libs.deps.vorn.pipeline.graph import VORNGraph
from quilta_ts_libs.deps.vorn.utils.chain_tools import GraphType

pytestmark = pytest.mark.skipif(shutil.which("dot") is None, reason="Graphviz dot is not installed")


@pytest.fixture
def dot_texts(monkeypatch, tmp_path):
    monkeypatch.setattr(graph_module.tempfile, "tempdir", str(tmp_path))
    seen = []
    parse = pydot.graph_from_dot_data
    monkeypatch.setattr(pydot, "graph_from_dot_data", lambda text: (seen.append(text), parse(text))[1])
    return seen


def _ranks_by_label(dot_text):
    parsed = pydot.graph_from_dot_data(dot_text)[0]
    labels = {node.get_name(): node.get_label().strip('"') for node in parsed.get_nodes()
              if node.get_label()}
    groups = re.findall(r"\{rank=same; ([^}]*);\}", dot_text)
    return [sorted(labels[i.strip()] for i in group.split(";")) for group in groups]


def _stub(name):
    return lambda: name


@pytest.mark.parametrize("graphtype, stages, columns", [
    (GraphType.Default.value,
     [[("std", StandardScaler()), ("mm", MinMaxScaler())], [("pca", PCA())],
      [("lr", LogisticRegression()), ("svc", SVC())]],
     [["Start"], ["mm", "std"], ["pca"], ["lr", "svc"]]),
    (GraphType.Functional.value,
     [[("a1", _stub("a1")), ("a2", _stub("a2"))], [("b1", _stub("b1")), ("b2", _stub("b2")), ("b3", _stub("b3"))]],
     [["Start"], ["a1", "b1"], ["a2", "b2"], ["b3"]]),
])
def test_one_rank_per_stage_left_to_right(dot_texts, graphtype, stages, columns):
    graph = VORNGraph(graphtype=graphtype)
    graph.set_stages(stages)
    assert graph.asimage() != graph_module._placeholder_image_path()
    (dot_text,) = dot_texts
    assert re.search(r"\brankdir=LR\b", dot_text)
    assert _ranks_by_label(dot_text) == columns



def test_default_classification_plan_reads_stage_by_stage(dot_texts):
    """The default classification plan (67 options in 5 stages) drawn whole: a column per
    stage holding exactly that stage's step names, and a picture that is not one long strip."""
    from PIL import Image

    from quilta_ts_libs.deps.vorn.utils.label_stage_plan import auto_label_stage_plan

    graph = VORNGraph()
    graph.set_stages(auto_label_stage_plan)
    path = graph.asimage(num_nodes=100)
    assert path != graph_module._placeholder_image_path()
    (dot_text,) = dot_texts
    assert re.search(r"\brankdir=LR\b", dot_text)
    expected = [["Start"]] + [sorted(name for name, _ in stage) for stage in auto_label_stage_plan]
    assert _ranks_by_label(dot_text) == expected
    width, height = Image.open(path).size
    assert max(width, height) < 3 * min(width, height), (width, height)
