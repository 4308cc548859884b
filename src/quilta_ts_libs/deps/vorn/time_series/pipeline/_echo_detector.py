"""Reconstruction anomaly pipeline: an encoder-decoder last step learns to reproduce lookback
windows of a multivariate series, and a window scores by how badly it is reproduced.

The raw score of a window is the mean absolute difference between the window and its
reconstruction (NaN entries left out). It is compared with a fixed `scoring_threshold`
("iid") or post-processed by the scoring schemes shared with `SpanDetector` ("Chi-Square",
"Q-Score", "Sliding-Window", "Adaptive-Sliding-Window", "Contextual-Anomaly"); labels are +1
normal and -1 anomalous.
"""

import copy
import logging
import warnings

import numpy as np
import pandas as pd
from sklearn.pipeline import Pipeline

from quilta_ts_libs.deps.vorn.time_series.pipeline._pipeline_common import (
    check_fitted_attribute,
    fit_transform_steps,
    push_step_parameters,
    rows_of,
    transform_windows,
    zero_window_horizon,
)
from quilta_ts_libs.deps.vorn.time_series.pipeline._span_detector import SpanDetector, _as_labels
from quilta_ts_libs.deps.vorn.time_series.utils.anomaly import (  # noqa: F401
    adaptive_window_score,
    chi_square_score,
    contextual_score,
    q_score,
    window_score,
)
from quilta_ts_libs.deps.vorn.utils.model_inspection import check_model_type_is_dl

LOGGER = logging.getLogger(__name__)

# The prediction types whose scores stand one a row of X.
_ROW_TYPES = ("recent", "sliding", "batch", "training")

_WINDOW_PARAMETERS = ("lookback_win", "target_columns", "feature_columns", "time_column",
                      "distance_metric")


def _window_errors(windows, reconstruction):
    """One reconstruction error per window, as a column: the mean absolute difference between
    the window and its reconstruction, NaN entries left out.

    Two-dimensional windows (one flattened window per row) average over each row;
    three-dimensional ones (windows, rows, variables) over the rows of each window, then over
    the variables. A single-variable tensor may come back as (windows, rows).
    """
    windows = np.asarray(windows, dtype=np.float64)
    reconstruction = np.asarray(reconstruction, dtype=np.float64)
    if windows.ndim == 3:
        if (windows.shape[2] == 1 and reconstruction.shape != windows.shape
                and reconstruction.ndim == 2):
            reconstruction = reconstruction.reshape(windows.shape)
    elif windows.ndim != 2:
        raise Exception("Reshape input data")
    diff_x = np.abs(windows - reconstruction)
    with warnings.catch_warnings():
        # an all-NaN window has the error NaN by design
        warnings.simplefilter("ignore", category=RuntimeWarning)
        errors = np.nanmean(diff_x, axis=1)
        if windows.ndim == 3:
            errors = np.nanmean(errors, axis=1)
    return errors.reshape(-1, 1)


def _flatten_pair(score_, threshold_):
    score_ = np.asarray(score_)
    if score_.ndim > 1:
        score_ = score_.reshape(-1)
        if np.ndim(threshold_) > 1:
            threshold_ = np.asarray(threshold_).reshape(-1)
    return score_, threshold_


class EchoDetector(Pipeline):
    """Reconstruction anomaly pipeline over a scikit-learn step list.

    Parameters
    ----------
    steps : list of (name, estimator)
        Windowing steps, then the reconstruction model: it offers `fit` and `predict`, and
        `predict` returns the reconstruction of its input windows. A scikeras network with an
        `input_dimension` parameter is sized to the windows and fitted with the windows as
        input and target (and `val_data`); any other model is fitted on the windows alone.
    feature_columns, target_columns, time_column, distance_metric : pushed into the steps that
        declare a parameter of the same name at `fit`.
    lookback_win : int
        Rows per window; also the number of training rows kept as lookback history.
    pred_win : int
        Stored only (every `TimeTensorTransformer` step is set to horizon 0 at `fit`).
    store_lookback_history : bool
        Keep the last `lookback_win` training rows and put them in front of new data scored
        "recent" or "sliding" (and of a batch labelled "iid").
    observation_window : int
        Window of the scoring schemes.
    scoring_method : str
        "iid" or one of the five scoring schemes.
    scoring_threshold : number or array
        Threshold of the reconstruction error ("iid") or of the scheme, in its unit.
    scoring_noise_adjustment, reverse_windowing :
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
        self.distance_metric = distance_metric
        self.observation_window = observation_window
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold
        self.steps = steps
        self.scoring_noise_adjustment = scoring_noise_adjustment
        self.reverse_windowing = reverse_windowing
        super().__init__(steps=steps)

    # --- fitting and lookback history ------------------------------------------------------

    def _forward_fit_data_transformation(self, X, y=None):
        return fit_transform_steps(self.steps, copy.copy(X), y)[0]

    def set_anomaly_scoring_params(self, scoring_method, scoring_threshold):
        """Set how reconstruction errors become labels.

        Parameters
        ----------
        scoring_method : str
            "iid" (the error itself against `scoring_threshold`) or a scoring scheme
            ("Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window",
            "Contextual-Anomaly").
        scoring_threshold : number or array
            Under "iid" a reconstruction error, in the series' units (the mean absolute
            difference between a window and its reconstruction); otherwise the scheme's
            threshold in its unit (decimal digits of tail probability for "Chi-Square", a tail
            probability between 0 and 1 for "Q-Score", standard deviations for the window
            schemes).
        """
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold

    def _forward_data_transformation(self, X, is_lookback_appended, lookback_win):
        return transform_windows(self.steps, X, is_lookback_appended, lookback_win)

    def _set_steps_for_fit(self):
        push_step_parameters(self, _WINDOW_PARAMETERS)
        zero_window_horizon(self.steps)

    def fit(self, X, y=None, val_data=None):
        """Train the reconstruction model on the windows of a training series.

        The windowing steps receive the window parameters and window X; a network with an
        `input_dimension` parameter is sized to the windows and trained to reproduce them
        (validated on the windows of `val_data`), any other model is fitted on the windows. The
        reconstruction error of every training window (the mean absolute difference, NaN
        entries left out), padded with NaN in front to one per training row, becomes
        `training_error_`. With `store_lookback_history` the last `lookback_win` rows are kept.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Training series, one row per time point, oldest first; never modified.
        y : ignored
        val_data : ndarray of shape (n_val_rows, n_columns), optional
            Validation rows for the network's training (windowed without history).

        Returns
        -------
        EchoDetector
            The fitted pipeline.

        Raises
        ------
        ValueError
            When `store_lookback_history` is true and `lookback_win` is not a whole number, or the
            windowing steps give more windows than there are training rows.
        Exception
            When the windows are neither two- nor three-dimensional ("Reshape input data").
        """
        if self.store_lookback_history and not isinstance(self.lookback_win, (int, np.integer)):
            raise ValueError(
                "lookback_win must be a whole number when store_lookback_history is true, got %r"
                % (self.lookback_win,)
            )
        self._set_steps_for_fit()
        if self.store_lookback_history:
            self._store_lookback_history_X(X)
        Xt = self._forward_fit_data_transformation(copy.copy(X))
        estimator = self.steps[-1][1]
        is_dl = check_model_type_is_dl(estimator)
        if (is_dl and callable(getattr(estimator, "set_params", None))
                and "input_dimension" in estimator.get_params()):
            ndim = np.ndim(Xt)
            if ndim == 2:
                size = int(np.shape(Xt)[1])
            elif ndim == 3:
                size = (int(np.shape(Xt)[1]), int(np.shape(Xt)[2]))
            else:
                raise Exception("Reshape input data")
            estimator.set_params(input_dimension=size)
        V = None
        if val_data is not None:
            V = self._forward_data_transformation(
                copy.copy(val_data), is_lookback_appended=False, lookback_win=0
            )
        if is_dl:
            estimator.fit(Xt, Xt, val_data=V)
        else:
            estimator.fit(Xt)
        errors = _window_errors(Xt, estimator.predict(Xt))
        rows = np.shape(X)[0]
        if errors.shape[0] > rows:
            raise ValueError(
                "the windowing steps gave %d windows for %d training rows" % (errors.shape[0], rows)
            )
        if errors.shape[0] != rows:
            block = np.full((rows - errors.shape[0], errors.shape[1]), np.nan)
            errors = np.concatenate([block, errors], axis=0)
        self.training_error_ = errors
        return self

    def _store_lookback_history_X(self, X):
        if not self.store_lookback_history:
            raise Exception("Lookback information is not stored inside model")
        if self.lookback_win > 0:
            rows = np.array(X, copy=True)
            self.lookback_data_X_ = rows[max(rows.shape[0] - self.lookback_win, 0):]
        else:
            self.lookback_data_X_ = None

    def _add_lookback_history_to_X(self, X):
        if not self.store_lookback_history:
            raise Exception("Lookback information is not stored inside model")
        if X is None:
            if self.lookback_win > 0:
                return np.copy(self.lookback_data_X_)
            return None
        if self.lookback_win > 0:
            history = self.lookback_data_X_
            if np.ndim(X) != 2 or np.shape(X)[1] != history.shape[1]:
                raise ValueError(
                    "new data must have the %d columns of the training data, got shape %s"
                    % (history.shape[1], np.shape(X))
                )
            return np.concatenate([history, X], axis=0)
        return X

    # --- labels ----------------------------------------------------------------------------

    def _reconstruction_errors(self, X, with_history):
        """Window errors of X, with the stored history put in front when asked and kept."""
        Xt = copy.copy(X)
        lookback_win = 0
        is_lookback_appended = False
        if with_history and self.store_lookback_history:
            old_X_shape = np.shape(X)
            Xt = self._add_lookback_history_to_X(copy.copy(X))
            lookback_win = Xt.shape[0] - old_X_shape[0]
            is_lookback_appended = True
        sampleXt = self._forward_data_transformation(
            Xt, is_lookback_appended=is_lookback_appended, lookback_win=lookback_win
        )
        if np.ndim(sampleXt) not in (2, 3):
            raise Exception("Reshape input data")
        return _window_errors(sampleXt, self.steps[-1][1].predict(sampleXt))

    def _threshold_labels(self, errors):
        score_, threshold_ = _flatten_pair(errors, self.scoring_threshold)
        return np.copy(_as_labels(score_, threshold_))

    def _predict_batch(self, X, prediction_type="batch"):
        if prediction_type not in ("batch", "training"):
            return None
        if X is None:
            return self._predict_empty_test(X, prediction_type, 0)
        if self.scoring_method == "iid":
            # the windows of the batch alone, as its scores are made: one label a row of X
            errors = rows_of(self._reconstruction_errors(X, with_history=False), np.shape(X)[0])
            return self._threshold_labels(errors)
        if self.scoring_method == "Contextual-Anomaly":
            score_ = self.anomaly_score(X, return_threshold=False, prediction_type=prediction_type)
            return _as_labels(score_, 0)
        score_, threshold_ = self.anomaly_score(
            X, return_threshold=True, prediction_type=prediction_type
        )
        score_, threshold_ = _flatten_pair(score_, threshold_)
        return _as_labels(score_, threshold_)

    def _predict_sliding(self, X, prediction_type="sliding"):
        if X is None:
            # With no new rows there is no row count to cut by: every stored training row.
            return self._predict_empty_test(None, prediction_type=prediction_type, start_index=0)
        if self.scoring_method == "iid":
            # one label a row of X: the window that ends at it
            errors = rows_of(self._reconstruction_errors(X, with_history=True), np.shape(X)[0])
            return self._threshold_labels(errors)
        score_, threshold_ = self.anomaly_score(
            X, return_threshold=True, prediction_type=prediction_type
        )
        if self.scoring_method == "Contextual-Anomaly":
            threshold_ = 0
        score_, threshold_ = _flatten_pair(score_, threshold_)
        return _as_labels(score_, threshold_)[-np.shape(X)[0]:]

    def _predict_recent(self, X, prediction_type="recent"):
        if X is None:
            return self._predict_empty_test(None, prediction_type=prediction_type, start_index=-1)
        if self.scoring_method == "iid":
            return self._threshold_labels(self._reconstruction_errors(X, with_history=True))[-1:]
        score_, threshold_ = self.anomaly_score(
            X, return_threshold=True, prediction_type=prediction_type
        )
        if self.scoring_method == "Contextual-Anomaly":
            threshold_ = 0
        return _as_labels(score_, threshold_)

    _predict_empty_test = SpanDetector._predict_empty_test

    def _iid_training_labels(self):
        """The labels of the training rows under "iid": their reconstruction errors against
        `scoring_threshold`, as for new rows (NaN rows before the first window label 1)."""
        return self._threshold_labels(np.copy(self.training_error_)).reshape(-1, 1)

    def predict(self, X, prediction_type="recent"):
        """Labels of new rows: -1 for an anomaly, 1 otherwise.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns) or None
            New rows, oldest first (None: the stored training errors).
        prediction_type : {"recent", "sliding", "batch", "training"}, default "recent"
            As for `anomaly_score`.

        Returns
        -------
        ndarray
            One label per window scored: -1 where the score is strictly above its threshold
            (under "iid", where the reconstruction error is above `scoring_threshold`).

        Raises
        ------
        Exception
            When `prediction_type` is not one of the four values.
        sklearn.exceptions.NotFittedError
            Before `fit` (an AttributeError too).
        """
        check_fitted_attribute(self, "training_error_")
        if prediction_type == "recent":
            return self._predict_recent(X, prediction_type=prediction_type)
        if prediction_type == "sliding":
            return self._predict_sliding(X, prediction_type=prediction_type)
        if prediction_type in ("batch", "training"):
            return self._predict_batch(X, prediction_type=prediction_type)
        raise Exception("Unsupported prediction type")

    # --- scores ----------------------------------------------------------------------------

    def score(self, X, y=None):
        """How well the fitted model reproduces the windows of X: minus their mean
        reconstruction error (higher is better), the score of model selection.

        The windows are made as for ``anomaly_score(X, prediction_type="batch")``, from the rows
        of X alone, and go through the reconstruction model as in `predict`; each window's error
        is its mean absolute difference from its reconstruction (NaN entries left out).

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Rows with the training columns, oldest first.
        y : ignored

        Returns
        -------
        float
            Minus the mean of the windows' reconstruction errors.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit` (an AttributeError too).
        """
        check_fitted_attribute(self, "training_error_")
        errors = self._reconstruction_errors(X, with_history=False)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", category=RuntimeWarning)
            return -float(np.nanmean(errors))

    def anomaly_score(self, X, return_threshold=False, prediction_type="recent"):
        """Reconstruction-error scores of new rows (or of the training rows), after the scoring
        method.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns) or None
            New rows, oldest first; None scores the stored training errors.
        return_threshold : bool, default False
            Also return the per-row thresholds.
        prediction_type : {"recent", "sliding", "batch", "training"}, default "recent"
            "recent": the last window only; "sliding": one score per row of X, the stored
            lookback history completing the first windows; "batch" and "training": the whole
            windows of X alone, one score per window.

        Returns
        -------
        scores : ndarray of shape (n, 1)
            Under "iid" the reconstruction errors in the series' units (mean absolute
            difference between each window and its reconstruction); otherwise the scheme's
            scores. Higher is more anomalous.
        thresholds : ndarray, only with `return_threshold`
            Per-row thresholds (the errors themselves under "iid", zeros under
            "Contextual-Anomaly").

        Raises
        ------
        ValueError
            When the scoring method's threshold is out of its range (from the scoring function).
        Exception
            When the windows are neither two- nor three-dimensional.
        sklearn.exceptions.NotFittedError
            Before `fit` (an AttributeError too).
        """
        check_fitted_attribute(self, "training_error_")
        method = self.scoring_method
        with_history = prediction_type not in ("training", "batch")
        if X is None:
            scores = np.copy(self.training_error_)
        else:
            scores = self._reconstruction_errors(X, with_history=with_history)
            if method != "Contextual-Anomaly" and prediction_type in _ROW_TYPES:
                # One score a row of X, the last at the last row: a window that ends in the
                # history is the training errors' own, rows no window ends at hold NaN.
                scores = rows_of(scores, np.shape(X)[0])
        raw_count = scores.shape[0]

        threshold_ = None
        if method == "iid":
            pass
        elif method != "Contextual-Anomaly":
            # The training errors go in front of new scores only: with no new data the stored
            # training errors are the scores already, and would otherwise be scored twice.
            if with_history and X is not None:
                scores = np.concatenate([self.training_error_, scores.reshape(-1, 1)], axis=0)
            result = self._post_process_anomaly(scores, return_threshold)
            if return_threshold:
                scores, threshold_ = np.asarray(result[0]), np.asarray(result[1])
            else:
                scores = np.asarray(result)
        else:
            stretches = pd.DataFrame(self._post_process_anomaly(scores, return_threshold))
            n = np.shape(X)[0] if X is not None else raw_count
            # Window k ends at row k + n - raw_count of X as handed in (history rows not
            # counted); a window ending inside the history has no row of X.
            offset = n - raw_count
            output = np.zeros(n, dtype=float)
            for row in stretches.itertuples(index=False, name=None):
                lo = max(int(row[0]) + offset, 0)
                hi = min(int(row[1]) + offset + 1, n)
                if lo < hi:
                    output[lo:hi] = row[2]
            scores = output.reshape(-1, 1)

        start_index = 0
        if prediction_type == "recent":
            start_index = -1
        elif prediction_type == "sliding":
            start_index = -(np.shape(X)[0] if X is not None else self.training_error_.shape[0])
        if not return_threshold:
            return scores[start_index:]
        if method == "iid":
            return scores[start_index:], scores[start_index:]
        if method == "Contextual-Anomaly":
            return scores[start_index:], np.zeros(scores.shape)
        return scores[start_index:], threshold_[start_index:]

    _post_process_anomaly = SpanDetector._post_process_anomaly
