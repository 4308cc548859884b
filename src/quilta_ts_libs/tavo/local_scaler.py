"""Operator `LocalScaler`: every row centred on its mean and divided by its standard deviation."""

from quilta_ts_libs.sklearn.small_data_local_scaler_transformers import (
    LocalScaler as model_to_be_wrapped,
)
import quilta_ts_libs._platform.tavo.docstrings
import quilta_ts_libs._platform.tavo.operators
from quilta_ts_libs._platform import tavo
from quilta_ts_libs.tavo import _impl_helpers, _operator_schemas


class _LocalScalerImpl(_impl_helpers.TransformerImpl):
    def __init__(self, add_noise=True, noise_var=1e-5):
        self._hyperparams = {"add_noise": add_noise, "noise_var": noise_var}
        self._wrapped_model = model_to_be_wrapped(**self._hyperparams)


_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": ["add_noise", "noise_var"],
            "relevantToOptimizer": [],
            "properties": {
                "add_noise": {
                    "description": "Whether zero-mean Gaussian noise should be added to the data rows before standardizing. Only affects rows which have zero standard deviation.",
                    "type": "boolean",
                    "default": True,
                },
                "noise_var": {
                    "description": "Variance of the noise to be added. Only affects rows which have zero standard deviation.",
                    "type": "number",
                    "default": 1e-5,
                },
            },
        }
    ]
}

_input_fit_schema = _operator_schemas.input_transform_fit_schema(additional_properties=False)

_input_transform_schema = _operator_schemas.input_transform_schema(with_y=True)

_output_transform_schema = {
    "description": "Features; the outer array is over samples.",
    "type": "array",
    "items": {"type": "array", "items": {"tavoType": "Any"}},
}

_combined_schemas = _operator_schemas.combined_schemas(
    "local_scaler",
    "quilta_ts_libs.sklearn.small_data_local_scaler_transformers",
    _operator_schemas.TRANSFORMER,
    _hyperparams_schema,
    {
        "input_fit": _input_fit_schema,
        "input_transform": _input_transform_schema,
        "output_transform": _output_transform_schema,
    },
)

LocalScaler = tavo.operators.make_operator(_LocalScalerImpl, _combined_schemas)

tavo.docstrings.set_docstrings(LocalScaler)
