"""Matrices as weighted graphs and as grids of line plots."""

import numpy as np
import pytest

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import networkx as nx  # noqa: E402

from quilta_ts_libs.deps.vorn.utils import matrix_plots  # noqa: E402
from quilta_ts_libs.deps.vorn.utils.matrix_plots import draw_matrix, plot_matrix  # noqa: E402


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


@pytest.fixture
def draw_calls(monkeypatch):
    calls = []
    monkeypatch.setattr(matrix_plots.nx, "draw",
                        lambda graph, pos, **kw: calls.append((graph, pos, kw)))
    return calls


EDGE_CASES = [
    # matrix, names, nodes, edges with weights
    pytest.param([[1, 0, 0], [0, 2, 0], [0, 0, 0]], ["a", "b", "c"], ["a", "b"], {},
                 id="diagonal-only"),
    pytest.param([[0, 1, 2], [3, 0, 0], [0, 0, 0]], ["a", "b", "c"], ["a", "b", "c"],
                 {("a", "b"): 3, ("a", "c"): 2}, id="later-cell-wins"),
    pytest.param([[0, -1.5], [0, 0]], ["a", "b"], ["a", "b"], {("a", "b"): -1.5},
                 id="negative-one-sided"),
    pytest.param([[0, 4, 1], [4, 0, 0], [1, 0, 0]], ["a", "a", "c"], ["a", "c"],
                 {("a", "c"): 1}, id="equal-names-self-loop"),
    pytest.param([[np.nan, 1], [0, 0]], ["a", "b"], ["a", "b"], {("a", "b"): 1}, id="nan-cell"),
]


@pytest.mark.parametrize("matrix, names, nodes, edges", EDGE_CASES)
def test_graph_of_matrix(draw_calls, matrix, names, nodes, edges):
    graph, pos = draw_matrix(matrix, names)
    assert list(graph.nodes) == nodes
    assert {tuple(sorted(e)): w for *e, w in graph.edges(data="weight")} == edges
    assert nx.number_of_selfloops(graph) == 0
    assert set(pos) == set(nodes)
    drawn_graph, drawn_pos, kw = draw_calls[0]
    assert drawn_graph is graph and drawn_pos is pos and kw["with_labels"] is True
    weights = [graph[u][v]["weight"] for u, v in graph.edges]
    assert kw["width"] == weights * 4 and list(kw["edgelist"]) == list(graph.edges)


def test_draw_keywords_and_layouts(draw_calls):
    m = [[0, 1, 2], [0, 0, 3], [0, 0, 0]]
    names = ["a", "b", "c"]
    assert draw_calls == [] and draw_matrix(m, names)[0].number_of_edges() == 3
    assert draw_calls[-1][2]["width"] == [1, 2, 3] * 4
    draw_matrix(m, names, width=7, with_label=False, node_color="red")
    kw = draw_calls[-1][2]
    assert (kw["width"], kw["with_labels"], kw["node_color"]) == (7, False, "red")
    assert "with_label" not in kw
    given = {"a": (0, 0), "b": (1, 0), "c": (0, 1)}
    assert draw_matrix(m, names, pos=given, layout_type="nonsense")[1] is given
    for layout in ("random", "spring", "spectral", "kamada_kawai"):
        assert set(draw_matrix(m, names, layout_type=layout)[1]) == set(names)
    assert set(draw_matrix(m, names, pos={})[1]) == set(names)
    assert draw_matrix(m, names, layout_type="Circular")[1] is None
    with pytest.raises(TypeError):
        draw_matrix(m, names, with_labels=True)
    with pytest.raises(Exception, match="Number of column does not match with column name"):
        draw_matrix(m, names[:2])


def test_real_drawing_renders(tmp_path):
    draw_matrix(np.array([[0, 1.0], [2.0, 0]]), ["x", "y"])
    path = tmp_path / "graph.png"
    plt.gcf().savefig(path)
    assert path.read_bytes().startswith(b"\x89PNG")
    assert sorted(t.get_text() for t in plt.gca().texts) == ["x", "y"]


@pytest.mark.parametrize("rows, per_row, names, grid, titles", [
    (3, 7, None, (1, 7), ["x0", "x1", "x2"]),
    (7, 7, None, (1, 7), ["x%d" % i for i in range(7)]),
    (14, 7, None, (2, 7), ["x%d" % i for i in range(14)]),
    (15, 7, None, (3, 7), ["x%d" % i for i in range(15)]),
    (4, 2, ["p", "q", "r", "s"], (2, 2), ["p", "q", "r", "s"]),
    (9, 9, None, (1, 9), ["x%d" % i for i in range(9)]),
    (5, 1, None, (5, 1), ["x%d" % i for i in range(5)]),
])
def test_plot_matrix_layout(tmp_path, rows, per_row, names, grid, titles):
    matrix = np.arange(rows * 5, dtype=float).reshape(rows, 5)
    plot_matrix(matrix, num_plots_row=per_row, clm_name=names)
    fig = plt.gcf()
    assert [ax.get_title() for ax in fig.axes] == titles
    spec = fig.axes[0].get_subplotspec().get_gridspec()
    assert (spec.nrows, spec.ncols) == grid
    np.testing.assert_array_equal(fig.axes[-1].lines[0].get_ydata(), matrix[-1])
    np.testing.assert_array_equal(fig.axes[-1].lines[0].get_xdata(), np.arange(5))
    # Rendered as a plain savefig renders it: every panel and every title lies inside the
    # figure, and no two panels overlap.
    fig.savefig(tmp_path / "rows.png")
    renderer = fig.canvas.get_renderer()
    boxes = []
    for ax in fig.axes:
        box = ax.get_position()
        assert 0 <= box.x0 < box.x1 <= 1 and 0 <= box.y0 < box.y1 <= 1, box
        title = ax.title.get_window_extent(renderer).transformed(fig.transFigure.inverted())
        assert 0 <= title.x0 and title.x1 <= 1 and 0 <= title.y0 and title.y1 <= 1, (ax.get_title(), title)
        boxes.append(box)
    for i, a in enumerate(boxes):
        for b in boxes[i + 1:]:
            assert a.x1 <= b.x0 or b.x1 <= a.x0 or a.y1 <= b.y0 or b.y1 <= a.y0


def test_plot_matrix_errors():
    with pytest.raises(Exception, match="Number of column does not match with column name"):
        plot_matrix(np.zeros((2, 3)), clm_name=["a"])
    figures = plt.get_fignums()
    for bad in (0, -1, 2.5, True):
        with pytest.raises(ValueError, match="num_plots_row must be a whole number of 1 or more"):
            plot_matrix(np.zeros((2, 3)), num_plots_row=bad)
    assert plt.get_fignums() == figures
    with pytest.raises(IndexError):
        plot_matrix(np.zeros((0, 3)))
