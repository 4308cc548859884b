"""Metrics over distinct timestamps: merged labels and scores against a pandas group-by and
scikit-learn's metrics on the merged values; rows are left alone without a time column."""

import numpy as np
import pandas as pd
import pytest
from sklearn import metrics as sk

from quilta_ts_libs.anomaly_detection.utils import metrics
from quilta_ts_libs.deps.belcar_ts.toolkit import metrics as toolkit
from quilta_ts_libs.deps.vorn.anomaly_detection.metrics import (
    accuracy_score_with_time_column,
    balanced_accuracy_score_with_time_column,
)

RNG = np.random.default_rng(3)
TIMES = RNG.integers(0, 12, size=40)
LABELS = np.where(RNG.random(40) < 0.2, -1, 1)
PRED = np.where(RNG.random(40) < 0.25, -1, 1)
SCORES = RNG.normal(size=40) - 0.8 * (LABELS == -1)


def table(time_column):
    columns = [TIMES, LABELS] if time_column == 0 else [LABELS, TIMES]
    return np.column_stack(columns)


def merged(values, reduce):
    frame = pd.DataFrame({"t": TIMES, "v": values})
    return frame.groupby("t")["v"].agg(reduce).to_numpy()


# labels are +1/-1: a timestamp is anomalous when any row is, which is the group minimum
TRUTH = merged(LABELS, "min")


def test_re_exported_toolkit_metrics():
    assert (metrics.get_pa_metric, metrics.roc_auc_score, metrics.pr_auc_score) == (
        toolkit.get_pa_metric, toolkit.roc_auc_score, toolkit.pr_auc_score)


@pytest.mark.parametrize("time_column", [0, 1])
@pytest.mark.parametrize("ours, reference", [
    (accuracy_score_with_time_column, sk.accuracy_score),
    (balanced_accuracy_score_with_time_column, sk.balanced_accuracy_score),
])
def test_label_metrics_count_each_timestamp_once(ours, reference, time_column):
    got = ours(table(time_column), PRED, time_column=time_column)
    assert got == pytest.approx(reference(TRUTH, merged(PRED, "min")))
    assert len(TRUTH) < len(LABELS)  # the fixture does share timestamps


@pytest.mark.parametrize("metric, y_pred, reduce, kwargs", [
    (sk.f1_score, PRED, "min", {"pos_label": -1}),
    (toolkit.roc_auc_score, SCORES, "max", {"pos_label": -1}),
    (toolkit.roc_auc_score, -SCORES, "max", {}),
])
def test_wrapped_metric_sees_merged_labels_and_scores(metric, y_pred, reduce, kwargs):
    scorer = metrics.score_with_time_column(metric, time_column=0)
    expected = metric(TRUTH, merged(y_pred, reduce), **kwargs)
    assert scorer(table(0), y_pred, **kwargs) == pytest.approx(expected)


@pytest.mark.parametrize("y_true", [LABELS, LABELS.reshape(-1, 1)])
def test_labels_without_timestamps_are_scored_row_by_row(y_true):
    assert accuracy_score_with_time_column(y_true, PRED, time_column=0) == sk.accuracy_score(LABELS, PRED)
    assert accuracy_score_with_time_column(y_true, PRED) == sk.accuracy_score(LABELS, PRED)


def test_column_predictions_stay_columns():
    scorer = metrics.score_with_time_column(lambda t, p, **k: (np.shape(t), np.shape(p)), time_column=1)
    n = len(TRUTH)
    assert scorer(table(1), PRED.reshape(-1, 1)) == ((n, 1), (n, 1))


@pytest.mark.parametrize("y_true, y_pred, time_column, message", [
    (np.zeros((4, 3)), np.ones(4), 0, "two columns"),
    (np.zeros((4, 2)), np.ones(4), 2, "time_column"),
    (np.zeros((4, 2)), np.ones(5), 0, "rows"),
    (np.zeros((4, 2)), np.ones(4), None, None),  # a table without its time column is no label vector
])
def test_malformed_tables_are_refused(y_true, y_pred, time_column, message):
    with pytest.raises(ValueError, match=message):
        accuracy_score_with_time_column(y_true, y_pred, time_column=time_column)
