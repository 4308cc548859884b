"""Trend-to-residual forecaster.

`CurveDeviationPredictor` fits a trend model on the row number as time index and a regressor
that predicts the next trend residual from a window of recent residuals (and, in exogenous mode,
the next step's exogenous values). Forecasts add the two; the residual window is rolled forward
recursively. The trend models (`MeanEstimator`, `PolyEstimator`, `TrendEstimator`), the residual
regressors (`GeneralizedDifferenceRegressor`, `GeneralizedMeanRegressor`) and the Fourier-term
estimator (`FourierTermEstimator`) are usable on their own.

Lag matrices and the multi-origin recursion of linear residual models run in the C++ core
(``_kernels.window``).
"""

import importlib
import numbers
import operator
import warnings

import pandas as pd
import numpy as np
import scipy.stats as st
from sklearn.linear_model import LinearRegression
from sklearn.base import BaseEstimator
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs._kernels import window as _window
from quilta_ts_libs.vorn.estimators.time_series.models.base import VORNTimeSeriesForecaster
from quilta_ts_libs.vorn.estimators.utils._fitted import is_fitted
from quilta_ts_libs.utils.column_checks import record_n_features
from quilta_ts_libs.utils.messages.messages import Messages

_PERIOD_FINDER = "quilta_ts_libs.vorn.estimators.time_series.models.cycle_finder"
_SIGNAL = "Singal"
_ZERO_GUARD = 1e-10


def _columns_or_default(value):
    return [0] if value is None else value


class MeanEstimator(BaseEstimator):
    """Constant trend: the mean of all entries of the fitted x.

    Missing entries (NaN) are ignored: the mean is that of the entries present. An x that has
    entries but none present is refused (ValueError); an empty x gives a NaN mean.
    """

    def __init__(self, time_column=None, feature_columns=None, target_columns=None):
        self.time_column = _columns_or_default(time_column)
        self.feature_columns = _columns_or_default(feature_columns)
        self.target_columns = _columns_or_default(target_columns)

    def fit(self, x, y=None):
        values = np.asarray(x, dtype=np.float64)
        present = ~np.isnan(values)
        if values.size and not present.any():
            raise ValueError(
                f"MeanEstimator.fit: all {values.size} entries of x are NaN, so there is no mean to "
                "fit; give x with at least one value"
            )
        self.z = float(np.mean(values[present])) if values.size else float("nan")
        return self

    def predict(self, x):
        check_is_fitted(self)
        return np.zeros(np.shape(x)[0]) + self.z

    def __sklearn_is_fitted__(self):
        return hasattr(self, "z")


class _PointCountMismatch(ValueError, TypeError):
    """x and y of a polynomial fit hold different numbers of points."""


class PolyEstimator(BaseEstimator):
    """Least-squares polynomial of degree `degree` in the flattened x."""

    def __init__(self, time_column=None, feature_columns=None, target_columns=None, degree=2):
        self.time_column = _columns_or_default(time_column)
        self.feature_columns = _columns_or_default(feature_columns)
        self.target_columns = _columns_or_default(target_columns)
        self.degree = degree

    def fit(self, x, y):
        """Fit the polynomial to the points (entry of x, value of y): x is flattened row by
        row, so y holds one value per entry of x (n values for the usual one-column x of n
        time values). Another count is refused with a ValueError (also a TypeError, the class
        numpy's own refusal has) naming both counts."""
        points = np.asarray(x).ravel().tolist()
        n_values = np.shape(y)[0] if np.ndim(y) else None
        if n_values is not None and n_values != len(points):
            raise _PointCountMismatch(
                "PolyEstimator.fit takes one point per entry of x (x is flattened row by row): "
                "x of shape %s gives %d points, but y holds %d values; pass the time values as "
                "one column of shape (n, 1) with n values of y, or one y value per entry of x"
                % (np.shape(x), len(points), n_values))
        self.base_model = np.poly1d(np.polyfit(points, y, self.degree))
        return self

    def predict(self, x):
        check_is_fitted(self)
        return np.asarray(self.base_model(np.asarray(x).ravel().tolist()))

    def __sklearn_is_fitted__(self):
        return hasattr(self, "base_model")


class TrendEstimator(BaseEstimator):
    """Trend given by a regressor on the time values (a new `LinearRegression` by default)."""

    def __init__(self, time_column=None, feature_columns=None, target_columns=None,
                 base_model=None):
        self.time_column = _columns_or_default(time_column)
        self.feature_columns = _columns_or_default(feature_columns)
        self.target_columns = _columns_or_default(target_columns)
        self.base_model = LinearRegression() if base_model is None else base_model

    def fit(self, x, y):
        self.base_model.fit(x, y)
        return self

    def predict(self, x):
        return self.base_model.predict(x)

    def __sklearn_is_fitted__(self):
        return is_fitted(self.base_model)


class FourierTermEstimator(BaseEstimator):
    """Sine and cosine terms of the first `terms` harmonics of `period` at given times."""

    def __init__(self, period, time_column=None, feature_columns=None, target_columns=None,
                 terms=3):
        self.time_column = _columns_or_default(time_column)
        self.feature_columns = _columns_or_default(feature_columns)
        self.target_columns = _columns_or_default(target_columns)
        self.period = period
        self.terms = terms

    def fit(self, x=None, y=None):
        if self.terms > self.period:
            self.terms = self.period
        self.p_ = (np.arange(self.terms) + 1) / self.period
        self.p_ = self.p_.astype(np.float64)
        self.total_dims_ = 2 * len(self.p_)
        self.feature_names_ = self._get_feature_names()
        return self

    def _get_feature_names(self):
        return [
            "Four_" + ("S" if i % 2 == 0 else "C") + str(self.period) + "-" + str(i // 2)
            for i in range(self.total_dims_)
        ]

    def predict(self, x):
        check_is_fitted(self, "p_")
        terms = []
        for f in self.p_:
            arg = ((np.pi * 2) * f) * np.asarray(x)
            terms.append(np.sin(arg))
            terms.append(np.cos(arg))
        return np.array(terms).T


class GeneralizedDifferenceRegressor(BaseEstimator):
    """Regressor on neighbouring-column differences predicting the change from column 0.

    `model` learns ``y - x[:, 0]`` from ``x[:, j] - x[:, j + 1]`` (j = 0 ... k-2); `predict` adds
    column 0 back. The caller's x is never modified.
    """

    def __init__(self, time_column=None, feature_columns=None, target_columns=None, model=None):
        self.time_column = _columns_or_default(time_column)
        self.feature_columns = _columns_or_default(feature_columns)
        self.target_columns = _columns_or_default(target_columns)
        self.model = LinearRegression() if model is None else model

    @staticmethod
    def _differences(x):
        return x[:, :-1] - x[:, 1:]

    def fit(self, x, y):
        x = np.asarray(x)
        target = np.asarray(y) - x[:, 0]
        self.model.fit(self._differences(x), target)
        return self

    def predict(self, x):
        x = np.asarray(x)
        return self.model.predict(self._differences(x)) + x[:, 0]

    def __sklearn_is_fitted__(self):
        return is_fitted(self.model)


class GeneralizedMeanRegressor(BaseEstimator):
    """Regressor on x with the mean of each row appended as one more column."""

    def __init__(self, time_column=None, feature_columns=None, target_columns=None, model=None):
        self.time_column = _columns_or_default(time_column)
        self.feature_columns = _columns_or_default(feature_columns)
        self.target_columns = _columns_or_default(target_columns)
        self.model = LinearRegression() if model is None else model

    @staticmethod
    def _augmented(x):
        x = np.asarray(x)
        return np.column_stack([x, x.mean(axis=1)])

    def fit(self, x, y):
        self.model.fit(self._augmented(x), y)
        return self

    def predict(self, x):
        return self.model.predict(self._augmented(x))

    def __sklearn_is_fitted__(self):
        return is_fitted(self.model)


# --- helpers of the forecaster ----------------------------------------------------------------


def _raise_coded(code, *args):
    raise Exception(Messages.get_message(*args, message_id=code))


def _series_rows(values):
    """`values` as an array of rows: a one-dimensional series (a list, a pandas Series) becomes
    one column."""
    data = np.asarray(values)
    return data.reshape(-1, 1) if data.ndim == 1 else data


def _whole_number(value, name, allow_auto=False):
    """`value` as an int of 0 or more; "auto" passes through when allowed."""
    if allow_auto and isinstance(value, str) and value == "auto":
        return value
    if not isinstance(value, numbers.Integral) or isinstance(value, bool):
        if allow_auto:
            raise ValueError(
                Messages.get_message(message_id="QUILTATSLIBS0086E") + f" Got {name}={value!r}."
            )
        raise TypeError(f"{name} must be a whole number, got {value!r}")
    if value < 0:
        raise ValueError(f"{name} must be 0 or more, got {value!r}")
    return int(value)


def _target_values(values):
    """The values of a one-column target as a float vector (a wider target is refused by the
    data-frame constructor)."""
    return pd.DataFrame(values, columns=[_SIGNAL])[_SIGNAL].to_numpy(dtype=np.float64)


def _lag_labels(lags):
    return ["Trend_Res"] + ["Trend_Res_" + str(k) for k in range(1, lags)]


def _linear_form(model, width):
    """``(coef, intercept)`` when `model` predicts ``x @ coef + intercept`` on inputs of `width`
    columns, else None (the model is then called through its own `predict`)."""
    if type(model) is LinearRegression:
        if not hasattr(model, "coef_"):
            return None
        coef = np.asarray(model.coef_, dtype=np.float64)
        intercept = np.ravel(np.asarray(model.intercept_, dtype=np.float64))
        if coef.ndim == 2 and coef.shape[0] == 1:
            coef = coef[0]
        if coef.shape != (width,) or intercept.size != 1:
            return None
        return np.ascontiguousarray(coef), float(intercept[0])
    if type(model) is GeneralizedDifferenceRegressor and width >= 2:
        inner = _linear_form(model.model, width - 1)
        if inner is None:
            return None
        c, b = inner
        coef = np.zeros(width)
        coef[:-1] += c
        coef[1:] -= c
        coef[0] += 1.0
        return coef, b
    if type(model) is GeneralizedMeanRegressor and width >= 1:
        inner = _linear_form(model.model, width + 1)
        if inner is None:
            return None
        c, b = inner
        return np.ascontiguousarray(c[:width] + c[width] / width), b
    return None


def _model_recursion(model, features, rows, trend, lags, horizon):
    """The residual recursion of `_kernels.window.linear_residual_recursion` for any regressor,
    one `predict` call per step over all forecast origins."""
    if rows.size < 2:
        return np.empty((0, horizon))
    t = rows[1:]
    value = np.ravel(model.predict(features))[:-1] + trend[t]
    out = np.empty((t.size, horizon))
    out[:, 0] = value
    window = features[1:].copy()
    for i in range(1, horizon):
        residual = value - trend[t + i - 1]
        window[:, 0] = residual
        value = np.ravel(model.predict(window)) + trend[t + i]
        out[:, i] = value
        if lags >= 2:
            window[:, 2:lags] = window[:, 1 : lags - 1].copy()
            window[:, 1] = residual
    return out


class CurveDeviationPredictor(BaseEstimator, VORNTimeSeriesForecaster):
    """Forecaster of one series as a trend in time plus a lag-window model of its residual.

    Parameters
    ----------
    time_column : int, default -1
        Stored only; the time index is the row number.
    feature_columns : list of int or None, default None (-> [0])
        Column indices of the input. While it is not None the forecaster is in exogenous mode:
        the target is read through `target_columns` and the entries of `feature_columns`
        outside `target_columns` are exogenous inputs of the residual model.
    target_columns : list of int or None, default None (-> [0])
        The one column of the input that holds the target (exogenous mode).
    trend : {"Linear", "Poly", "Mean"}, default "Linear"
        Trend model on the row number: a straight line, a parabola or the mean.
    residual : {"Linear", "Difference", "GeneralizedMean"}, default "Linear"
        Model of the next trend residual from the window of recent residuals: a linear
        regression on the window, on its neighbouring differences, or on the window and its
        mean.
    lookback_win : int or "auto", default "auto"
        Residuals in one window (a whole number of 0 or more; 0 uses the latest residual
        alone, as 1 does); "auto" takes the detected seasonal period (5 when none).
    prediction_win : int, default 12
        Default forecast horizon (0 or more), and the rows of the stored exogenous means.

    Examples
    --------
    >>> import numpy as np
    >>> y = np.sin(np.arange(120) / 3).reshape(-1, 1) + 0.05 * np.arange(120).reshape(-1, 1)
    >>> model = CurveDeviationPredictor(lookback_win=6, prediction_win=4).fit(y)
    >>> model.predict().shape
    (4,)
    """

    def __init__(self, time_column=-1, feature_columns=None, target_columns=None,
                 trend="Linear", residual="Linear", lookback_win="auto", prediction_win=12):
        self.time_column = time_column
        self.feature_columns = _columns_or_default(feature_columns)
        self.target_columns = _columns_or_default(target_columns)
        self.trend = trend
        self.residual = residual
        self.lookback_win = lookback_win
        self.prediction_win = prediction_win
        self.i_lookback_win = "auto" if self.lookback_win == "auto" else self.lookback_win

    def __sklearn_is_fitted__(self):
        """Fitted once `fit` has stored the starting window of the forecasts."""
        return hasattr(self, "predict_lookup")

    def _pre_fit_initialize(self):
        self.i_lookback_win_ = self.lookback_win
        if self.trend == "Linear":
            self.trend_model = TrendEstimator(base_model=LinearRegression())
        elif self.trend == "Poly":
            self.trend_model = PolyEstimator(degree=2)
        elif self.trend == "Mean":
            self.trend_model = MeanEstimator()
        else:
            _raise_coded("QUILTATSLIBS0038E")
        if self.residual == "Linear":
            self.residual_model = LinearRegression()
        elif self.residual == "Difference":
            self.residual_model = GeneralizedDifferenceRegressor()
        elif self.residual == "GeneralizedMean":
            self.residual_model = GeneralizedMeanRegressor()
        else:
            _raise_coded("QUILTATSLIBS0039E")

    def __setstate__(self, state):
        super().__setstate__(state)
        if not hasattr(self, "feature_columns"):
            self.feature_columns = None
        if not hasattr(self, "target_columns"):
            self.target_columns = None
        if not hasattr(self, "time_column"):
            self.time_column = -1

    def _add_artifical_time_column(self):
        self.X["row_number"] = np.arange(self.X.shape[0])
        self.X["time"] = self.X["row_number"].copy()
        self.maxT = int(self.X["time"].max())
        self.minT = int(self.X["time"].min())
        self.deltaT = 1

    # --- shared pieces ------------------------------------------------------------------------

    def _lag_count(self):
        """Number of residual lags the residual model takes (at least 1)."""
        return len(self.X_col)

    def _trend_at(self, times):
        """Trend values at the integer time indices `times`, as a float vector."""
        times = np.asarray(times, dtype=np.int64).reshape(-1, 1)
        return _window.float_vector(self.trend_model.predict(times))

    def _exogenous_columns(self):
        return [c for c in sorted(set(self.feature_columns)) if c not in self.target_columns]

    def _history_frame(self, signal, lags):
        """Working frame of a target history: time index, trend, residual, its lags and its
        next value."""
        n = signal.shape[0]
        frame = pd.DataFrame({_SIGNAL: signal})
        frame["row_number"] = np.arange(n)
        frame["time"] = frame["row_number"].copy()
        frame["Trend"] = self._trend_at(frame["time"].to_numpy())
        frame["Trend_Res"] = frame[_SIGNAL] - frame["Trend"]
        return self._with_lags(frame, lags)

    @staticmethod
    def _with_lags(frame, lags):
        """`frame` with the columns Trend_Res_1 ... Trend_Res_<lags-1> and Trend_Res_y."""
        if lags > 1:
            matrix = _window.lag_matrix(_window.float_vector(frame["Trend_Res"]), lags)
            delayed = pd.DataFrame(matrix[:, 1:], columns=_lag_labels(lags)[1:], index=frame.index)
            frame = pd.concat([frame, delayed], axis=1)
        frame["Trend_Res_y"] = frame["Trend_Res"].shift(-1)
        return frame

    # --- fitting ------------------------------------------------------------------------------

    def fit(self, X, y=None):
        """Fit the trend on the row number and the residual model on lagged residuals.

        X holds the series as rows (a one-dimensional series counts as one column); in
        exogenous mode `target_columns` and `feature_columns` index its columns.

        Parameters
        ----------
        X : ndarray of shape (n_rows,) or (n_rows, n_columns)
            The series, one row per time step, oldest first.
        y : ignored

        Returns
        -------
        CurveDeviationPredictor
            The fitted forecaster.

        Raises
        ------
        TypeError
            When `lookback_win` (other than "auto") or `prediction_win` is not a whole number.
        ValueError
            When one of them is negative, or X has no rows.
        """
        _whole_number(self.lookback_win, "lookback_win", allow_auto=True)
        _whole_number(self.prediction_win, "prediction_win")
        data = _series_rows(X)
        if data.shape[0] == 0:
            raise ValueError(f"{type(self).__name__}.fit needs a series of at least one row, "
                             "got 0 rows")
        # Noted for scikit-learn's tools only: prediction reads the target (and exogenous)
        # columns by position, whatever else the new rows hold.
        record_n_features(self, data)
        self._pre_fit_initialize()
        is_exo = self.feature_columns is not None

        # Every fit starts again from the lookback parameter, so parameter changes take effect.
        self.i_lookback_win = self.lookback_win
        if isinstance(self.i_lookback_win, str) and self.i_lookback_win == "auto":
            series = data[:, self.target_columns] if is_exo else data
            guess_period = importlib.import_module(_PERIOD_FINDER).guess_period
            self.i_lookback_win = guess_period(np.asarray(series).ravel())
            if self.i_lookback_win == 0:
                self.i_lookback_win = 5
        lookback = self.i_lookback_win

        if is_exo:
            self.exo_cols = self._exogenous_columns()
            if len(self.exo_cols) > 0:
                self._store_exogenous_mean(data, exogenous_cols=self.exo_cols)
            self.X = pd.DataFrame(data[:, self.target_columns], columns=[_SIGNAL])
        else:
            self.X = pd.DataFrame(data, columns=[_SIGNAL])
        self.data_shape = self.X.shape
        self._add_artifical_time_column()

        if is_exo:
            self.eX_idx_ = self._exogenous_columns()
            self.eX_name_ = ["e_" + str(c) for c in self.eX_idx_]
            self.eX_ = pd.DataFrame(data[:, self.eX_idx_], columns=self.eX_name_)

        time = self.X["time"].to_numpy(dtype=np.int64).reshape(-1, 1)
        self.trend_model.fit(time, self.X[_SIGNAL])
        self.X["Trend"] = self.trend_model.predict(time)
        self.X["Trend_Res"] = self.X[_SIGNAL] - self.X["Trend"]

        n = self.X.shape[0]
        residual = self.X["Trend_Res"].to_numpy(dtype=np.float64)
        self.trend_res_stdev = np.sqrt((1 / (n - 2)) * np.sum(residual**2))

        self.X_col = _lag_labels(max(lookback, 1))
        self.X = self._with_lags(self.X, len(self.X_col))

        if is_exo:
            self.mdl_eX_name_ = [name + "_xy" for name in self.eX_name_]
            if self.eX_name_:
                self.eX_[self.mdl_eX_name_] = self.eX_[self.eX_name_].shift(-1).to_numpy()
            self.jointX_eX = pd.concat([self.X, self.eX_], axis=1)
            table = self.jointX_eX[self.X_col + self.mdl_eX_name_ + ["Trend_Res_y"]]
            inputs = self.X_col + self.mdl_eX_name_
        else:
            table = self.X[self.X_col + ["Trend_Res_y"]]
            inputs = list(self.X_col)
        table = self._zero_guarded(table.dropna().copy())

        features = table[inputs].to_numpy(dtype=np.float64)
        self.residual_model.fit(features, table["Trend_Res_y"])
        ypred = self.residual_model.predict(features)
        ytrue = table["Trend_Res_y"].to_numpy(dtype=np.float64)
        m = table.shape[0]
        self.res_res_stdev = np.sqrt((1 / (m - 2)) * np.sum((ytrue - np.ravel(ypred)) ** 2))

        self.predict_lookup = [float(v) for v in self.X.iloc[-1][self.X_col]]
        self.X = self.X[[_SIGNAL]].copy()
        return self

    @staticmethod
    def _zero_guarded(table):
        """Keep an all-zero or all-tiny training table away from an exactly singular fit."""
        values = table.to_numpy(dtype=np.float64)
        if values.sum() == 0.0:
            values[values == 0.0] = _ZERO_GUARD
        tiny = np.abs(values) < _ZERO_GUARD
        if np.count_nonzero(tiny) == values.size:
            values[tiny] = _ZERO_GUARD
        return pd.DataFrame(values, columns=table.columns, index=table.index)

    def _store_exogenous_mean(self, X, exogenous_cols):
        data = np.asarray(X)
        lookback = self.i_lookback_win
        n = data.shape[0]
        recent = data if lookback <= 0 or lookback >= n else data[-lookback:]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # an all-missing column: NaN mean
            means = np.nanmean(recent[:, exogenous_cols].astype(np.float64), axis=0)
        self.exo_mean = np.tile(means.reshape(1, -1), (self.prediction_win, 1))

    # --- online updates -----------------------------------------------------------------------

    def update_multiple_observations(self, newX, pred_horizon=1):
        """Forecasts for the new rows from the rows before each, `pred_horizon` steps ahead.

        The stored history and `newX` are joined; trend, residual and lags are rebuilt over the
        whole and the fitted models forecast from every origin. One-dimensional with
        `pred_horizon` 1, else one row per origin and `pred_horizon` columns. Nothing is stored.
        """
        check_is_fitted(self)
        horizon = operator.index(pred_horizon)
        if horizon < 1:
            _raise_coded("QUILTATSLIBS0031E", 0)
        is_exo = self.feature_columns is not None
        new_rows = _series_rows(newX)
        m = new_rows.shape[0]
        stored = self.X[_SIGNAL].to_numpy(dtype=np.float64)
        new_target = _target_values(new_rows[:, self.target_columns] if is_exo else new_rows)
        signal = np.concatenate([stored, new_target])
        total = signal.shape[0]

        lags = self._lag_count()
        trend = self._trend_at(np.arange(total + horizon - 1))
        residual = np.ascontiguousarray(signal - trend[:total])

        exo = np.empty((total, 0))
        if is_exo and len(self.eX_name_) > 0:
            fitted = self.eX_[self.eX_name_].to_numpy(dtype=np.float64)
            # Rows absorbed one at a time after the fit carry no exogenous values.
            gap = np.full((stored.shape[0] - fitted.shape[0], fitted.shape[1]), np.nan)
            arriving = new_rows[:, self.eX_idx_].astype(np.float64)
            exo = np.ascontiguousarray(np.vstack([fitted, gap, arriving]))
        features, rows = _window.residual_model_rows(residual, lags, exo)

        linear = _linear_form(self.residual_model, features.shape[1])
        if rows.size < 2:
            forecasts = np.empty((0, horizon))
        elif linear is not None:
            coef, intercept = linear
            forecasts = _window.linear_residual_recursion(
                features, rows, trend, coef, intercept, lags, horizon
            )
        else:
            forecasts = _model_recursion(self.residual_model, features, rows, trend, lags,
                                         horizon)

        available = forecasts.shape[0]
        start = max(available - m, 0)
        if horizon == 1:
            return forecasts[start:, 0].copy()
        stop = max(available - (horizon - 1), 0)
        return forecasts[start:stop].copy()

    def update_single_observation(self, newX):
        """Absorb one new target value without refitting: appends its row to `X`, advances
        `maxT` and moves the forecast window to end at the new value."""
        check_is_fitted(self)
        new = pd.DataFrame(newX, columns=[_SIGNAL])
        if new.shape[1] != self.data_shape[1]:
            _raise_coded("QUILTATSLIBS0040E")
        if new.shape[0] != 1:
            _raise_coded("QUILTATSLIBS0041E")

        lags = self._lag_count()
        if "Trend_Res" not in self.X.columns:
            # Freshly fitted: only the target is stored; rebuild residuals and lags from it with
            # the fitted trend.
            self.X = self._history_frame(self.X[_SIGNAL].to_numpy(dtype=np.float64), lags)

        n = self.X.shape[0]
        last = self.X.iloc[-1]
        new["row_number"] = n
        new["time"] = n
        new["Trend"] = self._trend_at([n])
        new["Trend_Res"] = new[_SIGNAL] - new["Trend"]
        self.X.loc[self.X.index[-1], "Trend_Res_y"] = new["Trend_Res"].iloc[0]
        # Lag j of the new row is lag j - 1 of the previous row (lag 0 being its residual).
        new["Trend_Res_1"] = last["Trend_Res"]
        if lags > 2:
            labels = _lag_labels(lags)
            new[labels[2:]] = last[labels[1:-1]].to_numpy(dtype=np.float64).reshape(1, -1)
        new["Trend_Res_y"] = np.nan
        self.X = pd.concat([self.X, new]).reset_index(drop=True)
        self.maxT = int(self.X["time"].max())
        self.predict_lookup = [float(v) for v in self.X.iloc[-1][self.X_col]]

    # --- prediction ---------------------------------------------------------------------------

    def _prepare_predict_X(self, newX):
        is_exo = self.feature_columns is not None
        new_rows = _series_rows(newX)[:, self.target_columns] if is_exo else newX
        signal = np.concatenate(
            [self.X[_SIGNAL].to_numpy(dtype=np.float64), _target_values(new_rows)]
        )
        residual = signal - self._trend_at(np.arange(signal.shape[0]))
        window = residual[::-1][: self._lag_count()].tolist()
        return signal.shape[0] - 1, window

    def _exogenous_rows(self, supporting_features=None):
        """Future exogenous values of the residual model, or None when it takes none."""
        if self.feature_columns is None or len(getattr(self, "exo_cols", [])) == 0:
            return None
        if supporting_features is not None:
            return np.asarray(supporting_features)
        return np.asarray(self.exo_mean)

    def _recursive_forecast(self, start_time, window, horizon, exogenous):
        """Residual and trend forecasts of `horizon` steps after `start_time` (two float
        vectors); the point forecast of step k is their sum.

        A linear residual model whose exogenous inputs stay the same after the first step runs
        the recursion in the C++ core; any other regressor is called once per step.
        """
        window = _window.float_vector(window)
        lags = window.size
        if horizon == 0:
            return np.empty(0), np.empty(0)
        if exogenous is not None:
            exogenous = np.asarray(exogenous, dtype=np.float64)
            if exogenous.ndim != 2:
                raise ValueError(
                    "supporting_features must be two-dimensional: one row per forecast step and "
                    f"one column per exogenous column, got shape {exogenous.shape}"
                )
            if exogenous.shape[0] < horizon:
                raise IndexError(
                    f"the exogenous values hold {np.shape(exogenous)[0]} rows for a forecast of "
                    f"{horizon} steps: one row per step is needed"
                )
            exogenous = exogenous[:horizon]
        trends = self._trend_at(start_time + 1 + np.arange(horizon))
        width = lags + (0 if exogenous is None else exogenous.shape[1])
        linear = _linear_form(self.residual_model, width)
        steady = exogenous is None or horizon < 3 or bool(
            np.all(exogenous[2:] == exogenous[1])
        )
        if linear is not None and steady:
            coef, intercept = linear
            features = np.zeros((2, width))
            features[0, :lags] = window
            features[1, 1:lags] = window[:-1]
            if exogenous is not None:
                features[0, lags:] = exogenous[0]
                features[1, lags:] = exogenous[min(1, horizon - 1)]
            values = _window.linear_residual_recursion(
                features, np.array([0, 1], dtype=np.int64), np.concatenate(([0.0], trends)),
                coef, intercept, lags, horizon,
            )[0]
            return values - trends, trends
        residuals = np.empty(horizon)
        inputs = np.empty((1, width))
        for k in range(horizon):
            inputs[0, :lags] = window
            if exogenous is not None:
                inputs[0, lags:] = exogenous[k]
            residuals[k] = np.ravel(self.residual_model.predict(inputs))[0]
            window = np.concatenate(([residuals[k]], window[:-1]))
        return residuals, trends

    def _horizon(self, prediction_win):
        """The forecast horizon of a call: `prediction_win`, or the parameter when None."""
        horizon = self.prediction_win if prediction_win is None else prediction_win
        return _whole_number(horizon, "prediction_win")

    def _start(self, X):
        if X is None:
            return self.maxT, list(self.predict_lookup)
        return self._prepare_predict_X(X)

    def predict(self, X=None, supporting_features=None, prediction_win=None,
                prediction_type="forecast"):
        """Forecast `prediction_win` steps (default: the parameter) after the stored history,
        extended by the new observations `X` when given. In exogenous mode, `prediction_type`
        "sliding" returns `update_multiple_observations` of `X` instead.

        Parameters
        ----------
        X : ndarray or None
            New observations following the training rows (None: forecast after the history).
        supporting_features : ndarray or None
            Exogenous mode: future values of the feature columns, one row per step.
        prediction_win : int or None
            Steps to forecast (None: the parameter).
        prediction_type : str, default "forecast"
            "sliding" in exogenous mode gives the sliding forecasts of X.

        Returns
        -------
        ndarray
            Forecasts (trend plus residual forecast) in the series' units, one per step.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        TypeError
            When `prediction_win` is not a whole number.
        """
        check_is_fitted(self)
        is_exo = self.feature_columns is not None
        horizon = self._horizon(prediction_win)
        if is_exo and prediction_type == "sliding":
            return self.update_multiple_observations(X, pred_horizon=horizon)
        start_time, window = self._start(X)
        residuals, trends = self._recursive_forecast(
            start_time, window, horizon, self._exogenous_rows(supporting_features)
        )
        return residuals + trends

    def predict_sliding_window(self, X):
        """One-step forecasts for every row of `X` from the rows before it."""
        return self.update_multiple_observations(X, pred_horizon=1)

    def predict_multi_step_sliding_window(self, X, prediction_win):
        """`prediction_win`-step forecasts from every origin within `X`."""
        return self.update_multiple_observations(X, pred_horizon=prediction_win)

    def predict_interval(self, X=None, prediction_win=None, percentile=95):
        """(h, 2) lower and upper bounds around the forecast at the two-sided `percentile`.

        Each half-width is z * (res_res_stdev + trend_res_stdev), z the standard normal quantile
        of 1 - (100 - percentile) / 200. Exogenous inputs are the stored exogenous means.
        """
        check_is_fitted(self)
        horizon = self._horizon(prediction_win)
        zval = st.norm.ppf(1 - (100 - percentile) * 0.01 / 2)
        dr = zval * self.res_res_stdev
        dt = zval * self.trend_res_stdev
        start_time, window = self._start(X)
        r, t = self._recursive_forecast(start_time, window, horizon, self._exogenous_rows())
        if r.size == 0:
            return np.array([])
        return np.column_stack(((r - dr) + (t - dt), (r + dr) + (t + dt)))
