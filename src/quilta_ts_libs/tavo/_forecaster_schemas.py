"""Schema pieces shared by the forecasting operator wrappers.

Every function builds a new dictionary on each call, so no two operators share (and no caller
can change) another operator's schema.
"""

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


def combined_schemas(module_name, import_from, hyperparams, data_schemas):
    """The combined schema of a forecaster from `quilta_ts_libs`: `data_schemas` maps each
    method's schema key to its schema, in the order they are listed."""
    return {
        "$schema": "http://json-schema.org/draft-04/schema#",
        "description": "Operator from `quilta_ts_libs`_.\n\n.. _`quilta_ts_libs`: https://pypi.org/project/quilta-ts-libs",
        "documentation_url": "https://quilta-ts-libs.readthedocs.io/en/latest/modules/"
        f"tavo_quilta.quilta_ts_libs.{module_name}.html",
        "import_from": import_from,
        "type": "object",
        "tags": {"pre": [], "op": ["estimator", "forecaster"], "post": []},
        "properties": {"hyperparams": hyperparams, **data_schemas},
    }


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
    properties = _blender_properties(estimator_description)
    return {
        "allOf": [
            {
                "description": "This first object lists all constructor arguments with their types, but omits constraints for conditional hyperparameters.",
                "type": "object",
                "additionalProperties": False,
                "required": list(properties),
                "relevantToOptimizer": [],
                "properties": properties,
            }
        ]
    }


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
