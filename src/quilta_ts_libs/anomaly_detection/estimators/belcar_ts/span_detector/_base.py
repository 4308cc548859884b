"""Bases of the ready-made window anomaly pipelines.

`Base` fits a `SpanDetector` over clones of its steps: the steps before the last cut the series
into flattened lookback windows, the last scores each window. `ExtendedBase` does the same over
an `ExtendedSpanDetector`, which keeps the training series and refits the whole pipeline on it
followed by the new rows whenever it scores. Both push the window parameters, `pred_win`
included, into the steps that declare them.

`fit` refuses, with ValueError, a series holding NaN or infinity, one with fewer rows than a
lookback window and the prediction window take, and an unknown `scoring_method`, so that
neither the refit at scoring time nor the labelling fails later.
"""

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts._pipeline_base import (
    PipelineBase,
    as_series,
    cloned_steps,
    resolved_columns,
)
from quilta_ts_libs.anomaly_detection.estimators.utils.input_validator import (
    check_training_series,
)
from quilta_ts_libs.deps.vorn.time_series.pipeline import SpanDetector
from quilta_ts_libs.deps.vorn.time_series.utils.extended_span_detector import (
    ExtendedSpanDetector,
)

__all__ = ["Base", "ExtendedBase"]


class Base(PipelineBase):
    """Window anomaly pipeline over a step list.

    Parameters
    ----------
    steps : list of (name, estimator)
        Windowing steps, then an outlier detector with `anomaly_score` or `decision_function`
        (larger for more anomalous windows); cloned at every `fit`.
    feature_columns, target_columns : list of int or None
        Pushed into the steps that declare them; None: every column of the series.
    time_column : int or None
        Pushed into the steps that declare it.
    lookback_win : int
        Rows per window.
    pred_win : int
        Horizon of the windowing steps; 0 windows up to and including the scored row.
    store_lookback_history : bool
        Keep the last rows of the training series to complete the first windows of new data.
    distance_metric : str
        Stored only ("mse" or "euclidean").
    observation_window, scoring_method, scoring_threshold :
        Scoring method (for example "otsu_label") and its settings.
    scoring_noise_adjustment, reverse_windowing, aggregate_ad_score, aggregate_ad_labels,
    remove_past_ad_score :
        Options of the threshold-rule labels of `SpanDetector`.

    Attributes
    ----------
    pipeline_ : SpanDetector
        The fitted pipeline.
    """

    _PIPELINE = SpanDetector
    _PARAMETER_NAMES = (
        "steps", "feature_columns", "target_columns", "lookback_win", "pred_win", "time_column",
        "store_lookback_history", "distance_metric", "observation_window", "scoring_method",
        "scoring_threshold", "scoring_noise_adjustment", "reverse_windowing",
        "aggregate_ad_score", "aggregate_ad_labels", "remove_past_ad_score",
    )

    def __init__(
        self,
        steps=None,
        *,
        feature_columns=None,
        target_columns=None,
        lookback_win=10,
        pred_win=0,
        time_column=None,
        store_lookback_history=True,
        distance_metric="mse",
        observation_window=10,
        scoring_method="otsu_label",
        scoring_threshold=2,
        scoring_noise_adjustment=None,
        reverse_windowing=False,
        aggregate_ad_score=False,
        aggregate_ad_labels=False,
        remove_past_ad_score=True,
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
        self.aggregate_ad_score = aggregate_ad_score
        self.aggregate_ad_labels = aggregate_ad_labels
        self.remove_past_ad_score = remove_past_ad_score

    def _new_pipeline(self, X):
        return self._PIPELINE(
            cloned_steps(self.steps, pred_win=self.pred_win),
            feature_columns=resolved_columns(self.feature_columns, X.shape[1]),
            target_columns=resolved_columns(self.target_columns, X.shape[1]),
            lookback_win=self.lookback_win,
            pred_win=self.pred_win,
            time_column=self.time_column,
            store_lookback_history=self.store_lookback_history,
            distance_metric=self.distance_metric,
            observation_window=self.observation_window,
            scoring_method=self.scoring_method,
            scoring_threshold=self.scoring_threshold,
            scoring_noise_adjustment=self.scoring_noise_adjustment,
            reverse_windowing=self.reverse_windowing,
            aggregate_ad_score=self.aggregate_ad_score,
            aggregate_ad_labels=self.aggregate_ad_labels,
            remove_past_ad_score=self.remove_past_ad_score,
        )

    def fit(self, X, y=None):
        """Fit a new pipeline over clones of `steps` on the series X (see `PipelineBase.fit`).

        Raises
        ------
        ValueError
            X holds NaN or infinity, has no rows or fewer than `lookback_win` + `pred_win`
            (the coded message of a too short series), or `scoring_method` is unknown.
        """
        values = as_series(X)
        check_training_series(values, self.lookback_win, self.pred_win, self.scoring_method)
        return super().fit(values, y)

    def set_anomaly_scoring_params(self, scoring_method, scoring_threshold):
        """Set how scores become labels, here and in the fitted pipeline."""
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold
        if hasattr(self, "pipeline_"):
            self.pipeline_.set_anomaly_scoring_params(scoring_method, scoring_threshold)


class ExtendedBase(Base):
    """Window anomaly pipeline that refits on the training series plus the new rows whenever
    it scores them (the parameters are those of `Base`).

    It labels through threshold rules only (a scoring method whose name holds "_label"), and
    its scores carry no thresholds.
    """

    _PIPELINE = ExtendedSpanDetector

    def anomaly_score(self, X, return_threshold=False, prediction_type="sliding"):
        """Scores of the rows of X (larger is more anomalous) from a refit of the pipeline on
        the training series followed by X; one row per row of X."""
        if return_threshold:
            raise ValueError(
                "a pipeline that refits when it scores keeps no score thresholds; "
                "call anomaly_score without return_threshold"
            )
        if X is None:
            raise ValueError("a pipeline that refits when it scores needs the new rows X")
        return self._fitted().anomaly_score(self._new_rows(X), prediction_type=prediction_type)
