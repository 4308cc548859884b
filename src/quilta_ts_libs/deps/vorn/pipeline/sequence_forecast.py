"""Forecasting search: one `Forecaster` per path, scored on a hold-out of the last rows."""

import numbers

import numpy as np
import pandas as pd
from sklearn.metrics import mean_absolute_error
from sklearn.model_selection import check_cv

from quilta_ts_libs.deps.vorn.model_selection import TimeSeriesTrainTestSplit
from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
from quilta_ts_libs.deps.vorn.time_series.pipeline import Forecaster
from quilta_ts_libs.deps.vorn.time_series.utils.scorer import make_ts_scorer

_NO_META_DATA = "Method add_input_meta_data is not supported for Time Series Pipeline."


def _window_settings(search):
    return {
        "feature_columns": search.feature_columns,
        "target_columns": search.target_columns,
        "lookback_win": search.lookback_win,
        "pred_win": search.pred_win,
        "store_lookback_history": search.store_lookback_history,
        "time_column": search.time_column,
    }


class SequenceForecastPipeline(ModelSearch):
    """Search over forecasting pipelines sharing one set of window parameters.

    Every path of the stage graph becomes a `Forecaster` with the window parameters; each is
    scored on a hold-out of the last 10 rows by the negated mean absolute error of its
    forecasts, and the best one is kept as `best_estimator`. A hold-out (the test rows of any
    cross-validation fold) shorter than `pred_win` cannot score a single forecast: `execute`
    refuses it with a ``ValueError`` naming both. Tables are searched as their arrays of
    values; any input that is neither a table nor an array raises ``ValueError``.

    Parameters
    ----------
    feature_columns, target_columns : list of int
        Column indices of the input series that are model inputs, and that are forecast.
    lookback_win : int or list or None
        Rows of history in one window, or one window per feature column (a list as long as
        `feature_columns`, else ``Exception``).
    pred_win : int
        The horizon, in rows (steps) forecast at once.
    time_column : int or None
        Column index of the time stamps, handed to the pipelines.
    store_lookback_history : bool, default True
        The pipelines keep the last lookback rows of their training series for prediction.

    Raises
    ------
    Exception
        When `pred_win` is not an integer, or a list `lookback_win` and `feature_columns`
        differ in length.
    """

    def __init__(
        self,
        feature_columns,
        target_columns,
        lookback_win=None,
        pred_win=None,
        time_column=None,
        store_lookback_history=True,
    ):
        super().__init__()
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.store_lookback_history = store_lookback_history
        self.time_column = time_column
        self.cv = None
        self.scoring = None
        self.best_estimator = None
        self.best_score = None
        self._init_execution_params()

    def add_stages(self, stages):
        """Add a further list of stages below the start node of the stage graph."""
        self._vorngraph.add_stages(stages)

    def _init_execution_params(self):
        # any integer, numpy integers included, is a number of steps
        if not isinstance(self.pred_win, numbers.Integral):
            raise Exception("prediction window should be integer")
        if isinstance(self.lookback_win, list) and len(self.lookback_win) != len(
            self.feature_columns
        ):
            raise Exception("length of lookback window and feature columns must be identical")
        if self.scoring is None:
            ModelSearch.set_scoring(
                self, make_ts_scorer(mean_absolute_error, greater_is_better=False)
            )
        if self.cv is None or (isinstance(self.cv, numbers.Number) and self.cv == 1):
            self.cv = TimeSeriesTrainTestSplit()
        self.set_pipeline_type_for_path(Forecaster)
        self.set_pipeline_init_param_for_path(_window_settings(self))

    def add_input_meta_data(
        self, time_column=None, id_column=None, label_column=None, label_prefix=None
    ):
        """Not available: the columns of a forecasting search are given by index at
        construction. Always raises ``NotImplementedError``."""
        raise NotImplementedError(_NO_META_DATA)

    def _prepare(self, X, y, exectype, verbosity, max_eval_time_minute, total_execution_time):
        X, y = super()._prepare(
            X, y, exectype, verbosity, max_eval_time_minute, total_execution_time
        )
        self._check_holdout(X, y)
        return X, y

    def _check_holdout(self, X, y):
        """Every test fold must hold at least `pred_win` rows: a forecast of `pred_win` steps
        is scored against that many rows after its origin."""
        if not isinstance(self.pred_win, numbers.Integral) or self.cv is None:
            return
        if not (hasattr(self.cv, "split") or isinstance(self.cv, (numbers.Integral, list, tuple))):
            return  # a one-pass iterable of folds is left for the search to read
        horizon = int(self.pred_win)
        shortest = None
        for _, test in check_cv(self.cv).split(X, y, self.groups):
            if shortest is None or len(test) < shortest:
                shortest = len(test)
        if shortest is not None and shortest < horizon:
            setting = ""
            if isinstance(self.cv, TimeSeriesTrainTestSplit):
                setting = " (cv.n_test_size=%d)" % self.cv.n_test_size
            raise ValueError(
                "pred_win=%d is longer than the hold-out: the test rows of the cross-validation "
                "number %d%s, fewer than the %d steps of one forecast, so no forecast can be "
                "scored. Shorten pred_win or give a longer hold-out, e.g. "
                "set_cross_validation(TimeSeriesTrainTestSplit(n_test_size=%d))."
                % (horizon, shortest, setting, horizon, max(horizon, 10))
            )

    def _specialdatatransforms(self, X, y):
        """A table becomes its array of values; arrays pass unchanged; anything else is refused."""
        if isinstance(X, pd.DataFrame):
            return np.array(X), y
        if isinstance(X, (np.ndarray, np.generic)):
            return X, y
        raise ValueError("X is not an instance of numpy array")
