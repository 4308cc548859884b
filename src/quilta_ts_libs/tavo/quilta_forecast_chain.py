"""Operator `QuiltaForecastChain`: the forecasting pipeline with its steps, cache and verbosity."""

from quilta_ts_libs.sklearn.quilta_forecast_chain import QuiltaForecastChain as model_to_be_wrapped
import quilta_ts_libs._platform.tavo.docstrings
import quilta_ts_libs._platform.tavo.operators
from quilta_ts_libs._platform import tavo
from quilta_ts_libs.tavo import _operator_schemas


class _QuiltaForecastChainImpl:
    def __init__(self, steps, memory=None, verbose=False):
        self._hyperparams = {"steps": steps, "memory": memory, "verbose": verbose}
        others = {"memory": memory, "verbose": verbose}
        self._wrapped_model = model_to_be_wrapped(steps=steps, **others)

    def fit(self, X, y=None, **fit_params):
        self._wrapped_model.fit(X, y, **fit_params)
        return self

    def predict(self, X=None, **predict_params):
        return self._wrapped_model.predict(X, **predict_params)


_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": ["steps", "memory", "verbose"],
            "relevantToOptimizer": [],
            "properties": {
                "steps": {
                    "description": "The pipeline steps.",
                    "type": "array",
                    "items": {"tavoType": "Any"},
                },
                "memory": {
                    "description": "str or object with the joblib.Memory interface.\n"
                    "Used to cache the fitted transformers of the pipeline. By default,\n"
                    "no caching is performed. If a string is given, it is the path to\n"
                    "the caching directory. Enabling caching triggers a clone of\n"
                    "the transformers before fitting. Therefore, the transformer\n"
                    "instance given to the pipeline cannot be inspected\n"
                    "directly. Use the attribute ``named_steps`` or ``steps`` to\n"
                    "inspect estimators within the pipeline. Caching the\n"
                    "transformers is advantageous when fitting is time consuming.",
                    "tavoType": "Any",
                    "default": None,
                },
                "verbose": {
                    "description": "If True, the time elapsed while fitting each step will be printed as it is completed.",
                    "type": "boolean",
                    "default": False,
                },
            },
        }
    ]
}

_input_fit_schema = _operator_schemas.input_transform_fit_schema(additional_properties=False)

_input_predict_schema = _operator_schemas.input_transform_schema()

_output_predict_schema = _operator_schemas.output_predict_schema()

_combined_schemas = {
    "$schema": "http://json-schema.org/draft-04/schema#",
    "description": "Operator from `quilta_ts_libs`_.\n.. _`quilta_ts_libs`: https://pypi.org/project/quilta-ts-libs",
    "documentation_url": "https://quilta-ts-libs.readthedocs.io/en/latest/modules/tavo_quilta.quilta_ts_libs.quilta_forecast_chain.html",
    "import_from": "quilta_ts_libs.sklearn.quilta_forecast_chain",
    "type": "object",
    "tags": {"pre": [], "op": ["classifer", "regressor", "estimator"], "post": []},
    "properties": {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
    },
}

QuiltaForecastChain = tavo.operators.make_operator(_QuiltaForecastChainImpl, _combined_schemas)

tavo.docstrings.set_docstrings(QuiltaForecastChain)
