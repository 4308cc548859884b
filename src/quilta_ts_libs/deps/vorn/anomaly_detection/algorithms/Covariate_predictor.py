"""Scores rows by how badly each variable is predicted from the other variables."""

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.neural_network import MLPRegressor
from sklearn.utils.validation import check_is_fitted

__all__ = ["Covariate_predictor"]


class Covariate_predictor(BaseEstimator):
    """Scores rows by how badly each target column is predicted from the other target columns.

    One regressor per target column predicts it from the other target columns; a row's score
    is the mean over the target columns of the squared prediction error (higher is more
    anomalous). The deep-learning ``DNNRegressor`` is used when it can be imported and built,
    scikit-learn's ``MLPRegressor`` with its defaults otherwise.

    Parameters
    ----------
    feature_columns : list of int, optional
        Stored only (the pipelines push it).
    target_columns : list of int
        Column positions of X whose relations are learnt; at least two.

    Attributes
    ----------
    graph : dict
        Target column -> (fitted regressor, its fitting result).
    """

    def __init__(self, feature_columns=None, target_columns=None):
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def _covariate_model(self, src, tgt):
        regressor = MLPRegressor()
        try:
            from quilta_ts_libs.deps.vorn.deep_learning.regressor import DNNRegressor

            regressor = DNNRegressor(input_dimension=(src.shape[1],), output_dimension=1)
        except Exception as exc:  # noqa: BLE001 - any failure falls back to the default regressor
            print(exc)
        if isinstance(regressor, MLPRegressor):
            # A one-column target is what MLPRegressor expects as a flat vector.
            history = regressor.fit(src, np.ravel(tgt))
        else:
            history = regressor.fit(src, tgt)
        return regressor, history

    def _sources(self, X, c):
        others = list(self.target_columns)
        others.remove(c)
        return X[:, others]

    def fit(self, X, y=None):
        """Fit one regressor per target column on the other target columns.

        Parameters
        ----------
        X : ndarray of shape (n_samples, n_columns)
            Training rows, indexed by column position.
        y : ignored

        Returns
        -------
        Covariate_predictor
            The fitted model.

        Raises
        ------
        TypeError
            When `target_columns` is None.
        """
        graph = {}
        for c in self.target_columns:
            src = self._sources(X, c)
            tgt = X[:, c].reshape(-1, 1)
            graph[c] = self._covariate_model(src, tgt)
        self.graph = graph
        return self

    def predict(self, X):
        """Mean squared error of each row's target columns predicted from the others.

        Parameters
        ----------
        X : ndarray of shape (n_samples, n_columns)
            Rows to score, with the training rows' columns.

        Returns
        -------
        ndarray of shape (n_samples,)
            The mean over the target columns of the squared prediction error, in squared units
            of the columns; higher is more anomalous.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit` (an AttributeError too: there is no `graph` yet).
        """
        check_is_fitted(self, attributes=["graph"])
        Y = np.zeros((X.shape[0], len(self.target_columns)))
        for i, c in enumerate(self.target_columns):
            preds = np.asarray(self.graph[c][0].predict(self._sources(X, c)))
            if preds.ndim > 1 and preds.shape[1] == 1:
                preds = preds.ravel()
            Y[:, i] = preds
        A = X[:, self.target_columns]
        return np.mean((A - Y) ** 2, axis=1)

    def anomaly_score(self, X):
        """The anomaly scores of X, as `predict` gives them.

        Parameters
        ----------
        X : ndarray of shape (n_samples, n_columns)
            Rows to score.

        Returns
        -------
        ndarray of shape (n_samples,)
            Higher for rows whose columns break the learnt relations.
        """
        return self.predict(X)
