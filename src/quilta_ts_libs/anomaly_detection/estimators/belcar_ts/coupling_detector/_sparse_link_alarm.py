"""Base of the ready-made relationship anomaly pipeline.

`SparseLinkAlarm` fits a `CouplingDetector` over clones of its steps: the windowing steps cut
the series into flattened windows, the last step scores how well the values of a window explain
one another. A `lookback_win` of None takes the windowing step's own window length, or
`DEFAULT_WINDOW` rows when that is a single row; the length is also the number of training rows
kept to complete the first windows of new data.

`fit` refuses, with ValueError, an unknown `scoring_method`, a series without rows, with NaN
or infinity, or with fewer rows than a lookback window and the prediction window take (the
coded message of a too short series), as the window pipelines do.
"""

import numpy as np

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts._pipeline_base import (
    PipelineBase,
    as_series,
    cloned_steps,
    resolved_columns,
)
from quilta_ts_libs.anomaly_detection.estimators.utils.input_validator import (
    check_training_series,
)
from quilta_ts_libs.deps.vorn.time_series.pipeline import CouplingDetector

__all__ = ["SparseLinkAlarm"]


# Window length taken for a `lookback_win` of None when the windowing steps would window
# single rows: a window of one row of a univariate series gives the model one variable, whose
# relationships to others it cannot measure.
DEFAULT_WINDOW = 10


def _declared_window(steps):
    """Window length of the first step that declares one, when it is longer than one row;
    else `DEFAULT_WINDOW`."""
    for _, step in steps:
        value = step.get_params(deep=False).get("lookback_win")
        if value is not None:
            if isinstance(value, (int, np.integer)) and value <= 1:
                break
            return value
    return DEFAULT_WINDOW


class SparseLinkAlarm(PipelineBase):
    """Relationship anomaly pipeline over a step list.

    Parameters
    ----------
    steps : list of (name, estimator)
        Windowing steps, then an anomaly model with `anomaly_score` (larger for more anomalous
        windows); cloned at every `fit`.
    feature_columns, target_columns : list of int or None
        Pushed into the steps that declare them; None: every column of the series.
    time_column : int or None
        Pushed into the steps that declare it when not None.
    lookback_win : int or None
        Rows per window; None takes the windowing step's own length, or `DEFAULT_WINDOW` when
        that is one row.
    pred_win : int
        Horizon of the windowing steps; 0 windows up to and including the scored row.
    store_lookback_history : bool
        Keep the last training rows to complete the first windows of new data.
    distance_metric : str or None
        Pushed into the steps that declare it ("mse" or "euclidean").
    observation_window, scoring_method, scoring_threshold :
        Scoring method (for example "otsu_label") and its settings.
    scoring_noise_adjustment : number or None
        Threshold rules flag nothing unless the largest new score is strictly above it.
    reverse_windowing : bool
        Stored only.

    Attributes
    ----------
    pipeline_ : CouplingDetector
        The fitted pipeline.
    """

    _PARAMETER_NAMES = (
        "steps", "feature_columns", "target_columns", "lookback_win", "pred_win", "time_column",
        "store_lookback_history", "distance_metric", "observation_window", "scoring_method",
        "scoring_threshold", "scoring_noise_adjustment", "reverse_windowing",
    )

    def __init__(
        self,
        steps=None,
        *,
        feature_columns=None,
        target_columns=None,
        lookback_win=None,
        pred_win=0,
        time_column=None,
        store_lookback_history=True,
        distance_metric="mse",
        observation_window=10,
        scoring_method="otsu_label",
        scoring_threshold=2,
        scoring_noise_adjustment=None,
        reverse_windowing=False,
    ):
        self.steps = steps
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.time_column = time_column
        self.store_lookback_history = store_lookback_history
        self.distance_metric = distance_metric
        self.observation_window = observation_window
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold
        self.scoring_noise_adjustment = scoring_noise_adjustment
        self.reverse_windowing = reverse_windowing

    def _window(self, steps):
        """Rows per window: `lookback_win`, or for None the one the steps declare."""
        return _declared_window(steps) if self.lookback_win is None else self.lookback_win

    def fit(self, X, y=None):
        """Fit a new pipeline over clones of `steps` on the series X (see `PipelineBase.fit`).

        Raises
        ------
        ValueError
            `scoring_method` is unknown, or X has no rows, holds NaN or infinity, or has fewer
            rows than the window (`lookback_win`, or the steps' own) plus `pred_win` (the
            coded message of a too short series).
        """
        values = as_series(X)
        steps = cloned_steps(self.steps, pred_win=self.pred_win)
        check_training_series(values, self._window(steps), self.pred_win, self.scoring_method)
        return super().fit(values, y)

    def _new_pipeline(self, X):
        steps = cloned_steps(self.steps, pred_win=self.pred_win)
        lookback_win = self._window(steps)
        return CouplingDetector(
            steps,
            feature_columns=resolved_columns(self.feature_columns, X.shape[1]),
            target_columns=resolved_columns(self.target_columns, X.shape[1]),
            lookback_win=lookback_win,
            time_column=self.time_column,
            pred_win=self.pred_win,
            store_lookback_history=self.store_lookback_history,
            distance_metric=self.distance_metric,
            observation_window=self.observation_window,
            scoring_method=self.scoring_method,
            scoring_threshold=self.scoring_threshold,
            scoring_noise_adjustment=self.scoring_noise_adjustment,
            reverse_windowing=self.reverse_windowing,
        )

    def set_anomaly_scoring_params(self, scoring_method, scoring_threshold):
        """Set how scores become labels, here and in the fitted pipeline."""
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold
        if hasattr(self, "pipeline_"):
            self.pipeline_.set_anomaly_scoring_params(scoring_method, scoring_threshold)
