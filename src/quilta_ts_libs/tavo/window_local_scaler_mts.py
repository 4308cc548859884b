"""Operator `WindowLocalScalerMTS`: multivariate lag windows standardised window by window."""

from quilta_ts_libs.sklearn.small_data_local_scaler_transformers import (
    WindowLocalScalerMTS as model_to_be_wrapped,
)
import quilta_ts_libs._platform.tavo.docstrings
import quilta_ts_libs._platform.tavo.operators
from quilta_ts_libs._platform import tavo
from quilta_ts_libs.tavo import _impl_helpers, _operator_schemas


class _WindowLocalScalerMTSImpl(_impl_helpers.TransformerImpl):
    def __init__(self, lookback_window=10, prediction_horizon=1):
        self._hyperparams = {
            "lookback_window": lookback_window,
            "prediction_horizon": prediction_horizon,
        }
        self._wrapped_model = model_to_be_wrapped(**dict(self._hyperparams))


_hyperparams_schema = _operator_schemas.window_scaler_hyperparams()

_input_fit_schema = _operator_schemas.input_transform_fit_schema(additional_properties=False)

_input_transform_schema = _operator_schemas.input_transform_schema(with_y=True)

_output_transform_schema = {
    "description": "Features; the outer array is over samples.",
    "type": "array",
    "items": {"type": "array", "items": {"tavoType": "Any"}},
}

_combined_schemas = _operator_schemas.combined_schemas(
    "window_local_scaler_mts",
    "quilta_ts_libs.sklearn.small_data_local_scaler_transformers",
    _operator_schemas.TRANSFORMER,
    _hyperparams_schema,
    {
        "input_fit": _input_fit_schema,
        "input_transform": _input_transform_schema,
        "output_transform": _output_transform_schema,
    },
)

WindowLocalScalerMTS = tavo.operators.make_operator(_WindowLocalScalerMTSImpl, _combined_schemas)

tavo.docstrings.set_docstrings(WindowLocalScalerMTS)
