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
import warnings

import numpy as np
import pandas as pd
from sklearn.pipeline import Pipeline

from quilta_ts_libs._native import anomaly as _native
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.Covariate_predictor import (
    Covariate_predictor,
)
from quilta_ts_libs.deps.vorn.pipeline.outlier_search import OutlierSearch
from quilta_ts_libs.deps.vorn.time_series.pipeline._pipeline_common import (
    fit_transform_steps,
    push_step_parameters,
    transform_windows,
    zero_window_horizon,
)
from quilta_ts_libs.deps.vorn.time_series.pipeline._residual_detector import OPTION_NAMES
from quilta_ts_libs.deps.vorn.time_series.pipeline._span_thresholds import (
    RULES,
    check_rule_parameter,
    sweep_rule,
)
from quilta_ts_libs.deps.vorn.time_series.utils.anomaly import (
    adaptive_window_score,
    chi_square_score,
    contextual_score,
    q_score,
    window_score,
)

LOGGER = logging.getLogger(__name__)

_WINDOW_PARAMETERS = ("lookback_win", "target_columns", "feature_columns", "time_column",
                      "distance_metric")
_PREDICTION_TYPES = ("batch", "training", "sliding", "recent")
_WINDOW_RULES = ("Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window")


def _label(score_, threshold_):
    """+1/-1 labels written into `score_` in place (-1 where strictly above the threshold)."""
    anomalous = score_ > threshold_
    score_[...] = np.where(anomalous, -1, 1)
    return score_


class CouplingDetector(Pipeline):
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

    def predict(self, X, prediction_type="recent"):
        """Labels: -1 for an anomaly, +1 otherwise.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns) or None
            New rows, oldest first (None: the training series, for "batch" and "training").
        prediction_type : {"recent", "sliding", "batch", "training"}, default "recent"
            "recent": the newest row; "sliding": one label per row of X, the stored history
            completing the first windows; "batch" and "training": the whole block.

        Returns
        -------
        ndarray
            -1 where the score is strictly above its threshold (the model's own labels under
            "iid"), +1 elsewhere.

        Raises
        ------
        Exception
            When `prediction_type` is not one of the four values.
        """
        if "_label" in self.scoring_method:
            return self._predict_anomaly_label(X, prediction_type=prediction_type)
        if prediction_type == "recent":
            return self._predict_recent(X, prediction_type=prediction_type)
        if prediction_type == "sliding":
            return self._predict_sliding(X, prediction_type=prediction_type)
        if prediction_type in ("batch", "training"):
            return self._predict_batch(X, prediction_type=prediction_type)
        raise Exception("Unsupported prediction type")

    def _predict_batch(self, X, prediction_type="batch"):
        if prediction_type not in ("batch", "training"):
            return None
        if X is None:
            return self._predict_empty_test(None, prediction_type=prediction_type, start_index=0)
        if self.scoring_method == "iid":
            Xt = self._forward_data_transformation(X, False, 0)
            return self.steps[-1][1].predict(Xt)
        if self.scoring_method == "Contextual-Anomaly":
            scores = self.anomaly_score(X, return_threshold=False, prediction_type=prediction_type)
            return _label(scores, 0)
        scores, threshold = self.anomaly_score(X, return_threshold=True,
                                               prediction_type=prediction_type)
        return _label(scores, threshold)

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

    def _predict_recent(self, X, prediction_type="recent"):
        if X is None:
            return self._predict_empty_test(None, prediction_type=prediction_type, start_index=-1)
        if self.scoring_method == "iid":
            return self._model_labels(X)[-1:]
        scores, threshold = self.anomaly_score(X, return_threshold=True,
                                               prediction_type=prediction_type)
        if self.scoring_method == "Contextual-Anomaly":
            threshold = 0
        return _label(scores, threshold)

    def _predict_sliding(self, X, prediction_type="sliding"):
        if X is None:
            # No new rows to count: every stored training row.
            return self._predict_empty_test(None, prediction_type=prediction_type, start_index=0)
        n = X.shape[0]
        if self.scoring_method == "iid":
            labels = self._model_labels(X)
            return labels[max(labels.shape[0] - n, 0):]
        scores, threshold = self.anomaly_score(X, return_threshold=True,
                                               prediction_type=prediction_type)
        if self.scoring_method == "Contextual-Anomaly":
            threshold = 0
        return _label(scores, threshold)

    def _predict_empty_test(self, X, prediction_type, start_index):
        if self.scoring_method == "Contextual-Anomaly":
            return _label(np.copy(self.training_error_), 0)
        if self.scoring_method == "iid":
            return np.copy(self.training_error_)[start_index:]
        scores, threshold = self.anomaly_score(X=X, return_threshold=True,
                                               prediction_type=prediction_type)
        if np.ndim(scores) > 1:
            scores = scores.reshape(-1)
            if np.ndim(threshold) > 1:
                threshold = threshold.reshape(-1)
        return _label(scores, threshold)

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
        """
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
        r = None
        if method not in ("iid", "Contextual-Anomaly") and "_label" not in method:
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
        elif method == "Contextual-Anomaly":
            intervals = pd.DataFrame(self._post_process_anomaly(s, return_threshold))
            out = pd.DataFrame(0.0, index=range(rows), columns=["Score"], dtype="float")
            for row in intervals.itertuples(index=False):
                out.loc[row[0]:row[1], "Score"] = row[2]
            s = out["Score"].to_numpy()
        elif "_label" in method:
            if s.ndim == 1:
                s = s.reshape(-1, 1)
        c = 0
        if prediction_type == "recent":
            c = -1
        elif prediction_type == "sliding":
            c = -n if n else 0
        if not return_threshold:
            return (r if r is not None else s)[c:]
        if method == "iid":
            return s[c:], s[c:]
        if method == "Contextual-Anomaly":
            return s[c:], np.zeros(s.shape)
        if r is None:
            raise Exception("Scoring method %r gives no threshold" % (method,))
        return np.asarray(r[0])[c:], np.asarray(r[1])[c:]

    def _post_process_anomaly(self, anomaly_score, return_threshold):
        with_threshold = bool(return_threshold)
        method = self.scoring_method
        if method == "Chi-Square":
            result = chi_square_score(anomaly_score, self.observation_window, self.scoring_threshold)
        elif method == "Q-Score":
            result = q_score(anomaly_score, self.observation_window, self.scoring_threshold)
        elif method == "Sliding-Window":
            result = window_score(anomaly_score, self.observation_window, self.scoring_threshold)
        elif method == "Adaptive-Sliding-Window":
            result = adaptive_window_score(anomaly_score, self.observation_window,
                                           self.scoring_threshold)
        elif method == "Contextual-Anomaly":
            return contextual_score(anomaly_score, scoring_threshold=self.scoring_threshold,
                                    observation_window=self.observation_window)
        else:
            raise Exception("Wrong option for scoring method")
        return result if with_threshold else result[0]

    def _get_threshold(self, anomaly_scores):
        search = OutlierSearch()
        values = np.asarray(anomaly_scores, dtype=np.float64)
        x = values[~np.isnan(values)]
        threshold = np.max(x)
        if self.scoring_method in OPTION_NAMES:
            name, with_parameter = RULES[self.scoring_method]
            if with_parameter:
                threshold = getattr(search, name)(x, self.scoring_threshold)
            else:
                threshold = getattr(search, name)(x)
        return threshold

    def _predict_anomaly_label(self, X, prediction_type):
        m = X.shape[0]
        S = np.asarray(self.anomaly_score(X, prediction_type=prediction_type), dtype=np.float64)
        if m > S.shape[0]:
            raise Exception("Wrong value")
        if S.ndim == 1:
            S = S.reshape(-1, 1)
        labels = np.ones(m)
        run = True
        if self.scoring_noise_adjustment is not None:
            finite = S[~np.isnan(S)]
            run = bool(finite.size and finite.max() > self.scoring_noise_adjustment)
        if run and m:
            training = np.asarray(self.training_error_, dtype=np.float64)
            # A row is compared through its largest non-NaN score (NaN when it has none).
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", RuntimeWarning)
                current = np.nanmax(S[:m], axis=1)
            if "_oneshot" in self.scoring_method:
                t = float(np.asarray(self._get_threshold(training)).reshape(-1)[0])
                labels[t < current] = -1
            else:
                reference = np.concatenate([training, S], axis=0)
                rule = self.scoring_method if self.scoring_method in OPTION_NAMES else None
                check_rule_parameter(rule, self.scoring_threshold)
                code, parameter = sweep_rule(rule, self.scoring_threshold)
                thresholds, _ = _native.expanding_sweep(
                    np.ascontiguousarray(reference).reshape(-1), np.ascontiguousarray(current),
                    code, parameter, False, reference.shape[1])
                labels[thresholds < current] = -1
        return labels.reshape(-1, 1)
