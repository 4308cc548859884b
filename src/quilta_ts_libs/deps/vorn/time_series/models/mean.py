"""Mean baseline forecaster: the training mean of each target column, for every step."""

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator
from sklearn.exceptions import NotFittedError

from quilta_ts_libs.deps.vorn.time_series.models.base import StateSpaceEstimator
from quilta_ts_libs.utils.array_shape import require_two_dimensional
from quilta_ts_libs.utils.column_checks import record_n_features


class MeanModel(StateSpaceEstimator, BaseEstimator):
    """A base line prediction model : predict training mean

    Parameters
    ----------
    time_column, feature_columns : list of int, default [0]
        Stored for the pipelines that set them; not read by the model.
    target_columns : list of int, default [0]
        target indices
    pred_win : int, default 1
        Forecast horizon: the number of steps in each predicted row.
    """

    def __init__(
        self,
        time_column=[0],  # the model never changes these lists
        feature_columns=[0],
        target_columns=[0],
        pred_win=1,
    ):
        self.time_column = time_column
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.pred_win = pred_win

    def fit(self, X, y=None):
        """Remember the mean of each target column of X (array or data frame); returns self.

        Parameters
        ----------
        X : ndarray or DataFrame of shape (n_rows, n_columns)
            Training series; only the target columns are read.
        y : ignored

        Returns
        -------
        MeanModel
            The fitted model.
        """
        if isinstance(X, pd.DataFrame):
            X = X.values
        require_two_dimensional(X, self)
        values = X[:, self.target_columns].astype(np.float64)
        self._mean = np.array([values.mean(axis=0)])
        # For scikit-learn's tools only: predict reads nothing but the row count of X.
        record_n_features(self, X)
        return self

    def __sklearn_is_fitted__(self):
        return hasattr(self, "_mean")

    def predict(self, X=None, prediction_type="forecast"):
        """Repeat the training means: one row of ``pred_win`` x targets values per prediction.

        Parameters
        ----------
        X : numpy array or time tensor
            Only its number of rows is read, by "sliding" (one row per window of ``pred_win``
            rows) and "training" (one row per row); other modes ignore it.
        prediction_type : str, default "forecast"
            "sliding", "training", or any other value for a single row.

        Returns
        -------
        ndarray of shape (rows, pred_win * n_targets)
            The training means repeated, in the series' units: rows is rows - pred_win + 1 for
            "sliding", the number of rows of X for "training", 1 otherwise.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        Exception
            When X is None for "sliding" or "training", or has no more rows than `pred_win` for
            "sliding".
        """
        if not hasattr(self, "_mean"):
            raise NotFittedError(
                f"This {type(self).__name__} instance is not fitted yet; call 'fit' before "
                "'predict'."
            )
        rows, steps = 1, self.pred_win
        if prediction_type == "sliding":
            if X is None:
                raise Exception("X cannot be None for this option")
            rows = X.shape[0] - steps + 1
            if rows <= 0:
                raise Exception("X must be > pred_win for this option")
        elif prediction_type == "training":
            if X is None:
                raise Exception("X cannot be None for this option")
            rows = X.shape[0]
        return np.tile(self._mean, (rows, steps))
