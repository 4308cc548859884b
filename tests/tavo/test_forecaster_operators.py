"""Operators of the statistical engine forecaster and of the three windowed ensemble
forecasters: implementation classes, schemas checked by an independent draft-04 validator and by
the framework, and forecasts equal to those of the wrapped estimators used directly."""

import importlib
import inspect
import json
import logging
import sys
from pathlib import Path

import jsonschema
import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs._platform.tavo.operators import HyperparameterError, TrainedIndividualOp
from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster as BareTessMar
from quilta_ts_libs.vorn.estimators.time_series.models import window_ensembles as we

import optional_stacks

DATA = Path(__file__).resolve().parents[2] / "examples" / "data" / "sunspots.csv"
HEAD = ("This first object lists all constructor arguments with their types, but omits "
        "constraints for conditional hyperparameters.")
A1 = {"type": "array", "items": {"tavoType": "Any"}}
A2 = {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}}
N = {"enum": [None]}


def load(name):
    return importlib.import_module(f"quilta_ts_libs.tavo.{name}")


def dumped(value):
    return json.dumps(value)


def first(module):
    (head,) = module._hyperparams_schema["allOf"]
    return head


class Recording:
    """Stands in for a wrapped class: records its construction and the calls it receives."""

    def __init__(self, *args, **kwargs):
        self.args, self.kwargs, self.calls = args, kwargs, []

    def __getattr__(self, method):
        if method.startswith("__"):
            raise AttributeError(method)

        def call(*args, **kwargs):
            self.calls.append((method, args, kwargs))
            return ("result of", method)

        return call


# ------------------------------------------------------------------ statistical forecaster

TESSMAR_DEFAULTS = {
    "algorithm": "hw", "use_full_error_history": True, "error_horizon_length": 1,
    "force_model": False, "min_training_data": -1, "p_min": 0, "p_max": -1, "q_min": 0,
    "q_max": 0, "algorithm_type": "additive", "samples_per_season": 2,
    "initial_training_seasons": 2, "compute_seasonality": False, "error_history_length": 1,
    "box_cox_transform": False, "ts_icol_loc": -1, "prediction_horizon": 1,
    "log_transform": True, "lookback_win": 1, "target_column_indices": -1, "debug": False,
}


@pytest.fixture
def recorded_tessmar(monkeypatch):
    module = load("tessmar_forecaster")
    monkeypatch.setattr(module, "model_to_be_wrapped", Recording)
    return module._TessMarForecasterImpl


@pytest.mark.parametrize(
    "given, algorithm, algorithm_type",
    [
        ({}, "hw", "additive"),
        ({"algorithm": "hw_multiplicative", "algorithm_type": "additive"}, "hw", "multiplicative"),
        ({"algorithm": "hw_additive", "algorithm_type": None}, "hw", "additive"),
        ({"algorithm": "hw_additive_damped"}, "hw", "additive"),
        ({"algorithm": "hw_"}, "hw", ""),
        ({"algorithm": "arimax_rsar"}, "arimax_rsar", "additive"),
        ({"algorithm": "arima", "algorithm_type": "multiplicative"}, "arima", "multiplicative"),
        ({"algorithm": "hwx_additive"}, "hwx_additive", "additive"),
    ],
)
def test_tessmar_name_split_and_settings_in_order(recorded_tessmar, given, algorithm,
                                                  algorithm_type):
    obj = recorded_tessmar(**given)
    expected = dict(TESSMAR_DEFAULTS, algorithm=algorithm, algorithm_type=algorithm_type)
    assert list(obj._hyperparams.items()) == list(expected.items())
    wrapped = obj._wrapped_model
    assert wrapped.args == () and list(wrapped.kwargs.items()) == list(expected.items())
    assert wrapped.kwargs is not obj._hyperparams
    assert obj.viz_label() == "TessMarForecaster_" + algorithm


def test_tessmar_arguments(recorded_tessmar):
    extra = recorded_tessmar(feature_column_indices=[2], debug=True)
    assert list(extra._hyperparams)[-2:] == ["debug", "feature_column_indices"]
    assert extra._wrapped_model.kwargs["feature_column_indices"] == [2]
    positional = recorded_tessmar(*TESSMAR_DEFAULTS.values())
    assert positional._hyperparams == TESSMAR_DEFAULTS
    with pytest.raises(TypeError):
        recorded_tessmar(*TESSMAR_DEFAULTS.values(), 1)
    for bad in [None, 3]:
        with pytest.raises(TypeError):
            recorded_tessmar(algorithm=bad)
    one, two = recorded_tessmar(), recorded_tessmar()
    assert one._hyperparams is not two._hyperparams
    assert one._wrapped_model is not two._wrapped_model
    # the signature order is the table order, every default the schema's default
    parameters = inspect.signature(load("tessmar_forecaster")._TessMarForecasterImpl).parameters
    assert list(parameters)[:21] == list(TESSMAR_DEFAULTS) and list(parameters)[21] == "kwargs"
    cls = load("tessmar_forecaster")._TessMarForecasterImpl
    assert [m for m in vars(cls) if not m.startswith("__") or m == "__init__"] == [
        "__init__", "fit", "predict", "predict_proba", "viz_label"]


def test_tessmar_calls_are_forwarded(recorded_tessmar):
    obj = recorded_tessmar()
    assert obj.fit("X", "y") is obj
    assert obj.predict() == ("result of", "predict")
    obj.predict("X", prediction_type="sliding_window", prediction_horizon=3)
    assert obj._wrapped_model.calls == [
        ("fit", ("X", "y"), {}), ("predict", (None,), {}),
        ("predict", ("X",), {"prediction_type": "sliding_window", "prediction_horizon": 3})]
    assert obj.predict_proba("X") == ("result of", "predict_proba")
    with pytest.raises(TypeError):
        obj.fit("X")


def test_tessmar_predict_proba_says_there_are_no_intervals():
    module = load("tessmar_forecaster")
    impl = module._TessMarForecasterImpl()
    with pytest.raises(AttributeError, match="no prediction intervals"):
        impl.predict_proba(None)
    with pytest.raises(AttributeError, match="no prediction intervals"):
        module.TessMarForecaster().predict_proba(None)


MULTI_LINE = {
    "algorithm": 16, "use_full_error_history": 9, "error_horizon_length": 2, "force_model": 2,
    "min_training_data": 2, "p_max": 2, "q_max": 2, "algorithm_type": 16,
    "samples_per_season": 4, "box_cox_transform": 2, "ts_icol_loc": 4,
    "target_column_indices": 4,
}
INT = {"type": "integer"}
BOOL = {"type": "boolean"}
COLUMNS = {"anyOf": [{"type": "array", "items": {"type": "integer"}}, {"enum": [-1]}]}
TESSMAR_KINDS = {
    "algorithm": {"enum": ["hw", "arima", "bats", "autoforecaster", "hw_additive",
                           "hw_multiplicative", "arimax", "arimax_palr", "arimax_rsar",
                           "arimax_rar", "arimax_dmlr"]},
    "use_full_error_history": BOOL, "error_horizon_length": INT, "force_model": BOOL,
    "min_training_data": INT, "p_min": INT, "p_max": INT, "q_min": INT, "q_max": INT,
    "algorithm_type": {"enum": ["additive", "multiplicative", None]},
    "samples_per_season": {"anyOf": [{"type": "integer"}, {"type": "number"}]},
    "initial_training_seasons": INT, "compute_seasonality": BOOL, "error_history_length": INT,
    "box_cox_transform": BOOL, "ts_icol_loc": COLUMNS, "prediction_horizon": INT,
    "log_transform": {"anyOf": [{"type": "boolean"}, N]}, "lookback_win": INT,
    "target_column_indices": COLUMNS, "debug": BOOL,
}
ONE_LINE = {
    "p_min": "(ARIMA ONLY) Minimum AR order to be selected during training. Must be 0 or larger.",
    "q_min": "(ARIMA ONLY) Minimum MA order to be selected during training. Must be 0 or larger.",
    "initial_training_seasons": "(hw ONLY) Number of seasons to use in training. Must be "
                                "greater than 1.",
    "compute_seasonality": "(hw ONLY) If true then automatically compute seasonality.",
    "error_history_length": " (hw ONLY)",
    "prediction_horizon": "The number of time points to predict into the future.",
    "log_transform": "Whether a log transform of the data should be applied before fitting the "
                     "estimator.",
    "lookback_win": "Not currently utilized.",
    "debug": "",
}


def test_tessmar_hyperparameter_schema_layout():
    module = load("tessmar_forecaster")
    schema = module._hyperparams_schema
    jsonschema.Draft4Validator.check_schema(schema)
    assert list(schema) == ["allOf"]
    head = first(module)
    assert list(head) == ["description", "type", "additionalProperties", "required",
                          "relevantToOptimizer", "properties"]
    assert head["description"] == HEAD and head["type"] == "object"
    assert head["additionalProperties"] is True and head["relevantToOptimizer"] == []
    assert head["required"] == list(TESSMAR_DEFAULTS) == list(head["properties"])
    for name, prop in head["properties"].items():
        keys = ["description", *TESSMAR_KINDS[name], "default"]
        if name in ("p_min", "q_min", "initial_training_seasons"):
            keys.append("minimum")
        assert list(prop) == keys, name
        assert dumped({k: prop[k] for k in TESSMAR_KINDS[name]}) == dumped(TESSMAR_KINDS[name])
        assert dumped(prop["default"]) == dumped(TESSMAR_DEFAULTS[name]), name
        # each default is valid under its own property schema (independent validator)
        jsonschema.Draft4Validator(prop).validate(prop["default"])
        text = prop["description"]
        assert "\n" not in text or name in MULTI_LINE
        if name in MULTI_LINE:
            assert len(text.split("\n")) == MULTI_LINE[name] and not text.endswith("\n"), name
        elif name in ONE_LINE:
            assert text == ONE_LINE[name]
    props = head["properties"]
    assert props["p_min"]["minimum"] == 0 and props["initial_training_seasons"]["minimum"] == 2
    lines = props["algorithm"]["description"].split("\n")
    assert lines[9].startswith("Reference: ")
    assert lines[9].endswith('"Forecasting time series with complex seasonal')
    assert lines[10].startswith('patterns using exponential smoothing,"')
    lines = props["algorithm_type"]["description"].split("\n")
    assert lines[1].startswith("`additive` provides") and lines[12].startswith("`multiplicative`,")
    assert lines[4].startswith("See ") and lines[4].endswith(" for more information.")
    assert lines[5] == "y(t+h) = L(t) + t*H(t) + S(t+h)"
    assert lines[15] == "y(t+h) = (L(t) + t* H(t)) * S(t+h)"
    # every constructor default equals the schema default
    parameters = inspect.signature(module._TessMarForecasterImpl).parameters
    assert {k: parameters[k].default for k in TESSMAR_DEFAULTS} == TESSMAR_DEFAULTS


@pytest.mark.parametrize(
    "key, value, valid",
    [
        ("p_min", -1, False), ("q_min", -1, False), ("p_max", -1, True), ("q_max", -1, True),
        ("initial_training_seasons", 1, False), ("initial_training_seasons", 2, True),
        ("algorithm_type", None, True), ("log_transform", None, True), ("algorithm", None, False),
        ("algorithm", "hw_additive", True), ("algorithm", "arma", False),
        ("ts_icol_loc", [0], True), ("ts_icol_loc", [], True), ("ts_icol_loc", 0, False),
        ("ts_icol_loc", -2, False), ("target_column_indices", -1, True),
        ("samples_per_season", 12.5, True), ("samples_per_season", "12", False),
        ("feature_column_indices", [2], True),
    ],
)
def test_tessmar_hyperparameter_checks(key, value, valid):
    """The framework and an independent draft-04 validator agree on each value."""
    module = load("tessmar_forecaster")
    reference = jsonschema.Draft4Validator(
        {"allOf": [{k: v for k, v in first(module).items() if k != "required"}]})
    assert reference.is_valid({key: value}) is valid
    if valid:
        assert module.TessMarForecaster(**{key: value}).hyperparams() == {key: value}
    else:
        with pytest.raises(HyperparameterError):
            module.TessMarForecaster(**{key: value})


@pytest.mark.parametrize(
    "key, expected",
    [
        ("input_fit", {"type": "object", "required": ["X", "y"], "additionalProperties": False,
                       "properties": {"X": {"anyOf": [A1, A2]}, "y": {"tavoType": "Any"}}}),
        ("input_predict", {"type": "object", "additionalProperties": False, "required": ["X"],
                           "properties": {"X": {"anyOf": [N, A1, A2]}}}),
        ("output_predict", {"description": "Features; the outer array is over samples.",
                            "anyOf": [A1, A2]}),
    ],
)
@pytest.mark.parametrize("name", ["tessmar_forecaster", "unrolled_blender",
                                  "localized_unrolled_blender", "difference_unrolled_blender"])
def test_data_schemas(name, key, expected):
    module = load(name)
    assert dumped(getattr(module, f"_{key}_schema")) == dumped(expected)
    if key != "input_fit":
        twin = getattr(module, f"_{key.replace('predict', 'predict_proba')}_schema")
        assert dumped(twin) == dumped(expected) and twin is not getattr(module, f"_{key}_schema")


@pytest.mark.parametrize(
    "name, operator, import_from",
    [
        ("tessmar_forecaster", "TessMarForecaster", "quilta_ts_libs.tessmar.tessmar_forecasters"),
        ("unrolled_blender", "UnrolledBlender", we.__name__),
        ("localized_unrolled_blender", "LocalizedUnrolledBlender", we.__name__),
        ("difference_unrolled_blender", "DifferenceUnrolledBlender", we.__name__),
    ],
)
def test_combined_schema_and_operator(name, operator, import_from):
    module = load(name)
    combined = module._combined_schemas
    assert list(combined) == ["$schema", "description", "documentation_url", "import_from",
                              "type", "tags", "properties"]
    assert combined["$schema"] == "http://json-schema.org/draft-04/schema#"
    line, blank, target = combined["description"].split("\n")
    assert (line, blank) == ("Operator from `quilta_ts_libs`_.", "")
    assert target.startswith(".. _`quilta_ts_libs`: https://")
    assert combined["documentation_url"].endswith(f".quilta_ts_libs.{name}.html")
    assert combined["import_from"] == import_from and combined["type"] == "object"
    assert dumped(combined["tags"]) == dumped({"pre": [], "op": ["estimator", "forecaster"],
                                               "post": []})
    keys = ["hyperparams", "input_fit", "input_predict", "output_predict",
            "input_predict_proba", "output_predict_proba"]
    assert list(combined["properties"]) == keys
    for key in keys:
        assert combined["properties"][key] is getattr(module, f"_{key}_schema")
    assert module.model_to_be_wrapped is getattr(importlib.import_module(import_from), operator)
    op = getattr(module, operator)
    assert op.name() == operator and op.get_schema() is combined
    assert op.impl_class is getattr(module, f"_{operator}Impl")
    assert op.__doc__.startswith(operator)


# ------------------------------------------------------------------ windowed ensembles

BLENDERS = ["unrolled_blender", "localized_unrolled_blender", "difference_unrolled_blender"]
IMPLS = {"unrolled_blender": "_UnrolledBlenderImpl",
         "localized_unrolled_blender": "_LocalizedUnrolledBlenderImpl",
         "difference_unrolled_blender": "_DifferenceUnrolledBlenderImpl"}
PRESETS = {"unrolled_blender": we.UnrolledBlender,
           "localized_unrolled_blender": we.LocalizedUnrolledBlender,
           "difference_unrolled_blender": we.DifferenceUnrolledBlender}
REQUIRED4 = dict(feature_columns=[0], target_columns=[0], lookback_win=4, pred_win=1)
BLENDER_DEFAULTS = dict(
    time_column=-1, init_time_optimization=False, data_transformation_scheme=None,
    total_execution_time=2, execution_time_per_pipeline=1, dag_granularity="default",
    execution_platform="spark_node_random_search", n_leaders_for_ensemble=5,
    n_estimators_for_pred_interval=30, max_samples_for_pred_interval=1.0,
    multistep_prediction_strategy=None, multistep_prediction_win=1, ensemble_type="voting",
    multivariate_column_encoding=False, store_lookback_history=False, n_jobs=-1,
    look_ahead_fcolumns=[], estimator=None)


def blender_defaults(name):
    defaults = dict(REQUIRED4, **BLENDER_DEFAULTS)
    if name == "unrolled_blender":
        del defaults["multivariate_column_encoding"]
    return defaults


@pytest.mark.parametrize("name", BLENDERS)
def test_blender_implementation(monkeypatch, name):
    module = load(name)
    monkeypatch.setattr(module, "model_to_be_wrapped", Recording)
    cls = getattr(module, IMPLS[name])
    obj = cls(**REQUIRED4)
    expected = blender_defaults(name)
    assert list(obj._hyperparams.items()) == list(expected.items())
    assert isinstance(obj._hyperparams["max_samples_for_pred_interval"], float)
    wrapped = obj._wrapped_model
    assert wrapped.args == () and list(wrapped.kwargs.items()) == list(expected.items())
    assert wrapped.kwargs is not obj._hyperparams and "estimator" in wrapped.kwargs
    other = cls([0], [0], 4, 1)
    assert other._hyperparams["look_ahead_fcolumns"] is not obj._hyperparams["look_ahead_fcolumns"]
    given = [2]
    assert cls(**REQUIRED4, look_ahead_fcolumns=given)._wrapped_model.kwargs[
        "look_ahead_fcolumns"] is given
    assert cls(*expected.values())._hyperparams == expected
    with pytest.raises(TypeError):
        cls(*expected.values(), None)
    with pytest.raises(TypeError):
        cls([0], [0], 4)
    with pytest.raises(TypeError):
        cls(**REQUIRED4, n_job=1)
    assert obj.fit("X", "y") is obj
    obj.predict()
    obj.predict("X", prediction_type="sliding_window")
    assert obj.predict_proba() == ("result of", "predict_proba")
    assert wrapped.calls == [("fit", ("X", "y"), {}), ("predict", (None,), {}),
                             ("predict", ("X",), {"prediction_type": "sliding_window"}),
                             ("predict_proba", (None,), {})]
    with pytest.raises(TypeError):
        obj.predict_proba("X", "y")
    with pytest.raises(TypeError):
        obj.fit("X")
    assert list(inspect.signature(cls).parameters) == list(expected)
    assert [m for m in vars(cls) if not m.startswith("__") or m == "__init__"] == [
        "__init__", "fit", "predict", "predict_proba"]


def test_localized_and_difference_build_the_same_settings():
    args = dict(REQUIRED4, look_ahead_fcolumns=None, multivariate_column_encoding=True)
    localized = load("localized_unrolled_blender")._LocalizedUnrolledBlenderImpl(**args)
    difference = load("difference_unrolled_blender")._DifferenceUnrolledBlenderImpl(**args)
    assert localized._hyperparams == difference._hyperparams
    assert type(localized._wrapped_model) is we.LocalizedUnrolledBlender
    assert type(difference._wrapped_model) is we.DifferenceUnrolledBlender


ARRAY_OF_COLUMNS = {"type": "array", "items": {"type": "integer", "minimum": 0}}
# (description, kind, default) of the 22 hyper-parameters of the localized module
BLENDER_PROPERTIES = {
    "feature_columns": ("Column indices for columns to be included as features in the model.",
                        ARRAY_OF_COLUMNS),
    "target_columns": ("Column indices for columns to be forecasted.", ARRAY_OF_COLUMNS),
    "lookback_win": ("The number of time points to include in the generated feature windows.",
                     INT),
    "pred_win": ("The number of time points to include in the generated target windows.", INT),
    "time_column": ("Column index for column containing timestamps for the time series data.",
                    INT, -1),
    "init_time_optimization": ("Boolean indicating if optimization should occur only at the "
                               "start of automation.", BOOL, False),
    "data_transformation_scheme": (
        "Data transformation to be applied to input and output of the estimator.",
        {"enum": ["auto", "log", "mean_division", "mean_substraction", "mean_division_log",
                  "mean_substraction_log", "sqrt", "reciprocal", "anscombe", "fisher", None]},
        None),
    "total_execution_time": ("Approximate maximum runtime allowed.", INT, 2),
    "execution_time_per_pipeline": ("Maximum execution time per pipeline allowed.", INT, 1),
    "dag_granularity": ("Granularity for execution.", {"enum": [
        "default", "tiny", "flat", "multioutput_tiny", "multioutput_flat",
        "optimised_multioutput_flat", "regression_chain_flat", "regression_chain_tiny",
        "MIMO_flat", "MINO_complete_flat", "multi_xgboost", "multi_lgbm", "xgboost", "lgbm"]},
        "default"),
    "execution_platform": ("Platform for execution from vorn pipeline.", {"enum": [
        "spark_node_random_search", "single_node_complete_search",
        "single_node_random_search"]}, "spark_node_random_search"),
    "n_leaders_for_ensemble": ("Number of models to use when creating the ensemble model.",
                               INT, 5),
    "n_estimators_for_pred_interval": ("Number of estimators to used to estimate prediction "
                                       "intervals.", INT, 30),
    "max_samples_for_pred_interval": ("Maximum number of samples to use when generating "
                                      "prediction intervals.", {"type": "number"}, 1.0),
    "multistep_prediction_strategy": ("Strategy to apply for multistep predictions.",
                                      {"enum": [None, "recursive", "multioutput"]}, None),
    "multistep_prediction_win": ("Multistep prediction window.", INT, 1),
    "ensemble_type": ("Ensemble method used to combine predictors.", {"enum": ["voting"]},
                      "voting"),
    "multivariate_column_encoding": ("Enable multivariate column encoding.", BOOL, False),
    "store_lookback_history": ("Whether the last lookback window should be stored in the model.",
                               BOOL, False),
    "n_jobs": ("Number of CPU cores to use.", {"anyOf": [
        {"description": "Use all processors.", "enum": [-1]},
        {"description": "Number of CPU cores.", "type": "integer", "minimum": 1}]}, -1),
    "look_ahead_fcolumns": ("Columns to be used for future exogenous feature transformations.",
                            {"anyOf": [A1, N]}, []),
    "estimator": ("Estimator object", {"anyOf": [{"tavoType": "Any"}, N]}, None),
}
# every point in which the modules part (module -> property -> replaced entries)
DIFFERENCES = {
    "unrolled_blender": {
        "execution_time_per_pipeline": ("Maximum execution time per pipeline.",
                                        {"type": "number"}, 1),
        "execution_platform": ("Platform for execution of vorn pipeline.",
                               BLENDER_PROPERTIES["execution_platform"][1],
                               "spark_node_random_search"),
        "ensemble_type": ("Ensemble method used to combine predictors.",
                          {"enum": ["voting", "stacked"]}, "voting"),
        "estimator": ("Estimator object.", BLENDER_PROPERTIES["estimator"][1], None),
        "multivariate_column_encoding": None,
    },
    "localized_unrolled_blender": {},
    "difference_unrolled_blender": {
        "estimator": ("Estimator object.", BLENDER_PROPERTIES["estimator"][1], None),
    },
}
RELEVANT = {"unrolled_blender": ["lookback_win", "data_transformation_scheme"],
            "localized_unrolled_blender": [], "difference_unrolled_blender": []}


@pytest.mark.parametrize("name", BLENDERS)
def test_blender_hyperparameter_schema(name):
    module = load(name)
    jsonschema.Draft4Validator.check_schema(module._hyperparams_schema)
    head = first(module)
    assert list(head) == ["description", "type", "additionalProperties", "required",
                          "relevantToOptimizer", "properties"]
    assert head["description"] == HEAD and head["type"] == "object"
    assert head["additionalProperties"] is False
    assert head["relevantToOptimizer"] == RELEVANT[name]
    expected = {}
    for key, row in BLENDER_PROPERTIES.items():
        row = DIFFERENCES[name].get(key, row)
        if row is None:
            continue
        prop = {"description": row[0], **row[1]}
        if len(row) == 3:
            prop["default"] = row[2]
        expected[key] = prop
    assert head["required"] == list(expected) == list(blender_defaults(name))
    assert dumped(head["properties"]) == dumped(expected)
    assert isinstance(head["properties"]["max_samples_for_pred_interval"]["default"], float)
    # schema defaults are the constructor's, but for the empty list standing for None
    parameters = inspect.signature(getattr(module, IMPLS[name])).parameters
    for key, prop in head["properties"].items():
        if "default" in prop:
            want = None if key == "look_ahead_fcolumns" else prop["default"]
            assert parameters[key].default == want, key
            jsonschema.Draft4Validator(prop).validate(prop["default"])
        else:
            assert parameters[key].default is inspect.Parameter.empty


@pytest.mark.parametrize(
    "key, value, valid_for",
    [
        ("multivariate_column_encoding", True, ["localized", "difference"]),
        ("ensemble_type", "stacked", ["unrolled"]),
        ("ensemble_type", "voting", ["unrolled", "localized", "difference"]),
        ("execution_time_per_pipeline", 0.5, ["unrolled"]),
        ("execution_time_per_pipeline", 3, ["unrolled", "localized", "difference"]),
        ("n_jobs", -1, ["unrolled", "localized", "difference"]),
        ("n_jobs", 3, ["unrolled", "localized", "difference"]),
        ("n_jobs", 0, []),
        ("n_jobs", -2, []),
        ("feature_columns", [0, 2], ["unrolled", "localized", "difference"]),
        ("feature_columns", [0, -1], []),
        ("feature_columns", [], ["unrolled", "localized", "difference"]),
        ("look_ahead_fcolumns", None, ["unrolled", "localized", "difference"]),
        ("look_ahead_fcolumns", ["a", 1], ["unrolled", "localized", "difference"]),
        ("total_execution_time", 0.5, []),
        ("execution_platform", "local", []),
        ("anything", 1, []),
    ],
)
def test_blender_hyperparameter_checks(key, value, valid_for):
    """The framework checks the given keys only; an independent draft-04 validator agrees."""
    for name in BLENDERS:
        module = load(name)
        op = getattr(module, PRESETS[name].__name__)
        reference = jsonschema.Draft4Validator(
            {"allOf": [{k: v for k, v in first(module).items() if k != "required"}]})
        valid = name.split("_")[0] in valid_for
        assert reference.is_valid({key: value}) is valid, name
        given = {**REQUIRED4, "execution_platform": "single_node_random_search", key: value}
        if valid:
            assert op(**given).hyperparams()[key] == value
        else:
            with pytest.raises(HyperparameterError, match=key):
                op(**given)


# ------------------------------------------------------------------ fitted forecasts


@pytest.fixture(scope="module")
def sunspots():
    return pd.read_csv(DATA)[["SUNACTIVITY"]].to_numpy(dtype=np.float64)


@pytest.mark.parametrize(
    "algorithm, engine",
    [
        ("hw_additive", dict(algorithm="hw", algorithm_type="additive")),
        ("hw_multiplicative", dict(algorithm="hw", algorithm_type="multiplicative")),
        ("arima", dict(algorithm="arima")),
        ("bats", dict(algorithm="bats")),
    ],
)
def test_tessmar_operator_forecasts_like_the_forecaster(sunspots, algorithm, engine):
    module = load("tessmar_forecaster")
    train = sunspots[:250]
    op = module.TessMarForecaster(algorithm=algorithm, samples_per_season=11,
                                  prediction_horizon=4)
    trained = op.fit(train, None)
    assert isinstance(trained, TrainedIndividualOp)
    # the same settings handed to the engine forecaster directly
    settings = dict(TESSMAR_DEFAULTS, samples_per_season=11, prediction_horizon=4, **engine)
    bare = BareTessMar(**settings).fit(train, None)
    forecast = trained.predict(train)
    assert np.shape(forecast) == (4, 1) and np.isfinite(np.asarray(forecast, float)).all()
    np.testing.assert_allclose(np.asarray(forecast, float), np.asarray(bare.predict(train), float),
                               rtol=1e-12)
    label = "TessMarForecaster_" + engine["algorithm"]
    assert op.viz_label() == trained.viz_label() == trained.impl.viz_label() == label
    if algorithm == "hw_additive":
        sliding = trained.predict(sunspots, prediction_type="sliding_window")
        want = bare.predict(sunspots, prediction_type="sliding_window")
        np.testing.assert_allclose(np.asarray(sliding, float), np.asarray(want, float),
                                   rtol=1e-12, equal_nan=True)


def seasonal(n=60):
    t = np.arange(n)
    return (np.sin(t / 5.0) + 2.0 + 0.05 * np.random.RandomState(1).normal(size=n))[:, None]


# the smallest budget: no time left after the first candidate, so the search scores exactly one
SMALLEST = dict(REQUIRED4, execution_platform="single_node_random_search",
                total_execution_time=0, execution_time_per_pipeline=1, dag_granularity="tiny",
                n_jobs=1, n_leaders_for_ensemble=1, n_estimators_for_pred_interval=2)


def assert_same_forecasts(trained, bare, X):
    np.testing.assert_allclose(np.asarray(trained.predict(X), float),
                               np.asarray(bare.predict(X), float), rtol=1e-12)
    np.testing.assert_allclose(np.asarray(trained.predict_proba(X), float),
                               np.asarray(bare.predict_proba(X), float), rtol=1e-12)


@pytest.mark.parametrize("name", ["unrolled_blender", "localized_unrolled_blender"])
def test_blender_operator_searches_and_forecasts_like_the_preset(name):
    X = seasonal()
    module = load(name)
    op = getattr(module, PRESETS[name].__name__)
    trained = op(**SMALLEST).fit(X, None)
    forecaster = trained.impl._wrapped_model
    assert type(forecaster) is PRESETS[name] and forecaster.look_ahead_fcolumns == []
    assert len(forecaster.estimator.leader_search.explored_estimator) == 1
    bare = PRESETS[name](**SMALLEST).fit(X)
    assert_same_forecasts(trained, bare, X)
    assert abs(float(np.asarray(trained.predict(X))[0, 0]) - 2.0 - np.sin(12.0)) < 0.5


def test_default_platform_without_spark_searches_in_process(monkeypatch, caplog):
    """Without PySpark the default Spark platform runs the search in this process, with a
    warning, and finds what the in-process platform finds."""
    monkeypatch.setitem(sys.modules, "pyspark", None)
    monkeypatch.setitem(sys.modules, "pyspark.sql", None)
    X = seasonal()
    settings = {k: v for k, v in SMALLEST.items() if k != "execution_platform"}
    op = load("difference_unrolled_blender").DifferenceUnrolledBlender(**settings)
    assert "execution_platform" not in op.hyperparams()
    with caplog.at_level(logging.WARNING):
        trained = op.fit(X, None)
    assert trained.impl._wrapped_model.execution_platform == "spark_node_random_search"
    assert any("in this process instead of on Spark" in r.getMessage() for r in caplog.records)
    bare = we.DifferenceUnrolledBlender(**SMALLEST).fit(X)
    assert_same_forecasts(trained, bare, X)


@pytest.mark.slow
def test_blender_operator_searches_on_a_local_spark_master():
    optional_stacks.need_spark()
    X = seasonal()
    settings = {k: v for k, v in SMALLEST.items() if k != "execution_platform"}
    trained = load("localized_unrolled_blender").LocalizedUnrolledBlender(**settings).fit(X, None)
    search = trained.impl._wrapped_model.estimator.leader_search
    assert search.best_path_info["platform"] == "spark_node_random_search"
    bare = we.LocalizedUnrolledBlender(**SMALLEST).fit(X)
    np.testing.assert_allclose(np.asarray(trained.predict(X), float),
                               np.asarray(bare.predict(X), float), rtol=1e-6)
