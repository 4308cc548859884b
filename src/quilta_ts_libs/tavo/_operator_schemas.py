"""Schema pieces shared by the operator wrappers: data schemas, the combined schema and the
hyper-parameters of the blenders, the gap-filling imputers and the window scalers.

Every function builds a new dictionary on each call, so no two operators share (and no caller
can change) another operator's schema.
"""

import numpy as _np


def _array_or_matrix():
    return [
        {"type": "array", "items": {"tavoType": "Any"}},
        {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}},
    ]


def input_fit_schema():
    """Fit input: X is an array or a matrix, y anything."""
    return {
        "type": "object",
        "required": ["X", "y"],
        "additionalProperties": False,
        "properties": {
            "X": {"anyOf": _array_or_matrix()},
            "y": {"tavoType": "Any"},
        },
    }


def input_predict_schema():
    """Prediction input: X is None (forecast from the stored history), an array or a matrix."""
    return {
        "type": "object",
        "additionalProperties": False,
        "required": ["X"],
        "properties": {"X": {"anyOf": [{"enum": [None]}] + _array_or_matrix()}},
    }


def output_predict_schema():
    return {
        "description": "Features; the outer array is over samples.",
        "anyOf": _array_or_matrix(),
    }


def input_transform_fit_schema(additional_properties=True):
    """Fit input of a transformer: X is an array or a matrix and y is optional; other
    arguments pass unless `additional_properties` is false."""
    return {
        "type": "object",
        "required": ["X"],
        "additionalProperties": additional_properties,
        "properties": {
            "X": {"anyOf": _array_or_matrix()},
            "y": {"tavoType": "Any"},
        },
    }


def input_transform_schema(with_y=False):
    """Transform input: X is an array or a matrix; `with_y` makes y a required argument too."""
    properties = {"X": {"anyOf": _array_or_matrix()}}
    if with_y:
        properties["y"] = {"tavoType": "Any"}
    return {
        "type": "object",
        "required": list(properties),
        "additionalProperties": False,
        "properties": properties,
    }


output_transform_schema = output_predict_schema


def hyperparams_schema(properties, relevant_to_optimizer=(), required=None):
    """The hyper-parameter schema over `properties`, all of them required unless `required`
    lists the required ones."""
    return {
        "allOf": [
            {
                "description": "This first object lists all constructor arguments with their types, but omits constraints for conditional hyperparameters.",
                "type": "object",
                "additionalProperties": False,
                "required": list(properties) if required is None else list(required),
                "relevantToOptimizer": list(relevant_to_optimizer),
                "properties": properties,
            }
        ]
    }


def combined_schemas(module_name, import_from, op_tags, hyperparams, data_schemas):
    """The combined schema of an operator from `quilta_ts_libs`: `data_schemas` maps each
    method's schema key to its schema, in the order they are listed."""
    return {
        "$schema": "http://json-schema.org/draft-04/schema#",
        "description": "Operator from `quilta_ts_libs`_.\n\n.. _`quilta_ts_libs`: https://pypi.org/project/quilta-ts-libs",
        "documentation_url": "https://quilta-ts-libs.readthedocs.io/en/latest/modules/"
        f"tavo_quilta.quilta_ts_libs.{module_name}.html",
        "import_from": import_from,
        "type": "object",
        "tags": {"pre": [], "op": list(op_tags), "post": []},
        "properties": {"hyperparams": hyperparams, **data_schemas},
    }


FORECASTER = ("estimator", "forecaster")
IMPUTER = ("transformer", "imputer")
TRANSFORMER = ("transformer",)


_DATA_TRANSFORMATION_SCHEMES = [
    "auto",
    "log",
    "mean_division",
    "mean_substraction",
    "mean_division_log",
    "mean_substraction_log",
    "sqrt",
    "reciprocal",
    "anscombe",
    "fisher",
    None,
]

_DAG_GRANULARITIES = [
    "default",
    "tiny",
    "flat",
    "multioutput_tiny",
    "multioutput_flat",
    "optimised_multioutput_flat",
    "regression_chain_flat",
    "regression_chain_tiny",
    "MIMO_flat",
    "MINO_complete_flat",
    "multi_xgboost",
    "multi_lgbm",
    "xgboost",
    "lgbm",
]


def _blender_properties(estimator_description):
    return {
        "feature_columns": {
            "description": "Column indices for columns to be included as features in the model.",
            "type": "array",
            "items": {"type": "integer", "minimum": 0},
        },
        "target_columns": {
            "description": "Column indices for columns to be forecasted.",
            "type": "array",
            "items": {"type": "integer", "minimum": 0},
        },
        "lookback_win": {
            "description": "The number of time points to include in the generated feature windows.",
            "type": "integer",
        },
        "pred_win": {
            "description": "The number of time points to include in the generated target windows.",
            "type": "integer",
        },
        "time_column": {
            "description": "Column index for column containing timestamps for the time series data.",
            "type": "integer",
            "default": -1,
        },
        "init_time_optimization": {
            "description": "Boolean indicating if optimization should occur only at the start of automation.",
            "type": "boolean",
            "default": False,
        },
        "data_transformation_scheme": {
            "description": "Data transformation to be applied to input and output of the estimator.",
            "enum": list(_DATA_TRANSFORMATION_SCHEMES),
            "default": None,
        },
        "total_execution_time": {
            "description": "Approximate maximum runtime allowed.",
            "type": "integer",
            "default": 2,
        },
        "execution_time_per_pipeline": {
            "description": "Maximum execution time per pipeline allowed.",
            "type": "integer",
            "default": 1,
        },
        "dag_granularity": {
            "description": "Granularity for execution.",
            "enum": list(_DAG_GRANULARITIES),
            "default": "default",
        },
        "execution_platform": {
            "description": "Platform for execution from vorn pipeline.",
            "enum": [
                "spark_node_random_search",
                "single_node_complete_search",
                "single_node_random_search",
            ],
            "default": "spark_node_random_search",
        },
        "n_leaders_for_ensemble": {
            "description": "Number of models to use when creating the ensemble model.",
            "type": "integer",
            "default": 5,
        },
        "n_estimators_for_pred_interval": {
            "description": "Number of estimators to used to estimate prediction intervals.",
            "type": "integer",
            "default": 30,
        },
        "max_samples_for_pred_interval": {
            "description": "Maximum number of samples to use when generating prediction intervals.",
            "type": "number",
            "default": 1.0,
        },
        "multistep_prediction_strategy": {
            "description": "Strategy to apply for multistep predictions.",
            "enum": [None, "recursive", "multioutput"],
            "default": None,
        },
        "multistep_prediction_win": {
            "description": "Multistep prediction window.",
            "type": "integer",
            "default": 1,
        },
        "ensemble_type": {
            "description": "Ensemble method used to combine predictors.",
            "enum": ["voting"],
            "default": "voting",
        },
        "multivariate_column_encoding": {
            "description": "Enable multivariate column encoding.",
            "type": "boolean",
            "default": False,
        },
        "store_lookback_history": {
            "description": "Whether the last lookback window should be stored in the model.",
            "type": "boolean",
            "default": False,
        },
        "n_jobs": {
            "description": "Number of CPU cores to use.",
            "anyOf": [
                {"description": "Use all processors.", "enum": [-1]},
                {"description": "Number of CPU cores.", "type": "integer", "minimum": 1},
            ],
            "default": -1,
        },
        "look_ahead_fcolumns": {
            "description": "Columns to be used for future exogenous feature transformations.",
            "anyOf": [{"type": "array", "items": {"tavoType": "Any"}}, {"enum": [None]}],
            "default": [],
        },
        "estimator": {
            "description": estimator_description,
            "anyOf": [{"tavoType": "Any"}, {"enum": [None]}],
            "default": None,
        },
    }


def windowed_blender_hyperparams(estimator_description="Estimator object."):
    """Hyper-parameters of the blenders over transformed windows (differenced or locally
    scaled): every constructor argument, none tuned by the optimizer."""
    return hyperparams_schema(_blender_properties(estimator_description))


def unrolled_blender_hyperparams():
    """Hyper-parameters of the plain blender: those of the windowed blenders without the
    column encoding, with a stacked ensemble, a fractional time per pipeline and the window
    length and data transformation tuned by the optimizer."""
    schema = windowed_blender_hyperparams()
    first = schema["allOf"][0]
    first["required"].remove("multivariate_column_encoding")
    first["relevantToOptimizer"] = ["lookback_win", "data_transformation_scheme"]
    properties = first["properties"]
    del properties["multivariate_column_encoding"]
    properties["execution_time_per_pipeline"].update(
        {"description": "Maximum execution time per pipeline.", "type": "number"}
    )
    properties["execution_platform"]["description"] = "Platform for execution of vorn pipeline."
    properties["ensemble_type"]["enum"] = ["voting", "stacked"]
    return schema


# ------------------------------------------------------------------ gap-filling imputers

TIMESTAMP_INPUT_TEXT = "This parameter tells the forecasting modeling the absolute location of the timestamp column.\nFor specifying time stamp location put value in array e.g., [0] if 0th column is time stamp. The array is to support\nmultiple timestamps in future. If ts_icol_loc = -1 that means no timestamp is provided and all data is\ntime series. With ts_icol_loc=-1, the model will assume all the data is ordered and equally sampled."


def missing_val_identifier():
    return {
        "description": "Missing value to be imputed.",
        "tavoType": "Any",
        "default": _np.nan,
    }


def enable_fillna():
    return {
        "description": "Fill na after interpolation if any.",
        "type": "boolean",
        "default": True,
    }


def interpolator_properties(default_value):
    """The hyper-parameters every interpolating imputer takes; `default_value` is the default
    of the value used where the interpolator needs one."""
    return {
        "append_tranform": {
            "description": "When set to True applies transformation on the last column and appends all\noriginal columns to the right of the transformed column. So output will have columns in order,\n                input:\n                timestamp, col_a\n                output\n                timestamp, transformed_col_a, col_a\n                input:\n                timestamp, col_a, col_b\n                output\n                timestamp, transformed_col_b, col_a, col_b\nIf append_tranform is set to False, on transformed column along with timestamp will be returned and original columns\nwill be dropped.\n                input:\n                timestamp, col_a\n                output\n                timestamp, transformed_col_a",
            "type": "boolean",
            "default": False,
        },
        "ts_icol_loc": {
            "description": TIMESTAMP_INPUT_TEXT,
            "anyOf": [{"type": "array", "items": {"type": "integer"}}, {"enum": [-1]}],
            "default": -1,
        },
        "ts_ocol_loc": {
            "description": "This parameter tells the interpolator the absolute location of the timestamp column location in the output of the\ninterpolator, if set to -1 then timestamp will not be includeded otherwise it will be included on specified column\nnumber. if ts_ocol_loc is specified outside range i.e., < 0 or > 'total number of columns' then timestamp is\nappended at 0 i.e., the first column in the output of the interpolator.",
            "type": "integer",
            "default": -1,
        },
        "missing_val_identifier": missing_val_identifier(),
        "default_value": {
            "description": "This is the default value that will be used by interpolator in cases where it is needed,\ne.g., in case of fill interpolator it is filled with default_value.",
            "type": "number",
            "default": default_value,
        },
    }


# ------------------------------------------------------------------ local scalers


def window_scaler_hyperparams():
    """Hyper-parameters of the scalers over lag windows: the window length is tuned and
    the horizon required."""
    return hyperparams_schema(
        {
            "lookback_window": {
                "description": "The number of time points to include in each of the generated feature windows.",
                "type": "integer",
                "default": 10,
            },
            "prediction_horizon": {
                "description": "The number of time points to include in each of the generated target windows.",
                "type": "integer",
                "default": 1,
            },
        },
        relevant_to_optimizer=["lookback_window"],
        required=["prediction_horizon"],
    )
