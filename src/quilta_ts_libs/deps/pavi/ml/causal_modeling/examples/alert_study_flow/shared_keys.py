"""Names and helpers that the incident pipeline's tools share.

The dataset keys of the pipeline's HDF5 feature files (``window_extractor`` keeps its own table
with the same texts for the names both define; its per-window alert-id keys, "trainset_info" and
the like, are only there), a converter from an input description to a data definition with
embedding and projection sizes, a summing function for input definitions, and two 3-D scatter
plots for inspecting embeddings.
"""

import numpy as np
import matplotlib.pyplot as plt

TRAINSET_X_KEY = "X_train"
TRAINSET_Y_KEY = "Y_train"
TRAINSET_Y_ORIG_KEY = "Y_train_original"
TRAINSET_FILENAMES = "trainset_filenames"
TRAINSET_DESCR_KEY = "X_train_descr"
TRAINSET_Y_DESCR_KEY = "Y_train_descr"
TRAINSET_SIMID = "trainset_simid"
TRAINSET_JID = "trainset_jrnlid"
DEVSET_X_KEY = "X_dev"
DEVSET_Y_KEY = "Y_dev"
DEVSET_Y_ORIG_KEY = "Y_dev_original"
DEVSET_FILENAMES = "devset_filenames"
DEVSET_SIMID = "devset_simid"
DEVSET_JID = "devset_jrnlid"
METASET_X_KEY = "X_meta"
METASET_Y_KEY = "Y_meta"
METASET_Y_ORIG_KEY = "Y_meta_original"
METASET_FILENAMES = "metaset_filenames"
METASET_SIMID = "metaset_simid"
METASET_JID = "metaset_jrnlid"
TESTSET_X_KEY = "X_test"
TESTSET_Y_KEY = "Y_test"
TESTSET_Y_ORIG_KEY = "Y_test_original"
TESTSET_FILENAMES = "testset_filenames"
TESTSET_SIMID = "testset_simid"
TESTSET_JID = "testset_jrnlid"
X_STDSCALER = "x_stdscalerobj"
INP_STDSCALER = "inp_stdscalerobj"
INP_STDDIMS = "inp_stddims"
WORD_EMBED_LOOKUP = "word_embed_lookup"
W2V_WEMB_INDEX = "w2v_index"
W2V_WEMB_DATA = "w2v_data"
ZEROPAD_TOKEN = -1


def generate_data_definition(descr, embed_dims, proj_dims=None):
    """Input description to a list of ("emb", width, dim) / ("vec", width, dim) triples.

    "discrete" segments take the embedding dimensions in order, "vector" segments the
    projection dimensions (None once they run out); other kinds are passed over. Too few
    embedding dimensions (or a None among them) raise RuntimeError.
    """
    data_def = []
    if not proj_dims:
        proj_dims = []
    emb_i = 0
    proj_i = 0
    for seg in descr:
        assert 2 <= len(seg) <= 3
        assert isinstance(seg[0], str) and isinstance(seg[1], (int, np.integer))
        if seg[0] == "discrete":
            dim = embed_dims[emb_i] if emb_i < len(embed_dims) else None
            if dim is None:
                raise RuntimeError(
                    "ERROR: count of embedding dims (" + ",".join(str(d) for d in embed_dims)
                    + ") does not match source data '"
                    + ", ".join(str(s[0]) + "/" + str(s[1]) for s in descr) + "'"
                )
            emb_i += 1
            data_def.append(("emb", seg[1], dim))
        elif seg[0] == "vector":
            dim = proj_dims[proj_i] if proj_i < len(proj_dims) else None
            proj_i += 1
            data_def.append(("vec", seg[1], dim))
    return data_def


def get_total_input_dim(raw_input_def):
    """Sum of the third elements of the (kind, width, dim) items."""
    total = 0
    for _kind, _width, dim in raw_input_def:
        total += dim
    return total


def _new_3d_axes():
    plt.rcParams["figure.figsize"] = (10, 8)
    fig = plt.figure()
    plt.clf()
    return fig.add_subplot(111, projection="3d")


def show_3D_scatter(X, title="", which_norm=None, dotsize=20):  # noqa: N802
    """Draws columns 0..2 of ``X`` as one 3-D scatter series (x, y, z = columns 2, 1, 0) and shows it."""
    ax = _new_3d_axes()
    plt.gca().patch.set_facecolor("white")
    plt.jet()
    # The points carry no colour values, so neither a normalisation (``which_norm`` "log" or
    # linear) nor the colour map would change the picture; matplotlib would only warn about them.
    ax.scatter(X[:, 2], X[:, 1], X[:, 0], marker="s", s=dotsize)
    # ``w_xaxis`` and friends are gone from current matplotlib; ``xaxis`` holds the same pane.
    for axis in (ax.xaxis, ax.yaxis, ax.zaxis):
        axis.set_pane_color((0.8, 0.8, 0.8, 1.0))
    plt.gca().set_title(title)
    plt.show()
    return None


def show_3D_scatter_color(X, labels, title="", dotsize=20):  # noqa: N802
    """One 3-D scatter series per label value 0..max(labels), in the colour cycle's order, then shows it.

    Label values no row carries give empty series; rows with negative labels are not drawn. A
    legend names the colour of every label value that some row carries, and the axes name the
    columns they show.
    """
    ax = _new_3d_axes()
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    labels = np.asarray(labels)
    for i, v in enumerate(range(int(np.max(labels)) + 1)):
        rows = X[labels == v]
        # values that no row carries keep their colour but stay out of the legend
        name = "label %d" % v if len(rows) else "_label %d" % v
        ax.scatter(rows[:, 2], rows[:, 1], rows[:, 0], color=colours[i], marker=".", s=dotsize,
                   label=name)
    ax.set_xlabel("column 2")
    ax.set_ylabel("column 1")
    ax.set_zlabel("column 0")
    ax.legend(title="label", markerscale=2)
    plt.gca().set_title(title)
    plt.show()
    return None
