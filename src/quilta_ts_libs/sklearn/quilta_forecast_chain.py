"""The forecasting chain: a scikit-learn pipeline whose last step is a forecaster.

Transformers run first; the last step forecasts and carries the model settings that
`quilta_ts_libs.utils.score.Score` reads (`lookback_window`, `target_columns`,
`feature_columns`, `prediction_horizon`). A chain may itself be the last step of a chain.
"""

from sklearn.pipeline import Pipeline


class QuiltaForecastChain(Pipeline):
    """Forecasting pipeline: ``fit`` runs the steps in order, ``predict`` passes its keyword
    arguments (prediction type, horizon, ...) on to the forecaster of the last step."""
