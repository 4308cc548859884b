"""Multi-target trend-to-residual forecaster.

`MCurveDeviationPredictor` forecasts several target columns of one series array at once. Each
target gets its own `CurveDeviationPredictor`, fitted on the target's column block: the target
column first, then the exogenous columns (feature columns that are not targets) shared by all
targets. Fitting, forecasting and intervals run the per-target forecasters one after another or
as joblib tasks (one pickled forecaster per task) and both roads give the same numbers;
sliding-window predictions always go through joblib's `Parallel`.
"""


import numpy as np
from joblib import Parallel, delayed
from sklearn.base import BaseEstimator, clone
from sklearn.utils import check_array
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.utils.column_checks import record_n_features
from quilta_ts_libs.utils.messages.messages import Messages
from quilta_ts_libs.utils.score import Score
from quilta_ts_libs.vorn.estimators.time_series.models.base import VORNTimeSeriesForecaster
from quilta_ts_libs.vorn.estimators.time_series.models.CurveDeviationPredictor import (
    CurveDeviationPredictor,
)
from quilta_ts_libs.vorn.estimators.utils._fitted import is_fitted
from quilta_ts_libs.utils.cores import usable_cpu_count


class MCurveDeviationPredictor(BaseEstimator, VORNTimeSeriesForecaster):
    """Trend-to-Residual Multi-Step Multi-Variate Singal Predictor.

    Parameters
    ----------
    time_column : int, default -1
        Index of the time column, -1 for none. Kept for the parameter protocol only.
    feature_columns : list of int or None, default None
        Columns the forecaster sees. Those that are not targets are the exogenous columns,
        handed to every per-target forecaster after its own target column. None: each
        per-target forecaster sees its target column alone.
    target_columns : list of int or None, default None (-> [0])
        One per-target forecaster per entry; results are joined in this order.
    trend : str, default "Linear"
        Trend model of every per-target forecaster ("Linear", "Poly" or "Mean").
    residual : str, default "Linear"
        Residual model of every per-target forecaster ("Linear", "Difference" or
        "GeneralizedMean").
    lookback_win : int or "auto", default "auto"
        Residual lags of every per-target forecaster; "auto" lets each detect its own period.
        After a fit with "auto" the forecaster reports the largest detected lookback.
    prediction_win : int, default 12
        Forecast horizon of every per-target forecaster.
    n_jobs : int, default -1
        joblib workers of the parallel roads; -1 takes all processors but one. The stored
        count is at least 1 and at most the number of targets.
    """

    def __init__(self, time_column=-1, feature_columns=None, target_columns=None,
                 trend="Linear", residual="Linear", lookback_win="auto", prediction_win=12,
                 n_jobs=-1):
        if target_columns is None:
            target_columns = [0]
        self.time_column = time_column
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.trained_models = []
        self.trend = trend
        self.residual = residual
        if not _is_lookback_request(lookback_win):
            _raise_coded("QUILTATSLIBS0086E")
        self.lookback_window = lookback_win
        self.prediction_win = prediction_win
        self.base_model = CurveDeviationPredictor(
            trend=trend,
            residual=residual,
            lookback_win=self.lookback_window,
            prediction_win=prediction_win,
        )
        if n_jobs == -1:
            n_jobs = usable_cpu_count() - 1
        if n_jobs < 1:
            n_jobs = 1
        self.n_jobs = min(n_jobs, len(self.target_columns))

    def _adjust_indices(self, target_columns=None, feature_columns=None):
        """Replace the column lists of a forecaster that uses no exogenous columns."""
        if self.is_exogenous_pipeline_:
            raise RuntimeError("Should not call adjust_indices on an exogenous pipeline")
        self.target_columns = [] if target_columns is None else target_columns
        self.feature_columns = [] if feature_columns is None else feature_columns

    def __setstate__(self, state):
        super().__setstate__(state)
        if not hasattr(self, "feature_columns"):
            self.feature_columns = None
        if not hasattr(self, "time_column"):
            self.time_column = -1

    def _check_meta_data(self):
        if not set(self.target_columns).issubset(set(self.feature_columns)):
            raise Exception(
                "1 or more `target_col_index` are not present in `feature_col_index`"
            )

    @property
    def lookback_win(self):
        """The effective lookback window (see `lookback_window`)."""
        return self.lookback_window

    @lookback_win.setter
    def lookback_win(self, lookback_win):
        # Checked like the constructor argument, so that `set_params` and grid searches can
        # change the lookback.
        if not _is_lookback_request(lookback_win):
            _raise_coded("QUILTATSLIBS0086E")
        self.lookback_window = lookback_win

    @property
    def lookback_window(self):
        """The requested lookback; with "auto", after a fit, the largest per-target one."""
        if not hasattr(self, "lookback_window_"):
            self.lookback_window_ = "auto"
            self.is_auto_lookback_win_ = True
        if self.is_auto_lookback_win_:
            if len(self.trained_models) > 0:
                return max(
                    (m.i_lookback_win for m in self.trained_models),
                    key=_lookback_order,
                )
            return self.lookback_window_
        if isinstance(self.lookback_window_, int):
            return self.lookback_window_
        _raise_coded("QUILTATSLIBS0086E")

    @lookback_window.setter
    def lookback_window(self, lookback_win):
        self.is_auto_lookback_win_ = _is_auto(lookback_win)
        self.lookback_window_ = lookback_win

    def name(self):
        return "MCurveDeviationPredictor"

    def _get_exogenous_cols(self):
        exogenous = []
        for column in self.feature_columns:
            if column not in self.target_columns:
                exogenous.append(column)
        return exogenous

    # --- fitting ------------------------------------------------------------------------------

    def _fit_single_model(self, X, idx, i):
        model = self.trained_models[idx]
        model.fit(X[:, i])
        return model

    def _parallel_fit(self, X, y=None):
        exogenous = self._exogenous_list()
        tasks = (
            delayed(self._fit_single_model)(X, p, [c] + exogenous)
            for p, c in enumerate(self.target_columns)
        )
        self.trained_models = Parallel(n_jobs=self.n_jobs)(tasks)

    def _sequential_fit(self, X, y=None):
        exogenous = self._exogenous_list()
        for p, c in enumerate(self.target_columns):
            self.trained_models[p].fit(X[:, [c] + exogenous])

    def fit(self, X, y=None):
        """Fit one trend-to-residual forecaster per target on the target's column block.

        The per-target forecasters follow the current parameters at every fit: a forecaster
        whose settings still match is refitted in place, one whose settings changed is
        replaced, and the list is brought to one forecaster per target.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            The series: each target's column block and the shared exogenous columns.
        y : ignored

        Returns
        -------
        MCurveDeviationPredictor
            The fitted forecaster (`trained_models`, one per target).

        Raises
        ------
        Exception
            When the column settings do not fit together, or a per-target fit fails (the
            previous forecasters are kept then).
        """
        if self.feature_columns is not None:
            self._check_meta_data()
        previous = self.trained_models
        self.trained_models = self._per_target_models()
        if self.n_jobs > 1:
            try:
                self._parallel_fit(X)
            except BaseException:
                self.trained_models = previous
                raise
        else:
            self._sequential_fit(X)
        # Noted for scikit-learn's tools only: prediction reads the columns it names, and a
        # pipeline may drop the others (`_adjust_indices`).
        record_n_features(self, X)
        return self

    # --- forecasts ----------------------------------------------------------------------------

    def _sequential_predict(self, X=None, supporting_features=None):
        exogenous = self._exogenous_list()
        pred_args = self._forwarded(supporting_features)
        answers = []
        for p, c in enumerate(self.target_columns):
            if X is None:
                answers.append(self.trained_models[p].predict(**pred_args))
                continue
            try:
                block = X[:, [c] + exogenous]
                answers.append(self.trained_models[p].predict(X=block, **pred_args))
            except Exception as err:
                _raise_coded("QUILTATSLIBS0055E", str(err), cause=err)
        return self._join_forecasts(answers)

    def _predict(self, X, idx, index, supporting_features=None):
        pred_args = self._forwarded(supporting_features)
        if X is None:
            return self.trained_models[idx].predict(**pred_args)
        return self.trained_models[idx].predict(X=X[:, index], **pred_args)

    def _parallel_predict(self, X=None, supporting_features=None):
        exogenous = self._exogenous_list()
        pred_args = self._forwarded(supporting_features)
        tasks = (
            delayed(self._predict)(X, p, [c] + exogenous, **pred_args)
            for p, c in enumerate(self.target_columns)
        )
        if X is None:
            ret_preds = Parallel(n_jobs=self.n_jobs)(tasks)
        else:
            # Per-target failures on new observations carry the same code on both roads.
            try:
                ret_preds = Parallel(n_jobs=self.n_jobs)(tasks)
            except Exception as err:
                _raise_coded("QUILTATSLIBS0055E", str(err), cause=err)
        return self._join_forecasts(ret_preds)

    def predict(self, X=None, supporting_features=None, prediction_type=None):
        """The next `prediction_win` steps of every target as an (H, T) array, or with
        `prediction_type` "sliding_window" the sliding-window predictions over `X`.

        Parameters
        ----------
        X : ndarray or None
            New observations after the training rows.
        supporting_features : ndarray or None
            Future exogenous values, one row per step.
        prediction_type : str or None
            None or "sliding_window" (case ignored).

        Returns
        -------
        ndarray of shape (prediction_win, n_targets)
            Forecasts in the targets' units (or the sliding-window predictions).

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        Exception
            Coded message when X holds NaN, or the prediction type is not supported.
        """
        check_is_fitted(self)
        if X is not None:
            X = check_array(
                X, dtype=np.float64, ensure_all_finite=False, ensure_2d=False,
                ensure_min_samples=0,
            )
            if np.count_nonzero(np.isnan(X)) > 0:
                _raise_coded("QUILTATSLIBS0067E")
        if prediction_type is not None:
            kind = prediction_type.lower()
            if kind == Score.PREDICT_SLIDING_WINDOW:
                if self.prediction_win == 1:
                    return self.predict_sliding_window(X)
                if self.prediction_win > 1:
                    return self.predict_multi_step_sliding_window(X, self.prediction_win)
                _raise_coded("QUILTATSLIBS0046E", prediction_type)
            if kind != Score.PREDICT_FORECAST:
                _raise_coded("QUILTATSLIBS0046E", prediction_type)
        pred_args = self._forwarded(supporting_features)
        if self.n_jobs > 1:
            return self._parallel_predict(X, **pred_args)
        return self._sequential_predict(X, **pred_args)

    # --- sliding windows ----------------------------------------------------------------------

    def _predict_single_model(self, X, idx, i):
        block = X[:, i].reshape(-1, len(i))
        return self.trained_models[idx].predict_sliding_window(block)

    def _parallel_predict_sliding_window(self, X):
        exogenous = self._exogenous_list()
        tasks = (
            delayed(self._predict_single_model)(X, p, [c] + exogenous)
            for p, c in enumerate(self.target_columns)
        )
        ret_ans = Parallel(n_jobs=self.n_jobs)(tasks)
        self.ret_ans = ret_ans
        # Column p holds the one-step predictions of the target at position p.
        return np.stack([np.asarray(r, dtype=np.float64).reshape(-1) for r in ret_ans], axis=1)

    def predict_sliding_window(self, X):
        """One-step predictions for every row of `X`, one column per target: (n, T)."""
        check_is_fitted(self)
        return self._parallel_predict_sliding_window(X).reshape(-1, len(self.trained_models))

    def _predict_single_multi_step_model(self, X, idx, i, prediction_win):
        return self.trained_models[idx].predict_multi_step_sliding_window(X[:, i], prediction_win)

    def _parallel_predict_multi_step_sliding_window(self, X, prediction_win):
        exogenous = self._exogenous_list()
        tasks = (
            delayed(self._predict_single_multi_step_model)(X, p, [c] + exogenous, prediction_win)
            for p, c in enumerate(self.target_columns)
        )
        ret_ans = Parallel(n_jobs=self.n_jobs)(tasks)
        self.ret_ans = ret_ans
        windows = np.asarray(ret_ans[0]).shape[0]
        steps = prediction_win
        targets = len(self.trained_models)
        # Step-major join: cell (j, k * T + i) is step k of window j of target i. A horizon
        # of 1 (one-dimensional per-target results) is the single-step layout.
        blocks = [np.asarray(r, dtype=np.float64).reshape(windows, steps) for r in ret_ans]
        return np.stack(blocks, axis=2).reshape(windows, steps * targets)

    def predict_multi_step_sliding_window(self, X, prediction_win):
        """`prediction_win`-step predictions from every window of `X`: (W * P, T), row
        j * P + k holding step k + 1 of window j for every target."""
        check_is_fitted(self)
        joined = self._parallel_predict_multi_step_sliding_window(X, prediction_win)
        return joined.reshape(-1, len(self.trained_models))

    # --- intervals ----------------------------------------------------------------------------

    def predict_proba(self, X=None):
        """(h, T, 2) lower and upper bounds of the 95 % interval of every target's forecast."""
        if len(self.target_columns) > 0:  # without targets: there is no interval to give
            check_is_fitted(self)
        if self.n_jobs > 1:
            return self._parallel_predict_proba(X)
        return self._sequential_predict_proba(X)

    def _sequential_predict_proba(self, X=None):
        answers = [self._predict_proba(X, p, c) for p, c in enumerate(self.target_columns)]
        return self._join_intervals(answers)

    def _predict_proba(self, X, idx, index):
        model = self.trained_models[idx]
        if X is None:
            return model.predict_interval()
        # The per-target forecaster takes new observations in the layout it was fitted on:
        # its target column followed by the exogenous columns.
        return model.predict_interval(X[:, [index] + self._exogenous_list()])

    def _parallel_predict_proba(self, X=None):
        tasks = (
            delayed(self._predict_proba)(X, p, c) for p, c in enumerate(self.target_columns)
        )
        return self._join_intervals(Parallel(n_jobs=self.n_jobs)(tasks))

    # --- column roles -------------------------------------------------------------------------

    @property
    def is_exogenous_pipeline_(self):
        if self.feature_columns is None:
            return False
        return len(self.feature_columns) != len(self.target_columns) and set(
            self.target_columns
        ).issubset(set(self.feature_columns))

    @property
    def is_future_exogenous_pipeline_(self):
        return self.is_exogenous_pipeline_

    def __sklearn_is_fitted__(self):
        # Fitted once every target has a fitted forecaster; the lookback attributes ending in
        # "_" exist from construction on and say nothing about it.
        return len(self.trained_models) > 0 and all(is_fitted(m) for m in self.trained_models)

    # --- helpers ------------------------------------------------------------------------------

    def _exogenous_list(self):
        return self._get_exogenous_cols() if self.feature_columns is not None else []

    def _forwarded(self, supporting_features):
        if self.feature_columns is not None:
            return {"supporting_features": supporting_features}
        return {}

    def _requested_lookback(self):
        """The lookback as requested: "auto", or the fixed integer."""
        effective = self.lookback_window  # fills the defaults of older pickles first
        return self.lookback_window_ if self.is_auto_lookback_win_ else effective

    def _per_target_params(self):
        lookback = self._requested_lookback()
        if self.feature_columns is None:
            params = clone(self.base_model).get_params(deep=False)
        else:
            k = len(self._get_exogenous_cols())
            params = {"target_columns": [0], "feature_columns": list(range(k + 1))}
        params.update(trend=self.trend, residual=self.residual, lookback_win=lookback,
                      prediction_win=self.prediction_win)
        return params

    def _per_target_models(self):
        """One per-target forecaster per target, built from the current parameters; existing
        forecasters whose parameters still match are kept."""
        params = self._per_target_params()
        models = []
        for p in range(len(self.target_columns)):
            if p < len(self.trained_models) and _same_params(self.trained_models[p], params):
                models.append(self.trained_models[p])
            elif self.feature_columns is None:
                models.append(clone(self.base_model).set_params(**params))
            else:
                models.append(CurveDeviationPredictor(**params))
        return models

    def _join_forecasts(self, answers):
        targets = len(self.trained_models)
        if targets == 1:
            result = answers[0]
        else:
            result = np.hstack([np.reshape(a, (-1, 1)) for a in answers])
        return np.ravel(result).reshape(-1, targets)

    def _join_intervals(self, answers):
        if len(answers) == 0:
            raise ValueError(
                "MCurveDeviationPredictor: no target columns, so there is no interval to give"
            )
        return np.hstack([np.reshape(a, (-1, 1, 2)) for a in answers])


def _raise_coded(code, *args, cause=None):
    raise Exception(Messages.get_message(*args, message_id=code)) from cause


def _is_auto(value):
    return isinstance(value, str) and value == "auto"


def _is_lookback_request(value):
    return _is_auto(value) or isinstance(value, int)


def _lookback_order(value):
    # An unfitted per-target forecaster still holds "auto"; any detected integer ranks higher.
    return (1, value) if isinstance(value, int) else (0, 0)


def _same_params(model, params):
    current = model.get_params(deep=False)
    return type(model) is CurveDeviationPredictor and all(
        k in current and _equal(current[k], v) for k, v in params.items()
    )


def _equal(a, b):
    return type(a) is type(b) and a == b
