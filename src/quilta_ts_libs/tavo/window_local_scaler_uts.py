"""Operator `WindowLocalScalerUTS`: univariate lag windows standardised window by window."""

from quilta_ts_libs.sklearn.small_data_local_scaler_transformers import (
    WindowLocalScalerUTS as model_to_be_wrapped,
)
import quilta_ts_libs._platform.tavo.docstrings
import quilta_ts_libs._platform.tavo.operators
from quilta_ts_libs._platform import tavo


class _WindowLocalScalerUTSImpl:
    def __init__(self, lookback_window=10, prediction_horizon=1):
        self._hyperparams = {
            "lookback_window": lookback_window,
            "prediction_horizon": prediction_horizon,
        }
        self._wrapped_model = model_to_be_wrapped(**dict(self._hyperparams))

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
            "required": ["prediction_horizon"],
            "relevantToOptimizer": ["lookback_window"],
            "properties": {
                "lookback_window": {
                    "description": "The number of time points to include in each of the generated feature windows.",
                    "type": "integer",
                    "default": 10,
                },
                "prediction_horizon": {
                    "description": "The number of time points to include in each of the generated target windows.",
                    "type": "integer",
                    "default": 1,
                },
            },
        }
    ]
}

_input_fit_schema = {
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
        "y": {"tavoType": "Any"},
    },
}

_input_transform_schema = {
    "type": "object",
    "required": ["X", "y"],
    "additionalProperties": False,
    "properties": {
        "X": {
                "anyOf": [
                    {"type": "array", "items": {"tavoType": "Any"}},
                    {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}},
                ]
            },
        "y": {"tavoType": "Any"},
    },
}

_output_transform_schema = {
    "description": "Features; the outer array is over samples.",
    "tavoType": "Any",
}

_combined_schemas = {
    "$schema": "http://json-schema.org/draft-04/schema#",
    "description": "Operator from `quilta_ts_libs`_.\n\n.. _`quilta_ts_libs`: https://pypi.org/project/quilta-ts-libs",
    "documentation_url": "https://quilta-ts-libs.readthedocs.io/en/latest/modules/tavo_quilta.quilta_ts_libs.window_local_scaler_uts.html",
    "import_from": "quilta_ts_libs.sklearn.small_data_local_scaler_transformers",
    "type": "object",
    "tags": {"pre": [], "op": ["transformer"], "post": []},
    "properties": {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_transform": _input_transform_schema,
        "output_transform": _output_transform_schema,
    },
}

WindowLocalScalerUTS = tavo.operators.make_operator(_WindowLocalScalerUTSImpl, _combined_schemas)

tavo.docstrings.set_docstrings(WindowLocalScalerUTS)
