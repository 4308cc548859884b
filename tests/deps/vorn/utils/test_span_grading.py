"""Window scores of failure warnings: worked examples, edge cases, scikit-learn at window 0 and a
set-by-set transcription of the window rules on random label series."""

import math

import numpy as np
import pytest
from sklearn.metrics import f1_score, jaccard_score, precision_score, recall_score

from quilta_ts_libs.deps.vorn.utils import span_grading as sg

NAN = float("nan")


def labels(n, positives):
    out = [0] * n
    for p in positives:
        out[p] = 1
    return out


def same(a, b):
    if isinstance(a, float) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    return a == pytest.approx(b, rel=1e-12, abs=1e-12)


# --- The window rules written out with sets, position by position ---------------------------

def _positions(series):
    return [i for i, v in enumerate(series) if v == 1]


def _failure_window(g, w):
    return set(range(max(g - w, 0), g + 1))


def _warning_window(p, w, n_pred):
    return set(range(p, min(p + w + 1, n_pred)))


def ref_scores(pred, truth, w):
    warnings, failures = _positions(pred), _positions(truth)
    fspan = set().union(*[_failure_window(g, w) for g in failures])
    wspan = set().union(*[_warning_window(p, w, len(pred)) for p in warnings])
    precision = len(set(warnings) & fspan) / len(warnings) if warnings else NAN
    recall = len(set(failures) & wspan) / len(failures) if failures else NAN
    union = len(fspan | wspan)
    accuracy = len(fspan & wspan) / union if union else NAN
    return precision, recall, accuracy


def ref_weights(pred, truth, w):
    warnings, failures = _positions(pred), _positions(truth)
    fset = set(failures)
    eliminated = set()
    for g in failures:
        inside = sorted(set(warnings) & _failure_window(g, w))
        eliminated.update(inside[1:])
    out = []
    for p in warnings:
        forward = sorted(fset & _warning_window(p, w, len(pred)))
        backward = sorted(fset & set(range(max(p - w, 0), p + 1)))
        if p in eliminated:
            out.append(NAN)
        elif forward:
            out.append(2.0 * (1.0 / (1.0 + math.exp(-(forward[0] - p)))) - 1.0)
        elif backward:
            out.append(2.0 * (1.0 / (1.0 + math.exp(-(backward[0] - p)))) - 1.0)
        else:
            out.append(NAN)
    missed = [g for g in failures
              if not set(warnings) & set(range(max(g - w, 0), min(g + w + 1, len(truth))))]
    return out, missed


# --- Window precision, recall, accuracy and F1 ----------------------------------------------

TEN = (labels(10, [2, 6, 8]), labels(10, [4, 9]))

SCORE_CASES = [
    # predicted, ground truth, window, (precision, recall, accuracy, F1)
    pytest.param(*TEN, 2, (2 / 3, 1.0, 6 / 7, 0.8), id="worked-example"),
    pytest.param(labels(8, []), labels(8, [3]), 2, (NAN, 0.0, 0.0, 0), id="no-warning"),
    pytest.param(labels(8, [3]), labels(8, []), 2, (0.0, NAN, 0.0, 0), id="no-failure"),
    pytest.param([], [], 2, (NAN, NAN, NAN, NAN), id="empty"),
    pytest.param(labels(6, [1, 4]), labels(6, [4]), 0, (0.5, 1.0, 0.5, 2 / 3), id="window-0"),
    pytest.param(labels(6, [3]), labels(6, [3]), -1, (0.0, 0.0, NAN, 0), id="negative-window"),
    pytest.param(labels(10, [3]), labels(10, [5]), 2, (1.0, 1.0, 1.0, 1.0), id="exact-reach"),
    pytest.param(labels(10, [5]), labels(10, [5]), 2, (1.0, 1.0, 0.2, 1.0), id="same-position"),
    pytest.param(labels(10, [6]), labels(10, [5]), 2, (0.0, 0.0, 0.0, 0), id="late-warning"),
    # The warning window stops at the end of `predicted`: failure 4 is never recalled, and F1
    # divides (precision + recall > 0) into the float 0.0.
    pytest.param(labels(3, [2]), labels(6, [4]), 3, (1.0, 0.0, 0.25, 0.0), id="truth-longer"),
    pytest.param([1.0, True, 2, -1, 0.5, None, "1"], labels(7, [1]), 0, (0.5, 1.0, 0.5, 2 / 3),
                 id="label-kinds"),
]


@pytest.mark.parametrize("pred, truth, window, expected", SCORE_CASES)
def test_window_scores(pred, truth, window, expected):
    got = (sg.get_window_precision(pred, truth, window), sg.get_window_recall(pred, truth, window),
           sg.get_window_accuracy(pred, truth, window), sg.get_window_f1_score(pred, truth, window))
    assert all(same(g, e) for g, e in zip(got, expected)), got
    # The zero cases of F1 are the integer 0; NaN and the scores are floats.
    assert type(got[3]) is type(expected[3])


def test_precision_without_warnings_does_not_read_the_truth():
    assert math.isnan(sg.get_window_precision([0, 0], object(), 1))


@pytest.mark.parametrize("window", [1.0, "2", None])
def test_window_must_be_an_integer(window):
    for score in (sg.get_window_recall, sg.get_window_accuracy, sg.get_change_point_weight,
                  sg.anomaly_score):
        with pytest.raises(TypeError):
            score([1, 0], [1, 0], window)
    # Without a warning or failure no window is formed, and nothing is refused.
    assert math.isnan(sg.get_window_accuracy([0, 0], [0, 0], window))
    assert sg.anomaly_score([0], [0], window) == 0.0


def test_integer_kinds_of_window():
    pred, truth = labels(6, [2]), labels(6, [3])
    expected = sg.get_change_point_weight(pred, truth, 1)
    assert sg.get_change_point_weight(pred, truth, np.int32(1)) == expected
    assert sg.get_change_point_weight(pred, truth, True) == expected
    assert sg.get_change_point_weight(pred, truth, 10**30) == sg.get_change_point_weight(
        pred, truth, 6)


def test_window_zero_equals_scikit_learn():
    rng = np.random.default_rng(3)
    pred = (rng.random(300) < 0.2).astype(int)
    truth = (rng.random(300) < 0.2).astype(int)
    assert sg.get_window_precision(pred, truth, 0) == pytest.approx(precision_score(truth, pred))
    assert sg.get_window_recall(pred, truth, 0) == pytest.approx(recall_score(truth, pred))
    assert sg.get_window_accuracy(pred, truth, 0) == pytest.approx(jaccard_score(truth, pred))
    assert sg.get_window_f1_score(pred, truth, 0) == pytest.approx(f1_score(truth, pred))


# --- Missed failures, change-point weights, anomaly score -----------------------------------

def test_twenty_point_example():
    pred, truth = labels(20, [2, 3, 11, 15]), labels(20, [4, 10, 19])
    weights = sg.get_change_point_weight(pred, truth, 2)
    assert np.round(weights, 7).tolist()[::2] == [0.7615942, -0.4621172]
    assert math.isnan(weights[1]) and math.isnan(weights[3])
    assert sg.get_missed_failures(pred, truth, 2) == [19]
    assert round(sg.anomaly_score(pred, truth, 2), 7) == 0.199477
    assert round(sg.anomaly_score(pred, truth, 2, false_negative_importance=0.5), 7) == -0.200523


def test_weight_function_is_tanh_of_half_the_distance():
    x = np.arange(-6, 7)
    pred = labels(13, [6])
    got = [sg.get_change_point_weight(pred, labels(13, [6 + d]), 6)[0] for d in x]
    np.testing.assert_allclose(got, np.tanh(x / 2.0), rtol=0, atol=1e-15)


WEIGHT_CASES = [
    # predicted, ground truth, window, weights, missed failures, anomaly score
    pytest.param([], [], 2, [], [], 0.0, id="empty"),
    pytest.param(labels(8, [1, 6]), labels(8, []), 2, [NAN, NAN], [], 0.0, id="no-failure"),
    pytest.param(labels(8, []), labels(8, [1, 4, 7]), 2, [], [1, 4, 7], -3 * 0.1, id="no-warning"),
    pytest.param([1] * 5, [1] * 5, 1, [0.0, NAN, NAN, NAN, NAN], [], 0.0, id="all-positive"),
    pytest.param(labels(7, [2, 5]), labels(7, [2, 4]), 0, [0.0, NAN], [4], -0.1, id="window-0"),
    pytest.param(labels(7, [2, 5]), labels(7, [2, 4]), -1, [NAN, NAN], [2, 4], -0.2,
                 id="negative-window"),
    pytest.param(labels(6, [1, 3]), labels(6, [4]), 3, [0.9051483, NAN], [], 0.9051483,
                 id="repeated-before-one-failure"),
    pytest.param(labels(10, [4, 5]), labels(10, [5, 8]), 3, [0.4621172, NAN], [], 0.4621172,
                 id="repeated-stays-nan"),
    pytest.param(labels(10, [5]), labels(10, [4, 6]), 2, [0.4621172], [], 0.4621172,
                 id="forward-wins"),
    pytest.param(labels(10, [6]), labels(10, [5]), 2, [-0.4621172], [], -0.4621172, id="late"),
    pytest.param(labels(14, [10]), labels(14, [7, 9]), 3, [-0.9051483], [], -0.9051483,
                 id="earliest-backward-failure"),
    pytest.param(labels(3, [2]), labels(6, [4]), 3, [NAN], [], 0.0, id="truth-longer"),
    pytest.param([1.0, True, 2, -1, 0.5], labels(5, [0, 1]), 0, [0.0, 0.0], [], 0.0,
                 id="label-kinds"),
]


@pytest.mark.parametrize("pred, truth, window, weights, missed, score", WEIGHT_CASES)
def test_weights_misses_and_score(pred, truth, window, weights, missed, score):
    got = sg.get_change_point_weight(pred, truth, window)
    assert len(got) == len(weights)
    assert all(same(round(g, 7) if not math.isnan(g) else g, e) for g, e in zip(got, weights))
    assert sorted(sg.get_missed_failures(pred, truth, window)) == missed
    assert sg.anomaly_score(pred, truth, window) == pytest.approx(score, abs=5e-8)


def test_distant_backward_match_weighs_minus_one_instead_of_overflowing():
    for distance in (709, 710, 5000):
        pred, truth = labels(distance + 1, [distance]), labels(distance + 1, [0])
        assert sg.get_change_point_weight(pred, truth, distance) == [-1.0]
        assert sg.anomaly_score(pred, truth, distance) == -1.0


# --- Random series against the set transcription --------------------------------------------

def test_native_sweeps_equal_the_set_transcription():
    rng = np.random.default_rng(11)
    for case in range(40):
        n_pred = int(rng.integers(0, 10_001 if case % 8 == 0 else 200))
        n_true = n_pred if case % 3 else int(rng.integers(0, n_pred + 20))
        window = int(rng.integers(-1, 51))
        density = rng.choice([0.01, 0.1, 0.5])
        pred = (rng.random(n_pred) < density).astype(np.int64)
        truth = (rng.random(n_true) < density).astype(np.int64)
        ctx = f"case {case}: n_pred={n_pred} n_true={n_true} window={window}"
        ref_p, ref_r, ref_a = ref_scores(pred.tolist(), truth.tolist(), window)
        assert same(sg.get_window_precision(pred, truth, window), ref_p), ctx
        assert same(sg.get_window_recall(pred, truth, window), ref_r), ctx
        assert same(sg.get_window_accuracy(pred, truth, window), ref_a), ctx
        ref_w, ref_missed = ref_weights(pred.tolist(), truth.tolist(), window)
        got_w = sg.get_change_point_weight(pred, truth, window)
        assert len(got_w) == len(ref_w), ctx
        assert all(same(g, e) for g, e in zip(got_w, ref_w)), ctx
        assert sorted(sg.get_missed_failures(pred, truth, window)) == ref_missed, ctx
