"""Operator `cubic`: gaps filled by cubic interpolation down each column."""

from quilta_ts_libs.transforms.imputers import cubic as model_to_be_wrapped
import quilta_ts_libs._platform.tavo.docstrings
import quilta_ts_libs._platform.tavo.operators
from quilta_ts_libs._platform import tavo
from quilta_ts_libs.tavo import _operator_schemas

_hyperparams_schema = _operator_schemas.hyperparams_schema(
    {
        "ts_icol_loc": {"description": "Time column.", "type": "integer", "default": -1},
        "missing_val_identifier": _operator_schemas.missing_val_identifier(),
        "enable_fillna": _operator_schemas.enable_fillna(),
    }
)

_input_fit_schema = _operator_schemas.input_transform_fit_schema()

_input_transform_schema = _operator_schemas.input_transform_schema()

_output_transform_schema = _operator_schemas.output_transform_schema()

_combined_schemas = _operator_schemas.combined_schemas(
    "cubic",
    "quilta_ts_libs.transforms.imputers",
    _operator_schemas.IMPUTER,
    _hyperparams_schema,
    {
        "input_fit": _input_fit_schema,
        "input_transform": _input_transform_schema,
        "output_transform": _output_transform_schema,
    },
)

cubic = tavo.operators.make_operator(model_to_be_wrapped, _combined_schemas)

tavo.docstrings.set_docstrings(cubic)
