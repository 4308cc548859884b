"""Ensemble of forecast-residual anomaly pipelines.

`EnsembleDetector` fits a clone of each of its `ResidualDetector` members on the same series and
keeps, row by row, the smallest of their residuals (NaN ignored): a row counts as anomalous only
where every member forecasts it badly. Scores, thresholds and labels are those of
`ResidualDetector`, computed on the combined residuals.
"""

import logging
import warnings

import numpy as np
from sklearn.base import BaseEstimator, clone

from quilta_ts_libs.deps.vorn.time_series.pipeline import ResidualDetector
from quilta_ts_libs.deps.vorn.time_series.pipeline._pipeline_common import (
    check_fitted_attribute,
    minus_mean_score,
)

LOGGER = logging.getLogger(__name__)


class EnsembleDetector(ResidualDetector):
    """Residual anomaly detection over several forecasting pipelines.

    Parameters
    ----------
    steps : list of ResidualDetector
        The members (bare detectors, not (name, estimator) pairs). They are never fitted: the
        ensemble fits clones of them, kept in `estimators_`.
    distance_metric : {"min"}
        How the members' residuals combine: the NaN-ignoring element-wise minimum.
    observation_window, scoring_method, scoring_threshold : as for `ResidualDetector`.

    Threshold rules (scoring methods containing "_label") apply no noise floor: the ensemble
    has no `scoring_noise_adjustment`.
    """

    def __init__(
        self,
        steps,
        distance_metric="min",
        observation_window=10,
        scoring_method="Chi-Square",
        scoring_threshold=10,
    ):
        self.steps = steps
        self.distance_metric = distance_metric
        self.observation_window = observation_window
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold

    # The members are bare detectors, not named steps: parameters are the constructor's own.
    def get_params(self, deep=True):
        return BaseEstimator.get_params(self, deep=deep)

    def set_params(self, **params):
        return BaseEstimator.set_params(self, **params)

    def _aggregate_residuals(self, residuals, distance_metric="min"):
        if distance_metric == "min":
            if len(residuals) == 0:
                raise ValueError("EnsembleDetector has no members to combine")
            stacked = np.array(residuals, dtype=np.float64)
            # An all-NaN position stays NaN; numpy's warning about it is expected here.
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", RuntimeWarning)
                return np.nanmin(stacked, axis=0)
        raise Exception("Allowed distance metrics in EnsembleDetector are ['min']")

    def _squared_error_terms(self):
        # the members' residuals are combined one for one: they share their layout
        members = getattr(self, "estimators_", None) or self.steps
        return members[0]._squared_error_terms()

    def fit(self, X):
        """Fit a clone of every member on X.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Training series, one row per time point, oldest first.

        Returns
        -------
        EnsembleDetector
            The fitted ensemble; `estimators_` holds the fitted clones and `training_error_` the
            minimum of their training residuals per row, NaN ignored.

        Raises
        ------
        ValueError
            When the ensemble has no members.
        """
        errors = []
        self.estimators_ = [clone(member) for member in self.steps]
        for estimator in self.estimators_:
            estimator.fit(X)
            errors.append(estimator.training_error_)
        self.training_error_ = self._aggregate_residuals(
            errors, distance_metric=self.distance_metric
        )
        return self

    def prediction_error(self, X, append_training_error=False):
        """The minimum, NaN ignored, of the members' residuals of X (after their training
        residuals when `append_training_error` is true). Members whose windows differ give
        different numbers of forecasts; all forecasts end at the last row of X, so the shorter
        results are aligned at the end and padded with NaN on top. Before `fit`:
        NotFittedError."""
        check_fitted_attribute(self, "training_error_")
        results = []
        for estimator in self.estimators_:
            r = np.asarray(estimator.prediction_error(X), dtype=np.float64)
            results.append(r.reshape(-1, 1) if r.ndim == 1 else r)
        rows = max((r.shape[0] for r in results), default=0)
        aligned = []
        for estimator, r in zip(self.estimators_, results):
            if r.shape[0] < rows:
                r = np.concatenate([np.full((rows - r.shape[0], r.shape[1]), np.nan), r], axis=0)
            if append_training_error:
                r = np.concatenate([estimator.training_error_, r], axis=0)
            aligned.append(r)
        return self._aggregate_residuals(aligned, distance_metric=self.distance_metric)

    def score(self, X, y=None):
        """How well the members forecast X together: minus the mean of the combined residuals
        of X (`prediction_error`, NaN left out), higher is better; the score of model
        selection. The ensemble has no forecasts of its own to score against X; y is not read.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            New rows, oldest first.
        y : ignored

        Returns
        -------
        float
            Minus the mean combined residual, in the unit of the members' distance metric.

        Raises
        ------
        ValueError
            When X gives no residual (no complete forecast window).
        sklearn.exceptions.NotFittedError
            Before `fit` (an AttributeError too).
        """
        check_fitted_attribute(self, "training_error_")
        windows = [member.lookback_win for member in self.estimators_]
        return minus_mean_score(self.prediction_error(X), np.shape(X)[0], windows)
