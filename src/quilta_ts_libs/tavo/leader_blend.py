"""Operator `LeaderBlend`: the ensemble regressor over the leaders of a regression search.

The operator is made from the regressor class itself; its hyper-parameter schema names no
property and admits any, so the regressor's own defaults apply to whatever is left out.
"""

from quilta_ts_libs.vorn.estimators.regression.auto_leader_blend import (
    LeaderBlend as model_to_be_wrapped,
)
import quilta_ts_libs._platform.tavo.docstrings
import quilta_ts_libs._platform.tavo.operators
from quilta_ts_libs._platform import tavo

_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": True,
            "relevantToOptimizer": [],
            "properties": {},
        }
    ]
}

_input_fit_schema = {
    "type": "object",
    "required": ["X", "y"],
    "additionalProperties": False,
    "properties": {
        "X": {"anyOf": [{"type": "array", "items": {"tavoType": "Any"}}, {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}}]},
        "y": {"tavoType": "Any"},
    },
}

_input_predict_schema = {
    "type": "object",
    "additionalProperties": False,
    "required": ["X"],
    "properties": {"X": {"anyOf": [{"enum": [None]}, {"type": "array", "items": {"tavoType": "Any"}}, {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}}]}},
}

_output_predict_schema = {
    "description": "Features; the outer array is over samples.",
    "anyOf": [{"type": "array", "items": {"tavoType": "Any"}}, {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}}],
}

_input_predict_proba_schema = {
    "type": "object",
    "additionalProperties": False,
    "required": ["X"],
    "properties": {"X": {"anyOf": [{"enum": [None]}, {"type": "array", "items": {"tavoType": "Any"}}, {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}}]}},
}

_output_predict_proba_schema = {
    "description": "Features; the outer array is over samples.",
    "anyOf": [{"type": "array", "items": {"tavoType": "Any"}}, {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}}],
}

_combined_schemas = {
    "$schema": "http://json-schema.org/draft-04/schema#",
    "description": "Operator from `quilta_ts_libs`_.\n\n.. _`quilta_ts_libs`: https://pypi.org/project/quilta-ts-libs",
    "documentation_url": "https://quilta-ts-libs.readthedocs.io/en/latest/modules/tavo_quilta.quilta_ts_libs.leader_blend.html",
    "import_from": "quilta_ts_libs.vorn.estimators.regression.auto_leader_blend",
    "type": "object",
    "tags": {"pre": [], "op": ["estimator", "forecaster"], "post": []},
    "properties": {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
        "input_predict_proba": _input_predict_proba_schema,
        "output_predict_proba": _output_predict_proba_schema,
    },
}

LeaderBlend = tavo.operators.make_operator(model_to_be_wrapped, _combined_schemas)

tavo.docstrings.set_docstrings(LeaderBlend)
