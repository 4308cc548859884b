"""Windowed ensemble forecaster and its presets.

`VORNTimeSeriesEstimator` wraps a short pipeline whose transformer steps may change both X and y:
the window transformers of ``window_shapers`` turn a series into lookback-window rows and
next-horizon targets, and the last step is the regressor that learns those rows. Around it the
class transforms values by a named scheme, keeps the lookback history and the look-ahead
(future exogenous) columns it needs, and predicts forecasts, in-sample sliding windows,
multi-step horizons (recursively or with a multi-output regressor) and prediction intervals.

`UnrolledBlender`, `DifferenceUnrolledBlender` and `LocalizedUnrolledBlender` build it with a
window transformer of their kind and the ensemble regressor `LeaderBlend`.

Layouts: predictions have one column per target column, in the order of ``target_columns``;
multi-step results are step-major (per window, the target values of the first future step, then
those of the second, ...), one block per window in window order. Interval arrays are
output x window x 2, lower bound first.
"""

import copy
import numbers
import warnings

import numpy as np
from joblib import Parallel, delayed
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.base import BaseEstimator
from sklearn.metrics import get_scorer
from sklearn.utils.validation import check_array, check_is_fitted

from quilta_ts_libs.utils.column_checks import check_n_features, record_n_features
from quilta_ts_libs.utils.cores import usable_cpu_count
from quilta_ts_libs.utils.messages.messages import Messages
from quilta_ts_libs.utils.score import Score
from quilta_ts_libs.vorn.estimators.regression.auto_leader_blend import LeaderBlend
from quilta_ts_libs.vorn.estimators.utils._fitted import is_fitted
from quilta_ts_libs.vorn.estimators.utils.time_series import (
    check_model_type_is_dl,
    check_object_is_estimator,
    get_max_lookback,
    get_optimized_n_jobs,
    prepare_regressor,
)
from quilta_ts_libs.vorn.joint_optimizers.cv.ordered_folds import TimeSeriesTrainTestSplit
from quilta_ts_libs.vorn.transformers.feature_engineering.base import TargetTransformer
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import (
    DifferenceFlatten,
    DifferenceFlattenX,
    DifferenceNormalizedFlatten,
    Flatten,
    LocalizedFlatten,
    LocalizedFlattenX,
    NormalizedFlatten,
)

# Window transformers that emit one row per (window, target) and whose multi-step inverse
# gives one row per (window, target) with one column per step.
_PER_TARGET_KINDS = (
    NormalizedFlatten,
    DifferenceNormalizedFlatten,
    LocalizedFlatten,
    DifferenceFlatten,
)
_PER_TARGET_KINDS_X = _PER_TARGET_KINDS + (LocalizedFlattenX, DifferenceFlattenX)

_ELEMENT_SCHEMES = ("log", "sqrt", "reciprocal", "anscombe", "fisher")
_MEAN_SCHEMES = {
    "mean_division": ("division", False),
    "mean_substraction": ("substraction", False),
    "mean_division_log": ("division", True),
    "mean_substraction_log": ("substraction", True),
}
_FISHER_BOUND = 0.99999999
_STRATEGIES = (None, "recursive", "multioutput")


def _coded_error(message_id, *args):
    return Exception(Messages.get_message(*args, message_id=message_id))


def _is_array_value(X):
    """True for an n-dimensional array or a single numeric value of numpy."""
    return isinstance(X, (np.ndarray, np.number))


def _get_log_transform(x):
    """Signed logarithm: ln(1 + x) for x >= 0, -ln(1 - x) below; NaN stays NaN."""
    return np.sign(x) * np.log1p(np.abs(x))


def _get_inv_log_transform(x):
    """Inverse of the signed logarithm: e^x - 1 for x >= 0, 1 - e^(-x) below."""
    return np.sign(x) * np.expm1(np.abs(x))


def _pool_size():
    """Workers of the sliding-window pool: all processors but one, at least one."""
    return max(usable_cpu_count() - 1, 1)


# A recursive sliding-window forecast over fewer windows runs in the calling process.
_POOL_MIN_WINDOWS = 20000
# Bound on the values of the windowed rows formed in one pass of the stacked-window recursion.
_BLOCK_CELLS = 1 << 23


def _recursive_block_forecasts(estimator, windows):
    """Pool task: the recursive forecasts of one block of windows."""
    return estimator._recursive_window_forecasts(windows)


class VORNTimeSeriesEstimator(BaseEstimator):
    """Windowed forecaster: window transformer steps followed by one regressor.

    The window transformers return ``(X, y)`` pairs, so they are steps of this class (and of
    the presets below), not of a scikit-learn `Pipeline`. The forecaster itself is a
    scikit-learn estimator: `clone`, `get_params` / `set_params` (with "<step name>__<param>"
    keys) and parameter searches such as `GridSearchCV` work on it.

    Parameters
    ----------
    steps : list of (str, object)
        Transformer steps (window transformers first) followed by the regressor, a
        scikit-learn style estimator with ``fit`` and ``predict``.
    feature_columns : list of int
        Columns of the series array that enter the windows.
    target_columns : list of int
        Columns of the series array that are forecast; predictions have one column per target,
        in this order.
    look_ahead_fcolumns : list of int or None, default None
        Feature columns whose future values are supplied with a forecast request
        (``supporting_features`` of `predict`); None means none.
    lookback_win : int or list, default 5
        Rows of history in one window, or one entry per feature column.
    pred_win : int, default 1
        Steps that one model call predicts.
    time_column : int, default -1
        Index of the time column, -1 for none (kept for callers; windows use the row order).
    init_time_optimization : bool, default False
        Keep the regressor handed over with the ``estimator`` keyword when fitted again instead
        of taking the last step afresh.
    data_transformation_scheme : str or None, default None
        Value scheme applied before windowing and reversed on predictions: "auto", "log",
        "mean_division", "mean_substraction", "mean_division_log", "mean_substraction_log",
        "sqrt", "reciprocal", "anscombe" or "fisher"; None for none.
    multistep_prediction_strategy : {None, "recursive", "multioutput"}, default None
        How more than one future step is predicted: by feeding one-step forecasts back into
        the window, or with a regressor that predicts `pred_win` steps at once. Other values
        are refused by `fit`.
    multistep_prediction_win : int, default 1
        Number of future steps of a multi-step prediction, at least 1.
    multivariate_column_encoding : bool, default False
        Append one indicator column per target to the windowed rows of per-target transformers.
    store_lookback_history : bool, default False
        Keep the last training rows so that a forecast needs no history from the caller.
    **kwargs
        ``estimator``: a regressor recorded at once (other keywords are ignored).

    Examples
    --------
    >>> import numpy as np
    >>> from sklearn.linear_model import Ridge
    >>> from sklearn.model_selection import GridSearchCV, TimeSeriesSplit
    >>> from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import Flatten
    >>> y = (np.sin(np.arange(300) / 5) + 2).reshape(-1, 1)
    >>> model = VORNTimeSeriesEstimator([("flat", Flatten([0], [0], lookback_win=5)),
    ...                                  ("reg", Ridge())], [0], [0], lookback_win=5)
    >>> search = GridSearchCV(model, {"lookback_win": [3, 8], "reg__alpha": [0.1, 10.0]},
    ...                       cv=TimeSeriesSplit(3)).fit(y)
    >>> search.best_params_
    {'lookback_win': 8, 'reg__alpha': 0.1}
    >>> search.best_estimator_.predict(y).shape
    (1, 1)
    """

    def __init__(
        self,
        steps,
        feature_columns,
        target_columns,
        look_ahead_fcolumns=None,
        lookback_win=5,
        pred_win=1,
        time_column=-1,
        init_time_optimization=False,
        data_transformation_scheme=None,
        multistep_prediction_strategy=None,
        multistep_prediction_win=1,
        multivariate_column_encoding=False,
        store_lookback_history=False,
        **kwargs,
    ):
        super().__init__()
        if look_ahead_fcolumns is None:
            look_ahead_fcolumns = []
        self.steps = steps
        self.scoring = get_scorer("neg_mean_absolute_error")
        self.cv = None
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.time_column = time_column
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.init_time_optimization = init_time_optimization
        self.data_transformation_scheme = data_transformation_scheme
        self.algorithm = "_" + str(data_transformation_scheme)
        self.multistep_prediction_strategy = multistep_prediction_strategy
        self.multistep_prediction_win = multistep_prediction_win
        self.multivariate_column_encoding = multivariate_column_encoding
        self.store_lookback_history = store_lookback_history
        self.named_steps = self._get_named_steps(self.steps)
        self.transformer_steps = None
        self.is_automate_run = True
        self.look_ahead_fcolumns = look_ahead_fcolumns
        if kwargs and "estimator" in kwargs:
            self.estimator = kwargs["estimator"]

    # --- steps -------------------------------------------------------------------------------

    def _get_named_steps(self, steps):
        named = {}
        for step in steps:
            named[step[0]] = step[1]
        return named

    def set_scoring(self, scoring):
        """Use `scoring` (a scorer callable (estimator, X, y)) in `score`."""
        self.scoring = scoring
        return self

    def set_cross_validation(self, cv):
        """Record a cross-validation setting for regressors that run a search."""
        self.cv = cv
        return self

    def _validate_steps(self, steps):
        transformers = [step[1] for step in steps[:-1]]
        regressor = steps[-1][1]
        if not transformers:
            raise _coded_error("QUILTATSLIBS0043E")
        if not check_object_is_estimator(regressor):
            raise _coded_error("QUILTATSLIBS0044E")

    def _init_transformer_and_estimator(self):
        self._validate_steps(self.steps)
        self.transformer_steps = [step[1] for step in self.steps[:-1]]
        if self.init_time_optimization and self.is_automate_run:
            return
        self.estimator = self.steps[-1][1]

    @property
    def is_exogenous_pipeline_(self):
        """True when the model takes exogenous feature columns."""
        if self.look_ahead_fcolumns is None:
            return False
        if len(self.look_ahead_fcolumns) > 0:
            return True
        if set(self.feature_columns) != set(self.target_columns):
            return True
        return len(self.feature_columns) == 0

    @property
    def is_future_exogenous_pipeline_(self):
        """True when the model needs future values of look-ahead columns."""
        if not self.is_exogenous_pipeline_:
            return False
        return len(self.look_ahead_fcolumns) > 0

    # --- value transformation schemes --------------------------------------------------------

    def _transformed_columns(self):
        return sorted(set(self.feature_columns) | set(self.target_columns))

    def _input_data_transformation(self, X, learn_means=False):
        """Return X after the value scheme (a float64 copy), or X itself for no scheme.

        The mean schemes learn their column means when `learn_means` is true (fit) and reuse
        the learned means otherwise, so that predictions are made and brought back on the
        scale the regressor was trained on.
        """
        if self.data_transformation_scheme == "auto":
            at_most_zero = np.asarray(X) <= 0
            if at_most_zero.ndim > 1:
                at_most_zero = at_most_zero.reshape(at_most_zero.shape[0], -1).any(axis=1)
            self.data_transformation_scheme = None if np.sum(at_most_zero) > 0 else "log"
        scheme = self.data_transformation_scheme
        if scheme is None or not _is_array_value(X):
            return X
        if scheme not in _ELEMENT_SCHEMES and scheme not in _MEAN_SCHEMES:
            raise _coded_error("QUILTATSLIBS0042E")

        def _mean_transform(clm_index, x, operation):
            means = x[:, clm_index].mean(axis=0)
            if operation == "division":
                means[means == 0] = 1.0
                x[:, clm_index] = x[:, clm_index] / means
            elif operation == "substraction":
                x[:, clm_index] = x[:, clm_index] - means
            return x, means

        x = np.array(X, dtype=np.float64, copy=True)
        columns = self._transformed_columns()
        if scheme in _MEAN_SCHEMES:
            operation, then_log = _MEAN_SCHEMES[scheme]
            if not learn_means and self._has_learned_means(columns):
                means = self.mean_clm
                x[:, columns] = (
                    x[:, columns] / means if operation == "division" else x[:, columns] - means
                )
            else:
                x, means = _mean_transform(columns, x, operation)
                self.mean_clm_index = columns
                self.mean_clm = means
            if then_log:
                x[:, columns] = _get_log_transform(x[:, columns])
            return x

        values = x[:, columns]
        with np.errstate(invalid="ignore", divide="ignore"):
            if scheme == "log":
                values = _get_log_transform(values)
            elif scheme == "sqrt":
                values = np.sqrt(values)
            elif scheme == "reciprocal":
                values = 1.0 / (values + 1.0)
            elif scheme == "anscombe":
                values = 2.0 * np.sqrt(values + 0.375)
            else:
                values = np.arctanh(np.clip(values, -_FISHER_BOUND, _FISHER_BOUND))
        x[:, columns] = values
        return x

    def _has_learned_means(self, columns):
        return (
            getattr(self, "mean_clm", None) is not None
            and list(getattr(self, "mean_clm_index", [])) == list(columns)
        )

    def _output_data_transformation(self, y):
        """Bring predictions of the target columns back to the scale of the series."""
        scheme = self.data_transformation_scheme
        if scheme is None or not _is_array_value(y):
            return y

        def inv_mean_transform(pred, target_columns, mean_clm, mean_clm_index, operation):
            positions = [list(mean_clm_index).index(c) for c in target_columns]
            factors = np.asarray(mean_clm)[positions]
            pred = np.asarray(pred, dtype=np.float64)
            if len(target_columns) > 1:
                grouped = pred.reshape(-1, len(target_columns))
                out = grouped * factors if operation == "division" else grouped + factors
                return out.reshape(pred.shape)
            return pred * factors[0] if operation == "division" else pred + factors[0]

        with np.errstate(invalid="ignore", divide="ignore", over="ignore"):
            if scheme in _MEAN_SCHEMES:
                operation, then_log = _MEAN_SCHEMES[scheme]
                values = _get_inv_log_transform(y) if then_log else y
                return inv_mean_transform(
                    values, self.target_columns, self.mean_clm, self.mean_clm_index, operation
                )
            if scheme == "log":
                return _get_inv_log_transform(y)
            if scheme == "sqrt":
                return np.square(y)
            if scheme == "reciprocal":
                return 1.0 / y - 1.0
            if scheme == "anscombe":
                return np.square(y) / 4.0 - 0.375
            if scheme == "fisher":
                return np.tanh(y)
        return y

    # --- fitting -----------------------------------------------------------------------------

    def _multi_variate_col_encoder(self, Xt):
        """Append one indicator column per target to rows that come in groups of one row per
        target (per-target window transformers with several targets); else return Xt."""
        n_targets = len(self.target_columns)
        if n_targets <= 1:
            return Xt
        if not isinstance(self.transformer_steps[0], _PER_TARGET_KINDS):
            return Xt
        n_rows = len(Xt)
        groups = int(n_rows / n_targets)
        block = np.zeros((n_rows, n_targets), dtype=np.float64)
        block[: groups * n_targets] = np.tile(np.eye(n_targets), (groups, 1))
        return np.hstack((Xt, block))

    def _data_fit_transform(self, X, y=None):
        for step in self.transformer_steps:
            if hasattr(step, "fit_transform"):
                res = step.fit_transform(X, y)
            else:
                res = step.fit(X, y).transform(X)
            if isinstance(res, tuple):
                X, y = res[0], res[1]
            else:
                X = res
        return X, y

    def _data_transform(self, X, y=None):
        for step in self.transformer_steps:
            res = step.transform(X)
            if isinstance(res, tuple):
                X, y = res[0], res[1]
            else:
                X = res
        return X, y

    def _adjust_indices(self, target_columns=None, feature_columns=None):
        """Re-point the column lists of a fitted, non-exogenous forecaster and of its steps."""
        if self.is_exogenous_pipeline_:
            raise RuntimeError("Should not call adjust_indices on an exogenous pipeline")
        if target_columns is None:
            target_columns = []
        if feature_columns is None:
            feature_columns = []
        old_columns = self._transformed_columns()
        self.target_columns = target_columns
        self.feature_columns = feature_columns
        if self._has_learned_means(old_columns):
            new_columns = self._transformed_columns()
            if len(new_columns) == len(old_columns):
                # The caller keeps the columns in order; the learned means follow them.
                self.mean_clm_index = new_columns
        per_target = isinstance(self, (DifferenceUnrolledBlender, LocalizedUnrolledBlender))
        for step in self.transformer_steps:
            adjust = getattr(step, "_adjust_indices", None)
            if callable(adjust):
                adjust(
                    target_columns=target_columns,
                    feature_columns=target_columns if per_target else feature_columns,
                )

    def _reset_fc_cols_and_lookback(self, feature_columns, target_columns, lookback_win, pred_win):
        """Split per-column lookbacks into windowed columns and look-ahead columns (lookback
        below 0). Returns (feature columns, lookbacks, look-ahead columns)."""
        if not isinstance(lookback_win, list):
            return feature_columns, lookback_win, []
        look_ahead, kept_columns, kept_lookbacks = [], [], []
        for i, lookback in enumerate(lookback_win):
            column = feature_columns[i]
            if lookback < 0:
                if column in target_columns:
                    raise AssertionError("feature col should not be part of target col.")
                look_ahead.append(column)
            else:
                kept_columns.append(column)
                kept_lookbacks.append(lookback)
        return kept_columns, kept_lookbacks, look_ahead

    def _store_lookback_history_X(self, X):
        if not self.store_lookback_history:
            raise _coded_error("QUILTATSLIBS0045E")
        max_lookback = get_max_lookback(self.lookback_win)
        if max_lookback > 0:
            self.lookback_data_X = np.array(np.asarray(X)[-max_lookback:], copy=True)
            if self.look_ahead_fcolumns is not None and len(self.look_ahead_fcolumns) > 0:
                history = np.asarray(
                    self.lookback_data_X[:, self.look_ahead_fcolumns], dtype=np.float64
                )
                with warnings.catch_warnings():
                    # An all-NaN column has the mean NaN; numpy also warns about it.
                    warnings.simplefilter("ignore", RuntimeWarning)
                    means = np.nanmean(history, axis=0)
                self.look_ahead_mean = np.tile(means.reshape(1, -1), (self.pred_win, 1))
        else:
            self.lookback_data_X = None

    def _add_lookback_history_to_X(self, X):
        if not self.store_lookback_history:
            raise _coded_error("QUILTATSLIBS0045E")
        max_lookback = get_max_lookback(self.lookback_win)
        if X is None:
            return self.lookback_data_X.copy() if max_lookback > 0 else None
        if max_lookback > 0:
            try:
                return np.concatenate((self.lookback_data_X, X), axis=0)
            except Exception as exc:
                raise _coded_error("QUILTATSLIBS0055E", str(exc)) from exc
        return X

    def _add_exogenous_to_X(self, X, exogenous):
        if len(exogenous.shape) == 1:
            exogenous = exogenous.reshape(-1, 1)
        if exogenous.shape[0] != self.pred_win:
            raise AssertionError("number of rows in exogenous cols should match with pred win.")
        if len(self.look_ahead_fcolumns) != exogenous.shape[1]:
            raise AssertionError("exogenous cols not in proper format.")
        block = np.full((self.pred_win, X.shape[1]), np.nan)
        block[:, list(self.look_ahead_fcolumns)] = exogenous
        return np.concatenate((X, block), axis=0)

    def _display_transformations(self, X, y=None):
        """The value-transformed, windowed pair (Xt, yt) that fit trains the regressor on."""
        X = self._input_data_transformation(X, learn_means=True)
        return self._data_fit_transform(X, y)

    def fit(self, X, y=None):
        """Fit the window steps and the regressor on the series X; returns self.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Training series, one row per time step, oldest first.
        y : array-like, optional
            Targets, when the window steps do not derive them from X.

        Returns
        -------
        VORNTimeSeriesEstimator
            The fitted forecaster.

        Raises
        ------
        ValueError
            When `multistep_prediction_win` is not a whole number of at least 1 or
            `multistep_prediction_strategy` is not None, "recursive" or "multioutput".
        """
        self._check_multistep_settings(strategy=True)
        # Feature and target columns are positions in this table: later series must have its
        # column count.
        record_n_features(self, X)
        if self.store_lookback_history:
            self._store_lookback_history_X(X)
        X = self._input_data_transformation(X, learn_means=True)
        self._init_transformer_and_estimator()
        Xt, yt = self._data_fit_transform(X, y)
        if self.multivariate_column_encoding:
            Xt = self._multi_variate_col_encoder(Xt)
        if self.cv is None:
            self.cv = TimeSeriesTrainTestSplit(n_test_size=int(0.3 * np.shape(Xt)[0]))
        regressor = self.estimator
        if (
            hasattr(regressor, "set_params")
            and callable(regressor.set_params)
            and "input_dimension" in regressor.get_params()
            and check_model_type_is_dl(regressor)
        ):
            dimension = regressor.get_params()["input_dimension"]
            n_columns = np.shape(Xt)[1]
            new_dimension = (n_columns, dimension[1]) if len(dimension) > 1 else (n_columns,)
            regressor.set_params(input_dimension=new_dimension)
        regressor.fit(Xt, yt)
        self.is_automate_run = True
        return self

    def _check_multistep_settings(self, strategy=False):
        """Refuse a number of multi-step forecast steps below 1 and, with `strategy`, a
        multi-step strategy other than None, "recursive" and "multioutput"."""
        steps = self.multistep_prediction_win
        if not isinstance(steps, numbers.Integral) or isinstance(steps, bool) or steps < 1:
            raise ValueError(
                Messages.get_message("0", message_id="QUILTATSLIBS0031E")
                + f" Got multistep_prediction_win={steps!r}; it must be a whole number of at "
                "least 1."
            )
        if strategy and self.multistep_prediction_strategy not in _STRATEGIES:
            raise ValueError(
                Messages.get_message(message_id="QUILTATSLIBS0051E")
                + f" Got multistep_prediction_strategy={self.multistep_prediction_strategy!r}; "
                "it must be None, 'recursive' or 'multioutput'."
            )

    def _require_fitted(self):
        """scikit-learn's NotFittedError for a forecaster that has not been fitted."""
        check_is_fitted(self)

    def _check_columns(self, X):
        """Refuses a series whose column count differs from the training series' (the feature
        and target columns are positions); None (the stored history) passes."""
        if X is not None:
            check_n_features(self, X)

    def __sklearn_is_fitted__(self):
        """Fitted once `fit` has taken the steps and the regressor has been fitted."""
        return (
            self.transformer_steps is not None
            and hasattr(self, "estimator")
            and is_fitted(self.estimator)
        )

    # --- prediction --------------------------------------------------------------------------

    def _lookback_rule_a(self):
        if self.look_ahead_fcolumns is not None:
            return get_max_lookback(self.lookback_win)
        return self.lookback_win

    def predict_sliding_window(self, X):
        """One-step predictions aligned with the rows of X (None where no window exists)."""
        self._require_fitted()
        self._check_columns(X)
        return self._predict(X).reshape(-1, len(self.target_columns))

    def __str__(self):
        text = type(self).__name__ + "("
        for name, value in sorted(self.get_params().items(), key=lambda item: item[0]):
            if name == "estimator":
                continue
            text += name + "=" + str(value) + ",\n\t\t\t\t"
        return text.rstrip(",\n\t") + ")"

    def _recursive_predict_helper(self, X):
        """Forecast `multistep_prediction_win` steps from X (lookback rows plus placeholders),
        feeding every one-step forecast back into the window."""
        lookback = get_max_lookback(self.lookback_win)
        if getattr(self, "is_recursive_multi_step_sliding", False) is True:
            return self.predict_sliding_window(X)[lookback:]
        n_targets = len(self.target_columns)
        if self.multistep_prediction_win < 1:
            return np.empty((0, n_targets))
        X = np.asarray(X, dtype=np.float64)
        forecasts = self._recursive_window_forecasts(
            X[None, :lookback],
            first_future=X[lookback:],
            later_future=np.zeros((self.pred_win, X.shape[1])),
            check_missing=False,
        )
        return forecasts.reshape(-1, n_targets)

    def predict(self, X=None, supporting_features=None, prediction_type=None):
        """Forecast the next horizon after X, or predict every window of X.

        Parameters
        ----------
        X : array of shape (n_rows, n_columns) or None
            Recent rows of the series (None with a stored lookback history).
        supporting_features : array or None
            Future values of the look-ahead columns, one row per step of the horizon.
        prediction_type : str or None
            "forecast" (default) or "sliding_window", case ignored.

        Returns
        -------
        ndarray
            Forecasts in the units of the target columns: the horizon after X (one row per
            step), or one row per window of X for "sliding_window".

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        Exception
            Coded messages: X holds NaN, the prediction type is not supported, or X has fewer
            rows than the lookback window.
        """
        self._require_fitted()
        self._check_multistep_settings()
        if isinstance(supporting_features, np.matrix):
            supporting_features = np.asarray(supporting_features).squeeze()
        if isinstance(X, np.matrix):
            X = np.asarray(X)
        max_lookback = self._lookback_rule_a()
        if X is not None:
            X = check_array(
                X,
                dtype=np.float64,
                ensure_all_finite=False,
                ensure_2d=False,
                ensure_min_samples=0,
            )
            if np.isnan(X).any():
                raise _coded_error("QUILTATSLIBS0067E")
            if not self.store_lookback_history:
                # (with a stored history, joining it refuses another column count)
                self._check_columns(X)
        if prediction_type is not None:
            kind = prediction_type.lower()
            if kind == Score.PREDICT_SLIDING_WINDOW:
                if self.pred_win == 1:
                    return self.predict_sliding_window(X)
                if self.pred_win > 1:
                    return self.predict_multi_step_sliding_window(X)
                raise _coded_error("QUILTATSLIBS0046E", prediction_type)
            if kind != Score.PREDICT_FORECAST:
                raise _coded_error("QUILTATSLIBS0046E", prediction_type)

        if self.store_lookback_history:
            X = self._add_lookback_history_to_X(X)
        n_rows = X.shape[0]
        if n_rows - max_lookback < 0:
            raise _coded_error("QUILTATSLIBS0047E", str(max_lookback), str(n_rows))

        pred_win = self.pred_win
        if self.look_ahead_fcolumns is not None and len(self.look_ahead_fcolumns) > 0:
            future = supporting_features
            if future is None:
                future = self.look_ahead_mean
            X = self._add_exogenous_to_X(X, future)
            X = X[max(X.shape[0] - (max_lookback + pred_win), 0) :]
            # The appended rows hold placeholders (0.0) outside the look-ahead columns; any
            # value still missing after that is a missing input, not a placeholder.
            if pred_win > 0:
                others = [c for c in range(X.shape[1]) if c not in set(self.look_ahead_fcolumns)]
                X[-pred_win:, others] = 0.0
            if np.isnan(X).any():
                raise _coded_error("QUILTATSLIBS0067E")
        else:
            kept = max_lookback if self.look_ahead_fcolumns is not None else self.lookback_win
            X = X[n_rows - kept :]
            if pred_win > 0:
                n_future = (
                    pred_win
                    if self.multistep_prediction_strategy == "recursive"
                    else self.multistep_prediction_win
                )
                X = np.concatenate((X, np.zeros((n_future, X.shape[1]))), axis=0)

        if self.multistep_prediction_win == 1:
            y_pred = self.predict_sliding_window(X)
            start = max_lookback - 1 if pred_win == 0 else max_lookback
            return np.asarray(y_pred[start:], dtype=np.float64)
        if pred_win == 1 and self.multistep_prediction_strategy == "recursive":
            return self._recursive_predict_helper(X)
        # Rows without a window (one-step models) come back as NaN, not None.
        return np.asarray(self.predict_multi_step_sliding_window(X), dtype=np.float64).reshape(
            -1, len(self.target_columns)
        )

    def _predict(self, X, num_predictions=-1):
        """One prediction pass over the windows of X, mapped back to the scale of X.

        For a horizon of one step the result has one row per row of X, None in the leading
        rows that have no window; otherwise one step-major row per window.
        """
        num_samples_in_input = X.shape[0]
        y_pred = self._mapped_back(self.estimator.predict(self._model_rows(X)))
        if self.pred_win != 1:
            return y_pred

        if y_pred.ndim == 1:
            null_padding = np.full(num_samples_in_input, None, dtype=object)
        else:
            null_padding = np.full((num_samples_in_input, y_pred.shape[1]), None, dtype=object)
        if num_predictions > 0:
            keep = max(num_samples_in_input - num_predictions, 0)
            return np.concatenate((null_padding[:keep], y_pred[-num_predictions:]), axis=0)
        keep = max(num_samples_in_input - len(y_pred), 0)
        return np.concatenate((null_padding[:keep], y_pred), axis=0)

    def _model_rows(self, X):
        """The regressor's input rows for the series X: value scheme, window steps and, when
        asked for, the target indicator columns."""
        X = self._input_data_transformation(X)
        Xt, _ = self._data_transform(X, y=None)
        if self.multivariate_column_encoding:
            Xt = self._multi_variate_col_encoder(Xt)
        return Xt

    def _mapped_back(self, y_pred):
        """Regressor outputs brought back through the window step's inverse and the value
        scheme's inverse; infinite values become NaN."""
        n_targets = len(self.target_columns)
        first_step = self.transformer_steps[0]
        if self.pred_win == 1:
            y_pred = np.reshape(y_pred, (-1, n_targets))
            if isinstance(first_step, TargetTransformer):
                y_pred = np.reshape(first_step.inverse_transform(y_pred), (-1, n_targets))
        elif isinstance(first_step, TargetTransformer):
            y_pred = first_step.inverse_transform(y_pred)
            if isinstance(first_step, self._regrouped_kinds()):
                y_pred = self._transformer_helper(y_pred)
        y_pred = self._output_data_transformation(y_pred)
        y_pred = np.asarray(y_pred)
        if y_pred.dtype.kind == "f":
            y_pred = np.where(np.isinf(y_pred), np.nan, y_pred)
        return y_pred

    def score(self, X, y=None, sample_weight=None):
        """Score the regressor on the windows of X with the scorer (on the transformed scale).

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series whose windows and targets are scored.
        y : array-like, optional
            Targets, when the window steps do not derive them from X.
        sample_weight : array-like, optional
            Weights handed to the scorer.

        Returns
        -------
        float
            The scorer's value, greater is better.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        """
        self._require_fitted()
        self._check_columns(X)
        X = self._input_data_transformation(X)
        Xt, yt = self._data_transform(X, y)
        if self.multivariate_column_encoding:
            Xt = self._multi_variate_col_encoder(Xt)
        if sample_weight is not None:
            return self.scoring(self.estimator, Xt, yt, sample_weight=sample_weight)
        return self.scoring(self.estimator, Xt, yt)

    def set_params(self, attr="steps", **params):
        """Set parameters: keys "<step name>__<parameter>" go to that step's own `set_params`,
        and "lookback_win" reaches the first step as well; the other keys become attributes of
        the estimator and must name its constructor parameters (of its class or of
        `VORNTimeSeriesEstimator`) or "estimator". Returns the estimator."""
        step_prefixes = [step[0] + "__" for step in self.steps]
        valid = (
            set(self._get_param_names())
            | set(VORNTimeSeriesEstimator._get_param_names())
            | {"estimator"}
        )
        unknown = [
            key
            for key in params
            if key not in valid and not any(key.startswith(p) for p in step_prefixes)
        ]
        if unknown:
            raise ValueError(
                f"Invalid parameter {unknown[0]!r} for estimator {type(self).__name__}. Valid "
                f"parameters are {sorted(valid)}, and <step name>__<parameter> for the steps "
                f"{[step[0] for step in self.steps]}."
            )
        remainder = copy.deepcopy(params)
        for step in self.steps:
            prefix = step[0] + "__"
            step_params = {}
            for key in params:
                if key.startswith(prefix):
                    value = remainder.pop(key) if key in remainder else copy.deepcopy(params[key])
                    step_params[key.split(prefix)[1]] = value
            step[1].set_params(**step_params)
        for key in params:
            if key.startswith("lookback_win"):
                self.steps[0][1].set_params(lookback_win=params[key])
        for key, value in remainder.items():
            setattr(self, key, value)
            # The attribute now holds the value as given.
            getattr(self, "_given_arguments", {}).pop(key, None)
        return self

    def predit_recursive_multi_step(self, X):
        """Recursive forecast of `multistep_prediction_win` steps from one window of exactly
        the lookback's rows; one row per step."""
        self._require_fitted()
        lookback = self._lookback_rule_a()
        if X.shape[0] != lookback:
            raise _coded_error("QUILTATSLIBS0048E", str(lookback), str(X.shape[0]))
        if self.pred_win != 1:
            raise _coded_error("QUILTATSLIBS0049E")
        if self.multistep_prediction_win == 1:
            return self.predict(X)
        if list(self.feature_columns) != list(self.target_columns):
            raise _coded_error("QUILTATSLIBS0050E")
        n_targets = len(self.target_columns)
        window = np.array(X, copy=True)
        forecasts = []
        for _ in range(self.multistep_prediction_win):
            step = self.predict(window)
            new_row = np.zeros((1, window.shape[1]))
            new_row[0, self.target_columns] = np.asarray(step, dtype=np.float64).ravel()[:n_targets]
            window = np.concatenate((window[1:], new_row), axis=0)
            forecasts.append(step)
        if not forecasts:
            return np.empty((0, n_targets))
        return np.concatenate(forecasts, axis=0)

    def _use_parallel_version_of_multi_step_sliding_window(self, X):
        """Recursive forecast of every window of X (rows i - L ... i - 1 for i = L ... n - W);
        one flattened, step-major row per window, in window order.

        The recursion runs step by step over all windows at once (one model call per step on
        the rows of every window). Inputs with at least `_POOL_MIN_WINDOWS` windows are split
        into one contiguous block of windows per worker process; the result does not depend on
        the number of workers.
        """
        lookback = self._lookback_rule_a()
        n_windows = np.shape(X)[0] - self.multistep_prediction_win - lookback + 1
        if n_windows < 1:
            return np.empty((0, 0))
        self._check_recursive_window_settings()
        X = np.asarray(X, dtype=np.float64)
        if X.ndim != 2:
            X = X.reshape(X.shape[0], -1)
        # (window, row, column) view of the windows; nothing is copied here.
        windows = sliding_window_view(X, lookback, axis=0)[:n_windows].transpose(0, 2, 1)
        workers = _pool_size() if n_windows >= _POOL_MIN_WINDOWS else 1
        workers = max(min(workers, n_windows), 1)
        if workers == 1:
            return self._recursive_window_forecasts(windows)
        edges = np.linspace(0, n_windows, workers + 1).round().astype(int)
        parts = Parallel(n_jobs=workers)(
            delayed(_recursive_block_forecasts)(self, windows[a:b])
            for a, b in zip(edges[:-1], edges[1:])
        )
        return np.vstack(parts)

    def _check_recursive_window_settings(self):
        """The settings a recursive forecast from a window needs: one-step windows and, for more
        than one step, feature columns equal to the target columns."""
        if self.pred_win != 1:
            raise _coded_error("QUILTATSLIBS0049E")
        if self.multistep_prediction_win != 1 and list(self.feature_columns) != list(
            self.target_columns
        ):
            raise _coded_error("QUILTATSLIBS0050E")

    def _recursive_future_row(self, n_columns):
        """The row appended after each window of a recursive forecast as `predict` builds it:
        zeros, and the stored look-ahead means in the look-ahead columns."""
        if self.look_ahead_fcolumns is not None and len(self.look_ahead_fcolumns) > 0:
            block = self._add_exogenous_to_X(np.zeros((0, n_columns)), self.look_ahead_mean)
            others = [c for c in range(n_columns) if c not in set(self.look_ahead_fcolumns)]
            block[:, others] = 0.0
            return block
        return np.zeros((self.pred_win, n_columns))

    def _recursive_window_forecasts(self, windows, first_future=None, later_future=None,
                                    check_missing=True):
        """Recursive forecasts of `multistep_prediction_win` steps from every window.

        `windows` is (B, L, C). At each step every window is followed by its future row(s)
        (`first_future` at the first step, `later_future` after it; by default the row of
        `_recursive_future_row`), all windows get one prediction from one model call, and each
        window then drops its oldest row and takes a row of zeros holding its prediction in
        the target columns. With `check_missing` a NaN in any window stops the forecast with
        "QUILTATSLIBS0067E", as a forecast from that window through `predict` does.
        Returns (B, W * T): per window the T values of each step, step after step.

        Windows are taken in groups whose windowed rows stay within `_BLOCK_CELLS` values
        (one group for all but very large inputs); each group is copied on its own.
        """
        n_windows, lookback, n_columns = windows.shape
        if later_future is None:
            later_future = self._recursive_future_row(n_columns)
        if first_future is None:
            first_future = later_future
        block_len = lookback + np.shape(later_future)[0]
        if self.data_transformation_scheme in _MEAN_SCHEMES and not self._has_learned_means(
            self._transformed_columns()
        ):
            group = 1  # means taken from the input itself: every window on its own
        else:
            group = max(_BLOCK_CELLS // (block_len * block_len * n_columns), 1)
        out = np.empty((n_windows, self.multistep_prediction_win * len(self.target_columns)))
        for start in range(0, n_windows, group):
            stop = min(start + group, n_windows)
            out[start:stop] = self._recursive_group_forecasts(
                windows[start:stop], first_future, later_future, check_missing
            )
        return out

    def _recursive_group_forecasts(self, windows, first_future, later_future, check_missing):
        """`_recursive_window_forecasts` of one group of windows: one model call per step."""
        n_windows, lookback, n_columns = windows.shape
        n_targets = len(self.target_columns)
        n_steps = self.multistep_prediction_win
        targets = list(self.target_columns)
        current = np.array(windows, dtype=np.float64)
        out = np.empty((n_windows, n_steps, n_targets))
        for s in range(n_steps):
            future = first_future if s == 0 else later_future
            blocks = np.concatenate(
                (current, np.broadcast_to(future, (n_windows,) + np.shape(future))), axis=1
            )
            if check_missing and np.isnan(blocks).any():
                raise _coded_error("QUILTATSLIBS0067E")
            step = self._stacked_block_pass(blocks, lookback)
            out[:, s] = step
            if s + 1 < n_steps:
                new_rows = np.zeros((n_windows, 1, n_columns))
                new_rows[:, 0, targets] = step
                current = np.concatenate((current[:, 1:], new_rows), axis=1)
        return out.reshape(n_windows, n_steps * n_targets)

    def _stacked_block_pass(self, blocks, lookback):
        """The one-step prediction after the `lookback` window rows of every block of `blocks`
        (B, L + 1, C): (B, T) floats, as `predict_sliding_window` gives it for each block, from
        one model call for the blocks laid end to end as one series.

        Windowing that series gives a window at every position, also across block borders;
        the window of block b is the one at position b * (L + 1). Only those rows go to the
        regressor; the other rows are given zeros so that the window step's inverse, which
        works row by row, sees the row layout of its latest transform. Window steps whose
        output rows do not follow that layout are run block by block.
        """
        n_blocks, block_len, n_columns = blocks.shape
        n_targets = len(self.target_columns)
        n_positions = (n_blocks - 1) * block_len + 1
        Xt = self._model_rows(blocks.reshape(-1, n_columns))
        n_rows = len(Xt)
        if n_rows > 0 and n_rows % n_positions == 0:
            per_window = n_rows // n_positions
            take = (
                np.arange(n_blocks)[:, None] * (block_len * per_window) + np.arange(per_window)
            ).ravel()
            chosen = Xt.iloc[take] if hasattr(Xt, "iloc") else np.asarray(Xt)[take]
            y_chosen = np.asarray(self.estimator.predict(chosen))
            y_all = np.zeros((n_rows,) + y_chosen.shape[1:], dtype=np.result_type(y_chosen, 0.0))
            y_all[take] = y_chosen
            mapped = np.asarray(self._mapped_back(y_all))
            if mapped.ndim == 2 and mapped.shape == (n_positions, n_targets):
                return np.asarray(mapped[::block_len], dtype=np.float64)
        rows = [
            np.asarray(self.predict_sliding_window(block)[lookback:], dtype=np.float64).ravel()
            for block in blocks
        ]
        return np.array([row[:n_targets] for row in rows], dtype=np.float64)

    def _use_multioutput_version_of_multi_step_sliding_window(self, X):
        return self._predict(X).reshape(-1, len(self.target_columns))

    def predict_multi_step_sliding_window(self, X):
        """Multi-step forecasts from every window of X, stacked in window order."""
        self._require_fitted()
        self._check_multistep_settings()
        self._check_columns(X)
        lookback = self._lookback_rule_a()
        if lookback > 0 and self.multistep_prediction_strategy == "recursive":
            self.is_recursive_multi_step_sliding = True
            try:
                result = self._use_parallel_version_of_multi_step_sliding_window(X)
                result = result.reshape(-1, len(self.target_columns))
            finally:
                self.is_recursive_multi_step_sliding = False
            return result
        if lookback > 0 and self.multistep_prediction_strategy == "multioutput":
            return self._use_multioutput_version_of_multi_step_sliding_window(X)
        raise _coded_error("QUILTATSLIBS0051E")

    def _regrouped_kinds(self):
        """Window transformers whose multi-step inverse output is regrouped per window."""
        if self.look_ahead_fcolumns is not None:
            return _PER_TARGET_KINDS_X
        return _PER_TARGET_KINDS

    def _transformer_helper(self, y_pred):
        """Regroup rows that come in groups of one row per target (one column per step) into
        one step-major row per group; an incomplete last group is dropped."""
        y_pred = np.asarray(y_pred)
        n_targets = len(self.target_columns)
        groups = int(y_pred.shape[0] / n_targets)
        n_steps = y_pred.shape[1]
        block = y_pred[: groups * n_targets].reshape(groups, n_targets, n_steps)
        return block.transpose(0, 2, 1).reshape(groups, n_steps * n_targets)

    # --- prediction intervals ----------------------------------------------------------------

    def _recursive_predict_proba_helper(self, X):
        lookback = self._lookback_rule_a()
        if self.multistep_prediction_win > 1 and np.shape(X)[0] != lookback:
            # Later steps forecast from one window only: the input must be exactly that window.
            raise _coded_error("QUILTATSLIBS0048E", str(lookback), str(np.shape(X)[0]))
        forecasts = np.asarray(self.predict(X), dtype=np.float64).reshape(
            -1, len(self.target_columns)
        )
        result = None
        for s in range(self.multistep_prediction_win):
            if s == 0:
                result = self.predict_proba(X)
            elif self.recursive_cnt > 0:
                X = X[1:lookback]
                new_row = np.zeros((1, X.shape[1]))
                new_row[0, self.target_columns] = forecasts[s - 1]
                X = np.concatenate((X, new_row), axis=0)
                result = np.concatenate((result, self.predict_proba(X)), axis=0)
        return result

    def predict_proba(self, X):
        """Prediction intervals: array output x window x 2 (lower, upper bound).

        X is windowed whole, extended by placeholder rows so that the last window's horizon is
        the future after X. With the recursive strategy the intervals of
        `multistep_prediction_win` future steps are stacked along the first axis.
        """
        if hasattr(self, "estimator") and not isinstance(self.estimator, LeaderBlend):
            raise _coded_error("QUILTATSLIBS0053E")
        self._require_fitted()
        self._check_multistep_settings()
        self._check_columns(X)
        pred_win = self.pred_win
        if pred_win > 0:
            recursive = self.multistep_prediction_strategy == "recursive"
            if recursive and hasattr(self, "recursive_cnt"):
                self.recursive_cnt -= 1
                extension = pred_win
            elif recursive:
                self.recursive_cnt = self.multistep_prediction_win
                try:
                    return self._recursive_predict_proba_helper(X)
                finally:
                    del self.recursive_cnt
            else:
                extension = self.multistep_prediction_win
            X = np.concatenate((X, np.zeros((extension, np.shape(X)[1]))), axis=0)
        X = self._input_data_transformation(X)
        Xt, _ = self._data_transform(X, y=None)
        if self.multivariate_column_encoding:
            Xt = self._multi_variate_col_encoder(Xt)
        try:
            intervals = np.asarray(self.estimator.predict_proba(Xt)).T
            lower, upper = intervals[0], intervals[1]
            n_targets = len(self.target_columns)
            first_step = self.transformer_steps[0]
            if pred_win > 1:
                if isinstance(first_step, TargetTransformer):
                    lower = first_step.inverse_transform(lower)
                    upper = first_step.inverse_transform(upper)
                    if isinstance(first_step, self._regrouped_kinds()):
                        lower = self._transformer_helper(lower)
                        upper = self._transformer_helper(upper)
            else:
                if n_targets == 1 and lower.ndim == 1:
                    lower = lower.reshape(-1, 1)
                    upper = upper.reshape(-1, 1)
                if isinstance(first_step, TargetTransformer):
                    lower = np.reshape(first_step.inverse_transform(lower), (-1, n_targets))
                    upper = np.reshape(first_step.inverse_transform(upper), (-1, n_targets))
            lower = self._output_data_transformation(lower)
            upper = self._output_data_transformation(upper)
            return np.array([lower, upper], dtype=np.float64).T
        except Exception as exc:
            raise _coded_error("QUILTATSLIBS0052E") from exc

    # --- parameters and state ----------------------------------------------------------------

    def get_params(self, deep=True):
        """Constructor parameters, plus the recorded regressor under "estimator" once there
        is one (given with the ``estimator`` keyword or set by fit).

        A parameter whose attribute the constructor derived from the argument (the presets'
        adjusted ``n_jobs`` and doubled budgets) is reported as the argument was given while
        the attribute still holds the derived value, so that `clone` rebuilds the same
        estimator."""
        params = super().get_params(deep=deep)
        for name, (given, derived) in getattr(self, "_given_arguments", {}).items():
            if name in params and _still_derived(params[name], derived):
                params[name] = given
        if hasattr(self, "estimator"):
            params["estimator"] = self.estimator
        return params

    def __setstate__(self, state):
        super().__setstate__(state)
        if not hasattr(self, "look_ahead_fcolumns"):
            self.look_ahead_fcolumns = None


def _still_derived(value, derived):
    """Whether an attribute still holds the value its constructor derived (numbers compare by
    value, so that a pickled round trip keeps the pairing)."""
    if value is derived:
        return True
    return (isinstance(derived, numbers.Number) and not isinstance(derived, bool)
            and type(value) is type(derived) and value == derived)


class UnrolledBlender(VORNTimeSeriesEstimator):
    """Windowed ensemble forecaster over raw lookback windows (`Flatten` + `LeaderBlend`).

    Forecasting h steps ahead: the defaults forecast one step (``pred_win=1``,
    ``multistep_prediction_win=1``). For a horizon of h steps set
    ``multistep_prediction_strategy="recursive"`` and ``multistep_prediction_win=h`` (the
    one-step model is fed its own forecasts), or ``pred_win=h`` with
    ``multistep_prediction_strategy="multioutput"`` and ``multistep_prediction_win=h`` (one
    model call predicts all h steps). With ``store_lookback_history=True``, ``predict(None)``
    then returns the h steps after the training series, one row per step; otherwise pass the
    last rows of the series (at least ``lookback_win``).

    The search settings build the `LeaderBlend` once, at construction; the search itself runs
    in `fit`. The budgets are doubled for more than 19 targets with a horizon of at least 100.
    The search stops running candidates a few seconds after its budget is spent and keeps the
    best scored in time. Two fits of the same data and settings give the same forecast when
    the budget let the search score every candidate; a search cut short by its budget
    depends on the machine's speed (which candidates finished in time).

    Parameters
    ----------
    feature_columns : list of int
        Columns of the series array that enter the windows.
    target_columns : list of int
        Columns of the series array that are forecast.
    lookback_win : int or list
        Rows of history in one window, or one entry per feature column.
    pred_win : int
        Steps that one model call predicts.
    time_column : int, default -1
        Index of the time column, -1 for none.
    init_time_optimization : bool, default False
        As in `VORNTimeSeriesEstimator`.
    data_transformation_scheme : str or None, default None
        Value scheme (see `VORNTimeSeriesEstimator`).
    total_execution_time : float, default 2
        Time budget of the whole regression search, in minutes.
    execution_time_per_pipeline : float, default 1
        Time budget of one candidate pipeline of the search, in minutes.
    dag_granularity : str, default "default"
        Predefined search graph of `prepare_regressor`: "default", "tiny", "flat",
        "multioutput_tiny", "multioutput_flat", "optimised_multioutput_flat",
        "regression_chain_flat", "regression_chain_tiny", "MIMO_flat", "MINO_complete_flat",
        "multi_xgboost", "multi_lgbm", "xgboost" or "lgbm".
    execution_platform : str, default "spark_node_random_search"
        Where the search runs: "spark_node_random_search" (a Spark session) or
        "single_node_random_search" (this machine).
    n_leaders_for_ensemble : int, default 5
        Best-ranked pipelines of the search that the ensemble combines.
    n_estimators_for_pred_interval : int, default 30
        Bagging members per leader; their spread gives the prediction intervals.
    max_samples_for_pred_interval : float or int, default 1.0
        Rows per bagging member: a fraction of the windowed rows, or a count.
    multistep_prediction_strategy : {None, "recursive", "multioutput"}, default None
        How more than one future step is predicted (see `VORNTimeSeriesEstimator`).
    multistep_prediction_win : int, default 1
        Number of future steps of a multi-step prediction, at least 1.
    ensemble_type : str, default "voting"
        "voting" averages the leaders; any other value stacks them under a meta regressor.
    store_lookback_history : bool, default False
        Keep the last training rows so that a forecast needs no history from the caller.
    n_jobs : int, default -1
        Parallel jobs of the search; -1 asks for all processors but one. Capped at the number
        of outputs (targets x `pred_win`); the attribute holds the adjusted count,
        `get_params` the request.
    look_ahead_fcolumns : list of int or None, default None
        Feature columns whose future values are supplied with a forecast request.
    **kwarg
        Passed to `VORNTimeSeriesEstimator`: ``multivariate_column_encoding`` and
        ``estimator``.

    Examples
    --------
    Forecast the 12 steps after a monthly series ``train`` (an array of one column):

    >>> model = UnrolledBlender([0], [0], lookback_win=12, pred_win=1,
    ...                         multistep_prediction_strategy="recursive",
    ...                         multistep_prediction_win=12, store_lookback_history=True,
    ...                         execution_platform="single_node_random_search",
    ...                         total_execution_time=0.25, execution_time_per_pipeline=0.05)
    >>> model.fit(train).predict(None)  # doctest: +SKIP
    """

    def __init__(
        self,
        feature_columns,
        target_columns,
        lookback_win,
        pred_win,
        time_column=-1,
        init_time_optimization=False,
        data_transformation_scheme=None,
        total_execution_time=2,
        execution_time_per_pipeline=1,
        dag_granularity="default",
        execution_platform="spark_node_random_search",
        n_leaders_for_ensemble=5,
        n_estimators_for_pred_interval=30,
        max_samples_for_pred_interval=1.0,
        multistep_prediction_strategy=None,
        multistep_prediction_win=1,
        ensemble_type="voting",
        store_lookback_history=False,
        n_jobs=-1,
        look_ahead_fcolumns=None,
        **kwarg,
    ):
        if look_ahead_fcolumns is None:
            look_ahead_fcolumns = []
        self.dag_granularity = dag_granularity
        self.execution_platform = execution_platform
        self.execution_time_per_pipeline = execution_time_per_pipeline
        self.total_execution_time = total_execution_time
        self.n_leaders_for_ensemble = n_leaders_for_ensemble
        self.n_estimators_for_pred_interval = n_estimators_for_pred_interval
        self.max_samples_for_pred_interval = max_samples_for_pred_interval
        self.ensemble_type = ensemble_type
        self.store_lookback_history = store_lookback_history
        self.n_jobs = get_optimized_n_jobs(
            n_jobs=n_jobs, no_outputs=len(target_columns) * pred_win
        )
        self._given_arguments = {"n_jobs": (n_jobs, self.n_jobs)}
        if len(target_columns) > 19 and pred_win >= 100:
            self.execution_time_per_pipeline = self.execution_time_per_pipeline * 2
            self.total_execution_time = self.total_execution_time * 2
            self._given_arguments.update(
                execution_time_per_pipeline=(execution_time_per_pipeline, self.execution_time_per_pipeline),
                total_execution_time=(total_execution_time, self.total_execution_time),
            )
        window_step = (
            "Flatten",
            Flatten(
                feature_col_index=feature_columns,
                target_col_index=target_columns,
                lookback_win=lookback_win,
                pred_win=pred_win,
                look_ahead_fcol_index=look_ahead_fcolumns,
            ),
        )
        regressor_step = prepare_regressor(
            dag_granularity=dag_granularity,
            total_execution_time=self.total_execution_time,
            execution_time_per_pipeline=self.execution_time_per_pipeline,
            r_type="AutoEnsemble",
            execution_platform=execution_platform,
            n_leaders_for_ensemble=n_leaders_for_ensemble,
            n_estimators_for_pred_interval=n_estimators_for_pred_interval,
            max_samples_for_pred_interval=max_samples_for_pred_interval,
            ensemble_type=ensemble_type,
            n_jobs=self.n_jobs,
        )
        super().__init__(
            steps=[window_step, regressor_step],
            feature_columns=feature_columns,
            target_columns=target_columns,
            look_ahead_fcolumns=look_ahead_fcolumns,
            lookback_win=lookback_win,
            pred_win=pred_win,
            time_column=time_column,
            init_time_optimization=init_time_optimization,
            data_transformation_scheme=data_transformation_scheme,
            multistep_prediction_strategy=multistep_prediction_strategy,
            multistep_prediction_win=multistep_prediction_win,
            store_lookback_history=store_lookback_history,
            **kwarg,
        )

    def name(self):
        return "UnrolledBlender"

    def set_params(self, attr="steps", **kwarg):
        return super().set_params(**kwarg)


def _per_variable_blender_init(
    self,
    feature_columns,
    target_columns,
    lookback_win,
    pred_win,
    time_column=-1,
    init_time_optimization=False,
    data_transformation_scheme=None,
    total_execution_time=2,
    execution_time_per_pipeline=1,
    dag_granularity="default",
    execution_platform="spark_node_random_search",
    n_leaders_for_ensemble=5,
    n_estimators_for_pred_interval=30,
    max_samples_for_pred_interval=1.0,
    multistep_prediction_strategy=None,
    multistep_prediction_win=1,
    ensemble_type="voting",
    multivariate_column_encoding=False,
    store_lookback_history=False,
    n_jobs=-1,
    look_ahead_fcolumns=None,
    **kwarg,
):
    """Constructor of `DifferenceUnrolledBlender` and `LocalizedUnrolledBlender`: the class
    attributes `_plain_transformer` / `_exogenous_transformer` name the window transformer."""
    if look_ahead_fcolumns is None:
        look_ahead_fcolumns = []
    self.dag_granularity = dag_granularity
    self.execution_platform = execution_platform
    self.execution_time_per_pipeline = execution_time_per_pipeline
    self.total_execution_time = total_execution_time
    self.n_leaders_for_ensemble = n_leaders_for_ensemble
    self.n_estimators_for_pred_interval = n_estimators_for_pred_interval
    self.max_samples_for_pred_interval = max_samples_for_pred_interval
    self.ensemble_type = ensemble_type
    self.store_lookback_history = store_lookback_history
    self.n_jobs = get_optimized_n_jobs(n_jobs=n_jobs, no_outputs=pred_win)
    self._given_arguments = {"n_jobs": (n_jobs, self.n_jobs)}
    exogenous = (
        len(look_ahead_fcolumns) > 0
        or len(feature_columns) != len(target_columns)
        or set(feature_columns) != set(target_columns)
    )
    if exogenous:
        transformer = self._exogenous_transformer(
            feature_col_index=feature_columns,
            target_col_index=target_columns,
            lookback_win=lookback_win,
            pred_win=pred_win,
            look_ahead_fcol_index=look_ahead_fcolumns,
        )
    else:
        transformer = self._plain_transformer(
            feature_col_index=feature_columns,
            target_col_index=target_columns,
            lookback_win=lookback_win,
            pred_win=pred_win,
        )
    regressor_step = prepare_regressor(
        dag_granularity=dag_granularity,
        total_execution_time=total_execution_time,
        execution_time_per_pipeline=execution_time_per_pipeline,
        r_type="AutoEnsemble",
        execution_platform=execution_platform,
        n_leaders_for_ensemble=n_leaders_for_ensemble,
        n_estimators_for_pred_interval=n_estimators_for_pred_interval,
        max_samples_for_pred_interval=max_samples_for_pred_interval,
        ensemble_type=ensemble_type,
        n_jobs=self.n_jobs,
    )
    VORNTimeSeriesEstimator.__init__(
        self,
        steps=[(self._step_name, transformer), regressor_step],
        feature_columns=feature_columns,
        target_columns=target_columns,
        look_ahead_fcolumns=look_ahead_fcolumns,
        lookback_win=lookback_win,
        pred_win=pred_win,
        time_column=time_column,
        init_time_optimization=init_time_optimization,
        data_transformation_scheme=data_transformation_scheme,
        multistep_prediction_strategy=multistep_prediction_strategy,
        multistep_prediction_win=multistep_prediction_win,
        multivariate_column_encoding=multivariate_column_encoding,
        store_lookback_history=store_lookback_history,
        **kwarg,
    )


class DifferenceUnrolledBlender(VORNTimeSeriesEstimator):
    """Windowed ensemble forecaster over first differences + `LeaderBlend`.

    Forecasting h steps ahead: the defaults forecast one step (``pred_win=1``,
    ``multistep_prediction_win=1``). For a horizon of h steps set
    ``multistep_prediction_strategy="recursive"`` and ``multistep_prediction_win=h`` (the
    one-step model is fed its own forecasts), or ``pred_win=h`` with
    ``multistep_prediction_strategy="multioutput"`` and ``multistep_prediction_win=h`` (one
    model call predicts all h steps). With ``store_lookback_history=True``, ``predict(None)``
    then returns the h steps after the training series, one row per step; otherwise pass the
    last rows of the series (at least ``lookback_win``).

    The window step is a `DifferenceFlatten`, or a `DifferenceFlattenX` when there are
    look-ahead columns or the feature columns are not the target columns.

    Parameters
    ----------
    feature_columns : list of int
        Columns of the series array that enter the windows.
    target_columns : list of int
        Columns of the series array that are forecast.
    lookback_win : int or list
        Rows of history in one window, or one entry per feature column.
    pred_win : int
        Steps that one model call predicts.
    time_column : int, default -1
        Index of the time column, -1 for none.
    init_time_optimization : bool, default False
        As in `VORNTimeSeriesEstimator`.
    data_transformation_scheme : str or None, default None
        Value scheme (see `VORNTimeSeriesEstimator`).
    total_execution_time : float, default 2
        Time budget of the whole regression search, in minutes.
    execution_time_per_pipeline : float, default 1
        Time budget of one candidate pipeline of the search, in minutes.
    dag_granularity : str, default "default"
        Predefined search graph of `prepare_regressor`: "default", "tiny", "flat",
        "multioutput_tiny", "multioutput_flat", "optimised_multioutput_flat",
        "regression_chain_flat", "regression_chain_tiny", "MIMO_flat", "MINO_complete_flat",
        "multi_xgboost", "multi_lgbm", "xgboost" or "lgbm".
    execution_platform : str, default "spark_node_random_search"
        Where the search runs: "spark_node_random_search" (a Spark session) or
        "single_node_random_search" (this machine).
    n_leaders_for_ensemble : int, default 5
        Best-ranked pipelines of the search that the ensemble combines.
    n_estimators_for_pred_interval : int, default 30
        Bagging members per leader; their spread gives the prediction intervals.
    max_samples_for_pred_interval : float or int, default 1.0
        Rows per bagging member: a fraction of the windowed rows, or a count.
    multistep_prediction_strategy : {None, "recursive", "multioutput"}, default None
        How more than one future step is predicted (see `VORNTimeSeriesEstimator`).
    multistep_prediction_win : int, default 1
        Number of future steps of a multi-step prediction, at least 1.
    ensemble_type : str, default "voting"
        "voting" averages the leaders; any other value stacks them under a meta regressor.
    multivariate_column_encoding : bool, default False
        Append one indicator column per target to the windowed rows.
    store_lookback_history : bool, default False
        Keep the last training rows so that a forecast needs no history from the caller.
    n_jobs : int, default -1
        Parallel jobs of the search; -1 asks for all processors but one. Capped at `pred_win`;
        the attribute holds the adjusted count, `get_params` the request.
    look_ahead_fcolumns : list of int or None, default None
        Feature columns whose future values are supplied with a forecast request.
    **kwarg
        Passed to `VORNTimeSeriesEstimator` (``estimator``).
    """

    _step_name = "DifferenceFlatten"
    _plain_transformer = DifferenceFlatten
    _exogenous_transformer = DifferenceFlattenX

    __init__ = _per_variable_blender_init

    def name(self):
        return "DifferenceUnrolledBlender"

    def set_params(self, attr="steps", **kwarg):
        return super().set_params(**kwarg)


class LocalizedUnrolledBlender(VORNTimeSeriesEstimator):
    """Windowed ensemble forecaster over per-variable windows + `LeaderBlend`.

    Forecasting h steps ahead: the defaults forecast one step (``pred_win=1``,
    ``multistep_prediction_win=1``). For a horizon of h steps set
    ``multistep_prediction_strategy="recursive"`` and ``multistep_prediction_win=h`` (the
    one-step model is fed its own forecasts), or ``pred_win=h`` with
    ``multistep_prediction_strategy="multioutput"`` and ``multistep_prediction_win=h`` (one
    model call predicts all h steps). With ``store_lookback_history=True``, ``predict(None)``
    then returns the h steps after the training series, one row per step; otherwise pass the
    last rows of the series (at least ``lookback_win``).

    The window step is a `LocalizedFlatten`, or a `LocalizedFlattenX` when there are look-ahead
    columns or the feature columns are not the target columns.

    Parameters
    ----------
    feature_columns : list of int
        Columns of the series array that enter the windows.
    target_columns : list of int
        Columns of the series array that are forecast.
    lookback_win : int or list
        Rows of history in one window, or one entry per feature column.
    pred_win : int
        Steps that one model call predicts.
    time_column : int, default -1
        Index of the time column, -1 for none.
    init_time_optimization : bool, default False
        As in `VORNTimeSeriesEstimator`.
    data_transformation_scheme : str or None, default None
        Value scheme (see `VORNTimeSeriesEstimator`).
    total_execution_time : float, default 2
        Time budget of the whole regression search, in minutes.
    execution_time_per_pipeline : float, default 1
        Time budget of one candidate pipeline of the search, in minutes.
    dag_granularity : str, default "default"
        Predefined search graph of `prepare_regressor`: "default", "tiny", "flat",
        "multioutput_tiny", "multioutput_flat", "optimised_multioutput_flat",
        "regression_chain_flat", "regression_chain_tiny", "MIMO_flat", "MINO_complete_flat",
        "multi_xgboost", "multi_lgbm", "xgboost" or "lgbm".
    execution_platform : str, default "spark_node_random_search"
        Where the search runs: "spark_node_random_search" (a Spark session) or
        "single_node_random_search" (this machine).
    n_leaders_for_ensemble : int, default 5
        Best-ranked pipelines of the search that the ensemble combines.
    n_estimators_for_pred_interval : int, default 30
        Bagging members per leader; their spread gives the prediction intervals.
    max_samples_for_pred_interval : float or int, default 1.0
        Rows per bagging member: a fraction of the windowed rows, or a count.
    multistep_prediction_strategy : {None, "recursive", "multioutput"}, default None
        How more than one future step is predicted (see `VORNTimeSeriesEstimator`).
    multistep_prediction_win : int, default 1
        Number of future steps of a multi-step prediction, at least 1.
    ensemble_type : str, default "voting"
        "voting" averages the leaders; any other value stacks them under a meta regressor.
    multivariate_column_encoding : bool, default False
        Append one indicator column per target to the windowed rows.
    store_lookback_history : bool, default False
        Keep the last training rows so that a forecast needs no history from the caller.
    n_jobs : int, default -1
        Parallel jobs of the search; -1 asks for all processors but one. Capped at `pred_win`;
        the attribute holds the adjusted count, `get_params` the request.
    look_ahead_fcolumns : list of int or None, default None
        Feature columns whose future values are supplied with a forecast request.
    **kwarg
        Passed to `VORNTimeSeriesEstimator` (``estimator``).
    """

    _step_name = "LocalizedFlatten"
    _plain_transformer = LocalizedFlatten
    _exogenous_transformer = LocalizedFlattenX

    __init__ = _per_variable_blender_init

    def name(self):
        return "LocalizedUnrolledBlender"

    def set_params(self, attr="steps", **kwarg):
        return super().set_params(**kwarg)
