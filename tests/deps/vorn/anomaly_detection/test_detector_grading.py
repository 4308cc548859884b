"""Per-column grading of anomaly scores against labels."""

import warnings

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs._native import anomaly as native
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_grading import AnomalyScoreEvaluator


def reference_accuracy(scores, labels, threshold):
    """Accuracies at one threshold written out with position sets."""
    P = set(np.where(scores >= threshold)[0])
    Q = set(np.where(scores < threshold)[0])
    lab = np.trunc(labels)
    A = set(np.where(lab == 1)[0])
    Z = set(np.where(lab == 0)[0])
    acc_anom = len(P & A) / len(A) if A else 1.0
    acc_norm = len(Q & Z) / len(Z) if Z else 1.0
    overall = 1.0 if not A else (0.0 if not P else len(P & A) / len(P))
    return acc_norm, acc_anom, overall


def test_cpp_sweep_equals_the_per_candidate_rule_with_ties_and_nan():
    rng = np.random.default_rng(0)
    scores = rng.integers(0, 20, 300).astype(float)
    scores[rng.random(300) < 0.05] = np.nan
    labels = rng.choice([0.0, 1.0, 1.7, 2.0, -0.4], 300)
    thresholds = np.concatenate([np.unique(scores[~np.isnan(scores)]), [-1, 25, np.nan]])
    got = np.column_stack(native.threshold_sweep(scores, labels, thresholds))
    want = np.array([reference_accuracy(scores, labels, t) for t in thresholds])
    np.testing.assert_array_equal(got, want)
    ev = AnomalyScoreEvaluator()
    for t in thresholds[:5]:
        assert ev.compute_accuracy_for_threshold(scores, labels, t) == reference_accuracy(
            scores, labels, t)


def test_defaults_and_none_scores():
    ev = AnomalyScoreEvaluator()
    assert (ev.scoring_method, ev.scoring_metric, ev.scoring_topk_param,
            ev.score_validation) == ("average", "anomaly_f1", 5, 0.5)
    assert ev.best_thresholds is None and ev.ret_score is None
    assert ev.score(None, np.zeros(3)) == 0 and ev.best_thresholds is None


def test_perfect_separation_gives_f_one_at_the_smallest_anomalous_score():
    scores = np.array([0.1, 0.2, 0.3, 0.9, 0.8, 0.25])
    labels = np.array([0, 0, 0, 1, 1, 0])
    ev = AnomalyScoreEvaluator()
    assert ev.score(scores, labels) == 1.0
    assert ev.best_thresholds.tolist() == [0.8]
    assert ev.get_best_thresholds() is ev.best_thresholds
    assert ev.auc_roc[0] == 1.0 and ev.auc_pr[0] == 1.0


def test_candidates_switch_to_a_grid_at_a_thousand_distinct_values():
    ev = AnomalyScoreEvaluator()
    assert len(ev._candidates(np.arange(999.0))) == 1001
    grid = ev._candidates(np.arange(1000.0))
    assert grid[0] == pytest.approx(-0.999) and len(grid) in (1000, 1001)
    assert ev._candidates(np.full(4, 2.0)) == [2.0, 2.0, 2.0]


@pytest.mark.filterwarnings("ignore")
def test_ties_keep_the_lowest_threshold_and_all_normal_labels():
    ev = AnomalyScoreEvaluator(scoring_metric="anomaly_acc")
    scores = np.array([1.0, 2.0, 3.0])
    ev.score(scores, np.zeros(3))
    # no anomalous row: anomaly accuracy 1.0 everywhere, first candidate is minth
    assert ev.best_anomaly_acc[0] == 1.0
    assert ev.get_best_thresholds()[0] == pytest.approx(1.0 - 0.002)
    assert np.isnan(ev.auc_roc[0])  # a single class has no ROC AUC


def test_columns_share_one_dimensional_labels_and_topk_folds():
    rng = np.random.default_rng(1)
    labels = (rng.random(200) < 0.2).astype(float)
    good = labels + rng.normal(0, 0.1, 200)
    noise = rng.normal(size=200)
    scores = np.column_stack([good, noise, good * 2])
    ev = AnomalyScoreEvaluator(scoring_method="topk", scoring_topk_param=2)
    result = ev.score(scores, labels)
    per_col = ev.best_f_measures
    assert per_col.shape == (3,)
    assert result == pytest.approx(np.mean(np.sort(per_col)[-2:]))
    ev.scoring_topk_param = 10
    assert ev.score(scores, labels) == pytest.approx(per_col.mean())
    ev.scoring_topk_param = 0
    with pytest.raises(Exception, match="scoring_topk_param is not > 1"):
        ev.score(scores, labels)
    assert ev.best_f_measures is not per_col  # results were stored before the check


def test_two_dimensional_labels_pair_column_by_column():
    scores = np.array([[0.1, 0.9], [0.9, 0.1], [0.2, 0.8]])
    labels = np.array([[0, 1], [1, 0], [0, 1]])
    ev = AnomalyScoreEvaluator()
    assert ev.score(scores, labels) == 1.0
    np.testing.assert_allclose(ev.get_best_thresholds(), [0.9, 0.8])


def test_rows_pair_by_label_and_short_columns_are_skipped():
    idx = pd.date_range("2024-01-01", periods=4, freq="h")
    table = pd.DataFrame({"a": [0.1, 0.9, 0.2, 0.8]}, index=idx)
    ev = AnomalyScoreEvaluator()
    # time-stamp row labels never meet label positions 0..3: nothing pairs, column skipped
    assert ev.score(table, np.array([0, 1, 0, 1])) == 0.0
    assert ev.best_f_measures.tolist() == [0.0]
    # too few finite rows: skipped; score_validation 0 still skips an empty column
    ev = AnomalyScoreEvaluator(score_validation=0.75)
    ev.score(np.array([0.1, np.inf, np.nan, 0.8]), np.array([0, 1, 0, 1]))
    assert ev.best_thresholds.tolist() == [0.0]
    ev = AnomalyScoreEvaluator(score_validation=0)
    ev.score(np.array([np.nan, np.nan]), np.array([0, 1]))
    assert ev.best_f_measures.tolist() == [0.0]


@pytest.mark.parametrize("metric, message", [
    ("roc_auc", "Not Applicable for roc_auc."),
    ("pr_auc", "Not Applicable for pr_auc."),
    ("nonsense", "Unknown scoring metric."),
])
def test_metrics_without_thresholds(metric, message):
    ev = AnomalyScoreEvaluator(scoring_metric=metric)
    result = ev.score(np.array([0.1, 0.9, 0.2]), np.array([0, 1, 0]))
    assert result == (0 if metric == "nonsense" else 1.0)
    with pytest.raises(Exception, match=message):
        ev.get_best_thresholds()
    assert AnomalyScoreEvaluator(scoring_method="median").score(
        np.array([0.1, 0.9]), np.array([0, 1])) == 0


def test_auc_of_labels_it_cannot_take_is_undefined_not_perfect():
    ev = AnomalyScoreEvaluator(scoring_metric="roc_auc")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = ev.score(np.array([0.1, 0.9, 0.5, 0.3]), np.array([0, 1, 2, 0]))
    assert np.isnan(ev.auc_roc[0]) and np.isnan(result)


def test_average_return_score_leaves_its_argument_alone():
    values = np.array([0.5, np.nan, 0.9, 0.1])
    before = values.copy()
    ev = AnomalyScoreEvaluator()
    assert ev.get_average_return_score(values, 2) == pytest.approx(0.9)  # NaN takes a top place
    assert ev.get_average_return_score(values, 4) == pytest.approx(0.5)
    np.testing.assert_array_equal(values, before)
