"""Forecast-residual anomaly search: one `ResidualDetector` per path, two time-ordered folds."""

from sklearn.metrics import mean_absolute_error
from sklearn.model_selection import TimeSeriesSplit

from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
from quilta_ts_libs.deps.vorn.pipeline.sequence_forecast import (
    SequenceForecastPipeline,
    _window_settings,
)
from quilta_ts_libs.deps.vorn.time_series.pipeline import ResidualDetector
from quilta_ts_libs.deps.vorn.time_series.utils.scorer import make_ts_scorer


class SignalOutlier(SequenceForecastPipeline):
    """Search over forecast-residual anomaly pipelines sharing one set of window parameters.

    Every path becomes a `ResidualDetector`; the candidates are ranked by the negated mean
    absolute error of their forecasts on two time-ordered folds. The window parameters are
    handed to the pipelines unchecked.

    Parameters
    ----------
    feature_columns, target_columns : list of int
        Column indices of the input series that are model inputs, and that are forecast.
    lookback_win : int or list or None
        Rows of history in one window, or one window per feature column (a list as long as
        `feature_columns`).
    pred_win : int
        The horizon, in rows (steps) forecast at once.
    time_column : int or None
        Column index of the time stamps, handed to the pipelines.
    store_lookback_history : bool, default True
        The pipelines keep the last lookback rows of their training series for prediction.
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
        super().__init__(feature_columns, target_columns)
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
        if self.scoring is None:
            ModelSearch.set_scoring(
                self, make_ts_scorer(mean_absolute_error, greater_is_better=False)
            )
        if self.cv is None:
            self.cv = TimeSeriesSplit(n_splits=2)
        self.set_pipeline_type_for_path(ResidualDetector)
        self.set_pipeline_init_param_for_path(_window_settings(self))
