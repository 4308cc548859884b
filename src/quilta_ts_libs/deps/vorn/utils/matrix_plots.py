"""Drawing of matrices: a square matrix as a weighted graph, the rows of a matrix as line plots."""

import logging
import numbers

LOGGER = logging.getLogger(__name__)

try:
    import matplotlib.pyplot as plt
except ImportError:
    LOGGER.warning("can't import matplotlib")

try:
    import networkx as nx
except ImportError:
    LOGGER.warning("can't import networkx")

_LAYOUTS = (
    ("circular", "circular_layout"),
    ("random", "random_layout"),
    ("spring", "spring_layout"),
    ("spectral", "spectral_layout"),
    ("kamada_kawai", "kamada_kawai_layout"),
)


def draw_matrix(matrix, clm_name, pos=None, layout_type="circular", **kwargs):
    """Draw the square `matrix` as an undirected weighted graph with networkx.

    Args:
        matrix: square matrix, read as matrix[i][j]; every non-zero cell between two different
            names becomes an edge weighted by the cell (a later cell of the same pair wins)
        clm_name: one name per row, naming row k and column k
        pos: node positions; when not given (or empty) they are computed by `layout_type`
        layout_type: "circular", "random", "spring", "spectral" or "kamada_kawai"
        kwargs: `width` (edge widths; default the weights, repeated four times) and `with_label`
            (draw the node names; default True); every other keyword goes to networkx's draw

    Returns:
        the graph, and the node positions used
    """
    if len(matrix) != len(clm_name):
        raise Exception("Number of column does not match with column name")
    n = len(matrix)
    r_set = []
    for i in range(n):
        for j in range(n):
            if abs(matrix[i][j]) > 0:
                r_set.append((clm_name[i], clm_name[j], matrix[i][j]))
    graph = nx.Graph()
    graph.add_weighted_edges_from(r_set)
    graph.remove_edges_from(list(nx.selfloop_edges(graph)))
    if not pos:
        for name, layout in _LAYOUTS:
            if layout_type == name:
                pos = getattr(nx, layout)(graph)
                break
    edges = graph.edges
    weights = [graph[u][v]["weight"] for u, v in edges]
    if "width" in kwargs:
        widths = kwargs.pop("width")
    else:
        widths = weights * 4
    with_labels = kwargs.pop("with_label") if "with_label" in kwargs else True
    nx.draw(graph, pos, edgelist=edges, width=widths, with_labels=with_labels, **kwargs)
    return graph, pos


def plot_matrix(matrix, num_plots_row=7, clm_name=None):
    """Draw every row of the two-dimensional `matrix` as a line plot, one subplot per row, in a
    new figure sized to its grid, every subplot and its title inside the figure.

    Args:
        matrix: two-dimensional array; each row is plotted against its positions
        num_plots_row: subplots per row of the grid (7 by default), a whole number of 1 or more
        clm_name: names of the rows, the subplot titles (default x0, x1, ...)
    """
    if clm_name is not None and len(matrix) != len(clm_name):
        raise Exception("Number of column does not match with column name")
    x = range(len(matrix[0]))
    if isinstance(num_plots_row, bool) or not isinstance(num_plots_row, numbers.Integral) or num_plots_row < 1:
        raise ValueError("num_plots_row must be a whole number of 1 or more, got %r" % (num_plots_row,))
    n_grid_rows = -(-len(matrix) // num_plots_row)
    # About 2.4 by 2 inches a subplot, the margins and gaps leaving room for the titles: the
    # whole grid lies inside the figure, as a plain savefig shows it.
    fig = plt.figure(figsize=(2.4 * num_plots_row + 0.6, 2.0 * n_grid_rows + 0.4))
    plt.subplots_adjust(left=0.6 / fig.get_figwidth(), bottom=0.3 / fig.get_figheight(),
                        right=1 - 0.2 / fig.get_figwidth(), top=1 - 0.35 / fig.get_figheight(),
                        wspace=0.3, hspace=0.7)
    for i in range(len(matrix)):
        ax = fig.add_subplot(n_grid_rows, num_plots_row, i + 1)
        ax.plot(x, matrix[i])
        ax.set_title("x" + str(i) if clm_name is None else clm_name[i])
