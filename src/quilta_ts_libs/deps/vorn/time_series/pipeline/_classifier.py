"""Time-series classification pipeline.

`Classifier` is a scikit-learn `Pipeline` that pushes the window parameters into its steps,
lets a transforming step return (X, y) so that transformed labels travel with the transformed
data, and scores with a scikit-learn scorer object.
"""

import inspect
import logging

import numpy as np
from sklearn.metrics._scorer import neg_mean_absolute_error_scorer
from sklearn.pipeline import Pipeline

from quilta_ts_libs.deps.vorn.time_series.pipeline._pipeline_common import (
    check_steps_fitted,
    fit_transform_steps,
    mark_fitted,
    push_step_parameters,
    split_result,
)

LOGGER = logging.getLogger(__name__)

_PUSHED = ("feature_columns", "target_columns", "lookback_win", "pred_win", "time_column",
           "id_column", "skip_observation")


class Classifier(Pipeline):
    """Classification over (name, estimator) steps: every step but the last transforms (and may
    return (X, y)), the last predicts labels.

    Parameters
    ----------
    steps : list of (name, estimator)
    feature_columns, target_columns : list of int
        Column indices; in an array given to `predict` or `score` these columns are made float.
    time_column, id_column, lookback_win, pred_win, skip_observation :
        Pushed into every step that declares them.
    scoring : scikit-learn scorer object
        Used by `score`.
    """

    def __init__(
        self,
        steps,
        *,
        feature_columns=None,
        target_columns=None,
        time_column=None,
        id_column=None,
        lookback_win=None,
        pred_win=None,
        skip_observation=0,
        scoring=neg_mean_absolute_error_scorer,
    ):
        self.steps = steps
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.time_column = time_column
        self.id_column = id_column
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.skip_observation = skip_observation
        self.scoring = scoring

    def set_scoring(self, scoring):
        self.scoring = scoring

    def _set_steps_for_fit(self):
        push_step_parameters(self, _PUSHED)

    def _forward_fit_data_transformation(self, X, y=None):
        return fit_transform_steps(self.steps, X, y)

    def _forward_data_transformation(self, X, y=None):
        """Apply the transforming steps as fitted (they are not fitted again on new data)."""
        Xt, yt = X, y
        for _, step in self.steps[:-1]:
            declared = inspect.signature(step.transform).parameters
            result = step.transform(Xt, yt) if "y" in declared else step.transform(Xt)
            Xt, yt = split_result(result, yt)
        return Xt, yt

    def _check_X(self, X):
        if not isinstance(X, (np.ndarray, np.generic)):
            return X
        if np.ndim(X) != 2:
            raise ValueError("X must be a two-dimensional array, got %d dimensions" % np.ndim(X))
        data = np.copy(X)
        if data.dtype != object:
            data = data.astype(object)
        columns = list(set(self.feature_columns + self.target_columns))
        data[:, columns] = data[:, columns].astype(float)
        return data

    def fit(self, X, y=None):
        """Fit the transforming steps, then the last step on what they give.

        Parameters
        ----------
        X : ndarray or DataFrame of shape (n_rows, n_columns)
            Training rows.
        y : array-like, optional
            Labels, when the transforming steps do not derive them from X.

        Returns
        -------
        Classifier
            The fitted pipeline.

        Raises
        ------
        Exception
            Whatever a step raises for X.
        """
        self._set_steps_for_fit()
        Xt, yt = self._forward_fit_data_transformation(X, y)
        self.steps[-1][1].fit(Xt, yt)
        mark_fitted(self)
        return self

    def predict(self, X):
        """Labels of X from the fitted steps (the transforming steps are not fitted again).

        Parameters
        ----------
        X : ndarray or DataFrame of shape (n_rows, n_columns)
            Rows to label; in an array the feature and target columns are made float.

        Returns
        -------
        ndarray
            The last step's predictions.

        Raises
        ------
        ValueError
            When an array X is not two-dimensional.
        sklearn.exceptions.NotFittedError
            Before `fit`.
        """
        check_steps_fitted(self)
        Xt, _ = self._forward_data_transformation(self._check_X(X))
        return self.steps[-1][1].predict(Xt)

    def score(self, X, y=None, sample_weight=None):
        """Score the predictions of X with `scoring`.

        Parameters
        ----------
        X : ndarray or DataFrame of shape (n_rows, n_columns)
            Rows to label.
        y : array-like, optional
            True labels, when the transforming steps do not derive them from X.
        sample_weight : array-like, optional
            Weights handed to the scoring function.

        Returns
        -------
        float
            The scorer's sign times its score function of the true and predicted labels
            (greater is better).

        Raises
        ------
        ValueError
            When an array X is not two-dimensional.
        sklearn.exceptions.NotFittedError
            Before `fit`.
        """
        check_steps_fitted(self)
        Xt, yt = self._forward_data_transformation(self._check_X(X), y)
        y_pred = self.steps[-1][1].predict(Xt)
        sign = self.scoring._sign
        function = self.scoring._score_func
        kwargs = self.scoring._kwargs
        if sample_weight is not None:
            return sign * function(yt, y_pred, sample_weight=sample_weight, **kwargs)
        return sign * function(yt, y_pred, **kwargs)
