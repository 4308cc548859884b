import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import shared_keys as sk  # noqa: E402


def test_keys_not_in_the_extractor_table():
    # Agreement with window_extractor's table is checked beside the trainer's steps.
    assert (sk.TRAINSET_Y_DESCR_KEY, sk.ZEROPAD_TOKEN) == ("Y_train_descr", -1)
    assert (sk.WORD_EMBED_LOOKUP, sk.W2V_WEMB_INDEX, sk.W2V_WEMB_DATA) == ("word_embed_lookup", "w2v_index", "w2v_data")
    for part in ("TRAIN", "DEV", "META", "TEST"):
        assert getattr(sk, part + "SET_JID") == part.lower() + "set_jrnlid"


D, V = "discrete", "vector"


@pytest.mark.parametrize("descr, embed, proj, expected", [
    ([], [1, 2], [3], []),
    ([], [], None, []),
    ([(D, 31), (D, 12)], [8, 4, 99], None, [("emb", 31, 8), ("emb", 12, 4)]),
    ([(V, 6)], [], None, [("vec", 6, None)]),
    ([(V, 6), (D, 3), (V, 7)], [2], [16], [("vec", 6, 16), ("emb", 3, 2), ("vec", 7, None)]),
    ([(V, 6), (V, 7)], [], [], [("vec", 6, None), ("vec", 7, None)]),
    ([("other", 9), (D, 3)], [5], None, [("emb", 3, 5)]),
    ([(D, 5, "extra"), (D, 2)], [1, 2], None, [("emb", 5, 1), ("emb", 2, 2)]),
    ([(D, np.int64(4))], [3], None, [("emb", 4, 3)]),
])
def test_generate_data_definition(descr, embed, proj, expected):
    assert sk.generate_data_definition(descr, embed, proj) == expected


@pytest.mark.parametrize("descr, embed, message", [
    ([(D, 31), (D, 12), (D, 7)], [8, 4],
     "ERROR: count of embedding dims (8,4) does not match source data 'discrete/31, discrete/12, discrete/7'"),
    ([("other", 9, "x"), (D, 3)], [None, 2],
     "ERROR: count of embedding dims (None,2) does not match source data 'other/9, discrete/3'"),
])
def test_generate_data_definition_missing_dims(descr, embed, message):
    with pytest.raises(RuntimeError) as err:
        sk.generate_data_definition(descr, embed)
    assert str(err.value) == message


@pytest.mark.parametrize("segment", [(D,), (D, 3, 1, 1), (3, 3), (D, 3.0), (D, "3")])
def test_generate_data_definition_bad_segments(segment):
    with pytest.raises(AssertionError):
        sk.generate_data_definition([segment], [1])


@pytest.mark.parametrize("raw, expected, error", [
    ([], 0, None),
    ([("emb", 30, 8), ("vec", 12, 4)], 12, None),
    ([("emb", 30)], None, ValueError),
    ([("vec", 12, None)], None, TypeError),
])
def test_get_total_input_dim(raw, expected, error):
    if error is None:
        assert sk.get_total_input_dim(raw) == expected
    else:
        with pytest.raises(error):
            sk.get_total_input_dim(raw)


def _offsets(collection):
    x, y, z = collection._offsets3d
    return np.column_stack([np.asarray(x), np.asarray(y), np.asarray(z)])


def test_scatter_plots_render(tmp_path):
    X = np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [7.0, 8.0, 9.0], [0.5, 0.5, 0.5]])
    sk.show_3D_scatter(X, title="plain", which_norm="log", dotsize=7)
    ax = plt.gca()
    assert ax.name == "3d" and ax.get_title() == "plain" and len(ax.collections) == 1
    np.testing.assert_array_equal(_offsets(ax.collections[0])[0], [3.0, 2.0, 1.0])
    for axis in (ax.xaxis, ax.yaxis, ax.zaxis):
        np.testing.assert_allclose(axis.pane.get_facecolor(), (0.8, 0.8, 0.8, 1.0))
    plt.gcf().savefig(tmp_path / "plain.png")
    plt.close("all")

    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    sk.show_3D_scatter_color(X, np.array([0, 0, 2, -1]), title="labels")
    ax = plt.gca()
    assert ax.get_title() == "labels"
    sizes = [len(_offsets(c)) for c in ax.collections]
    assert sizes == [2, 0, 1]
    np.testing.assert_array_equal(_offsets(ax.collections[2]), [[9.0, 8.0, 7.0]])
    for c, colour in zip(ax.collections, colours):
        np.testing.assert_allclose(c.get_facecolor()[0], matplotlib.colors.to_rgba(colour))
    plt.gcf().savefig(tmp_path / "labels.png")
    plt.close("all")
    assert tuple(plt.figure().get_size_inches()) == (10.0, 8.0)
    plt.close("all")
    assert (tmp_path / "plain.png").stat().st_size > 0 and (tmp_path / "labels.png").stat().st_size > 0

    with pytest.raises(IndexError):
        sk.show_3D_scatter_color(X[:1].repeat(len(colours) + 1, 0), np.arange(len(colours) + 1))
    plt.close("all")


def test_coloured_scatter_has_a_legend_and_axis_names():
    X = np.arange(15.0).reshape(5, 3)
    sk.show_3D_scatter_color(X, np.array([0, 2, 2, 0, -1]), title="labels")
    ax = plt.gca()
    legend = ax.get_legend()
    assert legend is not None and legend.get_title().get_text() == "label"
    assert [t.get_text() for t in legend.get_texts()] == ["label 0", "label 2"]  # 1: no rows
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    np.testing.assert_allclose(legend.legend_handles[1].get_facecolor()[0],
                               matplotlib.colors.to_rgba(colours[2]))
    assert (ax.get_xlabel(), ax.get_ylabel(), ax.get_zlabel()) == ("column 2", "column 1", "column 0")
    plt.close("all")
