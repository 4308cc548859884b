"""Shared hyper-parameter schema pieces of the operator wrappers."""

import json

import pytest

from quilta_ts_libs.tavo import _shared_param_specs as specs

PUBLIC_NAMES = [
    "JSON_TYPE", "get_schema_feature_columns", "schema_feature_columns",
    "get_schema_target_columns", "schema_target_columns", "get_schema_time_column",
    "schema_time_column", "get_schema_lookback_win", "schema_lookback_win",
    "schema_store_lookback_history", "schema_distance_metric", "schema_observation_window",
    "get_schema_scoring_method", "schema_scoring_threshold", "get_schema_pred_win",
    "get_schema_two_steps", "schema_aggregate_ad_labels", "schema_aggregate_ad_score",
    "schema_reverse_windowing", "schema_remove_past_ad_score", "schema_scoring_noise_adjustment",
]

SCORING_METHODS = [
    "iid", "Contextual-Anomaly", "Chi-Square", "Q-Score", "Sliding-Window",
    "Adaptive-Sliding-Window", "otsu", "otsu_label", "otsu_oneshot_label", "otsu_global_label",
    "contamination", "contamination_oneshot_label", "contamination_label",
    "adaptivecontamination", "adaptivecontamination_label",
    "adaptivecontamination_oneshot_label", "qfunction", "qfunction_oneshot_label",
    "qfunction_label", "medianabsolutedev", "medianabsolutedev_label",
    "medianabsolutedev_oneshot_label", "std", "std_oneshot_label", "std_label", "max",
    "max_oneshot_label", "max_label",
]


def columns(description, default):
    return {
        "description": description,
        "anyOf": [{"type": "array", "items": {"type": "integer", "minimum": 0}},
                  {"enum": [-1], "description": ""}],
        "default": default,
    }


FEATURES = "Column indices for columns to be included as features in the model."
TARGETS = "Column indices for columns to be forecasted."


def time_column(default):
    return {
        "description": "Column index for column containing timestamps for the time series data.",
        "anyOf": [
            {"type": "integer", "minimum": 0, "description": "Index of timestamps column"},
            {"type": "string", "description": "Name of timestamps column"},
            {"enum": [-1], "description": "No timestamps column specified"},
        ],
        "default": default,
    }


def lookback(default):
    return {"description": "The number of time points to include in the generated feature windows.",
            "type": "integer", "minimum": 1, "default": default}


def pred_win(default):
    return {"description": "The number of time points to include in the generated target windows.",
            "type": "integer", "default": default}


SCORING_TEXT = (
    "Anomaly scoring method to compute anomaly score in specified mathematical,\n        "
    "or statistical method. The computed score is used to label anomalies by\n        "
    "analyzing residuals computed. Defaults to Chi-Square."
)


def scoring(default):
    return {"description": SCORING_TEXT, "enum": SCORING_METHODS, "default": default}


def two_steps(default):
    pair = {
        "description": "Tuple of (name, transform).",
        "type": "array",
        "tavoType": "tuple",
        "minItems": 2,
        "maxItems": 2,
        "items": [
            {"description": "Name.", "type": "string"},
            {"anyOf": [{"description": "Transform.", "tavoType": "operator"},
                       {"description": "Bypass", "enum": [None, "passthrough"]}]},
        ],
    }
    return {
        "description": "List of (name, transform) tuples (implementing fit/transform) that are "
                       "chained, in the order in which they are chained, with the last object an "
                       "estimator.",
        "anyOf": [{"type": "array", "items": pair}, {"enum": [None], "description": default}],
        "default": None,
    }


def dumped(value):
    """Key order is part of a schema: compare the JSON texts."""
    return json.dumps(value)


def test_public_names_in_order():
    names = [n for n in vars(specs) if not n.startswith("_")]
    assert names == PUBLIC_NAMES
    assert len(SCORING_METHODS) == 28 == len(set(SCORING_METHODS))


@pytest.mark.parametrize(
    "function, args, expected",
    [
        (specs.get_schema_feature_columns, (), columns(FEATURES, [0])),
        (specs.get_schema_feature_columns, (None,), columns(FEATURES, [0])),
        (specs.get_schema_feature_columns, ([1, 2],), columns(FEATURES, [1, 2])),
        (specs.get_schema_feature_columns, (-1,), columns(FEATURES, -1)),
        (specs.get_schema_target_columns, (), columns(TARGETS, [0])),
        (specs.get_schema_target_columns, ([3],), columns(TARGETS, [3])),
        (specs.get_schema_time_column, (), time_column(-1)),
        (specs.get_schema_time_column, (None,), time_column(None)),
        (specs.get_schema_time_column, ("time",), time_column("time")),
        (specs.get_schema_lookback_win, (), lookback(1)),
        (specs.get_schema_lookback_win, (0,), lookback(0)),
        (specs.get_schema_scoring_method, (), scoring("otsu_label")),
        (specs.get_schema_scoring_method, ("nonsense",), scoring("nonsense")),
        (specs.get_schema_pred_win, (), pred_win(0)),
        (specs.get_schema_pred_win, (1,), pred_win(1)),
        (specs.get_schema_two_steps, ("the default steps",), two_steps("the default steps")),
        (specs.get_schema_two_steps, (None,), two_steps(None)),
    ],
)
def test_schema_functions(function, args, expected):
    first, second = function(*args), function(*args)
    assert dumped(first) == dumped(expected)
    assert first == second and first is not second
    # separate calls share no array or object of their own; a given default is used as it is
    if "anyOf" in first:
        assert first["anyOf"] is not second["anyOf"]
        assert first["anyOf"][0] is not second["anyOf"][0]
    if "enum" in first:
        assert first["enum"] is not second["enum"]
    if function is specs.get_schema_two_steps:
        assert first["anyOf"][1]["description"] is args[0] and first["default"] is None
    elif not args or args[0] is None:
        assert first["default"] is not second["default"] or not isinstance(first["default"], list)
    else:
        assert first["default"] is args[0]
    if args:
        assert dumped(function(default=args[0])) == dumped(expected)


def test_argument_errors():
    for function in [specs.get_schema_feature_columns, specs.get_schema_target_columns,
                     specs.get_schema_time_column, specs.get_schema_lookback_win,
                     specs.get_schema_scoring_method, specs.get_schema_pred_win,
                     specs.get_schema_two_steps]:
        with pytest.raises(TypeError):
            function(1, 2)
        with pytest.raises(TypeError):
            function(value=1)
    with pytest.raises(TypeError):
        specs.get_schema_two_steps()
    with pytest.raises(TypeError, match="default"):
        specs.get_schema_two_steps(5)


@pytest.mark.parametrize(
    "piece, expected",
    [
        ("schema_feature_columns", columns(FEATURES, [0])),
        ("schema_target_columns", columns(TARGETS, [0])),
        ("schema_time_column", time_column(-1)),
        ("schema_lookback_win", lookback(1)),
        ("schema_store_lookback_history",
         {"description": "Whether the last lookback window should be stored in the model.",
          "type": "boolean", "default": True}),
        ("schema_distance_metric",
         {"description": "The distance metric to be used at the final estimator stage of the "
                         "pipeline",
          "enum": ["mse", "euclidean", "logdet", "riemannian", "kullback",
                   "Mahalanobis_Distance", "min"],
          "default": "mse"}),
        ("schema_observation_window",
         {"description": "Observation window is used to compute anomaly scores by specified "
                         "scoring_method",
          "type": "integer", "default": 10}),
        ("schema_scoring_threshold",
         {"description": "Scoring threshold is used to label computed anomaly score as anomaly "
                         "or normal.",
          "type": "integer", "default": 2}),
        ("schema_aggregate_ad_labels", {"description": "", "type": "boolean", "default": True}),
        ("schema_aggregate_ad_score", {"description": "", "type": "boolean", "default": False}),
        ("schema_reverse_windowing", {"description": "", "type": "boolean", "default": False}),
        ("schema_remove_past_ad_score", {"description": "", "type": "boolean", "default": True}),
        ("schema_scoring_noise_adjustment",
         {"description": "", "anyOf": [{"type": "number"}, {"enum": [None]}], "default": None}),
    ],
)
def test_module_pieces(piece, expected):
    assert dumped(getattr(specs, piece)) == dumped(expected)
