"""Operator `cubic`: gaps filled by cubic interpolation down each column."""

import numpy as np
from quilta_ts_libs.transforms.imputers import cubic as model_to_be_wrapped
import quilta_ts_libs._platform.tavo.docstrings
import quilta_ts_libs._platform.tavo.operators
from quilta_ts_libs._platform import tavo

_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": ["ts_icol_loc", "missing_val_identifier", "enable_fillna"],
            "relevantToOptimizer": [],
            "properties": {
                "ts_icol_loc": {"description": "Time column.", "type": "integer", "default": -1},
                "missing_val_identifier": {
                    "description": "Missing value to be imputed.",
                    "tavoType": "Any",
                    "default": np.nan,
                },
                "enable_fillna": {
                    "description": "Fill na after interpolation if any.",
                    "type": "boolean",
                    "default": True,
                },
            },
        }
    ]
}

_input_fit_schema = {
    "type": "object",
    "required": ["X"],
    "additionalProperties": True,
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
    "required": ["X"],
    "additionalProperties": False,
    "properties": {
        "X": {
                "anyOf": [
                    {"type": "array", "items": {"tavoType": "Any"}},
                    {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}},
                ]
            }
    },
}

_output_transform_schema = {
    "description": "Features; the outer array is over samples.",
    "anyOf": [
        {"type": "array", "items": {"tavoType": "Any"}},
        {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}},
    ],
}

_combined_schemas = {
    "$schema": "http://json-schema.org/draft-04/schema#",
    "description": "Operator from `quilta_ts_libs`_.\n\n.. _`quilta_ts_libs`: https://pypi.org/project/quilta-ts-libs",
    "documentation_url": "https://quilta-ts-libs.readthedocs.io/en/latest/modules/tavo_quilta.quilta_ts_libs.cubic.html",
    "import_from": "quilta_ts_libs.transforms.imputers",
    "type": "object",
    "tags": {"pre": [], "op": ["transformer", "imputer"], "post": []},
    "properties": {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_transform": _input_transform_schema,
        "output_transform": _output_transform_schema,
    },
}

cubic = tavo.operators.make_operator(model_to_be_wrapped, _combined_schemas)

tavo.docstrings.set_docstrings(cubic)
