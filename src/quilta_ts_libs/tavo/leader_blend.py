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
from quilta_ts_libs.tavo import _operator_schemas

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

_input_fit_schema = _operator_schemas.input_fit_schema()

_input_predict_schema = _operator_schemas.input_predict_schema()

_output_predict_schema = _operator_schemas.output_predict_schema()

_input_predict_proba_schema = _operator_schemas.input_predict_schema()

_output_predict_proba_schema = _operator_schemas.output_predict_schema()

_combined_schemas = _operator_schemas.combined_schemas(
    "leader_blend",
    "quilta_ts_libs.vorn.estimators.regression.auto_leader_blend",
    _operator_schemas.FORECASTER,
    _hyperparams_schema,
    {
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
        "input_predict_proba": _input_predict_proba_schema,
        "output_predict_proba": _output_predict_proba_schema,
    },
)

LeaderBlend = tavo.operators.make_operator(model_to_be_wrapped, _combined_schemas)

tavo.docstrings.set_docstrings(LeaderBlend)
