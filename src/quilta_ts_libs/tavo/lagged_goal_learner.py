"""Operator `LaggedGoalLearner`: any regressor turned into a multi-step lag-window forecaster.

A `regressor` given as an operator of the framework is turned into a scikit-learn estimator
once, at construction: a single operator into a one-step pipeline around its implementation
object, a pipeline of operators into the pipeline it exports. Any other regressor (a
scikit-learn estimator or pipeline) is handed on as it is.
"""

from quilta_ts_libs.sklearn.lagged_response_regressors import (
    LaggedGoalLearner as model_to_be_wrapped,
)
from sklearn.pipeline import Pipeline, make_pipeline  # noqa: F401
import quilta_ts_libs._platform.tavo.docstrings
import quilta_ts_libs._platform.tavo.operators
from quilta_ts_libs._platform import tavo
from quilta_ts_libs.tavo import _operator_schemas


class _LaggedGoalLearnerImpl:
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
        if regressor is None:
            nested_op = None
        elif isinstance(regressor, tavo.operators.TrainableIndividualOp):
            nested_op = make_pipeline(regressor.impl)
        elif isinstance(regressor, tavo.operators.BasePipeline):
            nested_op = regressor.export_to_sklearn_pipeline()
        else:
            # a scikit-learn pipeline or estimator is used as it is
            nested_op = regressor
        self._hyperparams = {
            "feature_columns": feature_columns,
            "target_columns": target_columns,
            "regressor": nested_op,
            "lookback_window": lookback_window,
            "prediction_horizon": prediction_horizon,
            "scaling_func": scaling_func,
            "inverse_scaling_func": inverse_scaling_func,
            "check_inverse": check_inverse,
            "short_name": short_name,
            "one_shot": one_shot,
            "row_mean_center": row_mean_center,
            "estimator_prediction_type": estimator_prediction_type,
            "time_column": time_column,
            "random_state": random_state,
        }
        self._wrapped_model = model_to_be_wrapped(**self._hyperparams)

    def fit(self, X, y):
        self._wrapped_model.fit(X, y)
        return self

    def predict(self, X=None, prediction_type=None, **predict_params):
        return self._wrapped_model.predict(X, prediction_type, **predict_params)


_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": [
                "feature_columns",
                "target_columns",
                "regressor",
                "lookback_window",
                "prediction_horizon",
                "scaling_func",
                "inverse_scaling_func",
                "check_inverse",
                "short_name",
                "one_shot",
                "row_mean_center",
                "estimator_prediction_type",
                "time_column",
                "random_state",
            ],
            "relevantToOptimizer": ["lookback_window"],
            "properties": {
                "feature_columns": {
                    "description": "Column indices for columns to be included as features in the model.",
                    "tavoType": "Any",
                    "default": None,
                },
                "target_columns": {
                    "description": "Column indices for columns to be forecasted.",
                    "tavoType": "Any",
                    "default": None,
                },
                "regressor": {
                    "description": "Regressor object.\nThis regressor will automatically be cloned each time prior to fitting.\nIf regressor is None, LinearRegression() is created and used.",
                    "anyOf": [{"tavoType": "operator"}, {"enum": [None]}],
                    "default": None,
                },
                "lookback_window": {
                    "description": "The number of time points in the window of data to use as predictors in the estimator.",
                    "type": "integer",
                    "default": 10,
                },
                "prediction_horizon": {
                    "description": "The number of time points to predict into the future. The estimator(s) will be trained to predict all of these time points.",
                    "type": "integer",
                    "default": 1,
                },
                "scaling_func": {
                    "description": "(deprecated) Function to apply to y before passing to fit.\nThe function needs to return a 2-dimensional array.\nIf func is None, the function used will be the identity function.",
                    "tavoType": "Any",
                    "default": None,
                },
                "inverse_scaling_func": {
                    "description": "(deprecated) Function to apply to the prediction of the regressor.\nThe function needs to return a 2-dimensional array.\nThe inverse function is used to return predictions to the same space of the original training labels.",
                    "tavoType": "Any",
                    "default": None,
                },
                "check_inverse": {
                    "description": "Whether to check that transform followed by inverse_transform or func followed by inverse_func leads to the original targets.",
                    "type": "boolean",
                    "default": False,
                },
                "short_name": {
                    "description": "Short name to be used for this estimator.",
                    "type": "string",
                    "default": "",
                },
                "one_shot": {
                    "description": "(deprecated)",
                    "anyOf": [{"type": "boolean"}, {"enum": [None]}],
                    "default": False,
                },
                "row_mean_center": {
                    "description": "Whether to apply the row mean center transformation to the data. If true, windows of the data according to lookback_window aree created and then those rows are normalized.",
                    "type": "boolean",
                    "default": False,
                },
                "estimator_prediction_type": {
                    "description": "Defines what predictions are returned by the predict functionality. Forecast: only generate predictions for the out of sample data, i.e., for the prediction window immediately following the input data. Rowwise: make predictions for each time point in the input data.",
                    "enum": ["forecast", "rowwise"],
                    "default": "forecast",
                },
                "time_column": {
                    "description": "Column index for column containing timestamps for the time series data.",
                    "tavoType": "Any",
                    "default": -1,
                },
                "random_state": {
                    "description": "Random state.",
                    "tavoType": "Any",
                    "default": 42,
                },
            },
        }
    ]
}

_input_fit_schema = _operator_schemas.input_fit_schema()

_input_predict_schema = {
    "type": "object",
    "required": ["X"],
    "additionalProperties": False,
    "properties": {
        "X": {
            "anyOf": [
                {"type": "array", "items": {"tavoType": "Any"}},
                {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}},
            ]
        },
        "prediction_type": {"enum": ["forecast", "rowwise"]},
    },
}

_output_predict_schema = _operator_schemas.output_predict_schema()

_combined_schemas = _operator_schemas.combined_schemas(
    "lagged_goal_learner",
    "quilta_ts_libs.sklearn.lagged_response_regressors",
    ("estimator", "regressor"),
    _hyperparams_schema,
    {
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
    },
)

LaggedGoalLearner = tavo.operators.make_operator(_LaggedGoalLearnerImpl, _combined_schemas)

tavo.docstrings.set_docstrings(LaggedGoalLearner)
