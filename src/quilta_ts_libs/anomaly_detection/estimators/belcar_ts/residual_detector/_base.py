"""Base of the ready-made forecast-residual anomaly pipelines.

`Base` fits a `ResidualDetector` over clones of its steps: the steps forecast the target
columns, and the forecast residuals are scored and labelled by the scoring method. Column
parameters left at None are taken at `fit`: the first column is the one target, and the target
columns are the features (the series scaler of the default steps scales the feature and target
columns together and brings the forecasts back through the same scaling, so it needs them
equal).

A last step that forecasts from the whole series (a trend-to-residual forecaster) is scored by
its one-step sliding forecasts; see `_WholeSeriesResidualDetector`.

`fit` refuses, with ValueError, an unknown `scoring_method`, a series without rows, with NaN
or infinity, with fewer rows than a lookback window and the prediction window take (the coded
message of a too short series), or with values whose squares overflow float64 (the column is
named); new rows whose squares overflow are refused likewise. A regressor forecasting one
value per window is fitted on its targets as a one-dimensional array.
"""

import numpy as np
from sklearn.base import clone, is_regressor
from sklearn.multioutput import MultiOutputRegressor, RegressorChain

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts._pipeline_base import (
    PipelineBase,
    as_series,
    cloned_steps,
    resolved_columns,
)
from quilta_ts_libs.anomaly_detection.estimators.utils.input_validator import (
    check_scale,
    check_training_series,
)
from quilta_ts_libs.deps.vorn.time_series.pipeline import Forecaster, ResidualDetector

__all__ = ["Base"]


def _takes_flat_targets(step):
    """Whether a last step is a regressor that expects one target as a one-dimensional array
    (scikit-learn warns when given a column instead); the multi-output wrappers need columns."""
    return is_regressor(step) and not isinstance(step, (MultiOutputRegressor, RegressorChain))


class _FlatTargetResidualDetector(ResidualDetector):
    """`ResidualDetector` that hands a single-column target to a regressor last step as a
    one-dimensional array; the fitted model and its forecasts are the same."""

    def _forward_fit_data_transformation(self, X, y=None):
        Xt, yt = super()._forward_fit_data_transformation(X, y)
        if (isinstance(yt, np.ndarray) and yt.ndim == 2 and yt.shape[1] == 1
                and _takes_flat_targets(self.steps[-1][1])):
            yt = yt.ravel()
        return Xt, yt


def _forecasts_whole_series(step):
    """Whether a last step forecasts from the whole series it was fitted on (a trend-to-residual
    forecaster) rather than from lookback windows."""
    return (callable(getattr(step, "predict_sliding_window", None))
            and "prediction_win" in step.get_params(deep=False))


class _WholeSeriesResidualDetector(_FlatTargetResidualDetector):
    """`ResidualDetector` whose last step forecasts from the whole series: the forecasts of new
    rows are its one-step sliding forecasts, each from the rows before it with the training
    series in front.

    The training residuals are out-of-sample as well: a copy of the pipeline fitted on the
    first half of the training series forecasts the second half; the first half holds NaN.
    """

    def _sliding_forecasts(self, X):
        Xt = self._forward_data_transformation(X)[0]
        forecasts = np.asarray(self.steps[-1][1].predict_sliding_window(Xt), dtype=np.float64)
        forecasts = forecasts.reshape(forecasts.shape[0], -1)
        return np.asarray(self._inverse_data_transformation(forecasts), dtype=np.float64)

    def _residuals_against(self, forecasts, X):
        truth = self._generate_ground_truth(X, self.target_columns, 1)
        residuals = np.asarray(
            self._compute_residuals(forecasts, truth, distance_metric=self.distance_metric)
        )
        return residuals.reshape(residuals.shape[0], -1)

    def _residuals_of(self, X, prediction_type):
        return self._residuals_against(self._sliding_forecasts(X), X)

    def fit(self, X, y=None):
        Forecaster.fit(self, X, y)
        half = np.shape(X)[0] // 2
        early = clone(self)
        Forecaster.fit(early, X[:half], y if y is None else y[:half])
        residuals = early._residuals_of(X[half:], "sliding")
        head = np.full((np.shape(X)[0] - residuals.shape[0], residuals.shape[1]), np.nan)
        self.training_error_ = np.concatenate([head, residuals], axis=0)
        return self


class Base(PipelineBase):
    """Forecast-residual anomaly pipeline over a step list.

    Parameters
    ----------
    steps : list of (name, estimator)
        Forecasting steps, the last one predicting; cloned at every `fit`.
    feature_columns, target_columns : list of int or None
        None: the target columns, and the first column of the series.
    lookback_win, pred_win, time_column, store_lookback_history :
        Window parameters, pushed into the steps that declare them.
    distance_metric : {"mse", "euclidean"}
        Residual of one forecast row.
    observation_window, scoring_method, scoring_threshold :
        Scoring method (for example "otsu_label") and its settings.
    scoring_noise_adjustment : number or None
        Threshold rules flag nothing unless the largest new score is strictly above it.
    reverse_windowing : bool
        Stored only.

    Attributes
    ----------
    pipeline_ : ResidualDetector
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
        pred_win=1,
        time_column=None,
        store_lookback_history=True,
        distance_metric="mse",
        observation_window=10,
        scoring_method="otsu_label",
        scoring_threshold=10,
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

    def _new_pipeline(self, X):
        targets = resolved_columns(self.target_columns, X.shape[1], default=[0])
        features = resolved_columns(self.feature_columns, X.shape[1], default=targets)
        steps = cloned_steps(self.steps)
        pipeline = (_WholeSeriesResidualDetector if _forecasts_whole_series(steps[-1][1])
                    else _FlatTargetResidualDetector)
        return pipeline(
            steps,
            feature_columns=features,
            target_columns=targets,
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
        )

    def fit(self, X, y=None):
        """Fit a new pipeline over clones of `steps` on the series X (see `PipelineBase.fit`).

        Raises
        ------
        ValueError
            `scoring_method` is unknown, or X has no rows, holds NaN or infinity, has fewer
            rows than `lookback_win` + `pred_win` (the coded message of a too short series) or
            values whose squares overflow float64.
        """
        values = as_series(X)
        check_training_series(values, self.lookback_win, self.pred_win, self.scoring_method)
        check_scale(values)
        return super().fit(values, y)

    def _new_rows(self, X):
        values = super()._new_rows(X)
        if values is not None:
            check_scale(values)
        return values

    def set_anomaly_scoring_params(self, observation_window, scoring_method, scoring_threshold):
        """Set how residuals become scores and labels, here and in the fitted pipeline."""
        self.observation_window = observation_window
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold
        if hasattr(self, "pipeline_"):
            self.pipeline_.set_anomaly_scoring_params(
                observation_window, scoring_method, scoring_threshold
            )
