"""Readable Hawkes figures: the log-likelihood panel of a short fit says why it has no curve, and
the axes of the log-likelihood and trigger charts are named."""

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
