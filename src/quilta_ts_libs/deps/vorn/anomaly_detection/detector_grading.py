"""Grading of per-column anomaly scores against labels.

`AnomalyScoreEvaluator` sweeps candidate thresholds over every score column (a row is flagged
when its score is at or above the threshold), keeps each column's best F-measure and best
anomaly accuracy with the first threshold reaching them, computes ROC and PR AUC, and folds one
of these per-column measures into the selection measure that model selection maximises.

The F-measure here is the harmonic mean of the accuracy on normal rows and the accuracy on
anomalous rows (recall), and the anomaly accuracy is the precision of the flags; neither is
scikit-learn's F1. The sweep is one C++ pass per column: the column is sorted once with its
labels and every candidate is a binary search over cumulative class counts.
"""

import numpy as np
import pandas as pd
from sklearn.metrics import average_precision_score, roc_auc_score

from quilta_ts_libs._kernels import anomaly as _anomaly

_MANY_DISTINCT = 999


def _class_sets(labels):
    truncated = np.trunc(np.asarray(labels, dtype=np.float64))
    return truncated == 1, truncated == 0


def _undefined_as_nan(metric, truth, scores):
    """The metric's value; NaN where it is undefined for these labels (one class only, or
    labels the metric cannot take)."""
    try:
        return float(metric(truth, scores))
    except ValueError:
        return float("nan")


class AnomalyScoreEvaluator:
    """Selection measure of anomaly scores against labels, with per-column thresholds.

    Parameters
    ----------
    scoring_method : {"average", "topk"}
        How the per-column values become one number.
    scoring_metric : {"anomaly_f1", "anomaly_acc", "roc_auc", "pr_auc"}
        The per-column value that is folded and whose thresholds `get_best_thresholds` gives.
    scoring_topk_param : int
        For "topk": how many of the largest per-column values are averaged.
    score_validation : float
        Share of a column's rows that must have a finite score and label for it to be graded.
    """

    def __init__(self, scoring_method="average", scoring_metric="anomaly_f1",
                 scoring_topk_param=5, score_validation=0.5):
        self.scoring_method = scoring_method
        self.scoring_metric = scoring_metric
        self.scoring_topk_param = scoring_topk_param
        self.score_validation = score_validation
        self.best_f_measures = None
        self.best_thresholds = None
        self.best_anomaly_acc = None
        self.best_thresholds_anomaly_acc = None
        self.auc_roc = None
        self.auc_pr = None
        self.ret_score = None

    # -- pieces -------------------------------------------------------------------------------
    def compute_accuracy_for_threshold(self, scores, bench_corpus_label_col, threshold):
        """(acc_norm, acc_anom, overall_acc) of the rule score >= threshold.

        acc_norm is the share of normal rows (label 0) not flagged, acc_anom the share of
        anomalous rows (label 1) flagged, overall_acc the share of flagged rows that are
        anomalous; 1.0 for an empty class (and overall_acc 1.0 without anomalous rows, 0.0 when
        nothing is flagged). Labels are truncated toward zero; NaN scores are neither flagged
        nor clear.
        """
        scores = np.asarray(scores, dtype=np.float64)
        flagged = scores >= threshold
        clear = scores < threshold
        anomalous, normal = _class_sets(bench_corpus_label_col)
        n_anom, n_norm = int(anomalous.sum()), int(normal.sum())
        hit = int((flagged & anomalous).sum())
        acc_anom = 1.0 if n_anom == 0 else hit / n_anom
        acc_norm = 1.0 if n_norm == 0 else int((clear & normal).sum()) / n_norm
        if n_anom == 0:
            overall = 1.0
        else:
            n_flagged = int(flagged.sum())
            overall = 0.0 if n_flagged == 0 else hit / n_flagged
        return float(acc_norm), float(acc_anom), float(overall)

    def get_average_return_score(self, attribute_wise_score, topk_param):
        """Mean (NaN ignored) of the `topk_param` largest entries; all entries when there are
        no more than that. The argument is left as it is."""
        ordered = np.sort(np.asarray(attribute_wise_score, dtype=np.float64))
        if ordered.shape[0] > topk_param:
            ordered = ordered[ordered.shape[0] - topk_param:]
        return _nanmean(ordered)

    def get_best_thresholds(self):
        """Per-column best thresholds of the scoring metric (the stored array itself)."""
        metric = self.scoring_metric
        if metric == "roc_auc":
            raise Exception("Not Applicable for roc_auc.")
        if metric == "anomaly_f1":
            return self.best_thresholds
        if metric == "anomaly_acc":
            return self.best_thresholds_anomaly_acc
        if metric == "pr_auc":
            raise Exception("Not Applicable for pr_auc.")
        raise Exception("Unknown scoring metric.")

    # -- grading ------------------------------------------------------------------------------
    def score(self, anomaly_scores, bench_corpus_labels):
        """Grade anomaly scores against labels; higher is better.

        For every score column the rule "score >= threshold" is swept over candidate thresholds;
        the best F-measure of the normal and anomalous accuracies, the best precision, ROC AUC and
        PR AUC are kept per column and folded over the columns by `scoring_method` ("average",
        or "topk": the mean of the `scoring_topk_param` largest).

        Parameters
        ----------
        anomaly_scores : ndarray of shape (n_rows,) or (n_rows, n_columns) or None
            Scores, higher for more anomalous rows; NaN rows are left out.
        bench_corpus_labels : ndarray of shape (n_rows,) or (n_rows, n_columns)
            Labels, 1 for an anomaly and 0 otherwise (truncated toward zero), one per row or one
            column per score column.

        Returns
        -------
        float
            The measure `scoring_metric` names ("anomaly_f1", "anomaly_acc", "roc_auc" or
            "pr_auc"), folded over the columns; 0 for no scores. A column with fewer scored rows
            than the share `score_validation` is not graded.

        Raises
        ------
        Exception
            When `scoring_method` is "topk" and `scoring_topk_param` is not positive.
        """
        self.best_thresholds = None
        if anomaly_scores is None:
            return 0
        shape = anomaly_scores.shape
        n_cols = 1 if len(shape) == 1 else shape[1]
        n_rows = shape[0]
        labels_1d = len(bench_corpus_labels.shape) == 1

        best_f = np.zeros(n_cols)
        best_thr = np.zeros(n_cols)
        best_acc = np.zeros(n_cols)
        best_thr_acc = np.zeros(n_cols)
        auc_roc = np.zeros(n_cols)
        auc_pr = np.zeros(n_cols)

        for c in range(n_cols):
            score_col = self._score_column(anomaly_scores, n_cols, c)
            label_col = (np.asarray(bench_corpus_labels) if labels_1d
                         else np.asarray(bench_corpus_labels)[:, c])
            scores, labels = self._paired(score_col, label_col)
            if scores.shape[0] == 0 or float(scores.shape[0]) / n_rows < self.score_validation:
                continue
            thresholds = self._candidates(scores)
            acc_norm, acc_anom, precision = _anomaly.threshold_sweep(
                scores, labels, _anomaly.float_vector(thresholds))
            with np.errstate(invalid="ignore", divide="ignore"):
                f_measure = 2 * acc_norm * acc_anom / (acc_anom + acc_norm)
            best_f[c], best_thr[c] = _first_best(f_measure, thresholds, best_f[c], best_thr[c])
            best_acc[c], best_thr_acc[c] = _first_best(precision, thresholds, best_acc[c],
                                                       best_thr_acc[c])
            truth = np.trunc(labels).astype(np.int64)
            auc_roc[c] = _undefined_as_nan(roc_auc_score, truth, scores)
            auc_pr[c] = _undefined_as_nan(average_precision_score, truth, scores)

        # The recorded results are the documented outputs of a grading; the returned value is
        # folded from this call's own arrays, so graders shared between threads answer right.
        self.best_f_measures = best_f
        self.best_thresholds = best_thr
        self.best_anomaly_acc = best_acc
        self.best_thresholds_anomaly_acc = best_thr_acc
        self.auc_roc = auc_roc
        self.auc_pr = auc_pr

        folded = self._fold(auc_roc, best_f, best_acc, auc_pr)
        self.ret_score = folded
        return folded

    def _fold(self, auc_roc, best_f, best_acc, auc_pr):
        arrays = {"roc_auc": auc_roc, "anomaly_f1": best_f,
                  "anomaly_acc": best_acc, "pr_auc": auc_pr}
        if self.scoring_method == "average":
            values = arrays.get(self.scoring_metric)
            return 0 if values is None else _nanmean(values)
        if self.scoring_method == "topk":
            if self.scoring_topk_param <= 0:
                raise Exception("scoring_topk_param is not > 1")
            values = arrays.get(self.scoring_metric)
            return 0 if values is None else self.get_average_return_score(
                values, self.scoring_topk_param)
        return 0

    @staticmethod
    def _score_column(anomaly_scores, n_cols, c):
        if n_cols == 1:
            return anomaly_scores
        if isinstance(anomaly_scores, pd.DataFrame):
            return anomaly_scores.iloc[:, c]
        return np.asarray(anomaly_scores)[:, c]

    @staticmethod
    def _paired(score_col, label_col):
        """Scores and labels joined on row labels (labels by position), rows with a missing or
        infinite value dropped."""
        if isinstance(score_col, (pd.Series, pd.DataFrame)):
            left = pd.DataFrame(np.asarray(score_col).reshape(-1), index=score_col.index)
        else:
            left = pd.DataFrame(np.asarray(score_col).reshape(-1))
        right = pd.DataFrame(np.asarray(label_col).reshape(-1))
        joined = pd.concat([left, right], axis=1).replace([np.inf, -np.inf], np.nan).dropna()
        values = joined.to_numpy(dtype=np.float64)
        return (np.ascontiguousarray(values[:, 0]), np.ascontiguousarray(values[:, 1]))

    @staticmethod
    def _candidates(scores):
        low, high = scores.min(), scores.max()
        spread = abs(high - low)
        minth = low - 0.001 * spread
        maxth = high + 0.001 * spread
        distinct = np.unique(scores)
        if distinct.shape[0] > _MANY_DISTINCT:
            stepsize = (maxth - minth) / 1000
            return np.arange(minth, maxth, stepsize).tolist()
        return [minth] + distinct.tolist() + [maxth]


def _nanmean(values):
    values = np.asarray(values, dtype=np.float64)
    if values.size == 0 or np.isnan(values).all():
        return float("nan")
    return float(np.nanmean(values))


def _first_best(measure, thresholds, default_value, default_threshold):
    """(largest non-NaN value, the first threshold reaching it); the defaults when all NaN."""
    if np.isnan(measure).all():
        return default_value, default_threshold
    best = np.nanmax(measure)
    return best, thresholds[int(np.flatnonzero(measure == best)[0])]
