"""Relationship anomaly pipeline.

`CouplingDetector` windows a multivariate series with its transformation steps and scores each
window with its last step, an anomaly model that measures how well the variables explain one
another (such as `Covariate_predictor` or a Gaussian graphical model). Scores are aligned with
the rows of the series and turned into +1/-1 labels by the scoring method: "iid" (the model's
own labels), a window rule ("Chi-Square", "Q-Score", "Sliding-Window",
"Adaptive-Sliding-Window"), "Contextual-Anomaly", or a threshold rule learnt from the scores (a
name containing "_label").
"""

import logging

import numpy as np
from sklearn.pipeline import Pipeline

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.Covariate_predictor import (
    Covariate_predictor,
)
from quilta_ts_libs.deps.vorn.time_series.pipeline._pipeline_common import (
    fit_transform_steps,
    push_step_parameters,
    rows_of,
    transform_windows,
    zero_window_horizon,
)
from quilta_ts_libs.deps.vorn.time_series.pipeline._window_scoring import (
    CONTEXTUAL,
    IID,
    OPTION_NAMES,
    RULE,
    WindowLabels,
    as_labels,
    paint_intervals,
    rule_labels,
    rule_threshold,
    scoring_kind,
)

LOGGER = logging.getLogger(__name__)

_WINDOW_PARAMETERS = ("lookback_win", "target_columns", "feature_columns", "time_column",
                      "distance_metric")
_PREDICTION_TYPES = ("batch", "training", "sliding", "recent")


_label = as_labels


class CouplingDetector(WindowLabels, Pipeline):
    """Anomalies in the relationship among the variables of a multivariate series.

    Parameters
    ----------
    steps : list of (name, estimator)
        Transformation steps (windowing among them), then an anomaly model with a callable
        `anomaly_score` (higher is more anomalous).
    feature_columns, target_columns, lookback_win, time_column, distance_metric :
        pushed into every step that declares them, when not None. `lookback_win` is also the
        number of training rows kept as history (a whole number when history is kept).
    pred_win : int
        Stored only; windowing steps always window with no horizon.
    store_lookback_history : bool
        Keep the last `lookback_win` training rows and put them in front of new data.
    observation_window, scoring_method, scoring_threshold : the scoring method and its
        parameters.
    scoring_noise_adjustment : number or None
        Threshold rules flag nothing unless the largest new score is strictly above it.
    reverse_windowing : bool
        Stored only.
    """

    def __init__(
        self,
        steps,
        *,
        feature_columns=None,
        target_columns=None,
        lookback_win=None,
        time_column=None,
        pred_win=0,
        store_lookback_history=True,
        distance_metric=None,
        observation_window=10,
        scoring_method="iid",
        scoring_threshold=10,
        scoring_noise_adjustment=None,
        reverse_windowing=False,
    ):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.lookback_win = lookback_win
        self.time_column = time_column
        self.pred_win = pred_win
        self.store_lookback_history = store_lookback_history
        self.observation_window = observation_window
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold
        self.distance_metric = distance_metric
        self.steps = steps
        self.scoring_noise_adjustment = scoring_noise_adjustment
        self.reverse_windowing = reverse_windowing
        super().__init__(steps=steps)

    def set_anomaly_scoring_params(self, scoring_method, scoring_threshold):
        """Set how scores become labels.

        Parameters
        ----------
        scoring_method : str
            "iid" (the model's own labels), "Chi-Square", "Q-Score", "Sliding-Window",
            "Adaptive-Sliding-Window", "Contextual-Anomaly" or a threshold rule whose name
            contains "_label".
        scoring_threshold : number
            In the method's unit: decimal digits of tail probability for "Chi-Square" (such as
            10), a tail probability between 0 and 1 for "Q-Score" (such as 1e-5), standard
            deviations for the window methods (such as 4), the rule's parameter for threshold
            rules.
        """
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold

    # ------------------------------------------------------------------ data flow

    def _store_lookback_history_X(self, X):
        if not self.store_lookback_history:
            raise Exception("Lookback information is not stored inside model")
        if self.lookback_win > 0:
            self.lookback_data_X = X[max(X.shape[0] - self.lookback_win, 0):]
        else:
            self.lookback_data_X = None

    def _add_lookback_history_to_X(self, X):
        if not self.store_lookback_history:
            raise Exception("Lookback information is not stored inside model")
        if X is None:
            return np.copy(self.lookback_data_X) if self.lookback_win > 0 else None
        if self.lookback_win > 0:
            return np.concatenate([self.lookback_data_X, X], axis=0)
        return X

    def _next_input(self, result):
        # A windowing step returns (windows, targets); the anomaly model gets the windows.
        return result[0] if isinstance(result, tuple) else result

    def _forward_fit_data_transformation(self, X, y=None):
        return fit_transform_steps(self.steps, X, y, carry_targets=False)[0]

    def _forward_data_transformation(self, X, is_lookback_appended, lookback_win):
        return transform_windows(self.steps, X, is_lookback_appended, lookback_win, copy_input=False)

    def _set_steps_for_fit(self):
        push_step_parameters(self, _WINDOW_PARAMETERS, skip_unset=True)
        zero_window_horizon(self.steps)

    def _validate_estimator(self):
        scorer = getattr(self.steps[-1][1], "anomaly_score", None)
        if not (scorer and callable(scorer)):
            raise Exception("The Estimator does not have anomaly_score function")

    def fit(self, X, y=None):
        """Fit the steps on X and keep the training scores.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Training series, one row per time point, oldest first; never modified.
        y : optional
            Passed to the anomaly model's `fit`.

        Returns
        -------
        CouplingDetector
            The fitted pipeline; `training_error_` holds the model's scores, one row per row of X
            (NaN rows on top where no window ends).

        Raises
        ------
        Exception
            When the last step has no callable `anomaly_score`.
        """
        self.train_shape_ = X.shape
        self._validate_estimator()
        self._set_steps_for_fit()
        data = np.array(X, copy=True)
        if self.store_lookback_history:
            self._store_lookback_history_X(data)
        Xt = self._forward_fit_data_transformation(data)
        model = self.steps[-1][1]
        model.fit(Xt, y)
        score = np.asarray(model.anomaly_score(Xt))
        if score.ndim == 1:
            score = score.reshape(-1, 1)
        rows = self.train_shape_[0]
        if score.shape[0] != rows:
            head = np.full((rows - score.shape[0], score.shape[1]), np.nan)
            score = np.concatenate([head, score], axis=0)
        self.training_error_ = score
        return self

    # ------------------------------------------------------------------ labels

    def _iid_batch_labels(self, X):
        """The last step's labels of a batch windowed on its own, one a row of X (NaN where
        no window ends)."""
        Xt = self._forward_data_transformation(X, False, 0)
        return rows_of(self._clamped_model_labels(Xt), np.shape(X)[0])

    def _batch_window_scores(self, X):
        """The model's raw scores of the windows of X alone (no history in front)."""
        Xt = self._forward_data_transformation(np.array(X, copy=True), False, 0)
        return self.steps[-1][1].anomaly_score(Xt)

    def _model_labels(self, X):
        """The last step's labels of the transformed X (history in front when kept). A window
        longer than the data is shortened for this call only; the fitted model keeps its own
        setting."""
        data, start_index, appended = X, 0, False
        if self.store_lookback_history:
            data = self._add_lookback_history_to_X(X)
            start_index = data.shape[0] - X.shape[0]
            appended = True
        Xt = self._forward_data_transformation(data, appended, start_index)
        return self._clamped_model_labels(Xt)

    def _clamped_model_labels(self, Xt):
        """The last step's labels of the transformed rows Xt; a window of the model longer
        than Xt is shortened for this call only."""
        model = self.steps[-1][1]
        rows = np.shape(Xt)[0]
        saved = getattr(model, "sliding_window_size", None)
        clamp = hasattr(model, "sliding_window_size") and saved > rows
        if clamp:
            model.sliding_window_size = rows - 1
        try:
            return np.asarray(model.predict(Xt))
        finally:
            if clamp:
                model.sliding_window_size = saved

    # ------------------------------------------------------------------ scores

    def anomaly_score(self, X, return_threshold=False, prediction_type="recent"):
        """Scores of the rows the prediction type selects, after the scoring method.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns) or None
            New rows, oldest first; None scores the training series.
        return_threshold : bool, default False
            Also return the per-row thresholds.
        prediction_type : {"recent", "sliding", "batch", "training"}, default "recent"
            As for `predict`.

        Returns
        -------
        scores : ndarray
            The model's scores (higher is more anomalous) under "iid", the method's scores
            otherwise.
        thresholds : ndarray, only with `return_threshold`
            Per-row thresholds; a row is anomalous when its score is strictly above.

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
        block = prediction_type in ("training", "batch")
        n = None
        if X is not None:
            n = X.shape[0]
            data, h, appended = X, 0, False
            if self.store_lookback_history and not block:
                data = self._add_lookback_history_to_X(X)
                h = data.shape[0] - n
                appended = True
            rows = data.shape[0]
            Xt = self._forward_data_transformation(np.array(data, copy=True), appended, h)
            s = np.asarray(self.steps[-1][1].anomaly_score(Xt))
        else:
            s = np.copy(self.training_error_)
            rows = s.shape[0]
        method = self.scoring_method
        kind = scoring_kind(method)
        if X is not None and not block and kind != CONTEXTUAL:
            # One score a new row, the last at the last row: the rows of the history are the
            # training scores' own.
            s = rows_of(s, n)
        r = None
        if kind not in (IID, CONTEXTUAL, RULE):
            if s.ndim == 1:
                s = s.reshape(-1, 1)
            if block and X is not None:
                # A new block is scored on its own, aligned with its rows.
                if s.shape[0] < n:
                    s = np.concatenate([np.full((n - s.shape[0], s.shape[1]), np.nan), s])
                scored = s
            elif block:
                scored = np.copy(self.training_error_)
            else:
                scored = np.concatenate([self.training_error_, s], axis=0)
            r = self._post_process_anomaly(scored, return_threshold)
        elif kind == CONTEXTUAL:
            s = paint_intervals(self._post_process_anomaly(s, return_threshold), rows)
        elif kind == RULE:
            if s.ndim == 1:
                s = s.reshape(-1, 1)
        c = 0
        if prediction_type == "recent":
            c = -1
        elif prediction_type == "sliding":
            c = -n if n else 0
        if not return_threshold:
            return (r if r is not None else s)[c:]
        if kind == IID:
            return s[c:], s[c:]
        if kind == CONTEXTUAL:
            return s[c:], np.zeros(s.shape)
        if r is None:
            raise Exception("Scoring method %r gives no threshold" % (method,))
        return np.asarray(r[0])[c:], np.asarray(r[1])[c:]

    def _get_threshold(self, anomaly_scores):
        return rule_threshold(self.scoring_method, anomaly_scores, self.scoring_threshold,
                              known_rules=OPTION_NAMES)

    def _predict_anomaly_label(self, X, prediction_type):
        m = X.shape[0]
        S = np.asarray(self.anomaly_score(X, prediction_type=prediction_type), dtype=np.float64)
        if m > S.shape[0]:
            raise Exception("Wrong value")
        if S.ndim == 1:
            S = S.reshape(-1, 1)
        return rule_labels(self, S, m, skip_missing_scores=True)
