"""Gaussian graphical anomaly model: per-attribute scores from a sparse precision matrix of
normal rows, either the conditional score of each attribute given the rest of its row or the
change of each attribute's dependency structure over a sliding window."""

import copy

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.exceptions import NotFittedError
from sklearn.preprocessing import scale as standardise
from sklearn.utils.metaestimators import _BaseComposition

from quilta_ts_libs._kernels import anomaly as _kernels
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.penalized_precision import (
    PenalizedPrecision,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_grading import AnomalyScoreEvaluator
from quilta_ts_libs.deps.vorn.utils import divergence_scores as dmu
from quilta_ts_libs.utils.column_checks import check_n_features, column_count

__all__ = ["GaussianGraphicalModel"]


# Shown as the default in the signature; every model built without a base learner gets its own
# deep copy of it, so that changing one model's base learner never reaches another model.
_DEFAULT_BASE_LEARNER = PenalizedPrecision(alpha=0.5)

_MARKER = "base_learner__"


class GaussianGraphicalModel(_BaseComposition, BaseEstimator, TransformerMixin):
    """Anomaly scores of rows and attributes under a Gaussian graphical model of normal rows.

    ``predict`` returns a float score matrix (rows x columns, higher is more anomalous): the
    sliding-window structure-change score when ``sliding_window_size`` > 0, else the per-row
    conditional score.

    Parameters
    ----------
    base_learner : precision estimator, default ``PenalizedPrecision(alpha=0.5)``
        Fitted on the (standardised) training rows; must give ``precision_``. Every model
        built without one gets its own copy.
    distance_metric : str, default "KL_Divergence"
        Divergence between the window and training dependency structures of one attribute.
    sliding_window_size : int, default 50
        Rows per sliding window of the structure-change score; 0 or less scores each row on
        its own.
    sliding_window_data_cutoff : int, default 15
        Fewest complete rows a window needs to be scored.
    scale : bool, default True
        Standardise with the training columns' means and deviations; only the boolean
        ``True`` itself does.
    """

    def __init__(self, base_learner=_DEFAULT_BASE_LEARNER, distance_metric="KL_Divergence",
                 sliding_window_size=50, sliding_window_data_cutoff=15, scale=True):
        if base_learner is _DEFAULT_BASE_LEARNER:
            base_learner = copy.deepcopy(_DEFAULT_BASE_LEARNER)
        self.base_learner = base_learner
        self.distance_metric = distance_metric
        self.sliding_window_size = sliding_window_size
        self.sliding_window_data_cutoff = sliding_window_data_cutoff
        self.scale = scale
        self.mean_train = None
        self.location_ = None
        self.train_std_ = None
        self.train_sample_cov_ = None
        self.model_train = None
        self.scores = None
        self.anomaly_scorer = None
        self.best_thresholds = None

    def __sklearn_is_fitted__(self):
        # The training attributes exist (as None) from construction on: the fitted precision
        # estimator marks the fitted state.
        return self.model_train is not None

    def set_params(self, **kwargs):
        """Passes every key that contains "base_learner__" to the base learner, under the text
        after the marker; other keys are ignored."""
        params = {}
        for key, value in kwargs.items():
            if _MARKER in key:
                params[key.split(_MARKER, 1)[1]] = value
        self.base_learner.set_params(**params)
        return self

    # ----------------------------------------------------------------------------- fitting
    def fit(self, X, y=None):
        """Estimate the precision matrix of the training rows.

        Parameters
        ----------
        X : ndarray or DataFrame of shape (n_samples, n_features)
            Training rows, normal behaviour.
        y : ignored

        Returns
        -------
        GaussianGraphicalModel
            The fitted model.

        Raises
        ------
        RuntimeError
            When there is no base learner.
        Exception
            "Error while fitting covariance instance." when the base learner fails (the cause is
            chained).
        """
        if self.base_learner is None:
            raise RuntimeError("You must have base learner for training!")
        model = copy.deepcopy(self.base_learner)
        data = _kernels.float_array(X)
        self.n_features_in_ = column_count(data)
        self.mean_train = np.mean(data, axis=0)
        self.location_ = np.mean(data, axis=0)
        self.train_std_ = np.std(data, axis=0)
        self.train_sample_cov_ = np.cov(data.T)
        self.model_train = None
        try:
            model.fit(standardise(data) if self.scale is True else data)
            self.model_train = model
        except Exception as exc:  # noqa: BLE001 - reported as one fitting error
            print(exc)
            raise Exception("Error while fitting covariance instance.") from exc
        return self

    def _to_training_frame(self, batch):
        """The batch in the frame the trained precision was estimated in: centred on the
        training column means, and divided by the training standard deviations when ``scale``
        is true (columns without spread keep unit scale, as the standardisation of the
        training rows did)."""
        centred = batch - self.mean_train
        if self.scale is True:
            std = np.where(self.train_std_ == 0.0, 1.0, self.train_std_)
            return centred / std
        return centred

    # ----------------------------------------------------------------------------- scoring
    def anomaly_score(self, X):
        """Per-row conditional score of every attribute.

        For row x and column j the score is c_j + ½ ((Θ z)_j / Θ_jj)² with c_j = ½ ln(2π / Θ_jj)
        and z the row in the training frame, so that (Θ z)_j / Θ_jj is the distance of x_j from
        its conditional mean given the other columns (Θ the fitted precision matrix).

        Parameters
        ----------
        X : ndarray of shape (n_samples, n_features)
            Rows to score, with the training columns.

        Returns
        -------
        ndarray of shape (n_samples, n_features)
            c_j plus half the squared distance of each value from its conditional mean, in
            the training frame's units (standard deviations with `scale`); higher is more
            anomalous.
        """
        n, p = X.shape
        check_n_features(self, X)
        theta = self.model_train.precision_
        z = self._to_training_frame(np.asarray(X, dtype=float))
        d = np.diag(theta)
        c = 0.5 * np.log(2.0 * np.pi / d)
        r = z @ theta.T
        scores = np.asarray(c + 0.5 * (r / d) ** 2, dtype=float).reshape(n, p)
        # The matrix is built locally and published afterwards, so callers sharing one model
        # each get their own answer; `scores` keeps the most recent one.
        self.scores = scores
        return scores

    def attribute_wise_anomaly_score(self, X):
        """Sliding-window structure-change score; each window's value goes to its last row."""
        L = self.sliding_window_size
        n, p = X.shape
        # Every window is compared column by column with the trained model.
        check_n_features(self, X)
        cov_a = self.model_train.covariance_
        prec_a = self.model_train.precision_
        sample_cov_a = self.train_sample_cov_
        L = int(L)
        if L > n:
            raise Exception("Sliding Window should be less than the number of samples")
        n_windows = n - L + 1
        offset = n - n_windows
        scores = np.full((n, p), np.nan)
        metric = self.distance_metric
        values = _kernels.float_array(X)
        # The sample covariance of every window over its complete rows, in one call.
        sample_covs, complete_rows = _kernels.sliding_window_covariances(values, L)
        complete = ~np.isnan(values).any(axis=1)
        for w in np.flatnonzero(complete_rows >= self.sliding_window_data_cutoff):
            window = values[w:w + L][complete[w:w + L]]
            model = copy.deepcopy(self.base_learner)
            try:
                model.fit(standardise(window) if self.scale is True else window)
            except Exception as exc:  # noqa: BLE001 - the window is skipped
                print(exc)
                continue
            cov_b = model.covariance_
            prec_b = model.precision_
            row = offset + w
            sample_cov_b = sample_covs[w]
            if cov_b is None or prec_b is None:
                continue
            scores[row, :] = self._window_divergences(
                metric, cov_a, prec_a, cov_b, prec_b, sample_cov_a, sample_cov_b, window, p
            )
        self.scores = scores
        return scores

    def _window_divergences(self, metric, cov_a, prec_a, cov_b, prec_b, sample_cov_a,
                            sample_cov_b, window, p):
        if metric in ("KL_Divergence", "Stochastic_Closest_Points"):
            mats = [np.ascontiguousarray(m, dtype=float)
                    for m in (cov_a, prec_a, cov_b, prec_b, sample_cov_a, sample_cov_b)]
            name = "kl" if metric == "KL_Divergence" else "closest_points"
            return _kernels.window_column_divergences(name, *mats)
        if metric == "KL_Divergence_Dist":
            return dmu.compute_KL_divergence_between_distribution(
                cov_a, prec_a, cov_b, prec_b, self.mean_train, np.mean(window, axis=0))
        if metric == "Frobenius_Norm":
            return dmu.compute_error_norm(cov_b, cov_a, norm="frobenius")
        if metric == "Likelihood":
            # Negative log-likelihood of the window under the trained model, so that, like
            # every other metric, a larger value means a less typical window.
            z = self._to_training_frame(window)
            return -dmu.compute_score(z, prec_a, np.zeros(p))
        if metric == "Spectral":
            return dmu.compute_error_norm(cov_b, cov_a, norm="spectral")
        if metric == "Mahalanobis_Distance":
            # Distance of the window's column means from the training means under the
            # trained precision, in the frame that precision was estimated in.
            z = self._to_training_frame(np.mean(window, axis=0)[None, :])
            return dmu.compute_mahalanobis(z, prec_a, np.zeros(p))[0]
        raise NotImplementedError("This distance metric is not implemented")

    def predict(self, X):
        """Score matrix of X: the structure-change score or the conditional score.

        Parameters
        ----------
        X : ndarray, list or DataFrame of shape (n_samples, n_features)
            Rows to score, oldest first.

        Returns
        -------
        ndarray of shape (n_samples, n_features)
            Float scores, higher for more anomalous attributes (see the class description).

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        ValueError
            When X has another number of columns than the training rows.
        """
        if self.model_train is None:
            raise NotFittedError(
                "This %(name)s instance is not fitted yet" % {"name": type(self).__name__})
        if isinstance(X, list):
            X = np.array(X)
        batch = _kernels.float_array(X)
        if self.sliding_window_size > 0:
            scores = self.attribute_wise_anomaly_score(batch)
        else:
            scores = self.anomaly_score(batch)
        if isinstance(scores, pd.DataFrame):
            return scores.values.astype(float)
        return np.array(scores, dtype=float)

    # ----------------------------------------------------------------------------- grading
    def set_scoring(self, scoring_method="average", scoring_metric="anomaly_f1",
                    scoring_topk_param=5, score_validation=0.5):
        self.anomaly_scorer = AnomalyScoreEvaluator(
            scoring_method, scoring_metric, scoring_topk_param, score_validation)

    def score(self, X, y=None):
        """Grade the scores of X against labels with the scorer of `set_scoring`.

        Parameters
        ----------
        X : ndarray or DataFrame of shape (n_samples, n_features)
            Rows to score.
        y : array-like
            Labels of the rows (or of the attributes, as the scorer expects).

        Returns
        -------
        float
            The scorer's score; its thresholds are kept in `best_thresholds`.

        Raises
        ------
        Exception
            When no scorer was set.
        """
        return self._score(self.predict(X), y)

    def _score(self, anomaly_scores, y):
        if not self.anomaly_scorer:
            raise Exception("You need to call set_scoring to initialize anomaly scorer.")
        self.best_thresholds = None
        value = self.anomaly_scorer.score(anomaly_scores, y)
        self.best_thresholds = self.anomaly_scorer.get_best_thresholds()
        return value

    def get_best_thresholds(self):
        return self.best_thresholds
