"""Hyper-parameter schema pieces shared by the operator wrappers.

The `get_schema_*` functions build a new schema around the caller's default on every call; the
`schema_*` pieces are built once, when the module loads, and shared read-only by every wrapper
that embeds them. No function checks its default against the schema it builds.
"""

import typing as _typing

JSON_TYPE = _typing.Dict[str, _typing.Any]


def _column_list_schema(description, default):
    return {
        "description": description,
        "anyOf": [
            {"type": "array", "items": {"type": "integer", "minimum": 0}},
            {"enum": [-1], "description": ""},
        ],
        "default": [0] if default is None else default,
    }


def get_schema_feature_columns(default=None) -> JSON_TYPE:
    return _column_list_schema(
        "Column indices for columns to be included as features in the model.", default
    )


schema_feature_columns = get_schema_feature_columns()


def get_schema_target_columns(default=None) -> JSON_TYPE:
    return _column_list_schema("Column indices for columns to be forecasted.", default)


schema_target_columns = get_schema_target_columns()


def get_schema_time_column(default=-1) -> JSON_TYPE:
    return {
        "description": "Column index for column containing timestamps for the time series data.",
        "anyOf": [
            {"type": "integer", "minimum": 0, "description": "Index of timestamps column"},
            {"type": "string", "description": "Name of timestamps column"},
            {"enum": [-1], "description": "No timestamps column specified"},
        ],
        "default": default,
    }


schema_time_column = get_schema_time_column()


def get_schema_lookback_win(default=1) -> JSON_TYPE:
    return {
        "description": "The number of time points to include in the generated feature windows.",
        "type": "integer",
        "minimum": 1,
        "default": default,
    }


schema_lookback_win = get_schema_lookback_win()

schema_store_lookback_history = {
    "description": "Whether the last lookback window should be stored in the model.",
    "type": "boolean",
    "default": True,
}

schema_distance_metric = {
    "description": "The distance metric to be used at the final estimator stage of the pipeline",
    "enum": [
        "mse",
        "euclidean",
        "logdet",
        "riemannian",
        "kullback",
        "Mahalanobis_Distance",
        "min",
    ],
    "default": "mse",
}

schema_observation_window = {
    "description": "Observation window is used to compute anomaly scores by specified scoring_method",
    "type": "integer",
    "default": 10,
}

_SCORING_METHODS = [
    "iid",
    "Contextual-Anomaly",
    "Chi-Square",
    "Q-Score",
    "Sliding-Window",
    "Adaptive-Sliding-Window",
    "otsu",
    "otsu_label",
    "otsu_oneshot_label",
    "otsu_global_label",
    "contamination",
    "contamination_oneshot_label",
    "contamination_label",
    "adaptivecontamination",
    "adaptivecontamination_label",
    "adaptivecontamination_oneshot_label",
    "qfunction",
    "qfunction_oneshot_label",
    "qfunction_label",
    "medianabsolutedev",
    "medianabsolutedev_label",
    "medianabsolutedev_oneshot_label",
    "std",
    "std_oneshot_label",
    "std_label",
    "max",
    "max_oneshot_label",
    "max_label",
]


def get_schema_scoring_method(default="otsu_label") -> JSON_TYPE:
    return {
        "description": "\n        ".join(
            [
                "Anomaly scoring method to compute anomaly score in specified mathematical,",
                "or statistical method. The computed score is used to label anomalies by",
                "analyzing residuals computed. Defaults to Chi-Square.",
            ]
        ),
        "enum": list(_SCORING_METHODS),
        "default": default,
    }


schema_scoring_threshold = {
    "description": "Scoring threshold is used to label computed anomaly score as anomaly or normal.",
    "type": "integer",
    "default": 2,
}


def get_schema_pred_win(default=0) -> JSON_TYPE:
    return {
        "description": "The number of time points to include in the generated target windows.",
        "type": "integer",
        "default": default,
    }


def get_schema_two_steps(default: _typing.Optional[str]) -> JSON_TYPE:
    if default is not None and not isinstance(default, str):
        raise TypeError(
            f"argument 'default' must be a text or None, not {type(default).__name__}"
        )
    return {
        "description": (
            "List of (name, transform) tuples (implementing fit/transform) that are chained, "
            "in the order in which they are chained, with the last object an estimator."
        ),
        "anyOf": [
            {
                "type": "array",
                "items": {
                    "description": "Tuple of (name, transform).",
                    "type": "array",
                    "tavoType": "tuple",
                    "minItems": 2,
                    "maxItems": 2,
                    "items": [
                        {"description": "Name.", "type": "string"},
                        {
                            "anyOf": [
                                {"description": "Transform.", "tavoType": "operator"},
                                {"description": "Bypass", "enum": [None, "passthrough"]},
                            ]
                        },
                    ],
                },
            },
            {"enum": [None], "description": default},
        ],
        "default": None,
    }


schema_aggregate_ad_labels = {"description": "", "type": "boolean", "default": True}

schema_aggregate_ad_score = {"description": "", "type": "boolean", "default": False}

schema_reverse_windowing = {"description": "", "type": "boolean", "default": False}

schema_remove_past_ad_score = {"description": "", "type": "boolean", "default": True}

schema_scoring_noise_adjustment = {
    "description": "",
    "anyOf": [{"type": "number"}, {"enum": [None]}],
    "default": None,
}
