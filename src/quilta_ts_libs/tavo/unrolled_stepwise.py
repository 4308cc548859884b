"""Operator `unrolled_stepwise`: gaps filled by an iterative imputer over lag windows.

The two imputer objects of the schema defaults are built once and shared by every reader
of the schema: the framework never fills defaults in, so an operator built without them uses
the class's own defaults, and one given those very objects fits clones of them.
"""

import numpy as np
from quilta_ts_libs.vorn.imputers.interpolators import PreMLImputer
from quilta_ts_libs.transforms.imputers import unrolled_stepwise as model_to_be_wrapped
# the catalogue has enabled scikit-learn's experimental iterative imputer; made sure here
from sklearn.experimental import enable_iterative_imputer  # noqa: F401
from sklearn.impute import IterativeImputer
import quilta_ts_libs._platform.tavo.docstrings
import quilta_ts_libs._platform.tavo.operators
from quilta_ts_libs._platform import tavo

_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": [
                "ts_icol_loc",
                "missing_val_identifier",
                "enable_fillna",
                "order",
                "base_imputer",
                "model_imputer",
            ],
            "relevantToOptimizer": [],
            "properties": {
                "ts_icol_loc": {
                    "description": "This parameter tells the forecasting modeling the absolute location of the timestamp column.\nFor specifying time stamp location put value in array e.g., [0] if 0th column is time stamp. The array is to support\nmultiple timestamps in future. If ts_icol_loc = -1 that means no timestamp is provided and all data is\ntime series. With ts_icol_loc=-1, the model will assume all the data is ordered and equally sampled.",
                    "type": "integer",
                    "default": -1,
                },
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
                "order": {"description": "Lookback window.", "type": "integer", "default": 5},
                "base_imputer": {
                    "description": "Base imputer object.",
                    "tavoType": "Any",
                    "default": PreMLImputer(),
                },
                "model_imputer": {
                    "description": "Model imputer object.",
                    "tavoType": "Any",
                    "default": IterativeImputer(),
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
    "documentation_url": "https://quilta-ts-libs.readthedocs.io/en/latest/modules/tavo_quilta.quilta_ts_libs.unrolled_stepwise.html",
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

unrolled_stepwise = tavo.operators.make_operator(model_to_be_wrapped, _combined_schemas)

tavo.docstrings.set_docstrings(unrolled_stepwise)
