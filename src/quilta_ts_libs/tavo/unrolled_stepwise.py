"""Operator `unrolled_stepwise`: gaps filled by an iterative imputer over lag windows.

The two imputer objects of the schema defaults are built once and shared by every reader
of the schema: the framework never fills defaults in, so an operator built without them uses
the class's own defaults, and one given those very objects fits clones of them.
"""

from quilta_ts_libs.vorn.imputers.interpolators import PreMLImputer
from quilta_ts_libs.transforms.imputers import unrolled_stepwise as model_to_be_wrapped
# the catalogue has enabled scikit-learn's experimental iterative imputer; made sure here
from sklearn.experimental import enable_iterative_imputer  # noqa: F401
from sklearn.impute import IterativeImputer
import quilta_ts_libs._platform.tavo.docstrings
import quilta_ts_libs._platform.tavo.operators
from quilta_ts_libs._platform import tavo
from quilta_ts_libs.tavo import _operator_schemas

_hyperparams_schema = _operator_schemas.hyperparams_schema(
    {
        "ts_icol_loc": {
            "description": _operator_schemas.TIMESTAMP_INPUT_TEXT,
            "type": "integer",
            "default": -1,
        },
        "missing_val_identifier": _operator_schemas.missing_val_identifier(),
        "enable_fillna": _operator_schemas.enable_fillna(),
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
    }
)

_input_fit_schema = _operator_schemas.input_transform_fit_schema()

_input_transform_schema = _operator_schemas.input_transform_schema()

_output_transform_schema = _operator_schemas.output_transform_schema()

_combined_schemas = _operator_schemas.combined_schemas(
    "unrolled_stepwise",
    "quilta_ts_libs.transforms.imputers",
    _operator_schemas.IMPUTER,
    _hyperparams_schema,
    {
        "input_fit": _input_fit_schema,
        "input_transform": _input_transform_schema,
        "output_transform": _output_transform_schema,
    },
)

unrolled_stepwise = tavo.operators.make_operator(model_to_be_wrapped, _combined_schemas)

tavo.docstrings.set_docstrings(unrolled_stepwise)
