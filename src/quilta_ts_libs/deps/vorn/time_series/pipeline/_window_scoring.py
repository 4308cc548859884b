"""Scoring methods of the window anomaly pipelines, and the labelling they share.

A pipeline's `scoring_method` names one entry of `SCORING_METHODS` or a threshold rule:

| name | kind | scores and thresholds |
|---|---|---|
| "iid" | iid | the scores themselves; the last step's own labels |
| "Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window" | window | the
  window function of `time_series.utils.anomaly` over the training scores followed by the new
  ones |
| "Contextual-Anomaly" | contextual | stretches of exceedances painted onto the rows, threshold 0 |
| a name containing "_label" | rule | a threshold rule of `_span_thresholds.RULES` learnt from
  the scores |

`scoring_kind` classifies a name once, so that the pipelines branch on the kind instead of
comparing names; `WindowLabels` holds the label methods that the window and relationship
pipelines share.
"""

import warnings

import numpy as np
import pandas as pd
from sklearn.utils.metaestimators import available_if

from quilta_ts_libs._kernels import anomaly as _anomaly
from quilta_ts_libs.deps.vorn.pipeline.outlier_search import OutlierSearch
from quilta_ts_libs.deps.vorn.time_series.pipeline._pipeline_common import (
    check_fitted_attribute,
    last_step_offers as _last_step_offers,
    minus_mean_score,
    rows_of,
)
from quilta_ts_libs.deps.vorn.time_series.pipeline._span_thresholds import (
    RULES,
    check_rule_parameter,
    kmeans_boundary,
    sweep_rule,
)
from quilta_ts_libs.deps.vorn.time_series.utils.anomaly import (
    adaptive_window_score,
    chi_square_score,
    contextual_score,
    q_score,
    window_score,
)

IID = "iid"
WINDOW = "window"
CONTEXTUAL = "contextual"
RULE = "rule"
UNKNOWN = "unknown"

# Window scoring methods: name -> function(scores, observation_window, scoring_threshold)
# giving (scores, thresholds).
WINDOW_SCORES = {
    "Chi-Square": chi_square_score,
    "Q-Score": q_score,
    "Sliding-Window": window_score,
    "Adaptive-Sliding-Window": adaptive_window_score,
}

SCORING_METHODS = {IID: IID, "Contextual-Anomaly": CONTEXTUAL}
SCORING_METHODS.update(dict.fromkeys(WINDOW_SCORES, WINDOW))

# The threshold rules that the forecast-residual and relationship pipelines know: each rule
# under its bare name, with "_label" and with "_oneshot_label" (the window pipeline knows every
# rule of RULES).
_RULE_BASES = (
    "otsu",
    "contamination",
    "adaptivecontamination",
    "qfunction",
    "medianabsolutedev",
    "std",
    "max",
)
OPTION_NAMES = frozenset(
    name for base in _RULE_BASES for name in (base, base + "_label", base + "_oneshot_label")
)


def scoring_kind(method):
    """The kind of a scoring-method name: IID, WINDOW, CONTEXTUAL, RULE (any name containing
    "_label") or UNKNOWN."""
    kind = SCORING_METHODS.get(method)
    if kind is not None:
        return kind
    if isinstance(method, str) and "_label" in method:
        return RULE
    return UNKNOWN


def as_labels(score_, threshold_):
    """Write +1/-1 labels into `score_` in place: -1 where the score is strictly greater than
    its threshold, +1 elsewhere (NaN scores included). The comparison is taken before anything
    is written, so a score that happens to equal -1 is not mistaken for a label."""
    anomalous = score_ > threshold_
    score_[...] = np.where(anomalous, -1, 1)
    return score_


def window_scores(method, scores, observation_window, scoring_threshold):
    """(scores, thresholds) of a window scoring method over `scores`."""
    function = WINDOW_SCORES.get(method)
    if function is None:
        raise Exception("Wrong option for scoring method")
    return function(scores, observation_window, scoring_threshold)


def paint_intervals(intervals, n_rows, offset=0):
    """Row scores (float, length `n_rows`, 0 outside every stretch) of the stretches that
    `contextual_score` gives (any table pandas reads as rows of start, end, score): the score
    of a stretch covers its rows start + offset to end + offset, both included, clipped to
    the rows; a later stretch overwrites an earlier one where they meet."""
    output = np.zeros(int(n_rows), dtype=float)
    for row in pd.DataFrame(intervals).itertuples(index=False, name=None):
        lo = max(int(row[0]) + offset, 0)
        hi = min(int(row[1]) + offset + 1, output.shape[0])
        if lo < hi:
            output[lo:hi] = row[2]
    return output


def rule_threshold(method, anomaly_scores, scoring_threshold, known_rules=None):
    """One threshold of the rule that `method` names, over the non-NaN scores; the largest
    score when it names none. `known_rules`, when given, limits the names taken as rules; the
    window pipeline takes every rule (`known_rules` None), checks the rule's parameter first
    and knows the k-means boundary."""
    search = OutlierSearch()
    values = np.asarray(anomaly_scores, dtype=np.float64)
    x = values[~np.isnan(values)]
    threshold = np.max(x)
    if known_rules is not None:
        if method in known_rules:
            name, with_parameter = RULES[method]
            threshold = (getattr(search, name)(x, scoring_threshold) if with_parameter
                         else getattr(search, name)(x))
        return threshold
    rule = RULES.get(method)
    if rule is not None:
        name, with_parameter = rule
        check_rule_parameter(method, scoring_threshold)
        if name == "_kmean_threshold":
            threshold = kmeans_boundary(search, x)
        elif with_parameter:
            threshold = getattr(search, name)(x, scoring_threshold)
        else:
            threshold = getattr(search, name)(x)
    return threshold


def expanding_rule_thresholds(method, scoring_threshold, reference, current):
    """Threshold of every new row from the C++ expanding sweep: row k of `current` is judged
    against the rule of `method` (one of OPTION_NAMES; the largest score for any other name)
    over the rows of `reference` (2-D, one column per score) before it and itself."""
    rule = method if method in OPTION_NAMES else None
    check_rule_parameter(rule, scoring_threshold)
    code, parameter = sweep_rule(rule, scoring_threshold)
    thresholds, _ = _anomaly.expanding_sweep(
        np.ascontiguousarray(reference).reshape(-1),
        np.ascontiguousarray(current),
        code,
        parameter,
        False,
        reference.shape[1],
    )
    return thresholds


def rule_labels(detector, scores, n_rows, skip_missing_scores):
    """+1/-1 labels (n_rows x 1) of the first `n_rows` rows of `scores` (2-D) by the threshold
    rule of `detector.scoring_method`, for the forecast-residual and relationship pipelines.

    Nothing is flagged unless the largest non-NaN score is strictly above
    `scoring_noise_adjustment` (when set). A row is compared through its largest score: with
    `skip_missing_scores` its largest non-NaN score (NaN when it has none), else NaN as soon as
    one is NaN: the relationship pipeline reads several scores per row that may be missing
    separately. A "_oneshot" rule takes one threshold from the training scores, a
    "_traintestshot" rule one from the training and new scores together, any other name the
    expanding thresholds, one per row.
    """
    labels = np.ones(n_rows)
    noise = getattr(detector, "scoring_noise_adjustment", None)
    run = True
    if noise is not None:
        finite = scores[~np.isnan(scores)]
        run = bool(finite.size and finite.max() > noise)
    if not (run and n_rows):
        return labels.reshape(-1, 1)
    method = detector.scoring_method
    training = np.asarray(detector.training_error_, dtype=np.float64)
    if skip_missing_scores:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            current = np.nanmax(scores[:n_rows], axis=1)
    else:
        current = np.max(scores[:n_rows], axis=1)
    one_shot = "_oneshot" in method
    if one_shot or "_traintestshot" in method:
        reference = training if one_shot else np.concatenate([training, scores], axis=0)
        threshold = float(np.asarray(detector._get_threshold(reference)).reshape(-1)[0])
        labels[threshold < current] = -1
    else:
        reference = np.concatenate([training, scores], axis=0)
        thresholds = expanding_rule_thresholds(method, detector.scoring_threshold, reference,
                                               current)
        labels[thresholds < current] = -1
    return labels.reshape(-1, 1)


def one_score_per_row(scores):
    """One float per row: the scores themselves when they are one column, else each row's
    largest non-NaN score (NaN for a row without one)."""
    values = np.asarray(scores, dtype=np.float64)
    if values.ndim == 0:
        return values.reshape(1)
    if values.ndim == 1:
        return values
    values = values.reshape(values.shape[0], -1)
    if values.shape[1] == 1:
        return values[:, 0]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.nanmax(values, axis=1)


class WindowLabels:
    """Labels of a window pipeline for every prediction type, over its `anomaly_score`.

    The pipeline provides `anomaly_score(X, return_threshold, prediction_type)`,
    `training_error_`, `scoring_method`, `observation_window`, `scoring_threshold`, and two
    hooks: `_model_labels(X)`, the last step's labels of X with the kept history in front, and
    `_iid_batch_labels(X)`, its labels of a batch scored on its own; and, for `score`,
    `_batch_window_scores(X)`, the last step's raw scores of the windows of X alone.
    """

    # The state that `fit` leaves: scoring and labelling before it raise NotFittedError.
    _fitted_attribute = "training_error_"

    def _check_fitted(self):
        check_fitted_attribute(self, self._fitted_attribute)

    def score(self, X, y=None):
        """How normal the fitted pipeline finds the rows of X: minus the mean raw anomaly score
        of their windows (higher is better), the score of model selection.

        The windows are made from the rows of X alone, as for
        ``anomaly_score(X, prediction_type="batch")``, and scored by the last step as in
        `predict`; the scoring method is not applied and NaN scores are left out.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Rows with the training columns, oldest first.
        y : ignored

        Returns
        -------
        float
            Minus the mean of the windows' raw scores.

        Raises
        ------
        ValueError
            When X gives no window score (fewer rows than a window, or only missing values).
        sklearn.exceptions.NotFittedError
            Before `fit` (an AttributeError too).
        """
        self._check_fitted()
        return minus_mean_score(self._batch_window_scores(X), np.shape(X)[0], self.lookback_win)

    @available_if(_last_step_offers("decision_function"))
    def decision_function(self, X):
        """One anomaly score per row of X, larger for more anomalous rows: the scores of
        ``anomaly_score(X, prediction_type="batch")`` (the windows of X alone, after the
        scoring method), a row's largest where there are several columns of them.

        Offered when the last step offers `decision_function`. Rows where no window of X ends
        (the first `lookback_win` - 1, and any the steps drop) have no score and hold NaN; the
        threshold measures of `get_scorer_` leave such rows out.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Rows with the training columns, oldest first.

        Returns
        -------
        ndarray of shape (n_rows,)

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit` (an AttributeError too).
        """
        self._check_fitted()
        scores = one_score_per_row(self.anomaly_score(X, prediction_type="batch"))
        missing = np.shape(X)[0] - scores.shape[0]
        if missing > 0:
            # scores that start where the first window ends, laid on the rows of X
            scores = np.concatenate([np.full(missing, np.nan), scores])
        return scores

    @available_if(_last_step_offers("score_samples"))
    def score_samples(self, X):
        """The last step's `score_samples` of the windows of X alone, in its own sign (lower is
        more anomalous for scikit-learn's detectors), laid on the rows of X where the windows
        end; NaN rows on top where no window ends. Offered when the last step offers it."""
        return self._last_step_on_windows("score_samples", X)

    @available_if(_last_step_offers("predict_proba"))
    def predict_proba(self, X):
        """The last step's `predict_proba` of the windows of X alone, one row per row of X
        (NaN rows on top where no window ends). Offered when the last step offers it."""
        return self._last_step_on_windows("predict_proba", X)

    @available_if(_last_step_offers("predict_log_proba"))
    def predict_log_proba(self, X):
        """The last step's `predict_log_proba` of the windows of X alone, one row per row of
        X (NaN rows on top where no window ends). Offered when the last step offers it."""
        return self._last_step_on_windows("predict_log_proba", X)

    def _last_step_on_windows(self, name, X):
        """The last step's method `name` on the windows of X alone (no history in front), as
        many rows as X: NaN rows on top where no window ends. scikit-learn's `Pipeline` would
        hand the last step what the windowing steps return, windows and targets together."""
        self._check_fitted()
        Xt = self._forward_data_transformation(np.array(X, copy=True), False, 0)
        values = np.asarray(getattr(self.steps[-1][1], name)(Xt), dtype=np.float64)
        rows = np.shape(X)[0]
        if values.ndim == 0 or values.shape[0] > rows:
            raise ValueError(
                "the last step's %s gave %s values for the %d rows of X; it must give at most "
                "one per row" % (name, values.shape[0] if values.ndim else "scalar", rows)
            )
        missing = rows - values.shape[0]
        if missing:
            values = np.concatenate([np.full((missing,) + values.shape[1:], np.nan), values])
        return values

    def _post_process_anomaly(self, anomaly_score, return_threshold):
        method = self.scoring_method
        if scoring_kind(method) == CONTEXTUAL:
            return contextual_score(
                anomaly_score,
                scoring_threshold=self.scoring_threshold,
                observation_window=self.observation_window,
            )
        result = window_scores(method, anomaly_score, self.observation_window,
                               self.scoring_threshold)
        return result if bool(return_threshold) else result[0]

    def _get_threshold(self, anomaly_scores):
        return rule_threshold(self.scoring_method, anomaly_scores, self.scoring_threshold)

    def predict(self, X, prediction_type="recent"):
        self._check_fitted()
        if scoring_kind(self.scoring_method) == RULE:
            return self._predict_anomaly_label(X, prediction_type=prediction_type)
        if prediction_type == "recent":
            return self._predict_recent(X, prediction_type=prediction_type)
        if prediction_type == "sliding":
            return self._predict_sliding(X, prediction_type=prediction_type)
        if prediction_type in ("batch", "training"):
            return self._predict_batch(X, prediction_type=prediction_type)
        raise Exception("Unsupported prediction type")

    def _iid_training_labels(self):
        """What the last step's own labels of the training rows stand for: the stored training
        scores (the steps keep no labels of their windows)."""
        return np.copy(self.training_error_)

    def _predict_batch(self, X, prediction_type="batch"):
        if prediction_type not in ("batch", "training"):
            return None
        if X is None:
            return self._predict_empty_test(None, prediction_type, 0)
        kind = scoring_kind(self.scoring_method)
        if kind == IID:
            return self._iid_batch_labels(X)
        if kind == CONTEXTUAL:
            score_ = self.anomaly_score(X, return_threshold=False, prediction_type=prediction_type)
            return as_labels(score_, 0)
        score_, threshold_ = self.anomaly_score(
            X, return_threshold=True, prediction_type=prediction_type
        )
        return as_labels(score_, threshold_)

    def _predict_empty_test(self, X, prediction_type, start_index):
        kind = scoring_kind(self.scoring_method)
        if kind == CONTEXTUAL:
            # the labels of the stretches the scores paint over the training rows (a raw
            # training score above 0 is no anomaly of itself)
            score_ = np.asarray(self.anomaly_score(X=X, return_threshold=False,
                                                   prediction_type=prediction_type), dtype=float)
            return as_labels(score_.reshape(-1) if score_.ndim > 1 and score_.shape[1] == 1
                             else score_, 0)
        if kind == IID:
            return self._iid_training_labels()[start_index:]
        score_, threshold_ = self.anomaly_score(
            X=X, return_threshold=True, prediction_type=prediction_type
        )
        # a column of scores gives a flat row of labels; scores of several columns (one a
        # variable) keep their rows: one row of labels a training row
        if score_.ndim > 1 and (score_.ndim > 2 or score_.shape[1] == 1):
            score_ = score_.reshape(-1)
            if np.ndim(threshold_) > 1:
                threshold_ = threshold_.reshape(-1)
        return as_labels(score_, threshold_)

    def _predict_recent(self, X, prediction_type="recent"):
        if X is None:
            return self._predict_empty_test(None, prediction_type=prediction_type, start_index=-1)
        kind = scoring_kind(self.scoring_method)
        if kind == IID:
            return self._model_labels(X)[-1:]
        score_, threshold_ = self.anomaly_score(
            X, return_threshold=True, prediction_type=prediction_type
        )
        if kind == CONTEXTUAL:
            threshold_ = 0
        return as_labels(score_, threshold_)

    def _predict_sliding(self, X, prediction_type="sliding"):
        if X is None:
            # With no new rows there is no row count to cut by: every stored training row.
            return self._predict_empty_test(None, prediction_type=prediction_type, start_index=0)
        kind = scoring_kind(self.scoring_method)
        if kind == IID:
            labels = np.asarray(self._model_labels(X))
            if labels.shape[0] >= X.shape[0]:
                return labels[labels.shape[0] - X.shape[0]:]
            # one label a row of X, the last at the last row; rows no window ends at hold NaN
            return rows_of(labels, X.shape[0])
        score_, threshold_ = self.anomaly_score(
            X, return_threshold=True, prediction_type=prediction_type
        )
        if (np.shape(score_) != np.shape(threshold_) and score_.ndim == 2
                and score_.shape[1] == 1):
            score_ = score_.reshape(-1)
        if kind == CONTEXTUAL:
            threshold_ = 0
        return as_labels(score_, threshold_)
