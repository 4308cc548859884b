"""Operator `CurveDeviationPredictor`: a trend model followed by a lag-window residual model."""

from quilta_ts_libs.vorn.estimators.time_series.models.CurveDeviationPredictor import (
    CurveDeviationPredictor as model_to_be_wrapped,
)
import quilta_ts_libs._platform.tavo.docstrings
import quilta_ts_libs._platform.tavo.operators
from quilta_ts_libs._platform import tavo
from quilta_ts_libs.tavo import _operator_schemas


class _CurveDeviationPredictorImpl:
    def __init__(
        self,
        time_column=-1,
        feature_columns=None,
        target_columns=None,
        trend="Linear",
        residual="Linear",
        lookback_win="auto",
        prediction_win=12,
    ):
        self._hyperparams = {
            "time_column": time_column,
            "feature_columns": [0] if feature_columns is None else feature_columns,
            "target_columns": [0] if target_columns is None else target_columns,
            "trend": trend,
            "residual": residual,
            "lookback_win": lookback_win,
            "prediction_win": prediction_win,
        }
        self._wrapped_model = model_to_be_wrapped(**self._hyperparams)

    def fit(self, X, y):
        self._wrapped_model.fit(X, y)
        return self

    def predict(self, X=None, **predict_params):
        return self._wrapped_model.predict(X, **predict_params)


_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": [
                "time_column",
                "feature_columns",
                "target_columns",
                "trend",
                "residual",
                "lookback_win",
                "prediction_win",
            ],
            "relevantToOptimizer": ["trend", "residual"],
            "properties": {
                "time_column": {
                    "description": "Column index for column containing timestamps for the time series data.",
                    "type": "integer",
                    "default": -1,
                },
                "feature_columns": {
                    "description": "Column indices for columns to be included as features in the model.",
                    "anyOf": [
                        {"type": "array", "items": {"type": "integer"}},
                        {"enum": [None]},
                    ],
                    "default": [0],
                },
                "target_columns": {
                    "description": "Column indices for columns to be forecasted.",
                    "anyOf": [
                        {"type": "array", "items": {"type": "integer"}},
                        {"enum": [None]},
                    ],
                    "default": [0],
                },
                "trend": {
                    "description": "Estimator to use for the trend in the data.",
                    "enum": ["Linear", "Mean", "Poly"],
                    "default": "Linear",
                },
                "residual": {
                    "description": "Estimator to use for the residuals.",
                    "enum": ["Linear", "Difference", "GeneralizedMean"],
                    "default": "Linear",
                },
                "lookback_win": {
                    "description": "The number of time points in the window of data to use as predictors in the estimator.",
                    "enum": ["auto"],
                    "default": "auto",
                },
                "prediction_win": {
                    "description": "The number of time points to predict into the future. The estimator(s) will be trained to predict all of these time points.",
                    "type": "integer",
                    "default": 12,
                },
            },
        }
    ]
}

_input_fit_schema = _operator_schemas.input_fit_schema()

_input_predict_schema = _operator_schemas.input_transform_schema()

_output_predict_schema = _operator_schemas.output_predict_schema()

_combined_schemas = _operator_schemas.combined_schemas(
    "curve_deviation_predictor",
    "quilta_ts_libs.vorn.estimators.time_series.models.CurveDeviationPredictor",
    _operator_schemas.FORECASTER,
    _hyperparams_schema,
    {
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
    },
)

CurveDeviationPredictor = tavo.operators.make_operator(
    _CurveDeviationPredictorImpl, _combined_schemas
)

tavo.docstrings.set_docstrings(CurveDeviationPredictor)
