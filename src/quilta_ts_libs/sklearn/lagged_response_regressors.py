"""Multi-step forecasting with any one-step regressor over lag windows of a series array.

`LaggedGoalLearner` fits its regressor to predict the next row of the target columns from the
feature columns and forecasts `prediction_horizon` steps by feeding its own predictions back:
after the training data (`predict_forecast`), for every row of new data (`predict_rowwise`), or
for every row of any history (`predict_rowwise_2d`). Feature columns that are not target
columns are exogenous: their future values come from the caller (`supporting_features`) or
from an imputer fitted on the training data (`get_future_exogenous_input`).

Every pass over the rows is one whole-array step: one `predict` call for all rows, the windows
moved by numpy block operations.
"""

import logging
import sys

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.compose import TransformedTargetRegressor
from sklearn.exceptions import NotFittedError
from sklearn.impute import SimpleImputer
from sklearn.preprocessing import MaxAbsScaler, MinMaxScaler, RobustScaler, StandardScaler
from sklearn.utils.validation import check_array

from quilta_ts_libs.sklearn._lag_blocks import column_positions, window_length
from quilta_ts_libs.sklearn.cached_lag_builders import (
    SmallDataWindowExogenousTransformer,
    SmallDataWindowTargetTransformer,
    SmallDataWindowTransformer,
)
from quilta_ts_libs.sklearn.small_data_local_scaler_transformers import (
    LocalScalerMTS,
    WindowTransformerMTS,
)
from quilta_ts_libs.utils.array_shape import require_two_dimensional
from quilta_ts_libs.utils.messages.messages import Messages

LOGGER = logging.getLogger(__name__)

_BOTH_COLUMN_LISTS = (
    "If one of feature or target columns is specified, they must both be specified."
)
_NO_ROW_MEAN_WITH_EXOGENOUS = "Row mean center is not supported for exogenous use cases."
_LOOKAHEAD_TOO_LONG = (
    "Features based on lookahead greater than one is not supported for one step ahead models."
)
_SUPPORTING_WIDTH = "supporting_features provided, but supporting_features.shape[1] is incorrect"

# Fitted transformers whose output row depends on that input row alone: applying them to the
# model-input rows of all segments at once equals applying them segment by segment.
_ROW_WISE_TRANSFORMERS = (SimpleImputer, StandardScaler, MinMaxScaler, MaxAbsScaler, RobustScaler)


def get_future_exogenous_input(
    imputer, supporting_features, X, exogenous_indices, prediction_horizon
):
    """The future exogenous block: `prediction_horizon` rows, one column per exogenous index.

    Rows the caller gave are used (missing ones added, extra ones dropped); every missing value
    is filled by `imputer`, which sees the history rows of X above the future rows.
    """
    positions = list(exogenous_indices)
    width = len(positions)
    horizon = max(int(prediction_horizon), 0)
    if supporting_features is None:
        block = np.full((horizon, width), np.nan)
    else:
        block = np.asarray(supporting_features, dtype=np.float64)
        if block.ndim != 2 or block.shape[1] != width:
            raise ValueError(_SUPPORTING_WIDTH)
        pad_len = horizon - block.shape[0]
        if pad_len > 0:
            block = np.vstack([block, np.full((pad_len, width), np.nan)])
        else:
            block = block[:horizon]
    history = np.asarray(X)[:, positions]
    stacked = np.vstack([history, block])
    filled = np.asarray(imputer.transform(stacked))
    return filled[filled.shape[0] - horizon :]


def _machine_order(values):
    """`values` with the machine's byte order (same values); native arrays pass unchanged."""
    text = values.dtype.str
    if (text.startswith("<") and sys.byteorder == "big") or (
        text.startswith(">") and sys.byteorder == "little"
    ):
        return values.byteswap().view(values.dtype.newbyteorder())
    return values


def _exact_type_in(obj, types):
    return type(obj) in types


def _batched_segment_rows(window_transformer, imputer, scaler, lookahead, Xseg):
    """Model-input rows of all segments at once, for this library's own window steps.

    Returns the rows that transforming each segment alone (window step, imputer, scaler) and
    taking its row -1 - lookahead gives, or None when the window step is not one whose
    per-segment result this function reproduces.
    """
    if not _exact_type_in(
        window_transformer, (SmallDataWindowTransformer, SmallDataWindowExogenousTransformer)
    ):
        return None
    if lookahead < 0:
        return None
    ahead_columns = None
    inner = window_transformer
    if type(window_transformer) is SmallDataWindowExogenousTransformer:
        if window_transformer.lookahead_columns is None:
            return None
        ahead_columns = window_transformer.lookahead_columns
        if np.ndim(ahead_columns) == 0:
            ahead_columns = [ahead_columns]
        inner = window_transformer.window_transformer
        if type(inner) is not SmallDataWindowTransformer:
            return None
    if inner.lookback_window is None or inner.cache_last_window_trainset:
        return None
    n_segments, maxwin, n_cols = Xseg.shape
    length = window_length(inner.lookback_window)
    row = maxwin - 1 - lookahead
    if row < 0:
        return None
    positions = None
    if ahead_columns is not None:
        positions = column_positions(list(ahead_columns), n_cols)

    row_wise = _exact_type_in(imputer, _ROW_WISE_TRANSFORMERS) and (
        scaler is None or _exact_type_in(scaler, _ROW_WISE_TRANSFORMERS)
    )
    padded = np.concatenate([np.full((n_segments, length - 1, n_cols), np.nan), Xseg], axis=1)
    if row_wise:
        # Only the row of each segment that becomes a model input.
        windows = padded[:, row : row + length, :].reshape(n_segments, length * n_cols)
        if positions is not None:
            if row + 1 < maxwin:
                ahead = Xseg[:, row + 1, :][:, positions]
            else:
                ahead = np.full((n_segments, len(positions)), np.nan)
            windows = np.hstack([windows, ahead])
        rows = imputer.transform(windows)
        if scaler is not None:
            rows = scaler.transform(rows)
        return np.asarray(rows)

    # Every row of every segment windowed at once; imputer and scaler then see each segment.
    blocks = sliding_window_view(padded, length, axis=1)  # (segments, maxwin, cols, length)
    blocks = blocks.transpose(0, 1, 3, 2).reshape(n_segments, maxwin, length * n_cols)
    if positions is not None:
        ahead = np.concatenate(
            [Xseg[:, 1:, :][:, :, positions], np.full((n_segments, 1, len(positions)), np.nan)],
            axis=1,
        )
        blocks = np.concatenate([blocks, ahead], axis=2)
    out = []
    for j in range(n_segments):
        tmp = imputer.transform(blocks[j])
        if scaler is not None:
            tmp = scaler.transform(tmp)
        out.append(np.asarray(tmp)[row])
    if not out:
        return None
    return np.vstack(out)


class LaggedGoalLearner(TransformedTargetRegressor):
    """Multi-step forecaster of `target_columns` over any one-step regressor.

    The regressor is fitted to map each row of the feature columns to the next row of the
    target columns; it is expected to be a scikit-learn pipeline whose first step builds the
    lag windows, whose second step fills missing values and (when `short_name` contains "SVR")
    whose third step scales. With `row_mean_center`, the learner builds the windows itself,
    standardises each by its own mean and deviation, and the pipeline holds the estimator alone.

    Parameters
    ----------
    feature_columns : list of int
        Column positions of the inputs (exogenous when they differ from the targets).
    target_columns : list of int
        Column positions forecast.
    regressor : estimator
        One-step regressor (a scikit-learn pipeline, see above).
    lookback_window : int, default 10
        Rows per lag window.
    prediction_horizon : int, default 1
        Steps forecast after the training rows.
    scaling_func, inverse_scaling_func : callable or None
        Optional value scaling of the targets and its inverse.
    check_inverse : bool, default False
        Passed to scikit-learn's `TransformedTargetRegressor`.
    short_name : str, default ""
        Name of the regressor; "SVR" in it means the pipeline has a scaling step.
    one_shot : bool, default False
        Forecast every step at once instead of recursively.
    row_mean_center : bool, default False
        Standardise every window by its own mean and deviation (not with exogenous
        columns).
    estimator_prediction_type : str, default "forecast"
        Prediction of `predict` when none is named: "forecast", "rowwise" or "rowwise_2d".
    time_column : int, default -1
        Must be -1 (no time column).
    random_state : int, default 42
        Seed of the window scalers.

    Raises
    ------
    Exception
        At construction, when `time_column` is not -1 (coded message).
    RuntimeError
        When `row_mean_center` comes with exogenous columns.
    """

    def __init__(
        self,
        feature_columns=None,
        target_columns=None,
        regressor=None,
        lookback_window=10,
        prediction_horizon=1,
        scaling_func=None,
        inverse_scaling_func=None,
        check_inverse=False,
        short_name="",
        one_shot=False,
        row_mean_center=False,
        estimator_prediction_type="forecast",
        time_column=-1,
        random_state=42,
    ):
        self.prediction_horizon = prediction_horizon
        self.lookback_window = lookback_window
        self.one_shot = one_shot
        self.row_mean_center = row_mean_center
        self.estimator_prediction_type = estimator_prediction_type
        self.cached_last_window_train_set_ = None
        self.scaling_func = scaling_func
        self.inverse_scaling_func = inverse_scaling_func
        self.short_name = short_name
        self.forecasts_ = None
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.time_column = time_column
        self.random_state = random_state
        self.is_exogenous_pipeline_ = self._derive_exogenous()
        self.debug = False
        self.exogenous_imputer = None
        self.use_target_columns_ = True
        super().__init__(
            regressor=regressor,
            transformer=None,
            func=self.function,
            inverse_func=self.inverse_function,
            check_inverse=check_inverse,
        )
        self._check_args()

    # ----------------------------------------------------------------- construction and checks

    def _derive_exogenous(self):
        features, targets = self.feature_columns, self.target_columns
        if features is not None and len(features) > 0 and targets is not None and len(targets) > 0:
            return set(features) != set(targets)
        return False

    def _check_args(self):
        if self.time_column != -1:
            raise Exception(Messages.get_message(message_id="QUILTATSLIBS0058E"))
        if self.row_mean_center and self.is_exogenous_pipeline_:
            raise RuntimeError(_NO_ROW_MEAN_WITH_EXOGENOUS)

    def set_params(self, **params):
        """Sets the parameters, then derives the exogenous flag again and checks the result.

        A rejected combination leaves the learner as it was.
        """
        saved = dict(self.__dict__)
        super().set_params(**params)
        try:
            self.is_exogenous_pipeline_ = self._derive_exogenous()
            self._check_args()
        except BaseException:
            self.__dict__.clear()
            self.__dict__.update(saved)
            raise
        return self

    def __sklearn_is_fitted__(self):
        return hasattr(self, "regressor_")

    def _check_fitted(self, coded=False):
        """NotFittedError before `fit`; with `coded`, its text is the forecast's coded message."""
        if hasattr(self, "regressor_"):
            return
        text = f"{type(self).__name__} is not fitted yet: call fit before predicting"
        if coded:
            text = Messages.get_message(text, message_id="QUILTATSLIBS0055E")
        raise NotFittedError(text)

    def _check_regressor(self):
        """The predictions read the fitted regressor's pipeline steps: refuse anything else
        before fitting it."""
        if hasattr(self.regressor, "steps"):
            return
        if self.row_mean_center:
            wanted = "a scikit-learn Pipeline holding the one-step estimator alone"
        else:
            wanted = (
                "a scikit-learn Pipeline whose first step builds the lag windows (such as "
                "SmallDataWindowTransformer), whose second step fills missing values (such as "
                "SimpleImputer) and whose last step is the one-step estimator"
            )
        raise ValueError(
            f"{type(self).__name__} needs regressor: {wanted}; got {self.regressor!r}"
        )

    def __repr__(self, N_CHAR_MAX=700):
        return str(getattr(self, "regressor", None))

    def function(self, y):
        """Forward target transformation: the targets reach it already aligned (see `fit`)."""
        return y

    def inverse_function(self, y):
        return y

    # ----------------------------------------------------------------------- column selection

    @staticmethod
    def _listed(columns):
        return columns is not None and not isinstance(columns, str) and len(columns) > 0

    def _input_data_transformation(self, X):
        columns = getattr(self, "feature_columns", None)
        if self._listed(columns):
            return np.asarray(X)[:, list(columns)]
        return X

    def _output_data_transformation(self, X):
        columns = getattr(self, "target_columns", None)
        if self._listed(columns):
            return np.asarray(X)[:, list(columns)]
        return X

    def _adjust_indices(self, target_columns=None, feature_columns=None):
        self.target_columns = [] if target_columns is None else target_columns
        self.feature_columns = [] if feature_columns is None else feature_columns

    def _check_features_targets(self, X):
        has_features = self._listed(self.feature_columns)
        has_targets = self._listed(self.target_columns)
        if has_features != has_targets:
            raise ValueError(_BOTH_COLUMN_LISTS)
        if has_features:
            return
        columns = [i for i in range(np.shape(X)[1]) if i != self.time_column]
        self.feature_columns = columns
        self.target_columns = columns

    def _column_roles(self):
        """(exog_columns, target_indices, exogenous_indices, num_features, target_outputs).

        `target_outputs[i]` is the model output (in `target_columns` order) that belongs at
        feature position `target_indices[i]`, so predictions land on their own series whatever
        the order of the two lists.
        """
        features = list(self.feature_columns)
        targets = list(self.target_columns)
        exog_columns = [c for c in features if c not in targets]
        target_indices = [i for i, c in enumerate(features) if c in targets]
        exogenous_indices = [i for i, c in enumerate(features) if c in exog_columns]
        target_outputs = [targets.index(features[i]) for i in target_indices]
        return exog_columns, target_indices, exogenous_indices, len(features), target_outputs

    def _block_order(self):
        """For the row-mean mode: the series block of each target column, or None when the
        target columns are not all feature columns."""
        features = list(self.feature_columns)
        targets = list(self.target_columns)
        if not all(t in features for t in targets):
            return None
        return [features.index(t) for t in targets]

    # ----------------------------------------------------------------------------- fitting

    def fit(self, X, y):
        """Fit the one-step regressor on the lag windows of X; keep the last window to forecast
        from.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Training series, oldest first, with the feature and target columns.
        y : ignored
            The targets are the next rows of the target columns of X.

        Returns
        -------
        LaggedGoalLearner
            The fitted learner; `forecasts_` holds the `prediction_horizon` steps after the
            training rows.

        Raises
        ------
        ValueError
            When only one of `feature_columns` and `target_columns` is given.
        """
        require_two_dimensional(X, self)
        self._check_regressor()
        self._check_features_targets(X)
        random_state = getattr(self, "random_state", None)
        k = len(self.target_columns)
        length = self.lookback_window
        data = np.asarray(X)
        if data.shape[0] > length:
            cached = data[data.shape[0] - length :]
        else:
            cached = data
        # A copy: later changes to the caller's array must not reach the forecasts.
        self.cached_last_window_train_set_ = np.array(cached, copy=True)

        use_targets = getattr(self, "use_target_columns_", True)
        if use_targets:
            y = self._output_data_transformation(data)
        features = self._input_data_transformation(data)

        if self.row_mean_center:
            window_transformer = WindowTransformerMTS(lookback_window=length)
            scaler = LocalScalerMTS(lookback_window=length, random_state=random_state)
            if use_targets and self._block_order() is not None:
                # Pair every window with the next value of its own series; predictions are put
                # back into target order by predict_rowwise_2d.
                y = features
            features = _machine_order(np.asarray(features))
            y = _machine_order(np.asarray(y))
            windows, next_values = window_transformer.fit_transform(features, y)
            model_X, model_y = scaler.fit_transform(windows, next_values)
        else:
            # Row t is paired with the targets of row t + 1; the last row has no successor and
            # is left out of training.
            targets = SmallDataWindowTargetTransformer(prediction_horizon=1).transform(X=y)
            model_X = features[:-1]
            model_y = targets[:-1]
        super().fit(model_X, model_y)

        future = None
        if getattr(self, "is_exogenous_pipeline_", False):
            self.exogenous_imputer = SimpleImputer()
            exogenous_indices = self._column_roles()[2]
            self.exogenous_imputer.fit(features[:, exogenous_indices])
            future = get_future_exogenous_input(
                self.exogenous_imputer, None, features, exogenous_indices, self.prediction_horizon
            )
        rows = self.predict_rowwise_2d(
            X=self.cached_last_window_train_set_, supporting_features=future
        )
        self.forecasts_ = rows[-1:].reshape(-1, k)
        return self

    # -------------------------------------------------------------------- future exogenous

    def _check_future_exogenous(self, Z):
        if not isinstance(Z, np.ndarray):
            raise ValueError(Messages.get_message(message_id="QUILTATSLIBS0090E"))
        exo = set(self.feature_columns) - set(self.target_columns)
        horizon = self.prediction_horizon
        if Z.ndim != 2 or Z.shape[0] != horizon or Z.shape[1] != len(exo):
            LOGGER.warning(
                Messages.get_message(horizon, len(exo), message_id="QUILTATSLIBS0008W")
            )
            return False
        return True

    # ------------------------------------------------------------------------- prediction

    def predict(self, X=None, prediction_type=None, supporting_features=None):
        """Forecasts of the target columns.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns) or None
            New rows after the training rows (None: the forecast made at `fit`).
        prediction_type : str or None
            "forecast" (the horizon after X), "rowwise" or "rowwise_2d" (a forecast from every
            row of X); None: `estimator_prediction_type`.
        supporting_features : ndarray or None
            Future values of the exogenous columns, one row per step.

        Returns
        -------
        ndarray
            Forecasts in the targets' units, one row per step (per origin for the row-wise
            predictions).

        Raises
        ------
        Exception
            When X holds NaN (coded message).
        ValueError
            When the prediction type is unknown (coded message).
        """
        if not hasattr(self, "debug"):
            self.debug = False
        if X is not None:
            self._check_fitted(coded=True)
        has_future = False
        if supporting_features is not None:
            has_future = self._check_future_exogenous(supporting_features)
        if X is not None:
            X = check_array(
                X,
                dtype=np.float64,
                ensure_all_finite=False,
                ensure_2d=False,
                ensure_min_samples=0,
            )
            if np.isnan(X).sum() > 0:
                raise Exception(Messages.get_message(message_id="QUILTATSLIBS0067E"))
        if prediction_type is None:
            prediction_type = self.estimator_prediction_type
        method = getattr(self, "predict_" + str(prediction_type), None)
        if method is None:
            raise ValueError(Messages.get_message(prediction_type, message_id="QUILTATSLIBS0011E"))
        if has_future:
            return method(X=X, supporting_features=supporting_features)
        return method(X=X)

    def predict_forecast(self, X=None, supporting_features=None):
        has_future = False
        if supporting_features is not None:
            has_future = self._check_future_exogenous(supporting_features)
        if X is None and (
            supporting_features is None or not getattr(self, "is_exogenous_pipeline_", False)
        ):
            # A copy, so that a caller changing the result cannot change the stored forecast.
            return None if self.forecasts_ is None else np.array(self.forecasts_, copy=True)
        self._check_fitted(coded=True)
        try:
            if hasattr(self, "target_columns"):
                k = len(self.target_columns)
            else:
                k = np.shape(X)[1]
            if X is not None:
                window = np.concatenate([self.cached_last_window_train_set_, X], axis=0)
            else:
                window = self.cached_last_window_train_set_
        except Exception as error:
            raise Exception(
                Messages.get_message(str(error), message_id="QUILTATSLIBS0055E")
            ) from error
        window = window[max(window.shape[0] - self.lookback_window, 0) :]
        if has_future:
            rows = self.predict_rowwise_2d(X=window, supporting_features=supporting_features)
        else:
            rows = self.predict_rowwise_2d(X=window)
        return rows[-1:].reshape(-1, k)

    def predict_rowwise(self, X, supporting_features=None):
        has_future = False
        if supporting_features is not None:
            has_future = self._check_future_exogenous(supporting_features)
        if X is None:
            raise ValueError(Messages.get_message(message_id="QUILTATSLIBS0012E"))
        self._check_fitted()
        if hasattr(self, "target_columns"):
            num_time_series = len(self.target_columns)
        else:
            num_time_series = np.shape(X)[1]
        cached = self.cached_last_window_train_set_
        Xnew = np.concatenate([cached, X], axis=0)
        if has_future:
            y_pred = self.predict_rowwise_2d(X=Xnew, supporting_features=supporting_features)
        else:
            y_pred = self.predict_rowwise_2d(X=Xnew)
        y_pred = y_pred[cached.shape[0] :]
        return y_pred.reshape(y_pred.shape[0], -1, num_time_series)

    def predict_rowwise_2d(self, X, supporting_features=None):
        has_future = False
        if supporting_features is not None:
            has_future = self._check_future_exogenous(supporting_features)
        self._check_fitted()
        X = self._input_data_transformation(X)
        if self.row_mean_center:
            pipeline = self.regressor_
            if len(pipeline.steps) != 1:
                raise ValueError(Messages.get_message(message_id="QUILTATSLIBS0013E"))
            transformer = WindowTransformerMTS(lookback_window=self.lookback_window)
            windows, _ = transformer.fit_transform(X)
            estimator = pipeline.steps[-1][-1]
            result = self._predict_rolling_recursive(
                X=windows, model=estimator, remaining_prediction_horizon=self.prediction_horizon
            )
            return self._blocks_to_targets(result)
        if getattr(self, "is_exogenous_pipeline_", False):
            if has_future:
                return self._predict_rolling_exog(X, supporting_features=supporting_features)
            return self._predict_rolling_exog(X)
        return self._predict_rolling(X)

    def _blocks_to_targets(self, result):
        """Row-mean mode: step-major columns of the series blocks put into target order."""
        if not getattr(self, "use_target_columns_", True):
            return result
        order = self._block_order()
        n_blocks = len(list(self.feature_columns))
        if order is None or result.shape[1] % n_blocks != 0:
            return result
        if order == list(range(n_blocks)):
            return result
        steps = result.shape[1] // n_blocks
        columns = [s * n_blocks + b for s in range(steps) for b in order]
        return result[:, columns]

    # ------------------------------------------------------------------ rolling predictions

    def _predict_rolling_recursive(self, X, model=None, remaining_prediction_horizon=0):
        """Forecasts of max(1, remaining_prediction_horizon) steps from the window matrix X
        (one block of `lookback_window` values per series), each step on re-standardised
        windows that the earlier steps' predictions have moved on."""
        random_state = getattr(self, "random_state", None)
        length = self.lookback_window
        windows = np.array(X, dtype=np.float64, copy=True)
        steps = max(1, remaining_prediction_horizon)
        out = []
        for step in range(steps):
            rowmean_transformer = LocalScalerMTS(lookback_window=length, random_state=random_state)
            scaled, _ = rowmean_transformer.fit_transform(X=windows)
            yt = np.asarray(model.predict(scaled))
            if yt.ndim == 1:
                yt = yt.reshape(-1, 1)
            y_pred = np.asarray(rowmean_transformer.inverse_transform(yt))
            out.append(y_pred)
            if step + 1 == steps:
                break
            # Every block drops its oldest value and takes its series' prediction as newest.
            n_series = y_pred.shape[1]
            windows[:, length * np.arange(1, n_series)] = y_pred[:, : n_series - 1]
            windows = np.concatenate([windows[:, 1:], y_pred[:, -1:]], axis=1)
        return np.concatenate(out, axis=1)

    def _future_values(self, X, supporting_features, exogenous_indices):
        if exogenous_indices:
            return get_future_exogenous_input(
                self.exogenous_imputer,
                supporting_features,
                X,
                exogenous_indices,
                self.prediction_horizon,
            )
        return None

    def _predict_rolling(self, X, supporting_features=None):
        _, target_indices, exogenous_indices, num_features, outputs = self._column_roles()
        X = np.asarray(X)
        supporting_features = self._future_values(X, supporting_features, exogenous_indices)
        if self.debug:
            print("targets:", target_indices)
            print("exogenous:", exogenous_indices)
        steps = self.regressor_.steps
        window_transformer = steps[0][1]
        estimator = steps[-1][-1]
        W = np.asarray(steps[1][1].transform(window_transformer.transform(X)))
        use_scaler = "SVR" in self.short_name
        horizon = self.prediction_horizon
        parts = []
        for k in range(horizon):
            M = steps[2][1].transform(W) if use_scaler else W
            yt = np.asarray(estimator.predict(M))
            if yt.ndim == 1:
                yt = yt.reshape(-1, 1)
            if self.debug:
                print("Xt:", np.shape(M))
                print("Xt:", M)
                print("yt", yt.shape)
            parts.append(yt)
            if k == horizon - 1:
                break
            n_rows = W.shape[0]
            Xnext = np.full((n_rows, num_features), np.nan)
            if target_indices:
                Xnext[:, target_indices] = yt[:, outputs]
            if exogenous_indices and n_rows > 0:
                newest = W[:, W.shape[1] - num_features :]
                Xnext[:-1, exogenous_indices] = newest[1:][:, exogenous_indices]
                Xnext[-1, exogenous_indices] = supporting_features[k]
            W = np.concatenate([W[:, num_features:], Xnext], axis=1)
        if not parts:
            return None
        return np.concatenate(parts, axis=1)

    def _predict_rolling_exog(self, X, supporting_features=None):
        _, target_indices, exogenous_indices, num_features, outputs = self._column_roles()
        X = np.asarray(X, dtype=np.float64)
        supporting_features = self._future_values(X, supporting_features, exogenous_indices)
        if self.debug:
            print("targets:", target_indices)
            print("exogenous:", exogenous_indices)
        steps = self.regressor_.steps
        window_transformer = steps[0][1]
        estimator = steps[-1][-1]
        Xt = window_transformer.transform(X)
        imputer = steps[1][1]
        Xt = imputer.transform(Xt)
        scaler = None
        if "SVR" in self.short_name:
            scaler = steps[2][1]
            Xt = scaler.transform(Xt)
        Xt = np.array(Xt, dtype=np.float64, copy=True)
        y_pred = None

        lookahead = getattr(window_transformer, "lookahead_window", 0)
        if lookahead > 1:
            raise ValueError(_LOOKAHEAD_TOO_LONG)
        maxwin = self.lookback_window + 1 + lookahead
        n_rows = X.shape[0]

        # Segment l, position p holds row l + lookahead - maxwin + 1 + p of X (NaN outside).
        rows = np.arange(n_rows)[:, None] + (lookahead - maxwin + 1) + np.arange(maxwin)[None, :]
        inside = (rows >= 0) & (rows < n_rows)
        Xseg = np.full((n_rows, maxwin, num_features), np.nan)
        Xseg[inside] = X[rows[inside]]
        if exogenous_indices and lookahead > 0 and n_rows > 0 and len(supporting_features) > 0:
            Xseg[-1, -1, exogenous_indices] = supporting_features[0]

        def make_Xt_from_Xseg(Xseg):
            batched = _batched_segment_rows(window_transformer, imputer, scaler, lookahead, Xseg)
            if batched is not None:
                Xt[...] = batched
                return Xt
            for j in range(Xseg.shape[0]):
                tmp = window_transformer.transform(Xseg[j])
                tmp = imputer.transform(tmp)
                if scaler is not None:
                    tmp = scaler.transform(tmp)
                Xt[j] = np.asarray(tmp)[-1 - lookahead]
            return Xt

        Xt = make_Xt_from_Xseg(Xseg)
        horizon = self.prediction_horizon
        offset = -1 - lookahead
        for k in range(horizon):
            yt = np.asarray(estimator.predict(Xt))
            if yt.ndim == 1:
                yt = yt.reshape(-1, 1)
            if self.debug:
                print("Xt:", Xt.shape)
                print("Xt:", Xt)
                print("yt", yt.shape)
                print("yt:", yt)
            y_pred = yt if y_pred is None else np.concatenate([y_pred, yt], axis=1)
            if k == horizon - 1:
                break
            # All segments one step on: positions move towards the start, the last keeps its
            # values; predictions go to the model-input position, the next exogenous values to
            # the last position (from the following segment, or the future block).
            Xseg[:, :-1, :] = Xseg[:, 1:, :]
            if target_indices:
                Xseg[:, offset, target_indices] = yt[:, outputs]
            if exogenous_indices and n_rows > 0:
                following = Xseg[1:, -1, :][:, exogenous_indices]
                Xseg[:-1, -1, exogenous_indices] = following
                Xseg[-1, -1, exogenous_indices] = supporting_features[k + lookahead]
            Xt = make_Xt_from_Xseg(Xseg)
        return y_pred

    @property
    def get_estimators(self):
        return [getattr(self, "regressor", None)]
