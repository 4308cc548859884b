"""Confusion-matrix and train/test series plots, drawn with the Agg backend and saved as PNG."""

import numpy as np
import pytest
from matplotlib.colors import to_rgba

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

from quilta_ts_libs.deps.vorn.utils.visualization import (  # noqa: E402
    plot_confusion_matrix,
    plot_ts_train_test,
)


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


def saved(tmp_path):
    path = tmp_path / "plot.png"
    plt.gcf().savefig(path)
    assert path.read_bytes().startswith(b"\x89PNG")


def cell_texts(ax):
    return [(t.get_text(), t.get_color()) for t in ax.texts]


@pytest.mark.parametrize("cm, left, right", [
    (np.array([[5, 1], [2, 8]]),
     [("5", "white"), ("1", "black"), ("2", "black"), ("8", "white")],
     [("0.83", "white"), ("0.17", "black"), ("0.20", "black"), ("0.80", "white")]),
    # A cell equal to the threshold stays black.
    (np.array([[4, 2], [0, 4]]),
     [("4", "white"), ("2", "black"), ("0", "black"), ("4", "white")], None),
    # A class without samples: its normalised row is NaN, and so is the right threshold.
    (np.array([[3, 1], [0, 0]]),
     [("3", "white"), ("1", "black"), ("0", "black"), ("0", "black")],
     [("0.75", "black"), ("0.25", "black"), ("nan", "black"), ("nan", "black")]),
    (np.zeros((2, 2), dtype=int), [("0", "black")] * 4, [("nan", "black")] * 4),
])
@pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning")
def test_confusion_matrix(tmp_path, cm, left, right):
    plot_confusion_matrix(cm, ["ok", "fail"])
    fig = plt.gcf()
    ax1, ax2 = fig.axes[:2]
    assert fig.get_size_inches().tolist() == [10, 7]
    assert len(fig.axes) == 4  # two panels and their colour bars
    assert cell_texts(ax1) == left
    if right is not None:
        assert cell_texts(ax2) == right
    for ax, title in ((ax1, "Confusion matrix, without normalization"),
                      (ax2, "Normalized confusion matrix")):
        assert ax.get_title() == title
        assert [t.get_text() for t in ax.get_xticklabels()] == ["ok", "fail"]
        assert [t.get_text() for t in ax.get_yticklabels()] == ["ok", "fail"]
        assert {t.get_rotation() for t in ax.get_xticklabels()} == {315.0}
        assert (ax.get_ylabel(), ax.get_xlabel()) == ("True label", "Predicted label")
        assert ax.images[0].get_cmap().name == "Blues"
    np.testing.assert_allclose(ax2.images[0].get_array(),
                               cm / cm.sum(axis=1, keepdims=True) if cm.any() else np.nan)
    if cm[0, 0] == 5:
        saved(tmp_path)


def test_confusion_matrix_colour_map_and_title():
    plot_confusion_matrix(np.eye(3, dtype=int), "abc", title="ignored", cmap="viridis")
    ax1, ax2 = plt.gcf().axes[:2]
    assert ax1.images[0].get_cmap().name == ax2.images[0].get_cmap().name == "viridis"
    assert [t.get_text() for t in ax1.get_xticklabels()] == ["a", "b", "c"]
    assert "ignored" not in (ax1.get_title(), ax2.get_title())
    with pytest.raises(ValueError):
        plot_confusion_matrix(np.eye(2), ["a", "b"])  # counts must be integers


def lines(fig):
    return [(list(line.get_xdata()), list(line.get_ydata()), to_rgba(line.get_color()))
            for line in fig.axes[0].lines]


def test_series_plot_with_divider(tmp_path):
    train_t, test_t = [2, 0, 1, 3], [4, 5, 6]
    y, yp, yt, ytp = [1.0, 2.0, 3.0, 4.0], [1.5, 2.5, 3.5, 4.5], [5.0, 6.0, 7.0], [0.5, 6.5, 7.5]
    plot_ts_train_test(train_t, y, yp, test_t, yt, ytp, divide_col="green", title="T",
                       ylabel="kW")
    fig = plt.gcf()
    assert fig.get_size_inches().tolist() == [20, 3]
    drawn = lines(fig)
    black, red = to_rgba("black"), to_rgba("red")
    assert drawn[:4] == [(train_t, y, black), (train_t, yp, red), (test_t, yt, black),
                         (test_t, ytp, red)]
    divider_x, divider_y, colour = drawn[4]
    assert colour == to_rgba("green") and divider_x == [3] * 50  # the largest training time
    np.testing.assert_allclose(divider_y, np.linspace(7.5, 0.5, 50))
    ax = fig.axes[0]
    assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == ("T", "Distribution over time",
                                                                  "kW")
    assert list(ax.get_xticks()) == train_t + test_t  # concatenated, not added element-wise
    saved(tmp_path)


@pytest.mark.parametrize("n_points, ticks", [
    (7, list(range(7))), (10, [0, 2, 4, 6, 8]), (12, [0, 2, 4, 6, 8, 10]),
    (3, [0, 1, 2]), (0, []),
])
def test_series_plot_ticks(n_points, ticks):
    times = list(range(n_points))
    plot_ts_train_test(times, [1.0] * n_points)
    ax = plt.gcf().axes[0]
    assert list(ax.get_xticks()) == ticks
    assert len(ax.lines) == 1 and to_rgba(ax.lines[0].get_color()) == to_rgba("black")
    assert (ax.get_title(), ax.get_ylabel()) == ("Timeseries Plot", "Feature")


def test_series_plot_edge_inputs():
    defaults = plot_ts_train_test.__defaults__
    # Test values without test times are not drawn; one-column arrays give plain heights.
    plot_ts_train_test([0, 1], [1, 2], y_test=[3], y_pred_test=[4])
    assert len(plt.gcf().axes[0].lines) == 1
    plot_ts_train_test([0, 1], np.array([[1.0], [3.0]]), test_time=[2])
    divider = plt.gcf().axes[0].lines[-1]
    np.testing.assert_allclose(divider.get_ydata(), np.linspace(3.0, 1.0, 50))
    assert plot_ts_train_test.__defaults__ == defaults
    assert all(d == [] for d in defaults[:4])
