"""Stage graph: validation and naming of options, layered and chained graphs, paths, queries."""

import logging

import pytest
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.preprocessing import MinMaxScaler, StandardScaler

from quilta_ts_libs.deps.vorn.pipeline.graph import VORNGraph
from quilta_ts_libs.deps.vorn.utils.chain_tools import GraphType, check_model_search_stages

LAYERED = GraphType.Default.value
CHAINED = GraphType.Functional.value
GRAPH_LOGGER = "quilta_ts_libs.deps.vorn.pipeline.graph"


class Step:
    """A callable step whose identity is its tag (equal copies compare equal)."""

    def __init__(self, tag):
        self.tag = tag

    def __call__(self, x):
        return x

    def __eq__(self, other):
        return isinstance(other, Step) and other.tag == self.tag

    def __hash__(self):
        return hash(self.tag)

    def __repr__(self):
        return "Step(%r)" % self.tag


def named(*names):
    return [(name, Step(name)) for name in names]


def path_names(graph):
    return [[name for name, _ in path] for path in graph.paths]


def edge_names(graph):
    def show(node):
        return node if node == "Start" else node[0]

    return [(show(u), show(v)) for u, v in graph.digraph.edges()]


def test_graph_type_values_and_stage_check():
    assert CHAINED == 2 and LAYERED != CHAINED
    assert check_model_search_stages([[LinearRegression()], []]) is True
    for bad in ("abc", 3, [[1], "stage"], {"a": [1]}):
        with pytest.raises(TypeError):
            check_model_search_stages(bad)


def test_fresh_graph_state():
    graph = VORNGraph()
    assert graph.graphtype == LAYERED
    assert (graph.stages, graph.stage_dim, graph._total_nodes) == (None, None, 0)
    assert graph.number_of_nodes == 0
    with pytest.raises(AttributeError):
        graph.paths


# ------------------------------------------------------------------------- naming, duplicates


def test_bare_options_of_one_class_get_cumulative_suffixes(caplog):
    stages = [[LinearRegression()], [LinearRegression(), Ridge()], [LinearRegression()]]
    with caplog.at_level(logging.WARNING, logger=GRAPH_LOGGER):
        graph = VORNGraph()
        graph.set_stages(stages)
    names = [[name for name, _ in stage] for stage in graph.stages]
    assert names == [
        ["linearregression"], ["linearregression_1", "ridge"], ["linearregression_1_2"]
    ]
    warnings = [r.getMessage() for r in caplog.records if r.name == GRAPH_LOGGER]
    assert warnings == ["Found duplicate stage name linearregression, will rename with index."] * 2


@pytest.mark.parametrize(
    "graphtype, make_stages, error",
    [
        # a bare option whose class name was taken by an earlier tuple gets a suffix
        (LAYERED, lambda: [[("ridge", Ridge(alpha=2.0)), Ridge()]], None),
        # a tuple carrying the derived name of an earlier bare option is refused
        (LAYERED, lambda: [[Ridge(), ("ridge", Ridge(alpha=2.0))]], "duplicate pipeline name"),
        (LAYERED, lambda: [[("a", Ridge())], [("a", LinearRegression())]], "duplicate pipeline"),
        (CHAINED, lambda: [named("a"), named("a")], "duplicate pipeline name"),
        # non-callable in a functional graph, reported before the duplicate check
        (CHAINED, lambda: [[("a", 1), ("a", 2)]], "is not a callable function in Functional"),
    ],
)
def test_duplicates_and_callables(graphtype, make_stages, error):
    graph = VORNGraph(graphtype)
    if error is None:
        graph.set_stages(make_stages())
        assert [name for name, _ in graph.stages[0]] == ["ridge", "ridge_1"]
    else:
        with pytest.raises(Exception, match=error):
            graph.set_stages(make_stages())


def test_same_object_twice_layered_versus_chained():
    shared = Step("f")
    layered = VORNGraph(LAYERED)
    with pytest.raises(Exception) as raised:
        layered.set_stages([[("first", shared)], [("second", shared)]])
    assert str(raised.value) == (
        "duplicate pipeline name (or object) ('second', Step('f')) detected,"
        "                     this is not allowed!"
    )
    chained = VORNGraph(CHAINED)
    chained.set_stages([[("first", shared), ("second", shared)]])
    assert path_names(chained) == [["first", "second"]]


def test_non_callable_message_and_bare_function_name():
    graph = VORNGraph(CHAINED)
    with pytest.raises(Exception) as raised:
        graph.set_stages([[("x", 3)]])
    assert str(raised.value) == (
        "('x', 3) is not a callable function in FunctionalPipeline."
        " Only callable function objects allowed!"
    )
    graph.set_stages([[len, abs]])
    names = [name for name, _ in graph.stages[0]]
    assert names == ["builtin_function_or_method", "builtin_function_or_method_1"]


def test_option_forms_and_copies():
    scaler, model = StandardScaler(), Ridge(alpha=3.0)
    graph = VORNGraph()
    given = [[("scale", scaler, "extra")], [["lr", model]]]
    (stored_scaler,), (stored_list,) = graph._validate_2d_stages(given)
    assert graph.stages is None  # validation alone stores nothing
    assert stored_scaler[0] == "scale" and len(stored_scaler) == 2
    assert stored_scaler[1] is not scaler and isinstance(stored_scaler[1], StandardScaler)
    # a list is a bare option named after its class, whose object is the whole list
    assert stored_list[0] == "list" and stored_list[1][0] == "lr"
    assert stored_list[1][1] is not model
    graph.set_stages([[("lr", model)]])
    model.set_params(alpha=99.0)
    assert graph.stages[0][0][1].alpha == 3.0


def test_failed_validation_keeps_previous_state():
    graph = VORNGraph()
    graph.set_stages([named("a1", "a2")])
    stages, paths, digraph = graph.stages, graph.paths, graph.digraph
    with pytest.raises(Exception, match="duplicate"):
        graph.add_stages([named("b", "b")])
    assert graph.stages is stages and graph.paths is paths and graph.digraph is digraph
    assert graph.stage_dim == 2


# ---------------------------------------------------------------------- graph shapes and paths


@pytest.mark.parametrize(
    "graphtype, stage_names, edges, paths",
    [
        (
            LAYERED,
            [["A1", "A2"], ["B1", "B2", "B3"]],
            [("Start", "A1"), ("Start", "A2"), ("A1", "B1"), ("A1", "B2"), ("A1", "B3"),
             ("A2", "B1"), ("A2", "B2"), ("A2", "B3")],
            [["A1", "B1"], ["A1", "B2"], ["A1", "B3"], ["A2", "B1"], ["A2", "B2"], ["A2", "B3"]],
        ),
        (
            CHAINED,
            [["A1", "A2"], ["B1", "B2", "B3"]],
            [("Start", "A1"), ("Start", "B1"), ("A1", "A2"), ("B1", "B2"), ("B2", "B3")],
            [["A1", "A2"], ["B1", "B2", "B3"]],
        ),
        # the empty stage becomes the previous layer: C1 has no incoming edge and no path
        (LAYERED, [["A1"], [], ["C1"]], [("Start", "A1")], [["A1"]]),
        (CHAINED, [["A1"], [], ["C1"]], [("Start", "A1"), ("Start", "C1")], [["A1"], ["C1"]]),
        (LAYERED, [["A1", "A2", "A3"]], [("Start", "A1"), ("Start", "A2"), ("Start", "A3")],
         [["A1"], ["A2"], ["A3"]]),
        (LAYERED, [], [], [[]]),
        (CHAINED, [], [], [[]]),
    ],
)
def test_edges_and_paths(graphtype, stage_names, edges, paths):
    graph = VORNGraph(graphtype)
    graph.set_stages([named(*stage) for stage in stage_names])
    assert edge_names(graph) == edges
    assert path_names(graph) == paths
    option_count = sum(len(stage) for stage in stage_names)
    assert graph._total_nodes == option_count
    assert graph.number_of_nodes == option_count + 1
    assert graph.number_of_edges == len(edges)
    labels = dict(graph.digraph.nodes(data="label"))
    assert labels.pop("Start") == "Start"
    assert all(label == node[0] for node, label in labels.items())


def test_paths_share_the_stored_option_pairs():
    graph = VORNGraph()
    graph.set_stages([named("A1"), named("B1", "B2")])
    first, second = graph.paths
    assert first[0] is second[0] is graph.stages[0][0]
    first[0] = ("other", None)
    assert second[0][0] == "A1"


def test_layered_build_of_a_larger_graph_counts():
    graph = VORNGraph()
    graph.set_stages([named(*("s%do%d" % (s, o) for o in range(4))) for s in range(4)])
    assert len(graph.paths) == 4**4
    assert graph.number_of_edges == 4 + 3 * 16
    assert path_names(graph)[1] == ["s0o0", "s1o0", "s2o0", "s3o1"]


# --------------------------------------------------------------------- add, set, reset


def test_add_set_reset_sequence():
    graph = VORNGraph()
    graph.add_stages([named("A1"), named("B1")])  # from empty: as set_stages
    assert graph.stage_dim == 2
    graph.add_stages([named("C1")])
    assert graph.stage_dim == 3 and len(graph.stages) == 2
    assert edge_names(graph) == [("Start", "A1"), ("Start", "C1"), ("A1", "B1")]
    assert path_names(graph) == [["A1", "B1"], ["C1"]] and graph._total_nodes == 3
    three_level = graph.stages
    old_paths = graph.paths
    graph.add_stages([[("A1", Ridge())], [("D1", Ridge())]])  # names may repeat between sub-graphs
    assert graph.stages is three_level and len(three_level) == 3
    assert path_names(graph) == [["A1", "B1"], ["C1"], ["A1", "D1"]]
    assert path_names(graph) != [[n for n, _ in p] for p in old_paths]

    graph.reset_stages()
    assert graph.stages is None and graph.stage_dim is None
    assert path_names(graph) == [["A1", "B1"], ["C1"], ["A1", "D1"]]  # last build kept
    assert graph._total_nodes == 5
    graph.add_stages([named("E1")])
    assert graph.stage_dim == 2 and path_names(graph) == [["E1"]]
    graph.set_stages([named("F1", "F2")])
    assert graph.stage_dim == 2 and path_names(graph) == [["F1"], ["F2"]]


def test_equal_pairs_of_two_sub_graphs_share_one_node():
    graph = VORNGraph(CHAINED)
    graph.add_stages([named("f", "g")])
    graph.add_stages([named("f", "h")])
    assert graph._total_nodes == 4 and graph.number_of_nodes == 4
    assert path_names(graph) == [["f", "g"], ["f", "h"]]


def test_unknown_graph_type_fails_to_build():
    graph = VORNGraph(graphtype=7)
    with pytest.raises(TypeError):
        graph.set_stages([named("a"), named("b")])
    assert list(graph.digraph.nodes) == ["Start"] and graph.paths == []


def test_queries_and_paths_writer():
    graph = VORNGraph()
    graph.set_stages([[StandardScaler(), MinMaxScaler()], [LinearRegression()]])
    stored = graph.stages[0][1]
    assert graph.has_node("Start") and graph.has_node(stored)
    assert not graph.has_node(("minmaxscaler", MinMaxScaler()))
    assert not graph.has_node(["unhashable"])
    replacement = [["mine"]]
    graph.paths = replacement
    assert graph.paths is replacement
    graph.set_stages([[Ridge()]])
    assert path_names(graph) == [["ridge"]]
