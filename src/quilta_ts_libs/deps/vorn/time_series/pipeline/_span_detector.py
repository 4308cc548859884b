"""Window anomaly pipeline: any outlier detector for independent samples run over lookback
windows of a multivariate series.

The steps before the last window the series, the last step scores each window; the pipeline
aligns window scores with time points, post-processes them by a scoring scheme
("iid", "Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window",
"Contextual-Anomaly") and labels points (+1 normal, -1 anomalous), or labels them against a
threshold rule learned from its training scores (a scoring method whose name contains "_label").
"""

import copy
import logging

import numpy as np
from sklearn.pipeline import Pipeline

from quilta_ts_libs._kernels import anomaly as _anomaly
from quilta_ts_libs.deps.vorn.time_series.pipeline._pipeline_common import (
    fit_transform_steps,
    push_step_parameters,
    rows_of,
    transform_windows,
    zero_window_horizon,
)
from quilta_ts_libs.deps.vorn.time_series.pipeline._span_thresholds import (
    check_rule_parameter,
    sweep_rule,
)
from quilta_ts_libs.deps.vorn.time_series.pipeline._window_scoring import (
    CONTEXTUAL,
    IID,
    RULE,
    WindowLabels,
    as_labels,
    paint_intervals,
    scoring_kind,
)

LOGGER = logging.getLogger(__name__)

_WINDOW_PARAMETERS = ("lookback_win", "target_columns", "feature_columns", "time_column")
_PREDICTION_TYPES = ("batch", "training", "sliding", "recent")


_as_labels = as_labels


class SpanDetector(WindowLabels, Pipeline):
    """Window anomaly pipeline over a scikit-learn step list.

    Parameters
    ----------
    steps : list of (name, estimator)
        Transformers (among them the windowing steps), then the outlier detector, which offers
        `fit`, `predict` and `anomaly_score` or `decision_function`.
    feature_columns, target_columns, time_column : window parameters pushed into the steps
        that declare them at `fit`.
    lookback_win : int
        Rows per window.
    pred_win : int
        Stored only.
    store_lookback_history : bool
        Keep the last `lookback_win` - 1 training rows and put them in front of new data scored
        "recent" or "sliding".
    distance_metric : str
        Stored only.
    observation_window : int
        Window of the scoring schemes.
    scoring_method : str
        A scoring scheme or a threshold rule (a name containing "_label").
    scoring_threshold : number
        Threshold of the scheme, in its unit, or parameter of the threshold rule.
    scoring_noise_adjustment : number or None
        Threshold-rule labels: no point is anomalous unless some score exceeds it.
    reverse_windowing, aggregate_ad_score, aggregate_ad_labels, remove_past_ad_score : bool
        Options of the threshold-rule labels.
    """

    def __init__(
        self,
        steps,
        *,
        feature_columns=None,
        target_columns=None,
        lookback_win=None,
        pred_win=0,
        time_column=None,
        store_lookback_history=True,
        distance_metric="mse",
        observation_window=10,
        scoring_method="iid",
        scoring_threshold=10,
        scoring_noise_adjustment=None,
        reverse_windowing=False,
        aggregate_ad_score=False,
        aggregate_ad_labels=False,
        remove_past_ad_score=True,
    ):
        self.steps = steps
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.time_column = time_column
        self.store_lookback_history = store_lookback_history
        self.distance_metric = distance_metric
        self.observation_window = observation_window
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold
        self.scoring_noise_adjustment = scoring_noise_adjustment
        self.reverse_windowing = reverse_windowing
        self.aggregate_ad_score = aggregate_ad_score
        self.aggregate_ad_labels = aggregate_ad_labels
        self.remove_past_ad_score = remove_past_ad_score
        super().__init__(steps=steps)

    # --- fitting and lookback history ------------------------------------------------------

    def _store_lookback_history_X(self, X):
        if not self.store_lookback_history:
            raise Exception("Lookback information is not stored inside model")
        if self.lookback_win > 1:
            rows = np.array(X, copy=True)
            keep = self.lookback_win - 1
            self.lookback_data_X_ = rows[max(rows.shape[0] - keep, 0):]
        else:
            self.lookback_data_X_ = None

    def _add_lookback_history_to_X(self, X):
        if not isinstance(X, (np.ndarray, np.generic)):
            raise Exception("X needs to be a numpy array")
        if not self.store_lookback_history:
            raise Exception("Lookback information is not stored inside model")
        if self.lookback_win > 1:
            print(self.lookback_win)
            return np.concatenate([self.lookback_data_X_, X], axis=0)
        return X

    def _set_steps_for_fit(self):
        push_step_parameters(self, _WINDOW_PARAMETERS)
        zero_window_horizon(self.steps)

    def _forward_fit_data_transformation(self, X, y=None):
        return fit_transform_steps(self.steps, X, y)[0]

    def _validate_estimator(self):
        estimator = self.steps[-1][1]
        scorer = getattr(estimator, "anomaly_score", None)
        decision = getattr(estimator, "decision_function", None)
        if scorer and callable(scorer):
            self.anomaly_function = scorer
        elif decision and callable(decision):
            self.anomaly_function = decision
        else:
            raise Exception(
                "The Estimator does not have decision_function or an anomaly_score function"
            )

    def set_anomaly_scoring_params(self, scoring_method, scoring_threshold):
        """Set how scores become labels.

        Parameters
        ----------
        scoring_method : str
            A scoring scheme ("iid", "Chi-Square", "Q-Score", "Sliding-Window",
            "Adaptive-Sliding-Window", "Contextual-Anomaly") or a threshold rule whose name
            contains "_label".
        scoring_threshold : number
            The scheme's threshold in its unit: the score itself for "iid", decimal digits of
            tail probability for "Chi-Square" (such as 10), a tail probability between 0 and 1
            for "Q-Score" (such as 1e-5), standard deviations for the window schemes (such as
            4); the rule's parameter for threshold rules.
        """
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold

    def fit(self, X, y=None):
        """Fit the steps and the detector on a training series and keep its window scores.

        The windowing steps receive the window parameters first; the last step is fitted on the
        transformed windows, and its scores of them (padded with NaN in front to one per training
        row) become `training_error_`. With `store_lookback_history` the last
        `lookback_win` - 1 rows are kept to be put in front of data scored later.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Training series, one row per time point, oldest first.
        y : ignored
            Passed to the steps' `fit_transform`.

        Returns
        -------
        SpanDetector
            The fitted pipeline.

        Raises
        ------
        Exception
            When the last step has neither `anomaly_score` nor `decision_function`.
        ValueError
            When the last step gives more scores than there are training rows.
        """
        self._validate_estimator()
        self._set_steps_for_fit()
        self.train_shape_ = X.shape
        if self.store_lookback_history:
            self._store_lookback_history_X(X)
        Xt = self._forward_fit_data_transformation(X, y)
        estimator = self.steps[-1][1]
        estimator.fit(Xt)
        scores = None
        getter = getattr(estimator, "get_training_error", None)
        if callable(getter):
            scores = getter()
        if scores is None:
            scores = self.anomaly_function(Xt)
        scores = np.asarray(scores, dtype=np.float64)
        if scores.ndim == 1:
            scores = scores.reshape(-1, 1)
        rows = self.train_shape_[0]
        if scores.shape[0] > rows:
            raise ValueError(
                "the last step gave %d training scores for %d training rows"
                % (scores.shape[0], rows)
            )
        if scores.shape[0] != rows:
            block = np.full((rows - scores.shape[0], scores.shape[1]), np.nan)
            scores = np.concatenate([block, scores], axis=0)
        self.training_error_ = scores
        return self

    # --- scoring ---------------------------------------------------------------------------

    def _forward_data_transformation(self, X, is_lookback_appended, lookback_win):
        return transform_windows(self.steps, X, is_lookback_appended, lookback_win)

    def anomaly_score(self, X, return_threshold=False, prediction_type="recent"):
        """Anomaly scores of new rows (or of the training rows), after the scoring method.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns) or None
            New rows, oldest first; None scores the stored training scores.
        return_threshold : bool, default False
            Also return the per-row thresholds of the scoring method.
        prediction_type : {"recent", "sliding", "batch", "training"}, default "recent"
            "recent": the score of the last row only; "sliding": one score per row of X, the
            stored lookback history completing the first windows; "batch" and "training": X
            alone, one row per row of X, NaN where no whole window ends.

        Returns
        -------
        scores : ndarray
            Scores in the scoring method's unit (higher is more anomalous): the detector's own
            scores for "iid", the scheme's scores otherwise.
        thresholds : ndarray, only with `return_threshold`
            Per-row thresholds; a row is anomalous when its score is strictly above its
            threshold.

        Raises
        ------
        Exception
            When `prediction_type` is not one of the four values.
        ValueError
            When the scoring method's threshold is out of its range (from the scoring function).
        sklearn.exceptions.NotFittedError
            Before `fit` (an AttributeError too).
        """
        self._check_fitted()
        if prediction_type not in _PREDICTION_TYPES:
            raise Exception("Not supported...")
        method = self.scoring_method
        if X is None:
            scores = np.copy(self.training_error_)
            X_shape = scores.shape
            n_rows = scores.shape[0]
        else:
            lookback_win = 0
            is_lookback_appended = False
            X_shape = X.shape
            if self.store_lookback_history and prediction_type not in ("training", "batch"):
                old_X_shape = X.shape
                X = self._add_lookback_history_to_X(X)
                lookback_win = X.shape[0] - old_X_shape[0]
                is_lookback_appended = True
            n_rows = X.shape[0]
            Xt = self._forward_data_transformation(copy.copy(X), is_lookback_appended, lookback_win)
            scores = self.anomaly_function(Xt)

        kind = scoring_kind(method)
        if (X is not None and scores is not None and kind != CONTEXTUAL
                and prediction_type in ("recent", "sliding")):
            # One score a new row, the last at the last row: windows that end in the history
            # are the training scores' own, and rows that no window ends at hold NaN.
            scores = rows_of(scores, X_shape[0])
        threshold_ = None
        if kind not in (IID, CONTEXTUAL, RULE):
            # The training errors go in front of new scores only: with no new data the stored
            # training errors are the scores already, and would otherwise be scored twice.
            if prediction_type in ("recent", "sliding") and X is not None:
                if scores is None:
                    scores = np.copy(self.training_error_)
                else:
                    scores = np.concatenate(
                        [self.training_error_, np.asarray(scores).reshape(-1, 1)], axis=0
                    )
            scores = self._post_process_anomaly(scores, return_threshold)
            if return_threshold:
                threshold_ = np.asarray(scores[1])
                scores = np.asarray(scores[0])
        elif kind == CONTEXTUAL:
            raw = np.asarray(scores, dtype=np.float64)
            n = n_rows if X is not None else raw.shape[0]
            # Stretch positions count window scores; window k ends at row k + (n - m) of the
            # rows scored, m being the number of window scores.
            scores = paint_intervals(self._post_process_anomaly(raw, return_threshold), n,
                                     offset=max(n - raw.shape[0], 0))
        elif kind == RULE:
            scores = np.asarray(scores, dtype=np.float64)
            if scores.ndim == 1:
                scores = scores.reshape(-1, 1)
            if return_threshold:
                reference = self._get_threshold(self.training_error_)
                threshold_ = np.full(scores.shape, reference, dtype=np.float64)
        else:
            scores = np.asarray(scores)

        if prediction_type in ("batch", "training"):
            if scores.ndim == 1:
                scores = scores.reshape(-1, 1)
                if threshold_ is not None and threshold_.ndim == 1:
                    threshold_ = threshold_.reshape(-1, 1)
            if scores.shape[0] != X_shape[0]:
                dummy = np.full((X_shape[0] - scores.shape[0], scores.shape[1]), np.nan)
                scores = np.concatenate([dummy, scores], axis=0)
                if threshold_ is not None:
                    threshold_ = np.concatenate([dummy, threshold_], axis=0)

        start_index = 0
        if prediction_type == "recent":
            start_index = -1
        elif prediction_type == "sliding":
            start_index = -X_shape[0]
        if not return_threshold:
            return scores[start_index:]
        if kind == IID:
            return scores[start_index:], scores[start_index:]
        if kind == CONTEXTUAL:
            return scores[start_index:], np.zeros(scores.shape)
        return scores[start_index:], threshold_[start_index:]

    # --- labels ----------------------------------------------------------------------------

    def _iid_batch_labels(self, X):
        """The last step's labels of a batch windowed on its own, NaN rows on top where no
        window ends."""
        X_shape = X.shape
        Xt = self._forward_data_transformation(X, False, 0)
        predictions = np.asarray(self.steps[-1][1].predict(Xt))
        if predictions.ndim == 1:
            predictions = predictions.reshape(-1, 1)
        if predictions.shape[0] != X_shape[0]:
            dummy = np.full((X_shape[0] - predictions.shape[0], predictions.shape[1]), np.nan)
            predictions = np.concatenate([dummy, predictions], axis=0)
        return predictions

    def _batch_window_scores(self, X):
        """The last step's raw scores of the windows of X alone (no history in front)."""
        return self.anomaly_function(self._forward_data_transformation(copy.copy(X), False, 0))

    def _model_labels(self, X):
        return self._detector_labels(X)

    def _detector_labels(self, X):
        """The last step's labels of the windows of X, with the stored history in front when
        it is kept."""
        is_lookback_appended = False
        lookback_win = 0
        if self.store_lookback_history:
            old_X_shape = X.shape
            X = self._add_lookback_history_to_X(X)
            lookback_win = X.shape[0] - old_X_shape[0]
            is_lookback_appended = True
        Xt = self._forward_data_transformation(X, is_lookback_appended, lookback_win)
        return np.asarray(self.steps[-1][1].predict(Xt))

    def _aggregate_ad_score(self, anomaly_score):
        values = _anomaly.float_array(anomaly_score)
        if values.ndim != 2:
            raise ValueError("the scores must be two-dimensional, got %d dimensions" % values.ndim)
        return _anomaly.forward_window_nanmean(values, int(self.lookback_win))

    def _adjust_anomaly_score(self, scores):
        values = np.asarray(scores, dtype=np.float64)
        first = values[:, 0] if values.ndim == 2 else values.reshape(-1)
        column = np.ascontiguousarray(first).reshape(-1, 1)
        return _anomaly.forward_window_nanmean(column, int(self.lookback_win)).reshape(-1)

    def _aggregate_ad_labels(self, ad_labels):
        if not np.any(ad_labels == -1):
            return ad_labels
        flat = np.ascontiguousarray(np.asarray(ad_labels).reshape(-1), dtype=np.int64)
        return _anomaly.vote_window_labels(flat, int(self.lookback_win)).reshape(-1, 1)

    def _predict_anomaly_label(self, X, prediction_type):
        if X is None:
            raise ValueError(
                "threshold-rule labels need the new data X; X None has no rows to label"
            )
        test_len = X.shape[0]
        anomaly_score = np.asarray(
            self.anomaly_score(X, prediction_type=prediction_type), dtype=np.float64
        )
        if test_len > anomaly_score.shape[0]:
            raise Exception("Wrong value")
        if anomaly_score.ndim == 1:
            anomaly_score = anomaly_score.reshape(-1, 1)
        if anomaly_score.shape[1] != 1:
            raise ValueError(
                "threshold-rule labels take one score column, got %d" % anomaly_score.shape[1]
            )
        if self.aggregate_ad_score:
            anomaly_score = self._aggregate_ad_score(anomaly_score)
        ad_labels = np.ones(test_len, dtype=np.int64)
        run = True
        if self.scoring_noise_adjustment is not None:
            finite = anomaly_score[~np.isnan(anomaly_score)]
            largest = finite.max() if finite.size else np.nan
            run = bool(largest > self.scoring_noise_adjustment)
        if run:
            method = self.scoring_method
            current = anomaly_score[:test_len, 0]
            training = np.asarray(self.training_error_, dtype=np.float64)
            if "_global" in method or "_oneshot" in method or "conformal_anomaly" in method:
                if "_global" in method:
                    reference = np.concatenate([training, anomaly_score], axis=0)
                else:
                    reference = training
                ad_threshold = np.asarray(self._get_threshold(reference), dtype=np.float64)
                if ad_threshold.size != 1:
                    raise ValueError("the threshold rule gave %d values, not one" % ad_threshold.size)
                ad_labels[ad_threshold.reshape(-1)[0] <= current] = -1
            else:
                reference = np.concatenate([training, anomaly_score], axis=0)
                if self.reverse_windowing:
                    reference = self._adjust_anomaly_score(reference)
                check_rule_parameter(method, self.scoring_threshold)
                code, parameter = sweep_rule(method, self.scoring_threshold)
                _, labels = _anomaly.expanding_sweep(
                    _anomaly.float_vector(reference),
                    np.ascontiguousarray(current),
                    code,
                    parameter,
                    bool(self.remove_past_ad_score),
                )
                ad_labels = labels
        ad_labels = ad_labels.reshape(-1, 1)
        if self.aggregate_ad_labels and self.lookback_win > 1:
            ad_labels = self._aggregate_ad_labels(ad_labels)
        return ad_labels
