"""Forecasting pipeline whose steps may transform the inputs and the targets alike.

`Forecaster` is a scikit-learn `Pipeline` of transforming steps (windowing, scaling,
differencing) and a last estimator, a regressor or a state-space model. A transforming step may
return the pair (X, y), so windowing steps turn a series into window rows and their targets;
predictions are carried back through the target-changing steps. The forecaster pushes its
window parameters into the steps, keeps the last training rows as lookback history, lays future
look-ahead values into the forecast rows, forecasts the horizon after the data or predicts over
its windows, gives prediction intervals through an interval regressor and scores itself against
the future that a series already holds.

All row work is done by whole-array numpy operations and by the steps themselves (the window
transformers window in C++); nothing here loops over rows.
"""

import logging
import numbers
import warnings

import numpy as np
import pandas as pd
from sklearn.base import clone
from sklearn.metrics._scorer import neg_mean_absolute_error_scorer
from sklearn.pipeline import FeatureUnion, Pipeline

from quilta_ts_libs.deps.vorn.preprocessing.transformer import DualTransformer, XYScaler
from quilta_ts_libs.deps.vorn.preprocessing.ts_column_transformer import TSColumnTransformer
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import TargetTransformer
from quilta_ts_libs.deps.vorn.time_series.models.base import StateSpaceEstimator
from quilta_ts_libs.deps.vorn.time_series.pipeline._pipeline_common import (
    check_steps_fitted,
    mark_fitted,
    push_step_parameters,
    split_result,
)
from quilta_ts_libs.deps.vorn.utils.model_inspection import check_model_type_is_dl
from quilta_ts_libs.deps.vorn.utils.sequence_diagnostics import get_max_lookback

__all__ = ["Forecaster"]

LOGGER = logging.getLogger(__name__)

# The window parameters pushed into the steps, in the order they are set.
_WINDOW_PARAMETERS = (
    "feature_columns",
    "target_columns",
    "lookback_win",
    "pred_win",
    "time_column",
    "id_column",
    "look_ahead_columns",
)

# Default of `look_ahead_columns`: one empty list shared by the instances that pass none; it is
# only read, never changed.
_NO_LOOK_AHEAD = []

_NOT_STORED = "Lookback information is not stored inside model"
_LOOKBACK_TOO_LONG = "lookback window cannot be greater than the data-set size."
_INTERVAL_ALPHA = 0.05

# Largest magnitude up to which every integer has an exact float64 form.
_FLOAT64_EXACT = 2**53
# Object-column kinds (pandas' inference) whose cells are plain numbers.
_NUMERIC_KINDS = {"floating", "integer", "mixed-integer-float", "boolean", "empty"}


def _is_set(value):
    """Whether an optional object is given: not None and not a false plain value."""
    if value is None or value is False:
        return False
    if isinstance(value, (numbers.Number, str)):
        return bool(value)
    return True


def _n_columns(values):
    """Size of the second axis, or None for input without one."""
    shape = np.shape(values)
    return shape[1] if len(shape) >= 2 else None


def _exact_in_float64(values):
    """Whether every integer of an integer array has an exact float64 form."""
    if values.size == 0:
        return True
    return bool(values.max() <= _FLOAT64_EXACT and values.min() >= -_FLOAT64_EXACT)


def _positions(columns, n_cols):
    """Column indices as non-negative positions (negative ones count from the end)."""
    return [c + n_cols if c < 0 else c for c in columns]


def _column_is_numeric(column):
    """Whether an object column holds plain numbers only, each exact in float64."""
    kind = pd.api.types.infer_dtype(column, skipna=False)
    if kind not in _NUMERIC_KINDS:
        return False
    if kind == "integer":
        try:
            return _exact_in_float64(np.asarray(column, dtype=np.int64))
        except OverflowError:
            return False
    return True


def _zero_rows(X, count):
    """`X` followed by `count` rows of 0.0 as wide as it."""
    if count <= 0:
        return X
    return np.concatenate([X, np.zeros((count, np.shape(X)[1]))], axis=0)


class Forecaster(Pipeline):
    """Pipeline of transforming steps and a last estimator for forecasting a series.

    Parameters
    ----------
    steps : list of (str, estimator)
        The transforming steps in order, then the last estimator (a regressor or a
        `StateSpaceEstimator`). A step's ``fit_transform``/``transform`` may return the pair
        (X, y); a step derived from `TargetTransformer` or `DualTransformer` carries predictions
        back with its ``inverse_transform``.
    feature_columns, target_columns : list of int
        Column indices of the input series that are model inputs, and that are forecast.
    time_column, id_column : int or None
        Column indices of time stamps and of a series identifier; only pushed into the steps.
    lookback_win : int or list
        Rows of history in one window, or one window per feature column (an integer or a list
        of 0-based lag offsets). None only for a state-space last estimator.
    pred_win : int
        The horizon: steps predicted at once.
    store_lookback_history : bool
        Keep the last lookback rows of the training series so that prediction puts them in
        front of new rows (and can forecast without new rows).
    scoring : scorer or name
        Scorer of `score`: scikit-learn's negative mean absolute error by default; a name is
        scikit-learn's regression scorer of that name.
    pred_interval_regressor : object or None
        Interval regressor: a settable ``estimator``, ``fit(X, y)`` and
        ``predict(X, alpha=...)`` returning (predictions, intervals). Fitting sets its
        ``estimator`` to a clone of the last estimator and fits it in that estimator's place.
    look_ahead_columns : list of int
        Columns whose values over the horizon are known in advance.

    Attributes
    ----------
    lookback_data_X : ndarray or None
        Copy of the last lookback rows of the checked training series (kept history).
    look_ahead_mean : ndarray
        `pred_win` rows of the means of the look-ahead columns over the kept history: the
        future look-ahead values of a forecast whose caller supplies none.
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
        store_lookback_history=False,
        scoring=neg_mean_absolute_error_scorer,
        pred_interval_regressor=None,
        look_ahead_columns=_NO_LOOK_AHEAD,
    ):
        # The base constructor is not run: `memory` and `verbose` are not settings of this class.
        self.steps = steps
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.time_column = time_column
        self.id_column = id_column
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.store_lookback_history = store_lookback_history
        self.scoring = scoring
        self.pred_interval_regressor = pred_interval_regressor
        self.look_ahead_columns = look_ahead_columns

    # ------------------------------------------------------------------ configuration

    def set_scoring(self, scoring):
        """Use `scoring` as the scorer of `score` from now on."""
        self.scoring = scoring

    def _final(self):
        return self.steps[-1][1]

    def _final_is_state_space(self):
        return isinstance(self._final(), StateSpaceEstimator)

    def _value_columns(self):
        """Feature and target columns, each once, features first."""
        if self.feature_columns is None or self.target_columns is None:
            raise TypeError(
                "feature_columns and target_columns must be lists of column indices to check "
                "an array input"
            )
        return list(dict.fromkeys(list(self.feature_columns) + list(self.target_columns)))

    def _check_X(self, X):
        """A copy of an array input whose feature and target columns hold float64 values.

        An input that is not a numpy array (a table, a list) is returned as it is. An array is
        copied, never changed: a float64 copy when every column holds numbers that float64
        represents exactly, otherwise an object copy whose feature and target cells are floats
        while every other cell keeps its value (time stamps, identifiers, text).
        """
        if not isinstance(X, (np.ndarray, np.generic)):
            return X
        columns = self._value_columns()
        if np.ndim(X) != 2:
            raise ValueError(
                f"X must be a two-dimensional array of rows and columns, got {np.ndim(X)} "
                "dimension(s)"
            )
        X = np.asarray(X)
        kind = X.dtype.kind
        if kind == "b" or (kind == "f" and X.dtype.itemsize <= 8):
            return X.astype(np.float64, copy=True)
        if kind in "iu" and _exact_in_float64(X):
            return X.astype(np.float64, copy=True)
        if kind == "O":
            selected = set(_positions(columns, X.shape[1]))
            others = [c for c in range(X.shape[1]) if c not in selected]
            if all(_column_is_numeric(X[:, c]) for c in others):
                return X.astype(np.float64, copy=True)
        checked = X.astype(object, copy=True)
        if columns:
            checked[:, columns] = X[:, columns].astype(np.float64)
        return checked

    def _set_steps_for_fit(self):
        """Push the window parameters into every step that declares them (one call per step).
        A step that names its horizon `prediction_win` (the trend-to-residual forecasters) gets
        `pred_win` under that name; one that names its columns by `feature_col_index` and
        `target_col_index` (the library's window tensor transformer) gets the pipeline's columns
        under those names, so that it windows the columns the pipeline forecasts."""
        push_step_parameters(self, _WINDOW_PARAMETERS)
        renamed = (("prediction_win", self.pred_win), ("feature_col_index", self.feature_columns),
                   ("target_col_index", self.target_columns))
        for _, step in self.steps:
            declared = step.get_params(deep=False)
            settings = {name: value for name, value in renamed
                        if value is not None and name in declared}
            if settings:
                step.set_params(**settings)

    # ------------------------------------------------------------------ fitting

    def fit(self, X, y=None):
        """Fit the steps on the series `X` (and optional targets `y`); returns the forecaster.

        Parameters
        ----------
        X : ndarray or DataFrame of shape (n_rows, n_columns)
            Training series, one row per time step, oldest first.
        y : array-like, optional
            Targets, when the steps do not derive them from X.

        Returns
        -------
        Forecaster
            The fitted forecaster; with `store_lookback_history` the last rows are kept to
            forecast from.

        Raises
        ------
        Exception
            When `lookback_win` is not set and the last step is not a state-space model.
        ValueError
            When an interval regressor is combined with a state-space last step.
        """
        from quilta_ts_libs.deps.vorn.time_series.utils import scorer as ts_scorer

        ts_scorer.check_scoring_name(self.scoring, "regression", type(self).__name__)
        X = self._check_X(X)
        state_space = self._final_is_state_space()
        if self.lookback_win is None and not state_space:
            raise Exception("Set the lookback window to integer value")
        if state_space and _is_set(self.pred_interval_regressor):
            # The state-space road predicts with the last estimator itself, which would stay
            # unfitted while the interval regressor is fitted in its place.
            raise ValueError(
                "pred_interval_regressor cannot be combined with a state-space last estimator: "
                "its predictions come from the estimator itself"
            )
        self._set_steps_for_fit()
        if state_space:
            X, y = self._forward_fit_data_transformation(X, y)
        else:
            if self.store_lookback_history:
                self._store_lookback_history_X(X)
            X, y = self._forward_fit_data_transformation(X, y)
            y = self._size_deep_learning_estimator(X, y)
        final = self._final()
        if _is_set(self.pred_interval_regressor):
            self.pred_interval_regressor.estimator = clone(final)
            self.pred_interval_regressor.fit(X, y)
        else:
            final.fit(X, y)
        mark_fitted(self)
        return self

    def _size_deep_learning_estimator(self, Xt, y):
        """Push input and output dimensions into a deep-learning last estimator; returns y."""
        final = self._final()
        if not callable(getattr(final, "set_params", None)):
            return y
        if "input_dimension" not in final.get_params():
            return y
        if "output_dimension" not in final.get_params():
            return y
        if not check_model_type_is_dl(final):
            return y
        params = final.get_params()
        shape = np.shape(Xt)
        if len(params["input_dimension"]) > 1:
            input_dimension = (shape[1], shape[2])
        else:
            input_dimension = (shape[1],)
        n_outputs = self.pred_win * len(self.target_columns)
        if "output_type" not in params:
            output_dimension = n_outputs
        elif params["output_type"] == "flatten":
            output_dimension = n_outputs
            y = np.reshape(y, (shape[0], n_outputs))
        elif params["output_type"] == "structured":
            output_dimension = (self.pred_win, len(self.target_columns))
        else:
            raise Exception("Output Dimension is not set properly")
        final.set_params(input_dimension=input_dimension)
        final.set_params(output_dimension=output_dimension)
        return y

    def _get_fit_X_y(self, X, y=None):
        """The pair (X, y) that the last estimator is fitted on, without fitting it."""
        if self.lookback_win is None and not self._final_is_state_space():
            raise Exception("Set the lookback window")
        self._set_steps_for_fit()
        if not self._final_is_state_space() and self.store_lookback_history:
            self._store_lookback_history_X(X)
        return self._forward_fit_data_transformation(X, y)

    def _store_lookback_history_X(self, X):
        """Keep the last lookback rows of `X` and the means of its look-ahead columns."""
        if not self.store_lookback_history:
            raise Exception(_NOT_STORED)
        lookback = get_max_lookback(self.lookback_win)
        if lookback > 0:
            rows = X.iloc[-lookback:] if isinstance(X, pd.DataFrame) else X[-lookback:]
            self.lookback_data_X = np.array(rows, copy=True)
            if len(self.look_ahead_columns) > 0:
                values = np.asarray(
                    self.lookback_data_X[:, list(self.look_ahead_columns)], dtype=np.float64
                )
                with warnings.catch_warnings():
                    # An all-missing column has no mean: NaN, without a warning.
                    warnings.simplefilter("ignore", RuntimeWarning)
                    means = np.nanmean(values, axis=0)
                self.look_ahead_mean = np.tile(means, (self.pred_win, 1))
        else:
            self.lookback_data_X = None

    # ------------------------------------------------------------------ passes through the steps

    def _forward_fit_data_transformation(self, X, y=None):
        """Fit the transforming steps in order on (X, y); returns the transformed pair."""
        for position, (name, step) in enumerate(self.steps[:-1]):
            if hasattr(step, "fit_transform"):
                result = step.fit_transform(X, y)
            elif isinstance(step, XYScaler):
                result = step.fit(X, y).transform(X, y)
            else:
                result = step.fit(X, y).transform(X)
            X_next, y = split_result(result, y)
            n_in, n_out = _n_columns(X), _n_columns(X_next)
            if isinstance(step, (TSColumnTransformer, FeatureUnion)):
                self._follow_added_columns(position, n_in, n_out)
            if n_in is not None and n_out is not None and n_out < n_in:
                LOGGER.info(
                    "Applying %s has reduced the number of columns. It may results in violation",
                    str(name),
                )
            X = X_next
        return X, y

    def _follow_added_columns(self, position, n_in, n_out):
        """Make the later transforming steps take the columns that a step appended."""
        added = list(range(n_in, n_out)) if n_in is not None and n_out is not None else []
        for _, later in self.steps[position + 1:-1]:
            if "feature_columns" not in later.get_params():
                continue
            if "lookback_win" not in later.get_params():
                continue
            columns = later.feature_columns
            count = len(columns)
            later.feature_columns = list(columns) + added
            lookback = later.lookback_win
            if isinstance(lookback, list):
                later.lookback_win = list(lookback) + [1] * len(added)
            else:
                later.lookback_win = [lookback] * count + [1] * len(added)

    def _forward_data_transformation(self, X, y=None):
        """Transform X (and y) with the fitted transforming steps; returns the pair."""
        for _, step in self.steps[:-1]:
            X, y = split_result(step.transform(X), y)
        return X, y

    def _inverse_data_transformation(self, y=None):
        """Carry predictions back through the target-changing steps, last step first."""
        for _, step in reversed(self.steps[:-1]):
            if isinstance(step, TargetTransformer):
                y = self._inverse_target_layout(step.inverse_transform(y))
            elif isinstance(step, DualTransformer):
                # Predictions hold the target columns, one block per step: a step whose own
                # inverse_transform also reads tables of its selected columns inverts them as
                # such blocks.
                y = getattr(step, "_inverse_target_blocks", step.inverse_transform)(y)
        return y

    def _inverse_target_layout(self, z):
        """Rows of (sample, target) horizons back to one row per sample, step-major."""
        n_targets = len(self.target_columns)
        if n_targets == 0:
            raise ValueError("target_columns is empty: predictions cannot be laid out per target")
        z = np.asarray(z)
        if self.pred_win == 1:
            return z.reshape(-1, n_targets)
        if z.ndim != 2:
            z = z.reshape(z.shape[0], -1)
        samples = z.shape[0] // n_targets
        steps = z.shape[1]
        blocks = z[: samples * n_targets].reshape(samples, n_targets, steps)
        return blocks.transpose(0, 2, 1).reshape(samples, steps * n_targets)

    # ------------------------------------------------------------------ prediction input

    def _add_lookback_history_to_X(self, X):
        """The kept history followed by the rows of `X` (the history alone when X is None)."""
        if not self.store_lookback_history:
            raise Exception(_NOT_STORED)
        lookback = get_max_lookback(self.lookback_win)
        if X is None:
            return np.array(self.lookback_data_X, copy=True) if lookback > 0 else None
        if lookback > 0:
            return np.concatenate([self.lookback_data_X, X], axis=0)
        return X

    def _add_exogenous_to_X(self, X, exogenous):
        """`X` followed by `pred_win` rows holding `exogenous` in the look-ahead columns, NaN
        elsewhere."""
        exogenous = np.asarray(exogenous)
        if exogenous.ndim == 1:
            exogenous = exogenous.reshape(-1, 1)
        if self.pred_win != exogenous.shape[0]:
            raise AssertionError("number of rows in exogenous cols should match with pred win.")
        if len(self.look_ahead_columns) != exogenous.shape[1]:
            raise AssertionError("exogenous cols not in proper format.")
        future = np.full((self.pred_win, np.shape(X)[1]), np.nan)
        # One column at a time, so a column listed twice keeps its later values.
        for position, column in enumerate(self.look_ahead_columns):
            future[:, column] = exogenous[:, position]
        return np.concatenate([X, future], axis=0)

    def _with_history(self, X, prediction_type):
        """The kept history in front of `X` (not for "training"); an error when no rows are left."""
        if self.store_lookback_history and prediction_type != "training":
            X = self._add_lookback_history_to_X(X)
        if X is None:
            raise ValueError(
                "no rows to predict from: pass X, or fit with store_lookback_history=True and a "
                "positive lookback_win"
            )
        return X

    def _forecast_rows(self, X):
        """The lookback window and the number of rows of `X`; an error when X is shorter."""
        lookback = get_max_lookback(self.lookback_win)
        n_rows = np.shape(X)[0]
        if n_rows - lookback < 0:
            raise Exception(_LOOKBACK_TOO_LONG)
        return lookback, n_rows

    def _prediction_rows(self, X, prediction_type, future=None):
        """The rows handed to the forward pass for a prediction type (history in front, the
        forecast rows behind). `future` holds the look-ahead values of a forecast; None: the
        look-ahead means kept by fitting."""
        X = self._with_history(X, prediction_type)
        if prediction_type == "forecast":
            lookback, n_rows = self._forecast_rows(X)
            if len(self.look_ahead_columns) > 0:
                if future is None:
                    future = self.look_ahead_mean
                X = self._add_exogenous_to_X(X, future)
                X = X[X.shape[0] - (lookback + self.pred_win):]
                # Only the future rows are filled: their cells outside the look-ahead columns
                # are unknown. Gaps in the history reach the steps as they are.
                if self.pred_win > 0:
                    tail = X[X.shape[0] - self.pred_win:]
                    tail[pd.isnull(tail)] = 0.0
            else:
                X = _zero_rows(X[n_rows - lookback:], self.pred_win)
        elif prediction_type == "rolling":
            X = _zero_rows(X, self.pred_win)
        return X

    # ------------------------------------------------------------------ prediction

    def _final_shape(self, predictions, prediction_type, types=("forecast", "rolling")):
        if prediction_type in types:
            return np.reshape(predictions, (-1, len(self.target_columns)))
        return predictions

    def predict(self, X=None, supporting_features=None, prediction_type="forecast"):
        """Predictions of the fitted forecaster.

        Parameters
        ----------
        X : ndarray or None
            New rows with the columns of the training series; None forecasts from the kept
            history.
        supporting_features : array-like or None
            Future values of the look-ahead columns over the horizon (`pred_win` rows, one
            column per look-ahead column); only "forecast" uses them. None: the look-ahead means
            kept by fitting.
        prediction_type : str
            "forecast" (the horizon after the data, one row per step and one column per
            target), "rolling" (every window with the horizon after the data), "training" (the
            given rows without the kept history in front) or any other text ("sliding"): one
            row per window of the kept history followed by X.

        Returns
        -------
        ndarray
            Forecasts in the units of the target columns: (pred_win, n_targets) for "forecast",
            one row per window otherwise (steps of every target side by side).

        Raises
        ------
        Exception
            When X is None and no history is kept, or the steps refuse X.
        sklearn.exceptions.NotFittedError
            Before `fit`.
        """
        check_steps_fitted(self)
        if isinstance(supporting_features, np.matrix):
            supporting_features = np.squeeze(np.asarray(supporting_features))
        if X is not None:
            X = self._check_X(X)
        final = self._final()
        if isinstance(final, StateSpaceEstimator):
            Xt, _ = self._forward_data_transformation(X)
            predictions = final.predict(Xt, prediction_type=prediction_type)
            return self._final_shape(self._inverse_data_transformation(predictions),
                                     prediction_type)
        if prediction_type == "forecast" and "prediction_win" in final.get_params(deep=False):
            # a whole-series forecaster (trend-to-residual) forecasts the horizon after the rows
            # it is given, or after its training series, as (steps, targets): one forecast
            # window, steps side by side
            Xt = None if X is None else self._forward_data_transformation(X)[0]
            predictions = np.reshape(final.predict(Xt), (1, -1))
            return self._final_shape(self._inverse_data_transformation(predictions),
                                     prediction_type)
        X = self._prediction_rows(X, prediction_type, supporting_features)
        Xt, _ = self._forward_data_transformation(X)
        if _is_set(self.pred_interval_regressor):
            predictions, _ = self.pred_interval_regressor.predict(Xt, alpha=_INTERVAL_ALPHA)
        else:
            predictions = final.predict(Xt)
        predictions = np.reshape(predictions, (np.shape(Xt)[0], -1))
        if "output_type" not in final.get_params():
            predictions = self._inverse_data_transformation(predictions)
        return self._final_shape(predictions, prediction_type)

    def _get_predict_X(self, X, prediction_type="forecast"):
        """The transformed rows that the last estimator receives for `X` and a prediction type.

        Look-ahead columns are not filled here: a forecast's future rows are zeros.
        """
        X = self._check_X(X)
        if self._final_is_state_space():
            return self._forward_data_transformation(X)[0]
        X = self._with_history(X, prediction_type)
        if prediction_type == "forecast":
            lookback, n_rows = self._forecast_rows(X)
            X = _zero_rows(X[n_rows - lookback:], self.pred_win)
        elif prediction_type == "rolling":
            X = _zero_rows(X, self.pred_win)
        return self._forward_data_transformation(X)[0]

    def predict_interval(self, X, prediction_type="forecast"):
        """Lower bounds, predictions and upper bounds of the interval regressor, side by side.

        The rows are assembled as `predict` assembles them (with the kept look-ahead means in a
        forecast's look-ahead columns); the interval regressor is asked with alpha 0.05. For
        "forecast" each block has one column per target column. Before `fit`: NotFittedError.
        """
        check_steps_fitted(self)
        X = self._check_X(X)
        if not _is_set(self.pred_interval_regressor):
            raise ValueError("predict_interval needs a fitted pred_interval_regressor")
        if self._final_is_state_space():
            raise ValueError(
                "prediction intervals are not offered for a state-space last estimator"
            )
        X = self._prediction_rows(X, prediction_type)
        Xt, _ = self._forward_data_transformation(X)
        y_pred, y_pis = self.pred_interval_regressor.predict(Xt, alpha=_INTERVAL_ALPHA)
        y_pis = np.asarray(y_pis)
        n_rows = np.shape(Xt)[0]
        blocks = [np.reshape(b, (n_rows, -1)) for b in (y_pis[:, 0], y_pred, y_pis[:, 1])]
        if "output_type" not in self._final().get_params():
            blocks = [self._inverse_data_transformation(b) for b in blocks]
        blocks = [self._final_shape(b, prediction_type, types=("forecast",)) for b in blocks]
        return np.concatenate(blocks, axis=1)

    # ------------------------------------------------------------------ scoring

    def _generate_ground_truth(self, X):
        """Row r: the next `pred_win` rows of the target columns from row r of X, step-major."""
        if self.pred_win is None or self.pred_win < 1:
            raise ValueError(f"score needs pred_win of 1 or more, got {self.pred_win}")
        targets = np.asarray(np.asarray(X)[:, list(self.target_columns)], dtype=np.float64)
        if targets.shape[0] < self.pred_win:
            raise ValueError(
                f"X has {targets.shape[0]} rows, fewer than pred_win={self.pred_win}: no complete "
                "horizon to score"
            )
        windows = np.lib.stride_tricks.sliding_window_view(targets, self.pred_win, axis=0)
        # windows[r, j, k] is target j at row r + k; the ground truth is step-major.
        return windows.transpose(0, 2, 1).reshape(windows.shape[0], -1)

    def score(self, X, y=None, sample_weight=None):
        """The scorer's sign times its score function of the future held in X and the sliding
        predictions; y is not read (the true values come from the target columns of X).

        Parameters
        ----------
        X : ndarray or DataFrame of shape (n_rows, n_columns)
            New rows whose target columns hold the future the sliding predictions are scored
            against.
        y : ignored
        sample_weight : array-like, optional
            Weights handed to the score function.

        Returns
        -------
        float
            Greater is better (the default scorer gives the negated mean absolute error, in the
            target's units).

        Raises
        ------
        ValueError
            When the sliding predictions and the future held in X have different numbers of rows.
        """
        return self._score_sliding(X, sample_weight, self._generate_ground_truth, self.predict)

    def _score_sliding(self, X, sample_weight, ground_truth, predict):
        """`score` with its two operations given: `ground_truth(X)` (the future held in X) and
        `predict(X, prediction_type="sliding")` (the forecasts to score against it)."""
        X = self._check_X(X)
        truth = ground_truth(X)
        if not self.store_lookback_history:
            lookback = get_max_lookback(self.lookback_win)
            if lookback is not None and lookback > 0:
                truth = truth[lookback:]
        predictions = predict(X, prediction_type="sliding")
        if np.shape(predictions)[0] != truth.shape[0]:
            raise ValueError(
                f"the sliding predictions have {np.shape(predictions)[0]} rows but the future "
                f"held in X gives {truth.shape[0]}: they cannot be scored against each other"
            )
        scoring = self.scoring
        if isinstance(scoring, str):
            from sklearn.metrics import get_scorer

            from quilta_ts_libs.deps.vorn.time_series.utils import scorer as ts_scorer

            ts_scorer.check_scoring_name(scoring, "regression", type(self).__name__)
            scoring = get_scorer(scoring)
        sign = scoring._sign
        keywords = {} if sample_weight is None else {"sample_weight": sample_weight}
        return sign * scoring._score_func(
            truth, predictions, **keywords, **scoring._kwargs
        )

