"""Forecast-residual anomaly pipeline.

`ResidualDetector` is a `Forecaster` whose windowed forecasts of a series are compared with the
values that really followed. The residuals, aligned so that each stands at the row where its
forecast horizon ends, are scored by a scoring method ("iid", "Chi-Square", "Q-Score",
"Sliding-Window", "Adaptive-Sliding-Window", "Contextual-Anomaly") or labelled against a
threshold rule learnt from them (a scoring method whose name contains "_label").
"""

import copy
import functools
import logging

import numpy as np

from quilta_ts_libs.deps.vorn.time_series.pipeline import Forecaster
from quilta_ts_libs.deps.vorn.time_series.pipeline._pipeline_common import check_fitted_attribute
from quilta_ts_libs.deps.vorn.time_series.pipeline._window_scoring import (  # noqa: F401
    CONTEXTUAL,
    IID,
    OPTION_NAMES,
    RULE,
    WINDOW,
    as_labels,
    paint_intervals,
    rule_labels,
    rule_threshold,
    scoring_kind,
)
from quilta_ts_libs.deps.vorn.time_series.utils.anomaly import (
    adaptive_window_score,
    chi_square_score,
    contextual_score,
    q_score,
    window_score,
)

LOGGER = logging.getLogger(__name__)

# The window scoring methods and the method of this class that computes each.
_WINDOW_SCORERS = {
    "Chi-Square": "_chisquare_score",
    "Q-Score": "_Q_score",
    "Sliding-Window": "_window_threshold",
    "Adaptive-Sliding-Window": "_adaptive_window_threshold",
}
_HISTORY_TYPES = ("training", "batch")

_as_labels = as_labels


class ResidualDetector(Forecaster):
    """Anomaly detection from forecast residuals.

    Fit it on the first part of a series, then ask `predict` about newer rows: -1 marks an
    anomalous row, +1 a normal one. For example, a `Flatten` windowing step and a linear
    regressor with ``lookback_win=6, feature_columns=[0], target_columns=[0], pred_win=1``,
    fitted on 100 points, labels the 101st with ``predict(X_new, prediction_type="recent")``;
    ``anomaly_score(None, return_threshold=True, prediction_type="batch")`` gives the scores and
    thresholds of the training rows.

    Parameters
    ----------
    steps : list of (name, estimator)
        The forecasting pipeline.
    feature_columns, target_columns, lookback_win, pred_win, time_column,
    store_lookback_history : window parameters of the forecasting pipeline (`pred_win` at
        least 1).
    distance_metric : {"mse", "euclidean"}
        Residual of one forecast: "mse" gives the squared error of every horizon step for one
        target column and the mean squared error over the row for several; "euclidean" the
        norm of the row's errors.
    observation_window : int
        Window of the scoring methods.
    scoring_method : str
        A scoring method or a threshold rule (a name containing "_label").
    scoring_threshold : number
        Threshold in the scoring method's unit: about 10 for "Chi-Square", a small float such
        as 1e-5 for "Q-Score", about 4 for the window methods; the residual level itself for
        "iid"; the rule's parameter for threshold rules.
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
        pred_win=1,
        time_column=None,
        store_lookback_history=False,
        distance_metric="mse",
        observation_window=10,
        scoring_method="Chi-Square",
        scoring_threshold=10,
        scoring_noise_adjustment=None,
        reverse_windowing=False,
    ):
        super().__init__(
            steps,
            feature_columns=feature_columns,
            target_columns=target_columns,
            lookback_win=lookback_win,
            pred_win=pred_win,
            time_column=time_column,
            store_lookback_history=store_lookback_history,
        )
        self.distance_metric = distance_metric
        self.observation_window = observation_window
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold
        self.EPSILON = 1e-10
        self.scoring_noise_adjustment = scoring_noise_adjustment
        self.reverse_windowing = reverse_windowing

    # ------------------------------------------------------------------ residuals

    def _generate_ground_truth(self, X, target_columns, pred_win):
        """The true target values in the forecast layout: row r holds the target rows
        r .. r + pred_win - 1 of X one after the other, (n - pred_win + 1) x (pred_win * T)."""
        if pred_win is None or isinstance(pred_win, bool) or int(pred_win) != pred_win or pred_win < 1:
            raise ValueError("pred_win must be an integer of at least 1, got %r" % (pred_win,))
        pred_win = int(pred_win)
        values = np.asarray(X)
        if values.ndim == 1:
            values = values.reshape(-1, 1)
        targets = np.array(values[:, list(target_columns)], copy=True)
        n, t = targets.shape
        if n < pred_win:
            return np.empty((0, pred_win * t), dtype=targets.dtype)
        # (n - P + 1, T, P) strided view -> step-major rows (all targets of step 0, then 1, ...)
        view = np.lib.stride_tricks.sliding_window_view(targets, pred_win, axis=0)
        return np.ascontiguousarray(view.transpose(0, 2, 1)).reshape(n - pred_win + 1, pred_win * t)

    def _compute_residuals(self, predictions, ground_truth, distance_metric="mse"):
        """Residuals of the forecast rows against the last rows of the ground truth."""
        predictions = np.asarray(predictions, dtype=np.float64)
        if predictions.ndim == 1:
            predictions = predictions.reshape(-1, 1)
        ground_truth = np.asarray(ground_truth, dtype=np.float64)
        m = predictions.shape[0]
        if m > ground_truth.shape[0]:
            raise ValueError(
                "the forecast has %d rows but the series gives only %d complete horizons"
                % (m, ground_truth.shape[0])
            )
        truth = ground_truth[ground_truth.shape[0] - m:, :]
        if distance_metric == "mse":
            squared = (truth - predictions) ** 2
            if len(self.target_columns) != 1:
                squared = np.mean(squared, axis=1).reshape(-1, 1)
            return np.where(squared < self.EPSILON, self.EPSILON, squared)
        if distance_metric == "euclidean":
            return np.linalg.norm(truth - predictions, axis=1).reshape(-1, 1)
        raise Exception("Allowed distance metrics in ResidualDetector are ['mse', 'euclidean']")

    def _residuals_of(self, X, prediction_type):
        forecast = np.asarray(Forecaster.predict(self, X, prediction_type=prediction_type),
                              dtype=np.float64)
        if forecast.ndim == 1:
            forecast = forecast.reshape(-1, 1)
        truth = self._generate_ground_truth(X, self.target_columns, self.pred_win)
        residuals = np.asarray(
            self._compute_residuals(forecast, truth, distance_metric=self.distance_metric)
        )
        if residuals.ndim == 1:
            residuals = residuals.reshape(-1, 1)
        return residuals

    def fit(self, X, y=None):
        """Fit the forecasting pipeline and keep its training residuals.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Training series, one row per time point, oldest first.
        y : ignored
            Passed on to `Forecaster.fit`.

        Returns
        -------
        ResidualDetector
            The fitted detector; `training_error_` holds one residual row per row of X (NaN rows
            on top where no forecast horizon ends), in the unit of `distance_metric` (squared
            units of the target for "mse", its units for "euclidean").

        Raises
        ------
        Exception
            Whatever the forecasting pipeline raises for X (window parameters that do not fit).
        """
        Forecaster.fit(self, X, y)
        residuals = self._residuals_of(X, "training")
        missing = np.shape(X)[0] - residuals.shape[0]
        if missing > 0:
            head = np.full((missing, residuals.shape[1]), np.nan)
            residuals = np.concatenate([head, residuals], axis=0)
        self.training_error_ = residuals
        return self

    def prediction_error(self, X, append_training_error=False):
        """Residuals of the sliding forecasts of X.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            New rows, oldest first; the stored lookback history completes the first windows.
        append_training_error : bool, default False
            Put the training residuals in front.

        Returns
        -------
        ndarray of shape (n_forecasts, n_residual_columns)
            One residual row per forecast window, in the unit of `distance_metric`.

        Raises
        ------
        Exception
            Whatever the forecasting pipeline raises for X.
        sklearn.exceptions.NotFittedError
            Before `fit` (an AttributeError too: there is no `training_error_` yet).
        """
        check_fitted_attribute(self, "training_error_")
        residuals = self._residuals_of(X, "sliding")
        if append_training_error:
            return np.concatenate([self.training_error_, residuals], axis=0)
        return residuals

    def score(self, X, y=None, sample_weight=None):
        """The forecasting pipeline's score of the sliding forecasts of X against the future that
        X holds (see `Forecaster.score`): the scorer's sign times its score function, higher is
        better (the default scorer gives the negated mean absolute error, in the target's
        units). The forecasts are those the residuals are made of, not the anomaly labels of
        `predict`; y is not read.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            New rows whose target columns hold the future the forecasts are scored against.
        y : ignored
        sample_weight : array-like, optional
            Weights handed to the score function.

        Returns
        -------
        float

        Raises
        ------
        ValueError
            When X holds fewer rows than `pred_win`, or the forecasts and the future held in X
            have different numbers of rows.
        sklearn.exceptions.NotFittedError
            Before `fit` (an AttributeError too).
        """
        check_fitted_attribute(self, "training_error_")
        return self._score_sliding(X, sample_weight,
                                   functools.partial(Forecaster._generate_ground_truth, self),
                                   functools.partial(Forecaster.predict, self))

    # ------------------------------------------------------------------ scoring parameters

    def set_anomaly_scoring_params(self, observation_window, scoring_method, scoring_threshold):
        """Set how residuals become scores and labels.

        Parameters
        ----------
        observation_window : int
            Window of the scoring methods, in rows.
        scoring_method : str
            "iid", "Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window",
            "Contextual-Anomaly" or a threshold rule whose name contains "_label".
        scoring_threshold : number
            In the method's unit: decimal digits of tail probability for "Chi-Square" (such as
            10), a tail probability between 0 and 1 for "Q-Score" (such as 1e-5), standard
            deviations for the window methods (such as 4), the residual itself for "iid", the
            rule's parameter for threshold rules.
        """
        self.observation_window = observation_window
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold

    def _squared_error_terms(self):
        """How the residuals relate to squared forecast errors: (number of squared errors one
        residual averages, whether the residual is their root-sum, a Euclidean norm)."""
        targets = len(self.target_columns) if self.target_columns is not None else 1
        values = targets * max(int(self.pred_win or 1), 1)
        if self.distance_metric == "euclidean":
            return values, True
        return (1 if targets == 1 else values), False

    def _chisquare_score(self, train_test_errors, observation_window):
        # The residuals are squared errors (or their norms), not Gaussian scores: their variance
        # is read from their median and the windowed sums are compared with the chi-square law
        # of that many squared Gaussian errors.
        terms, norm = self._squared_error_terms()
        errors = np.asarray(train_test_errors, dtype=np.float64)
        if norm:
            errors = errors ** 2 / terms
        return chi_square_score(errors, observation_window, self.scoring_threshold,
                                squared_terms=terms)

    def _Q_score(self, train_test_errors, observation_window):
        return q_score(train_test_errors, observation_window, self.scoring_threshold)

    def _adaptive_window_threshold(self, train_test_errors, observation_window):
        return adaptive_window_score(train_test_errors, observation_window, self.scoring_threshold)

    def _window_threshold(self, train_test_errors, observation_window):
        return window_score(train_test_errors, observation_window, self.scoring_threshold)

    def _contextual_anomaly(self, train_test_errors, observation_window=None):
        return contextual_score(train_test_errors, observation_window)

    # ------------------------------------------------------------------ scores and labels

    def _combined_residuals(self, X, prediction_type):
        """The training residuals, followed for new data by the residuals of X laid on the rows
        of X: where X gives fewer forecasts than rows (no kept history, or a horizon longer
        than one row), its first rows have no residual and hold NaN."""
        if prediction_type in _HISTORY_TYPES:
            if X is not None:
                raise Exception("X is not used but passed, check the prediction_type argument")
            return copy.deepcopy(self.training_error_)
        all_error_ = np.asarray(self.prediction_error(X, append_training_error=True))
        if all_error_.ndim == 1:
            all_error_ = all_error_.reshape(-1, 1)
        new_rows = all_error_.shape[0] - np.shape(self.training_error_)[0]
        missing = np.shape(X)[0] - new_rows
        if missing > 0:
            split = all_error_.shape[0] - new_rows
            gap = np.full((missing, all_error_.shape[1]), np.nan)
            all_error_ = np.concatenate([all_error_[:split], gap, all_error_[split:]], axis=0)
        return all_error_

    def anomaly_score(self, X, return_threshold=False, prediction_type="recent"):
        """Scores of the rows asked for, after the scoring method.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns) or None
            New rows for "recent" and "sliding"; must be None for "training" and "batch".
        return_threshold : bool, default False
            Also return the per-row thresholds.
        prediction_type : {"recent", "sliding", "batch", "training"}, default "recent"
            "training"/"batch": every training row; "recent": the last row of X; "sliding":
            every row of X. The training residuals always come first, so the scoring methods
            see the new residuals after them.

        Returns
        -------
        scores : ndarray
            The method's scores, one row per row asked for (residuals themselves under "iid").
        thresholds : ndarray, only with `return_threshold`
            Per-row thresholds; a row is anomalous when its score is strictly above.

        Raises
        ------
        Exception
            When X is given for "training" or "batch", or a threshold is asked of a scoring
            method that gives none.
        ValueError
            When the scoring method's threshold is out of its range (from the scoring function).
        sklearn.exceptions.NotFittedError
            Before `fit` (an AttributeError too: there is no `training_error_` yet).
        """
        check_fitted_attribute(self, "training_error_")
        all_error_ = self._combined_residuals(X, prediction_type)
        method = self.scoring_method
        kind = scoring_kind(method)
        thresholds = None
        if kind == IID:
            scores = all_error_
            thresholds = np.full(np.shape(scores), self.scoring_threshold, dtype=np.float64)
        elif kind == WINDOW:
            scorer = getattr(self, _WINDOW_SCORERS[method])
            scores, thresholds = scorer(all_error_, self.observation_window)
        elif kind == CONTEXTUAL:
            intervals = self._contextual_anomaly(all_error_, self.observation_window)
            scores = paint_intervals(intervals, all_error_.shape[0]).reshape(-1, 1)
            thresholds = np.zeros(scores.shape)
        else:
            scores = all_error_
            if return_threshold:
                raise Exception(
                    "Scoring method %r gives no threshold: use one of 'iid', 'Chi-Square', "
                    "'Q-Score', 'Sliding-Window', 'Adaptive-Sliding-Window', "
                    "'Contextual-Anomaly' or a threshold rule whose name contains '_label'"
                    % (method,)
                )
        start_index = 0
        if prediction_type == "recent":
            start_index = -1
        elif prediction_type == "sliding":
            start_index = -np.shape(X)[0]
        if return_threshold:
            return scores[start_index:], thresholds[start_index:]
        return scores[start_index:]

    def _get_threshold(self, anomaly_scores):
        """One threshold of the rule that `scoring_method` names over the non-NaN scores; the
        largest score when it names none."""
        return rule_threshold(self.scoring_method, anomaly_scores, self.scoring_threshold,
                              known_rules=OPTION_NAMES)

    def _predict_anomaly_label(self, X, prediction_type):
        test_len = len(X)
        scores = np.asarray(self.anomaly_score(X, prediction_type=prediction_type),
                            dtype=np.float64)
        if test_len > scores.shape[0]:
            raise Exception("Wrong value")
        if scores.ndim == 1:
            scores = scores.reshape(-1, 1)
        return rule_labels(self, scores, test_len, skip_missing_scores=False)

    def predict(self, X, prediction_type="recent"):
        """+1/-1 labels of the rows that `anomaly_score` returns for the prediction type (for
        a threshold rule: one label per row of X). Before `fit`: NotFittedError."""
        check_fitted_attribute(self, "training_error_")
        kind = scoring_kind(self.scoring_method)
        if kind == RULE:
            return self._predict_anomaly_label(X, prediction_type)
        scores, thresholds = self.anomaly_score(
            X, return_threshold=True, prediction_type=prediction_type
        )
        if isinstance(thresholds, np.ndarray):
            thresholds = thresholds.reshape(scores.shape)
        if kind == CONTEXTUAL:
            thresholds = 0
        return _as_labels(scores, thresholds)
