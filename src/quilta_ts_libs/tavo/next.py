"""Operator `next`: gaps filled with the next present value."""

from quilta_ts_libs.transforms.imputers import next as model_to_be_wrapped
import quilta_ts_libs._platform.tavo.docstrings
import quilta_ts_libs._platform.tavo.operators
from quilta_ts_libs._platform import tavo
from quilta_ts_libs.tavo import _operator_schemas

_hyperparams_schema = _operator_schemas.hyperparams_schema(
    _operator_schemas.interpolator_properties(default_value=0.0)
)

_input_fit_schema = _operator_schemas.input_transform_fit_schema()

_input_transform_schema = _operator_schemas.input_transform_schema()

_output_transform_schema = _operator_schemas.output_transform_schema()

_combined_schemas = _operator_schemas.combined_schemas(
    "next",
    "quilta_ts_libs.transforms.imputers",
    _operator_schemas.IMPUTER,
    _hyperparams_schema,
    {
        "input_fit": _input_fit_schema,
        "input_transform": _input_transform_schema,
        "output_transform": _output_transform_schema,
    },
)

next = tavo.operators.make_operator(model_to_be_wrapped, _combined_schemas)

tavo.docstrings.set_docstrings(next)
