"""Anomaly-score operations for any outlier estimator.

`DetectorAdapter` wraps a base learner and calls its fitting and scoring operations by name;
the form of each call follows the parameter names the operation declares. Rows with a missing
value are left out of scoring and score NaN, and a sign factor turns scores that grow with
normality into scores that grow with anomaly. For a covariance estimator the adapter can score
rows by their Gaussian log-likelihood ("vorn_log_liklihood").
"""

import inspect

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.ensemble import IsolationForest
from sklearn.utils import ClassifierTags
from sklearn.utils.metaestimators import _BaseComposition

from quilta_ts_libs.deps.vorn.anomaly_detection.detector_grading import AnomalyScoreEvaluator
from quilta_ts_libs.utils.column_checks import check_n_features, column_count

__all__ = ["DetectorAdapter"]

_MISSING_MOMENTS = (
    "Either covariance or precision is not present in base_learner."
    "                                  Try some other base_learner."
)
_MARKER = "base_learner__"


class _NewIsolationForest:
    """Default of a base learner: each wrapper built without one gets an `IsolationForest` of
    its own, so that fitting one wrapper never refits another's forest."""

    def __repr__(self):
        return "IsolationForest()"


NEW_ISOLATION_FOREST = _NewIsolationForest()


def default_learner(base_learner):
    """A new scikit-learn `IsolationForest` for the default marker, else `base_learner`."""
    if base_learner is NEW_ISOLATION_FOREST:
        return IsolationForest()
    return base_learner


def as_classifier_tags(tags):
    """`tags` marked with the classifier estimator type. The classifier mix-in only sets it
    when it precedes `BaseEstimator` among the bases, which the detectors' base order does not
    give."""
    tags.estimator_type = "classifier"
    if tags.classifier_tags is None:
        tags.classifier_tags = ClassifierTags()
    return tags


def offers(learner, name):
    """Whether `learner` offers a member called `name`."""
    return learner is not None and hasattr(learner, name)


def declared_parameters(operation):
    """Names of the ordinary (positional or keyword) parameters of a callable."""
    try:
        signature = inspect.signature(operation)
    except (TypeError, ValueError):
        return []
    kinds = (inspect.Parameter.POSITIONAL_ONLY, inspect.Parameter.POSITIONAL_OR_KEYWORD,
             inspect.Parameter.KEYWORD_ONLY)
    return [p.name for p in signature.parameters.values() if p.kind in kinds]


def forwarded_parameters(kwargs):
    """The keywords meant for a base learner: for every key holding "base_learner__", the
    text between its first occurrence and the next one (or the end), with the value."""
    forwarded = {}
    for key, value in kwargs.items():
        if _MARKER in key:
            forwarded[key.split(_MARKER)[1]] = value
    return forwarded


class DetectorAdapter(_BaseComposition, BaseEstimator, ClassifierMixin):
    """Anomaly detector interface (`fit`, `anomaly_score`, `decision_function`) for an
    outlier estimator.

    Parameters
    ----------
    base_learner : estimator, default a new `IsolationForest`
    fit_function : str, default "fit"
        Name of the base learner's fitting operation.
    predict_function : str, default "predict"
        Name of its scoring operation, or "vorn_log_liklihood" for the Gaussian log-likelihood
        under the base learner's `covariance_` and `precision_`.
    score_sign : number, default -1
        Factor applied to every score (-1 for operations that grow with normality).
    """

    def __init__(self, base_learner=NEW_ISOLATION_FOREST, fit_function="fit",
                 predict_function="predict", score_sign=-1):
        self.base_learner = default_learner(base_learner)
        self.fit_function = fit_function
        self.predict_function = predict_function
        self.score_sign = score_sign
        self.best_score = None
        self.anomaly_scorer = None
        self.best_thresholds = None

    def __sklearn_tags__(self):
        return as_classifier_tags(super().__sklearn_tags__())

    def fit(self, X, y=None):
        """Fit the base learner through its fitting operation.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Training rows; their column means become `location_`.
        y : optional
            Passed on when the fitting operation declares a parameter named y.

        Returns
        -------
        DetectorAdapter
            The fitted adapter.

        Raises
        ------
        RuntimeError
            When there is no base learner.
        Exception
            When the fitting operation declares no parameter named X.
        """
        if self.base_learner is None:
            raise RuntimeError("You must have model for training!")
        self.location_ = np.mean(X, axis=0)
        # The base learner refuses rows of another column count itself; the count is kept for
        # the adapter's own log-likelihood, which reads `location_` column by column.
        self.n_features_in_ = column_count(X)
        names = declared_parameters(getattr(self.base_learner, self.fit_function))
        operation = getattr(self.base_learner, self.fit_function)
        if "X" in names and "y" in names:
            operation(X, y)
        elif "X" in names:
            operation(X)
        else:
            raise Exception("Fit error: check the method name of fit")
        return self

    def anomaly_score(self, X, y=None):
        """Scores of the rows of X, higher for more anomalous rows.

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            Rows to score; rows holding NaN are not scored.
        y : optional
            Passed on when the scoring operation declares a parameter named y.

        Returns
        -------
        ndarray of shape (n_samples,)
            The base learner's scoring operation times `score_sign`, NaN for incomplete rows (and
            for every row when the operation cannot be called with X).
        """
        result = np.full(len(X), np.nan)
        names = None
        if offers(self.base_learner, self.predict_function):
            names = declared_parameters(getattr(self.base_learner, self.predict_function))
        table = pd.DataFrame(X) if isinstance(X, np.ndarray) else X
        complete = table.reset_index(drop=True).dropna()
        values = None
        if complete.shape[0] > 0:
            rows = complete.values
            if names is not None and "X" in names and "y" in names:
                values = getattr(self.base_learner, self.predict_function)(rows, y)
            elif names is not None and ("X" in names or "observations" in names):
                values = getattr(self.base_learner, self.predict_function)(rows)
            elif self.predict_function == "vorn_log_liklihood":
                values = self.vorn_log_liklihood(rows)
        if values is not None:
            values = np.asarray(values, dtype=np.float64)
            if values.ndim > 1:
                values = values[:, 0]
            result[complete.index.to_numpy()] = values
        return result * self.score_sign

    def decision_function(self, X):
        """The anomaly scores of X (see `anomaly_score`).

        Parameters
        ----------
        X : array-like or DataFrame of shape (n_samples, n_features)
            Rows to score.

        Returns
        -------
        ndarray of shape (n_samples,)
            Higher for more anomalous rows, NaN for incomplete rows.
        """
        return self.anomaly_score(X, None)

    def predict(self, X, y=None):
        """The anomaly scores as one column; no threshold is applied.

        Parameters
        ----------
        X : array-like, list or DataFrame of shape (n_samples, n_features)
            Rows to score.
        y : optional
            As for `anomaly_score`.

        Returns
        -------
        ndarray of shape (n_samples, 1)
            Higher for more anomalous rows, NaN for incomplete rows.

        Raises
        ------
        RuntimeError
            When there is no base learner.
        """
        if self.base_learner is None:
            raise RuntimeError("You must have trained base learner for prediction!")
        if isinstance(X, list):
            X = np.array(X)
        return pd.DataFrame(self.anomaly_score(X, y).reshape(-1, 1)).values

    def vorn_log_liklihood(self, X):
        """Gaussian log-likelihood of every row under the training mean of `fit` and the base
        learner's covariance and precision matrices."""
        try:
            covariance = self.base_learner.covariance_
            precision = self.base_learner.precision_
        except Exception:
            raise AttributeError(_MISSING_MOMENTS) from None
        # The log-determinant is taken directly: the determinant itself underflows to 0 for
        # moderate dimensions, which would make the logarithm fail.
        sign, part1 = np.linalg.slogdet(np.asarray(covariance, dtype=np.float64))
        if not sign > 0:
            raise ValueError(
                "math domain error: the covariance matrix of the base learner has no positive "
                "determinant"
            )
        X = np.asarray(X, dtype=np.float64)
        check_n_features(self, X)
        location = np.asarray(self.location_, dtype=np.float64).reshape(-1)
        part2 = X.shape[1] * np.log(2 * np.pi)
        centred = X - location
        partm = np.einsum("ij,jk,ik->i", centred, np.asarray(precision, dtype=np.float64),
                          centred)
        return -0.5 * ((part1 + part2) + partm)

    def set_params(self, **kwargs):
        """Forward every "base_learner__<name>" keyword to the base learner; others are ignored."""
        self.base_learner.set_params(**forwarded_parameters(kwargs))
        return self

    def set_scoring(self, scoring_method="average", scoring_metric="anomaly_f1",
                    scoring_topk_param=5, score_validation=0.5):
        self.anomaly_scorer = AnomalyScoreEvaluator(
            scoring_method, scoring_metric, scoring_topk_param, score_validation
        )

    def score(self, X, y):
        """Grade the scores of X against labels with the scorer given to `set_scoring`.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Rows to score.
        y : array-like of shape (n_samples,)
            Labels of the rows.

        Returns
        -------
        float
            The scorer's best score; its thresholds are kept in `best_thresholds`.

        Raises
        ------
        Exception
            When no scorer was set.
        """
        return self._score(self.predict(X), y)

    def _score(self, anomaly_scores, y):
        self.best_score = None
        self.best_thresholds = None
        if self.anomaly_scorer is None:
            raise Exception("You need to call set_scoring to initialize anomaly scorer.")
        self.best_score = self.anomaly_scorer.score(anomaly_scores, y)
        self.best_thresholds = self.anomaly_scorer.get_best_thresholds()
        return self.best_score

    def get_best_score(self):
        return self.best_score

    def get_training_error(self):
        operation = getattr(self.base_learner, "get_training_error", None)
        if callable(operation):
            return operation()
        return None
