"""Seasonal ARIMA baseline forecaster for one target column (statsmodels' SARIMAX)."""

import copy

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator
from sklearn.exceptions import NotFittedError
from statsmodels.tsa.statespace.sarimax import SARIMAX

from quilta_ts_libs.deps.vorn.time_series.models.base import StateSpaceEstimator
from quilta_ts_libs.utils.array_shape import require_two_dimensional
from quilta_ts_libs.utils.column_checks import record_n_features


class SARIMAModel(StateSpaceEstimator, BaseEstimator):
    """A base line prediction model : predict training using ARIMA.

    Fits statsmodels' ``SARIMAX`` of order (``p``, ``d``, ``q``) and seasonal order
    (``P``, ``D``, ``Q``, ``s``) on the single target column of the training rows; the
    parameters are estimated once, in ``fit``. Predictions add new observations to a copy of
    the fitted results, never re-estimating them.

    Parameters
    ----------
    time_column, feature_columns : list of int, default [0]
        Stored for the pipelines that set them; not read by the model.
    target_columns : list of int, default [0]
        The target column of X; exactly one entry is supported.
    pred_win : int, default 1
        Forecast horizon: the number of steps of every forecast.
    p, d, q : int, default 2, 0, 1
        Autoregressive order, degree of differencing and moving-average order.
    P, D, Q, s : int, default 0
        The seasonal orders and the seasonal period in steps.
    trend : str, default "c"
        Trend of the model ("n", "c", "t", "ct" or a polynomial, as statsmodels takes it);
        "c" gives the model a constant.
    method : str, default "lbfgs"
        Solver of the estimation.
    transparams : bool, default True
        Keep the estimated autoregressive part stationary and the moving-average part
        invertible.
    maxiter : int, default 35
        Maximum number of solver iterations.
    """

    def __init__(
        self,
        time_column=[0],  # the model never changes these lists
        feature_columns=[0],
        target_columns=[0],
        pred_win=1,
        p=2,
        d=0,
        q=1,
        P=0,
        D=0,
        Q=0,
        s=0,
        trend="c",
        method="lbfgs",
        transparams=True,
        maxiter=35,
    ):
        self.time_column = time_column
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.pred_win = pred_win
        self.p = p
        self.d = d
        self.q = q
        self.P = P
        self.D = D
        self.Q = Q
        self.s = s
        self.trend = trend
        self.method = method
        self.transparams = transparams
        self.maxiter = maxiter

    def _target_values(self, X):
        if isinstance(X, pd.DataFrame):
            X = X.values
        require_two_dimensional(X, self)
        return X[:, self.target_columns].astype(np.float64)

    def fit(self, X, y=None):
        """Estimate the model on the target column of X (array or data frame); returns self.

        Parameters
        ----------
        X : ndarray or DataFrame of shape (n_rows, n_columns)
            Training series, oldest first; only the target column is used.
        y : ignored

        Returns
        -------
        SARIMAModel
            The fitted model (`fitted_model_`).

        Raises
        ------
        Exception
            When more than one target column is given.
        """
        if isinstance(X, pd.DataFrame):
            X = X.values
        if len(self.target_columns) > 1:
            raise Exception("Only supported univariate prediction")
        values = self._target_values(X)
        # The trend and the stationarity/invertibility constraints belong to the model: its
        # estimation call has no such settings, and a constant handed there would be dropped.
        model = SARIMAX(
            values,
            order=(self.p, self.d, self.q),
            seasonal_order=(self.P, self.D, self.Q, self.s),
            trend=self.trend,
            enforce_stationarity=bool(self.transparams),
            enforce_invertibility=bool(self.transparams),
        )
        fitted = model.fit(method=self.method, maxiter=self.maxiter, full_output=0, disp=0)
        self.model_, self.fitted_model_ = model, fitted
        # For scikit-learn's tools only: predict reads the target column alone.
        record_n_features(self, X)
        return self

    def predict(self, X, prediction_type="forecast"):
        """Predict the output using fitted model and input array.

        Parameters
        ----------
        X : numpy array or time tensor
            Rows that directly follow the training rows (or None): "forecast" forecasts after
            them, "sliding" forecasts every window of ``pred_win`` of their rows from the rows
            before it; "training" does not use them.
        prediction_type : str, default "forecast"
            "training": one-step in-sample predictions over the training rows; "sliding":
            one forecast of ``pred_win`` steps per window, (rows - ``pred_win`` + 1) rows;
            any other value: the ``pred_win`` values after the training rows and X.

        Returns
        -------
        ndarray
            Forecasts in the series' units: (n_training_rows,) for "training",
            (rows - pred_win + 1, pred_win) for "sliding", (pred_win,) otherwise.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        TypeError
            When X is None for "sliding".
        """
        if self.fitted_model_ is None:
            raise NotFittedError("model is not fitted")
        if isinstance(X, pd.DataFrame):
            X = X.values
        if X is not None:
            X = self._target_values(X)
        if prediction_type == "training":
            return self.fitted_model_.predict(dynamic=False)
        if prediction_type == "sliding":
            if X is None:
                raise TypeError("X cannot be None for a sliding prediction")
            results = copy.deepcopy(self.fitted_model_)
            n_windows = X.shape[0] - self.pred_win + 1
            forecasts = []
            for i in range(n_windows):
                forecasts.append(results.forecast(self.pred_win))
                if i + 1 < n_windows:  # the last window's row would not be used again
                    results = results.extend(X[i].reshape(-1, len(self.target_columns)))
            return np.array(forecasts)
        if X is None or X.shape[0] == 0:
            return np.array(self.fitted_model_.forecast(self.pred_win))
        results = copy.deepcopy(self.fitted_model_).extend(X)
        return np.array(results.forecast(self.pred_win))
