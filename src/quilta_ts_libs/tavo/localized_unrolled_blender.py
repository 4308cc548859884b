"""Operator `LocalizedUnrolledBlender`: the windowed ensemble forecaster over locally scaled
windows and a regression search."""

from quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles import (
    LocalizedUnrolledBlender as model_to_be_wrapped,
)
import quilta_ts_libs._platform.tavo.docstrings
import quilta_ts_libs._platform.tavo.operators
from quilta_ts_libs._platform import tavo
from quilta_ts_libs.tavo import _impl_helpers, _operator_schemas


class _LocalizedUnrolledBlenderImpl:
    # the wrapped class is looked up on each construction, so it may be replaced on the module
    __init__ = _impl_helpers.blender_init(lambda: model_to_be_wrapped)
    fit = _impl_helpers.forecaster_fit
    predict = _impl_helpers.forecaster_predict
    predict_proba = _impl_helpers.forecaster_predict_proba


_hyperparams_schema = _operator_schemas.windowed_blender_hyperparams("Estimator object")

_input_fit_schema = _operator_schemas.input_fit_schema()

_input_predict_schema = _operator_schemas.input_predict_schema()

_output_predict_schema = _operator_schemas.output_predict_schema()

_input_predict_proba_schema = _operator_schemas.input_predict_schema()

_output_predict_proba_schema = _operator_schemas.output_predict_schema()

_combined_schemas = _operator_schemas.combined_schemas(
    "localized_unrolled_blender",
    "quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles",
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

LocalizedUnrolledBlender = tavo.operators.make_operator(_LocalizedUnrolledBlenderImpl, _combined_schemas)

tavo.docstrings.set_docstrings(LocalizedUnrolledBlender)
