"""Readable Hawkes figures: the log-likelihood panel of a short fit says why it has no curve, the
axes of the log-likelihood, trigger and impact charts are named, and every strip of the event
display carries its event type, drawn inside the figure."""

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms import contagionutils


@pytest.fixture()
def agg():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    yield plt
    plt.close("all")


def _record(n_loglik):
    return {"event_list": np.array(["a", "b"], dtype=object),
            "learned_params": {"mu": np.array([1.0, 2.0]), "beta": np.array([3.0, 4.0]),
                               "A": np.eye(2), "loglik": list(np.linspace(-9.0, -3.0, n_loglik))}}


@pytest.mark.parametrize("n_loglik, note", [
    (4, "the fit ended after 4 MM iterations;\nthe curve starts at iteration 11"),
    (10, "the fit ended after 10 MM iterations;\nthe curve starts at iteration 11"),
    (11, None),
])
def test_loglik_panel_names_its_axes_and_explains_a_short_fit(agg, n_loglik, note):
    ax = contagionutils.show_model(_record(n_loglik))["loglik"]["ax"]
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("Number of MM iterations", "log-likelihood")
    texts = [t.get_text() for t in ax.texts]
    assert texts == ([note] if note else [])
    assert bool(ax.lines and len(ax.lines[0].get_xdata())) == (note is None)


def test_trigger_chart_names_its_axes(agg):
    qself = np.array([1.0, 0.3, 0.2])
    qhist = np.array([[0.0, 0.0], [0.7, 0.0], [0.3, 0.5]])
    _, ax = contagionutils.show_causal_triggers_of(2, qself, qhist, np.array([0.0, 0.2, 0.5]),
                                                   np.array(["x", "y", "z"]), time_unit="s")
    assert ax.get_ylabel() == "probability of triggering n"
    assert ax.get_xlabel() == "type of the preceding events (red: n itself)"


def _inside_figure(fig, artist):
    fig.canvas.draw()
    box = artist.get_window_extent(fig.canvas.get_renderer()).transformed(fig.transFigure.inverted())
    return artist.get_visible() and 0 <= box.x0 and box.x1 <= 1 and 0 <= box.y0 and box.y1 <= 1


@pytest.mark.parametrize("seed", range(4))
def test_every_event_strip_is_labelled_with_its_type(agg, seed):
    rng = np.random.default_rng(seed)
    types = np.array(["disk-full", "cpu", "net-timeout-long", "b", "memory"])[: rng.integers(1, 6)]
    events = rng.choice(types, size=40)
    event_list, _, fig, axes = contagionutils.show_multivariate_points(rng.uniform(0, 100, 40), events)
    assert [ax.get_ylabel() for ax in axes] == [str(t) for t in event_list]
    for ax in axes:
        assert _inside_figure(fig, ax.yaxis.label), ax.get_ylabel()
        box = ax.get_position()
        assert 0 <= box.x0 < box.x1 <= 1 and 0 <= box.y0 < box.y1 <= 1


@pytest.mark.parametrize("shorten_mode", [0, 1])
def test_impact_heat_map_names_its_axes(agg, shorten_mode):
    shown = contagionutils.show_model(_record(12), shorten_mode=shorten_mode)["A"]
    fig, ax = shown["fig"], shown["ax"]
    assert ax.get_xlabel() == "cause (triggering event type)"
    assert ax.get_ylabel() == "effect (affected event type)"
    assert _inside_figure(fig, ax.xaxis.label) and _inside_figure(fig, ax.yaxis.label)
    assert [t.get_text() for t in ax.get_xticklabels()] == ["a", "b"]
