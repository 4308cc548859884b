"""The sliding embedder end to end on alerts written here: windows on the time grid, embeddings,
one-hot encodings, output probabilities, the empty and the multi-layer cases. The queries run in
the child interpreter of the conftest; the windows are checked against a reference built by hand
from the alerts and the encoder's dictionaries."""

import importlib.util
from pathlib import Path

import numpy as np
import pytest

pytestmark = pytest.mark.slow

_spec = importlib.util.spec_from_file_location("_incident_cases", Path(__file__).with_name("_incident_child.py"))
CASES = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(CASES)


def _lookup(value, d):
    return d.get(value, len(d))


def expected_grid():
    """Codes, ids and times per grid step: the nearest alert of each step, padding where none."""
    d = CASES.DICTS
    # The padding code of a segment is the encoder's cardinality: its dictionary size plus one.
    pad = [len(d["event"]) + 1, len(d["resource"][0]) + 1, len(d["resource"][1]) + 1, len(d["resource"][2]) + 1]
    steps = max(k for k, *_ in CASES.ALERTS) + 1
    best = {}
    for k, off, event, resource, ident in CASES.ALERTS:
        parts = resource.split(".")
        p1 = parts[1] if len(parts) > 1 else None
        codes = [_lookup(event, d["event"]), _lookup(parts[0][:3], d["resource"][0]),
                 len(d["resource"][1]) if p1 is None else _lookup(p1, d["resource"][1]),
                 len(d["resource"][2]) if p1 is None else _lookup(p1[:3], d["resource"][2])]
        if k not in best or abs(off) < best[k][0]:
            best[k] = (abs(off), codes, ident)
    grid = [(best[k][1], best[k][2]) if k in best else (pad, "-1") for k in range(steps)]
    times = [CASES.T0 + CASES.RESOLUTION * k for k in range(steps)]
    return grid, times


@pytest.fixture(scope="module")
def emb(incident_report):
    return incident_report["embedder"]


def test_windows_ids_and_times(emb):
    grid, times = expected_grid()
    T = CASES.T
    # Every window ends at a grid step that holds an alert and spans T steps.
    ends = [k for k in range(T - 1, len(grid)) if grid[k][1] != "-1"]
    np.testing.assert_array_equal(emb["windows"], [[grid[k][0] for k in range(e - T + 1, e + 1)] for e in ends])
    assert emb["win_ids"] == [[grid[k][1] for k in range(e - T + 1, e + 1)] for e in ends]
    np.testing.assert_array_equal(emb["win_times"], [[times[k] for k in range(e - T + 1, e + 1)] for e in ends])
    assert emb["none"] is None
    assert "a7b" not in {i for row in emb["win_ids"] for i in row}  # farther from its grid step than a7
    assert emb["ids"] == [grid[e][1] for e in ends] and emb["times"] == [times[e] for e in ends]


def test_embeddings_are_the_trained_encoder_state(emb):
    E = np.asarray(emb["E"])
    assert E.shape == (len(emb["windows"]), CASES.CELL) and emb["E_dtype"] == "float32"
    np.testing.assert_allclose(E, np.asarray(emb["E_ref"]), rtol=1e-6, atol=1e-7)
    assert emb["repeat_equal"]
    assert emb["printed"] == ""  # verbose false: nothing from the embedder or its components


def test_two_layer_model_embeds_with_its_top_layer(emb):
    E = np.asarray(emb["E_two"])
    assert E.shape == (40, CASES.CELL)
    np.testing.assert_allclose(E, np.asarray(emb["E_two_ref"]), rtol=1e-6, atol=1e-7)


def test_one_hot_encodings_and_output_probabilities(emb):
    windows = np.asarray(emb["windows"])
    cards = [4, 4, 3, 3]
    ref = np.concatenate([np.eye(c)[windows[:, 0, s]] for s, c in enumerate(cards)], axis=-1)
    np.testing.assert_array_equal(emb["X_oh"], ref)
    assert emb["info"] == emb["win_ids"] and emb["timeids"] == emb["win_times"]
    assert emb["probs_shape"] == [len(windows), CASES.T, sum(cards)]
    np.testing.assert_allclose(emb["probs_sums"], 1.0, rtol=1e-6)  # float32 predictions
    # Logits far apart stay finite: the row maximum comes off before the exponential.
    np.testing.assert_allclose(emb["huge_probs"], [[[1.0, 0.0, 0.0], [0.5, 0.5, 0.0]]], atol=1e-300)


def test_alert_list_without_window_gives_empty_results(emb):
    assert emb["empty_shapes"] == [[0, CASES.CELL], [0], [0]]
    assert emb["empty_oh_shapes"] == [[0, 14], [0, CASES.T], [0, CASES.T]]
