"""The stage graph of the pipeline search.

A `VORNGraph` holds an ordered list of stages, each a list of candidate steps (options), and
the directed graph built from them below the start node "Start". Every start-to-leaf path of
that graph is one candidate pipeline, an ordered list of (name, step) pairs.

Two graph kinds (`GraphType` of `chain_tools`):

- ``Default``: layered. Every option of a stage follows every option of the stage before it, so
  a candidate takes one option of every stage; paths come in lexicographic order of the option
  positions, the first stage varying slowest. Options repeated by name or by object are refused.
- ``Functional``: every stage is one chain of callables hanging from the start node and gives
  one candidate. Options repeated by name are refused; one callable may appear under several
  names.

Several lists handed to `add_stages` one after another form side-by-side sub-graphs below the
one start node; the paths of an earlier list come before those of a later one.
"""

import logging
import os
import tempfile
import warnings
from importlib.resources import files

import networkx as nx

from quilta_ts_libs.deps.vorn.utils import chain_tools
from quilta_ts_libs.deps.vorn.utils.chain_tools import GraphType
from quilta_ts_libs.deps.vorn.utils.deep_clone import deeper_copy

LOGGER = logging.getLogger(__name__)

_DEFAULT_GRAPHTYPE = GraphType.Default.value
_FUNCTIONAL_GRAPHTYPE = GraphType.Functional.value

_PLACEHOLDER_PACKAGE = "quilta_ts_libs.vorn.resources"
_PLACEHOLDER_FILE = "NoImageAvailable.png"


def _placeholder_image_path():
    """Path of the picture returned when no drawing can be made."""
    return str(files(_PLACEHOLDER_PACKAGE).joinpath(_PLACEHOLDER_FILE))


def _dot_quoted(text):
    """`text` as a DOT double-quoted string: any step name is drawn as it stands."""
    text = str(text)
    escapes = (("\\", "\\\\"), ('"', '\\"'), ("\r\n", "\\n"), ("\n", "\\n"), ("\r", "\\n"))
    for raw, escaped in escapes:
        text = text.replace(raw, escaped)
    return '"' + text + '"'


def _stage_ranks(graph, identifiers):
    """Identifiers of the nodes at each distance from the start node: the start node, then the
    options of the first stage, of the second, and so on (a chained sub-graph's steps by their
    position in the chain)."""
    if "Start" not in graph:
        return []
    by_depth = {}
    for node, depth in nx.single_source_shortest_path_length(graph, "Start").items():
        by_depth.setdefault(depth, []).append(identifiers[node])
    return [by_depth[depth] for depth in sorted(by_depth)]


def _with_ranks(dot_text, ranks):
    """`dot_text` with one ``rank=same`` group per stage, so that Graphviz puts every option
    of a stage in one column."""
    if not ranks:
        return dot_text
    groups = "".join(
        "{rank=same; %s;}\n" % "; ".join(ids) for ids in ranks if ids
    )
    end = dot_text.rstrip().rfind("}")
    return dot_text[:end] + groups + dot_text[end:]


def _new_temp_path(suffix):
    handle, path = tempfile.mkstemp(suffix=suffix)
    os.close(handle)
    return path


def _remove_quietly(path):
    try:
        os.remove(path)
    except OSError:
        pass


class VORNGraph(object):
    """Stage lists of candidate steps and the graph of candidate pipelines built from them.

    Parameters
    ----------
    graphtype : value of a `GraphType` member, default ``GraphType.Default.value``
        Layered (``Default``) or chained (``Functional``) graph.

    Attributes
    ----------
    stages : list
        The stored stages: a 2-D list, or a list of 2-D lists after several `add_stages`.
    paths : list of list
        Candidate pipelines, each a list of (name, step) pairs from the first stage on.
    """

    SOURCE_NODE_LABEL = "Start"

    def __init__(self, graphtype=_DEFAULT_GRAPHTYPE):
        self._stages = None
        self.stage_dim = None
        self._total_nodes = 0
        self.graphtype = graphtype
        self._graph = nx.DiGraph()

    # --- Stage lists ----------------------------------------------------------------------

    def set_stages(self, stages):
        """Replace the stored stages by the 2-D stage list `stages` and rebuild the graph.

        Parameters
        ----------
        stages : list of list
            Stages in pipeline order; each is a list of options, an option being an
            estimator or transformer (named after its class in lower case) or a (name, step)
            pair. Every option is deep-copied.

        Raises
        ------
        TypeError
            When `stages` or one of its stages is not a list-like collection.
        Exception
            For an option name used twice (in a layered graph also an object used twice) and,
            in a functional graph, for a step that is not callable.
        """
        chain_tools.check_model_search_stages(stages)
        self._stages = self._validate_2d_stages(stages)
        self.stage_dim = 2
        self._compile_graph()

    def add_stages(self, stages):
        """Add the 2-D stage list `stages` as one more sub-graph below the start node.

        Parameters
        ----------
        stages : list of list
            Stages in pipeline order; each is a list of options, an option being an
            estimator or transformer (named after its class in lower case) or a (name, step)
            pair. Every option is deep-copied.

        Raises
        ------
        TypeError
            When `stages` or one of its stages is not a list-like collection.
        Exception
            For an option name used twice (in a layered graph also an object used twice) and,
            in a functional graph, for a step that is not callable.
        """
        chain_tools.check_model_search_stages(stages)
        if self._stages is None:
            self._stages = self._validate_2d_stages(stages)
            self.stage_dim = 2
        else:
            validated = self._validate_2d_stages(stages)
            stages_3d = [self._stages] if self.stage_dim == 2 else self._stages
            stages_3d.append(validated)
            self._stages = stages_3d
            self.stage_dim = 3
        self._compile_graph()

    def reset_stages(self):
        """Forget the stored stages; the graph and paths of the last build stay readable."""
        self._stages = None
        self.stage_dim = None

    def _validate_2d_stages(self, stages):
        """Return a new 2-D stage list of (name, copy) pairs made from `stages`.

        Bare options are named after their class in lower case, with "_1", "_2", ... appended
        while the name is taken. Raises ``Exception`` for a repeated name (or, in a layered
        graph, a repeated object) and, in a functional graph, for a step that is not callable.
        """
        layered = self.graphtype == _DEFAULT_GRAPHTYPE
        functional = self.graphtype == _FUNCTIONAL_GRAPHTYPE
        names = set()
        object_ids = set()
        # The caller's objects stay referenced until the end of the call, so that the identity
        # of an object made on the fly (a generator of stages) is never reused by another.
        seen_objects = []
        validated = []
        for stage in stages:
            new_stage = []
            for option in stage:
                if isinstance(option, tuple):
                    pair = (option[0], option[1])
                else:
                    name = type(option).__name__.lower()
                    if name in names:
                        LOGGER.warning(
                            "Found duplicate stage name %s, will rename with index.", name
                        )
                        counter = 1
                        while name in names:
                            name = "%s_%d" % (name, counter)
                            counter += 1
                    pair = (name, option)
                if functional and not callable(pair[1]):
                    raise Exception(
                        "%s is not a callable function in FunctionalPipeline." % (repr(pair),)
                        + " Only callable function objects allowed!"
                    )
                if pair[0] in names or id(pair[1]) in object_ids:
                    raise Exception(
                        "duplicate pipeline name (or object) %s detected,"
                        "                     this is not allowed!" % (repr(pair),)
                    )
                if layered:
                    names.add(pair[0])
                    object_ids.add(id(pair[1]))
                elif functional:
                    names.add(pair[0])
                seen_objects.append(pair[1])
                new_stage.append(deeper_copy(pair))
            validated.append(new_stage)
        return validated

    # --- Node graph -------------------------------------------------------------------------

    def _compile_graph(self):
        self._init_graph()
        self._generate_pipeline_paths()

    def _init_graph(self):
        """Rebuild `_graph` from the stored stages; return the number of options added."""
        self._paths = []
        self._graph = nx.DiGraph()
        count = 0
        self._graph.add_node(self.SOURCE_NODE_LABEL, label=self.SOURCE_NODE_LABEL)
        if self.stage_dim == 2:
            self._graph, count = self._init_graph_2d(self._stages, self._graph)
        elif self.stage_dim == 3:
            for stages_2d in self._stages:
                self._graph, added = self._init_graph_2d(stages_2d, self._graph)
                count += added
        self._total_nodes = count
        return count

    def _init_graph_2d(self, stages, graph):
        """Add the options of one 2-D stage list and their edges to `graph` in place.

        Returns (graph, number of options added), or None for an unknown graph type.
        """
        count = 0
        if self.graphtype == _DEFAULT_GRAPHTYPE:
            previous = [self.SOURCE_NODE_LABEL]
            for stage in stages:
                for option in stage:
                    count += 1
                    graph.add_node(option, label=option[0])
                    for node in previous:
                        graph.add_edge(node, option)
                previous = stage
            return graph, count
        if self.graphtype == _FUNCTIONAL_GRAPHTYPE:
            for stage in stages:
                for position, option in enumerate(stage):
                    count += 1
                    graph.add_node(option, label=option[0])
                    before = self.SOURCE_NODE_LABEL if position == 0 else stage[position - 1]
                    graph.add_edge(before, option)
            return graph, count
        return None

    # --- Paths and queries --------------------------------------------------------------------

    def _generate_pipeline_paths(self):
        """Rebuild `_paths`: every start-to-leaf path, depth first, in edge order."""
        self._paths = []
        start = None
        for node, attributes in self._graph.nodes(data=True):
            if attributes.get("label") == self.SOURCE_NODE_LABEL:
                start = node
                break
        self._generate_pipeline_paths_from_a_node([], start)

    def _generate_pipeline_paths_from_a_node(self, path, node):
        if node != self.SOURCE_NODE_LABEL:
            path.append(node)
        successors = list(self._graph.successors(node))
        if not successors:
            self._paths.append(list(path))
            return
        for successor in successors:
            self._generate_pipeline_paths_from_a_node(path, successor)
            path.pop()

    @property
    def stages(self):
        """The stored stage list (none before any stages are set)."""
        return self._stages

    @property
    def paths(self):
        """The list of candidate paths, each a list of (name, step) pairs."""
        return self._paths

    @paths.setter
    def paths(self, value):
        self._paths = value

    @property
    def digraph(self):
        """The node graph (a networkx ``DiGraph``)."""
        return self._graph

    @property
    def number_of_nodes(self):
        """Number of nodes, the start node included."""
        return self._graph.number_of_nodes()

    @property
    def number_of_edges(self):
        """Number of edges of the node graph."""
        return self._graph.number_of_edges()

    def has_node(self, anode):
        """True when `anode` is "Start" or an option pair of the graph."""
        return self._graph.has_node(anode)

    # --- Picture ------------------------------------------------------------------------------

    def asimage(self, num_nodes=40):
        """Draw the graph as a PNG file through Graphviz and return the file's path.

        The plan reads from left to right: the start node, then one column per stage holding
        that stage's options, each node labelled with its step name.

        Graphs of more than `num_nodes` option nodes (the start node not counted) are not
        drawn. When no drawing can be made (too many nodes, pydot missing, the Graphviz program
        not found) a warning is logged and the path of a placeholder picture is returned. The
        returned PNG belongs to the caller; the intermediate DOT file is removed.

        Parameters
        ----------
        num_nodes : int, default 40
            Largest number of option nodes drawn.

        Returns
        -------
        str
            Path of the PNG file (a new temporary file, or the placeholder picture).
        """
        placeholder = _placeholder_image_path()
        if self._graph is None:
            return placeholder
        if self._total_nodes > num_nodes:
            LOGGER.warning(
                "Skipping creation of graph image, there are more than `num_nodes="
                + str(num_nodes)
                + "` nodes in the graph. Use parameter `num_nodes` to modify the number of "
                + "nodes allowed for display. Recommended is maximum 40 nodes due to time to "
                + "render."
            )
            return placeholder
        try:
            import pydot
            from networkx.drawing.nx_pydot import write_dot
        except ImportError:
            LOGGER.warning("Can not import pydot, drawing of graph will not be possible.")
            return placeholder

        dot_path = png_path = None
        rendered = False
        try:
            dot_path = _new_temp_path(".dot")
            png_path = _new_temp_path(".png")
            drawable, ranks = self._drawable_copy()
            write_dot(drawable, dot_path)
            with open(dot_path, encoding="utf-8") as dot_file:
                dot_text = _with_ranks(dot_file.read(), ranks)
            with warnings.catch_warnings():
                # pydot's parser still calls pyparsing names that pyparsing has deprecated
                warnings.filterwarnings("ignore", category=DeprecationWarning, module=r"pydot\b")
                drawn = pydot.graph_from_dot_data(dot_text)[0]
            drawn.write_png(png_path)
            rendered = True
            return png_path
        except FileNotFoundError as error:
            LOGGER.warning(str(error))
            return placeholder
        finally:
            if dot_path is not None:
                _remove_quietly(dot_path)
            if png_path is not None and not rendered:
                _remove_quietly(png_path)

    def _drawable_copy(self):
        """A copy of the graph whose nodes are plain identifiers and whose labels are quoted,
        and the identifiers of each stage's nodes, stage by stage.

        Option nodes are (name, step) pairs whose text holds arbitrary step reprs (colons,
        quotes, newlines), which are not valid DOT identifiers; the copy keeps each node's
        label and every edge.
        """
        identifiers = {}
        drawable = nx.DiGraph()
        # Left to right, one column per stage (see `_with_ranks`), boxes that hold their labels.
        drawable.graph["graph"] = {"rankdir": "LR", "ranksep": "0.8", "nodesep": "0.15"}
        drawable.graph["node"] = {"shape": "box", "style": "rounded", "fontsize": "11"}
        drawable.graph["edge"] = {"arrowsize": "0.5", "color": "gray40"}
        for position, (node, attributes) in enumerate(self._graph.nodes(data=True)):
            identifiers[node] = "n%d" % position
            label = attributes.get("label", node)
            drawable.add_node(identifiers[node], label=_dot_quoted(label))
        for source, target in self._graph.edges():
            drawable.add_edge(identifiers[source], identifiers[target])
        return drawable, _stage_ranks(self._graph, identifiers)
