"""Operator `Flatten`: lag-window flattening of a series into window rows and their targets."""

from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten as model_to_be_wrapped
from quilta_ts_libs.tavo._shared_param_specs import (
    get_schema_pred_win,
    get_schema_time_column,
    schema_feature_columns,
    schema_lookback_win,
    schema_target_columns,
)
import quilta_ts_libs._platform.tavo.docstrings
import quilta_ts_libs._platform.tavo.operators
from quilta_ts_libs._platform import tavo
from quilta_ts_libs.tavo import _operator_schemas


class _FlattenImpl:
    def __init__(
        self,
        feature_columns=None,
        target_columns=None,
        id_column=None,
        time_column="time",
        lookback_win=1,
        pred_win=1,
        skip_observation=0,
        mode="forecasting",
    ):
        if feature_columns is None:
            feature_columns = [0]
        if target_columns is None:
            target_columns = [0]
        self._wrapped_model = model_to_be_wrapped(
            feature_columns=feature_columns,
            target_columns=target_columns,
            id_column=id_column,
            time_column=time_column,
            lookback_win=lookback_win,
            pred_win=pred_win,
            skip_observation=skip_observation,
            mode=mode,
        )

    def fit(self, X, y=None):
        self._wrapped_model.fit(X, y)
        return self

    def transform(self, X, y=None):
        return self._wrapped_model.transform(X, y)


_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": [
                "feature_columns",
                "target_columns",
                "id_column",
                "time_column",
                "lookback_win",
                "pred_win",
                "skip_observation",
                "mode",
            ],
            "relevantToOptimizer": [],
            "properties": {
                "feature_columns": schema_feature_columns,
                "target_columns": schema_target_columns,
                "id_column": {
                    "description": "",
                    "anyOf": [{"type": "integer"}, {"enum": [None]}],
                    "default": None,
                },
                "time_column": get_schema_time_column("time"),
                "lookback_win": schema_lookback_win,
                "pred_win": get_schema_pred_win(1),
                "skip_observation": {
                    "description": "",
                    "type": "integer",
                    "minimum": 0,
                    "default": 0,
                },
                "mode": {
                    "description": "",
                    "enum": ["forecasting", "classification"],
                    "default": "forecasting",
                },
            },
        }
    ]
}

_input_fit_schema = _operator_schemas.input_transform_fit_schema()

_input_transform_schema = _operator_schemas.input_transform_schema()

_output_transform_schema = _operator_schemas.output_transform_schema()

_combined_schemas = _operator_schemas.combined_schemas(
    "flatten",
    "quilta_ts_libs.deps.vorn.preprocessing.window_shapers",
    _operator_schemas.IMPUTER,
    _hyperparams_schema,
    {
        "input_fit": _input_fit_schema,
        "input_transform": _input_transform_schema,
        "output_transform": _output_transform_schema,
    },
)

Flatten = tavo.operators.make_operator(_FlattenImpl, _combined_schemas)

tavo.docstrings.set_docstrings(Flatten)
