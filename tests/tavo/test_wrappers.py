"""Operator wrappers of the forecasters, regressors, the forecast chain and Flatten: schemas,
implementation classes and results equal to the wrapped estimators used directly."""

import copy
import importlib
import json
import pickle

import numpy as np
import pytest
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs._platform.tavo.operators import (
    BasePipeline,
    HyperparameterError,
    TrainableIndividualOp,
    make_operator,
    make_pipeline,
)
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten as BareFlatten
from quilta_ts_libs.sklearn.cached_lag_builders import SmallDataWindowTransformer
from quilta_ts_libs.sklearn.lagged_response_regressors import LaggedGoalLearner as BareLearner
from quilta_ts_libs.sklearn.per_target_adapter import LaggedColumnLearner as BareColumnLearner
from quilta_ts_libs.sklearn.quilta_forecast_chain import QuiltaForecastChain as BareChain
from quilta_ts_libs.tavo import _shared_param_specs as specs
from quilta_ts_libs.utils.predict import Predict
from quilta_ts_libs.vorn.estimators.time_series.models.CurveDeviationPredictor import (
    CurveDeviationPredictor as BareCurve,
)

HEAD = ("This first object lists all constructor arguments with their types, but omits "
        "constraints for conditional hyperparameters.")
A1 = {"type": "array", "items": {"tavoType": "Any"}}
A2 = {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}}
N = {"enum": [None]}
FIRST_LINE = "Operator from `quilta_ts_libs`_."
TARGET_LINE = ".. _`quilta_ts_libs`: "
DRAFT4 = "http://json-schema.org/draft-04/schema#"

# module, operator, implementation (None: the wrapped class itself), properties in order,
# required, relevant to the optimiser, op tags, import_from, line breaks in the description,
# data schema keys
WRAPPERS = {
    "flatten": (
        "Flatten", "_FlattenImpl",
        ["feature_columns", "target_columns", "id_column", "time_column", "lookback_win",
         "pred_win", "skip_observation", "mode"],
        "all", [], ["transformer", "imputer"],
        "quilta_ts_libs.deps.vorn.preprocessing.window_shapers", 2,
        ["hyperparams", "input_fit", "input_transform", "output_transform"],
    ),
    "quilta_forecast_chain": (
        "QuiltaForecastChain", "_QuiltaForecastChainImpl", ["steps", "memory", "verbose"],
        "all", [], ["classifer", "regressor", "estimator"],
        "quilta_ts_libs.sklearn.quilta_forecast_chain", 1,
        ["hyperparams", "input_fit", "input_predict", "output_predict"],
    ),
    "lagged_goal_learner": (
        "LaggedGoalLearner", "_LaggedGoalLearnerImpl",
        ["feature_columns", "target_columns", "regressor", "lookback_window",
         "prediction_horizon", "scaling_func", "inverse_scaling_func", "check_inverse",
         "short_name", "one_shot", "row_mean_center", "estimator_prediction_type",
         "time_column", "random_state"],
        "all", ["lookback_window"], ["estimator", "regressor"],
        "quilta_ts_libs.sklearn.lagged_response_regressors", 2,
        ["hyperparams", "input_fit", "input_predict", "output_predict"],
    ),
    "lagged_column_learner": (
        "LaggedColumnLearner", "_LaggedColumnLearnerImpl", ["regressor", "n_jobs"],
        "all", [], ["estimator", "regressor"],
        "quilta_ts_libs.sklearn.per_target_adapter", 2,
        ["hyperparams", "input_fit", "input_predict", "output_predict"],
    ),
    "curve_deviation_predictor": (
        "CurveDeviationPredictor", "_CurveDeviationPredictorImpl",
        ["time_column", "feature_columns", "target_columns", "trend", "residual",
         "lookback_win", "prediction_win"],
        "all", ["trend", "residual"], ["estimator", "forecaster"],
        "quilta_ts_libs.vorn.estimators.time_series.models.CurveDeviationPredictor", 2,
        ["hyperparams", "input_fit", "input_predict", "output_predict"],
    ),
    "leader_blend": (
        "LeaderBlend", None, [], None, [], ["estimator", "forecaster"],
        "quilta_ts_libs.vorn.estimators.regression.auto_leader_blend", 2,
        ["hyperparams", "input_fit", "input_predict", "output_predict", "input_predict_proba",
         "output_predict_proba"],
    ),
    "unrolled_blender": (
        "UnrolledBlender", "_UnrolledBlenderImpl",
        ["feature_columns", "target_columns", "lookback_win", "pred_win", "time_column",
         "init_time_optimization", "data_transformation_scheme", "total_execution_time",
         "execution_time_per_pipeline", "dag_granularity", "execution_platform",
         "n_leaders_for_ensemble", "n_estimators_for_pred_interval",
         "max_samples_for_pred_interval", "multistep_prediction_strategy",
         "multistep_prediction_win", "ensemble_type", "store_lookback_history", "n_jobs",
         "look_ahead_fcolumns", "estimator"],
        "all", ["lookback_win", "data_transformation_scheme"],
        ["estimator", "forecaster"],
        "quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles", 2,
        ["hyperparams", "input_fit", "input_predict", "output_predict", "input_predict_proba",
         "output_predict_proba"],
    ),
}


def load(name):
    return importlib.import_module(f"quilta_ts_libs.tavo.{name}")


def dumped(value):
    return json.dumps(value, default=repr)


@pytest.mark.parametrize("name", list(WRAPPERS))
def test_combined_schema_layout(name):
    (op_name, impl_name, properties, required, relevant, tags, import_from, breaks,
     data_keys) = WRAPPERS[name]
    module = load(name)
    combined = module._combined_schemas
    assert list(combined) == ["$schema", "description", "documentation_url", "import_from",
                              "type", "tags", "properties"]
    assert combined["$schema"] == DRAFT4 and combined["type"] == "object"
    first, _, rest = combined["description"].partition("\n")
    assert first == FIRST_LINE
    assert rest == "\n" * (breaks - 1) + TARGET_LINE + "https://pypi.org/project/quilta-ts-libs"
    assert combined["documentation_url"].endswith(
        f"/en/latest/modules/tavo_quilta.quilta_ts_libs.{name}.html")
    assert combined["import_from"] == import_from
    assert dumped(combined["tags"]) == dumped({"pre": [], "op": tags, "post": []})
    assert list(combined["properties"]) == data_keys
    for key in data_keys:
        assert combined["properties"][key] is getattr(module, f"_{key}_schema")
    wrapped = importlib.import_module(import_from)
    assert module.model_to_be_wrapped is getattr(wrapped, op_name)
    op = getattr(module, op_name)
    assert isinstance(op, TrainableIndividualOp) and op.name() == op_name
    assert op.impl_class is (getattr(module, impl_name) if impl_name else module.model_to_be_wrapped)
    assert op.get_schema() is combined and op.__doc__.startswith(op_name)

    (head,) = module._hyperparams_schema["allOf"]
    expected_keys = ["description", "type", "additionalProperties", "required",
                     "relevantToOptimizer", "properties"]
    if required is None:  # the open schema of the ensemble regressor
        expected_keys.remove("required")
        assert head["additionalProperties"] is True
    else:
        assert head["additionalProperties"] is False
        assert head["required"] == (properties if required == "all" else required)
    assert list(head) == expected_keys
    assert head["description"] == HEAD and head["type"] == "object"
    assert list(head["properties"]) == properties
    assert head["relevantToOptimizer"] == relevant
    if impl_name:
        import inspect
        parameters = list(inspect.signature(getattr(module, impl_name)).parameters)
        assert parameters == properties


@pytest.mark.parametrize(
    "name, key, expected",
    [
        ("flatten", "input_fit", {"type": "object", "required": ["X"],
                                  "additionalProperties": True,
                                  "properties": {"X": {"anyOf": [A1, A2]},
                                                 "y": {"tavoType": "Any"}}}),
        ("flatten", "input_transform", {"type": "object", "required": ["X"],
                                        "additionalProperties": False,
                                        "properties": {"X": {"anyOf": [A1, A2]}}}),
        ("flatten", "output_transform", {"description": "Features; the outer array is over "
                                                        "samples.", "anyOf": [A1, A2]}),
        ("quilta_forecast_chain", "input_fit", {"type": "object", "required": ["X"],
                                                "additionalProperties": False,
                                                "properties": {"X": {"anyOf": [A1, A2]},
                                                               "y": {"tavoType": "Any"}}}),
        ("lagged_goal_learner", "input_fit", {"type": "object", "required": ["X", "y"],
                                              "additionalProperties": False,
                                              "properties": {"X": {"anyOf": [A1, A2]},
                                                             "y": {"tavoType": "Any"}}}),
        ("lagged_goal_learner", "input_predict", {
            "type": "object", "required": ["X"], "additionalProperties": False,
            "properties": {"X": {"anyOf": [A1, A2]},
                           "prediction_type": {"enum": ["forecast", "rowwise"]}}}),
        ("lagged_column_learner", "input_predict", {"type": "object", "required": ["X"],
                                                    "additionalProperties": False,
                                                    "properties": {"X": {"anyOf": [A1, A2]}}}),
        ("curve_deviation_predictor", "output_predict", {
            "description": "Features; the outer array is over samples.", "anyOf": [A1, A2]}),
        ("leader_blend", "input_predict", {"type": "object", "additionalProperties": False,
                                           "required": ["X"],
                                           "properties": {"X": {"anyOf": [N, A1, A2]}}}),
        ("leader_blend", "input_predict_proba", {"type": "object", "additionalProperties": False,
                                                 "required": ["X"],
                                                 "properties": {"X": {"anyOf": [N, A1, A2]}}}),
        ("leader_blend", "output_predict_proba", {
            "description": "Features; the outer array is over samples.", "anyOf": [A1, A2]}),
    ],
)
def test_data_schemas(name, key, expected):
    assert dumped(getattr(load(name), f"_{key}_schema")) == dumped(expected)


MEMORY_TEXT = "\n".join([
    "str or object with the joblib.Memory interface.",
    "Used to cache the fitted transformers of the pipeline. By default,",
    "no caching is performed. If a string is given, it is the path to",
    "the caching directory. Enabling caching triggers a clone of",
    "the transformers before fitting. Therefore, the transformer",
    "instance given to the pipeline cannot be inspected",
    "directly. Use the attribute ``named_steps`` or ``steps`` to",
    "inspect estimators within the pipeline. Caching the",
    "transformers is advantageous when fitting is time consuming.",
])


def prop(name, key):
    return load(name)._hyperparams_schema["allOf"][0]["properties"][key]


@pytest.mark.parametrize(
    "name, key, expected",
    [
        ("flatten", "id_column", {"description": "", "anyOf": [{"type": "integer"}, N],
                                  "default": None}),
        ("flatten", "time_column", specs.get_schema_time_column("time")),
        ("flatten", "pred_win", specs.get_schema_pred_win(1)),
        ("flatten", "skip_observation", {"description": "", "type": "integer", "minimum": 0,
                                         "default": 0}),
        ("flatten", "mode", {"description": "", "enum": ["forecasting", "classification"],
                             "default": "forecasting"}),
        ("quilta_forecast_chain", "steps", {"description": "The pipeline steps.", "type": "array",
                                            "items": {"tavoType": "Any"}}),
        ("quilta_forecast_chain", "memory", {"description": MEMORY_TEXT, "tavoType": "Any",
                                             "default": None}),
        ("quilta_forecast_chain", "verbose", {
            "description": "If True, the time elapsed while fitting each step will be printed "
                           "as it is completed.", "type": "boolean", "default": False}),
        ("lagged_goal_learner", "regressor", {
            "description": "Regressor object.\nThis regressor will automatically be cloned each "
                           "time prior to fitting.\nIf regressor is None, LinearRegression() is "
                           "created and used.",
            "anyOf": [{"tavoType": "operator"}, N], "default": None}),
        ("lagged_goal_learner", "row_mean_center", {
            "description": "Whether to apply the row mean center transformation to the data. If "
                           "true, windows of the data according to lookback_window aree created "
                           "and then those rows are normalized.",
            "type": "boolean", "default": False}),
        ("lagged_goal_learner", "estimator_prediction_type", {
            "description": "Defines what predictions are returned by the predict functionality. "
                           "Forecast: only generate predictions for the out of sample data, i.e., "
                           "for the prediction window immediately following the input data. "
                           "Rowwise: make predictions for each time point in the input data.",
            "enum": ["forecast", "rowwise"], "default": "forecast"}),
        ("lagged_goal_learner", "one_shot", {"description": "(deprecated)",
                                             "anyOf": [{"type": "boolean"}, N], "default": False}),
        ("lagged_column_learner", "n_jobs", {
            "description": "Number of CPU cores when parallelizing over targets in the case of a "
                           " multivariate time series.",
            "anyOf": [
                {"description": "1 unless in joblib.parallel_backend context.", "enum": [None]},
                {"description": "Use all processors.", "enum": [-1]},
                {"description": "Number of CPU cores.", "type": "integer", "minimum": 1},
            ],
            "default": None}),
        ("curve_deviation_predictor", "feature_columns", {
            "description": "Column indices for columns to be included as features in the model.",
            "anyOf": [{"type": "array", "items": {"type": "integer"}}, N], "default": [0]}),
        ("curve_deviation_predictor", "trend", {
            "description": "Estimator to use for the trend in the data.",
            "enum": ["Linear", "Mean", "Poly"], "default": "Linear"}),
        ("curve_deviation_predictor", "residual", {
            "description": "Estimator to use for the residuals.",
            "enum": ["Linear", "Difference", "GeneralizedMean"], "default": "Linear"}),
    ],
)
def test_property_texts(name, key, expected):
    assert dumped(prop(name, key)) == dumped(expected)


def test_flatten_shares_the_module_level_pieces():
    properties = load("flatten")._hyperparams_schema["allOf"][0]["properties"]
    assert properties["feature_columns"] is specs.schema_feature_columns
    assert properties["target_columns"] is specs.schema_target_columns
    assert properties["lookback_win"] is specs.schema_lookback_win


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


@pytest.mark.parametrize(
    "name, impl, given, kwargs",
    [
        ("flatten", "_FlattenImpl", {},
         dict(feature_columns=[0], target_columns=[0], id_column=None, time_column="time",
              lookback_win=1, pred_win=1, skip_observation=0, mode="forecasting")),
        ("flatten", "_FlattenImpl", {"feature_columns": [], "lookback_win": 3},
         dict(feature_columns=[], target_columns=[0], id_column=None, time_column="time",
              lookback_win=3, pred_win=1, skip_observation=0, mode="forecasting")),
        ("quilta_forecast_chain", "_QuiltaForecastChainImpl", {"steps": ["s"]},
         dict(steps=["s"], memory=None, verbose=False)),
        ("lagged_goal_learner", "_LaggedGoalLearnerImpl", {},
         dict(feature_columns=None, target_columns=None, regressor=None, lookback_window=10,
              prediction_horizon=1, scaling_func=None, inverse_scaling_func=None,
              check_inverse=False, short_name="", one_shot=False, row_mean_center=False,
              estimator_prediction_type="forecast", time_column=-1, random_state=42)),
        ("lagged_column_learner", "_LaggedColumnLearnerImpl", {},
         dict(regressor=None, n_jobs=None)),
        ("curve_deviation_predictor", "_CurveDeviationPredictorImpl", {},
         dict(time_column=-1, feature_columns=[0], target_columns=[0], trend="Linear",
              residual="Linear", lookback_win="auto", prediction_win=12)),
        ("unrolled_blender", "_UnrolledBlenderImpl",
         dict(feature_columns=[0], target_columns=[0], lookback_win=4, pred_win=1),
         dict(feature_columns=[0], target_columns=[0], lookback_win=4, pred_win=1,
              time_column=-1, init_time_optimization=False, data_transformation_scheme=None,
              total_execution_time=2, execution_time_per_pipeline=1, dag_granularity="default",
              execution_platform="spark_node_random_search", n_leaders_for_ensemble=5,
              n_estimators_for_pred_interval=30, max_samples_for_pred_interval=1.0,
              multistep_prediction_strategy=None, multistep_prediction_win=1,
              ensemble_type="voting", store_lookback_history=False, n_jobs=-1,
              look_ahead_fcolumns=[], estimator=None)),
    ],
)
def test_construction_hands_exact_keywords_in_order(monkeypatch, name, impl, given, kwargs):
    module = load(name)
    monkeypatch.setattr(module, "model_to_be_wrapped", Recording)
    obj = getattr(module, impl)(**given)
    wrapped = obj._wrapped_model
    assert wrapped.args == ()
    assert list(wrapped.kwargs.items()) == list(kwargs.items())
    if hasattr(obj, "_hyperparams"):
        assert list(obj._hyperparams.items()) == list(kwargs.items())
    else:
        assert name == "flatten"
    for key, value in given.items():  # given objects are handed on, not copied
        assert wrapped.kwargs[key] is value
    # defaults that are new lists are new for every object
    again = getattr(module, impl)(**given)._wrapped_model.kwargs
    for key, value in kwargs.items():
        if isinstance(value, list) and key not in given:
            assert again[key] is not wrapped.kwargs[key]


@pytest.mark.parametrize(
    "name, impl, calls",
    [
        ("flatten", "_FlattenImpl", [
            ("fit", ("X",), {}, ("fit", ("X", None), {})),
            ("transform", ("X", "y"), {}, ("transform", ("X", "y"), {}))]),
        ("quilta_forecast_chain", "_QuiltaForecastChainImpl", [
            ("fit", ("X",), {"w": 1}, ("fit", ("X", None), {"w": 1})),
            ("predict", (), {"prediction_type": "t"}, ("predict", (None,), {"prediction_type": "t"}))]),
        ("lagged_goal_learner", "_LaggedGoalLearnerImpl", [
            ("fit", ("X", "y"), {}, ("fit", ("X", "y"), {})),
            ("predict", ("X",), {}, ("predict", ("X", None), {})),
            ("predict", ("X", "rowwise"), {"supporting_features": "f"},
             ("predict", ("X", "rowwise"), {"supporting_features": "f"}))]),
        ("lagged_column_learner", "_LaggedColumnLearnerImpl", [
            ("fit", ("X", "y"), {}, ("fit", ("X", "y"), {})),
            ("predict", ("X",), {}, ("predict", ("X",), {}))]),
        ("curve_deviation_predictor", "_CurveDeviationPredictorImpl", [
            ("fit", ("X", "y"), {}, ("fit", ("X", "y"), {})),
            ("predict", (), {}, ("predict", (None,), {})),
            ("predict", ("X",), {"prediction_type": "t"}, ("predict", ("X",), {"prediction_type": "t"}))]),
        ("unrolled_blender", "_UnrolledBlenderImpl", [
            ("fit", ("X", "y"), {}, ("fit", ("X", "y"), {})),
            ("predict", (), {}, ("predict", (None,), {})),
            ("predict_proba", (), {}, ("predict_proba", (None,), {}))]),
    ],
)
def test_calls_are_forwarded_unchanged(monkeypatch, name, impl, calls):
    module = load(name)
    monkeypatch.setattr(module, "model_to_be_wrapped", Recording)
    cls = getattr(module, impl)
    obj = cls([0], [0], 4, 1) if name == "unrolled_blender" else (
        cls(["s"]) if name == "quilta_forecast_chain" else cls())
    for method, args, kwargs, expected in calls:
        result = getattr(obj, method)(*args, **kwargs)
        assert obj._wrapped_model.calls[-1] == expected
        assert result is obj if method == "fit" else result == ("result of", method)


def test_implementation_signatures_refuse_extra_arguments():
    with pytest.raises(TypeError):
        load("lagged_goal_learner")._LaggedGoalLearnerImpl().fit("X")
    with pytest.raises(TypeError):
        load("unrolled_blender")._UnrolledBlenderImpl([0], [0], 4, 1, steps=[])
    with pytest.raises(TypeError):
        load("unrolled_blender")._UnrolledBlenderImpl([0], [0], 4, 1).predict_proba(None, x=1)
    with pytest.raises(TypeError):
        load("quilta_forecast_chain")._QuiltaForecastChainImpl()


RidgeOp = make_operator(
    Ridge,
    {"properties": {"hyperparams": {"allOf": [{"type": "object", "additionalProperties": False,
                                                "properties": {"alpha": {"type": "number"}}}]}}},
)
ImputerOp = make_operator(SimpleImputer, {})


def window_pipe(lookback):
    return Pipeline([("window", SmallDataWindowTransformer(lookback)), ("impute", SimpleImputer()),
                     ("model", LinearRegression())])


@pytest.mark.parametrize("module_name", ["lagged_goal_learner", "lagged_column_learner"])
def test_regressor_conversion(module_name):
    module = load(module_name)
    impl = getattr(module, "_" + WRAPPERS[module_name][0] + "Impl")
    single = RidgeOp(alpha=2.0)
    converted = impl(regressor=single)._hyperparams["regressor"]
    assert isinstance(converted, Pipeline) and len(converted.steps) == 1
    assert converted.steps[0][1] is single.impl
    pipeline_op = ImputerOp >> RidgeOp(alpha=2.0)
    assert isinstance(pipeline_op, BasePipeline)
    converted = impl(regressor=pipeline_op)._hyperparams["regressor"]
    assert [type(s).__name__ for _, s in converted.steps] == ["SimpleImputer", "Ridge"]
    # scikit-learn estimators and pipelines are used as they are, not dropped
    for given in [window_pipe(2), Ridge()]:
        assert impl(regressor=given)._hyperparams["regressor"] is given
        assert impl(regressor=given)._wrapped_model.regressor is given
    assert impl()._hyperparams["regressor"] is None


def series(n=60, seed=0):
    rng = np.random.RandomState(seed)
    t = np.arange(n)
    return np.column_stack([np.sin(t / 4.0) + 0.05 * t, np.cos(t / 5.0)]) + 0.05 * rng.normal(
        size=(n, 2))


def test_flatten_operator_equals_the_transformer():
    X = series()
    op = load("flatten").Flatten(feature_columns=[0, 1], target_columns=[1], lookback_win=3,
                                 pred_win=2, skip_observation=1)
    got = op.fit(X).transform(X)
    want = BareFlatten(feature_columns=[0, 1], target_columns=[1], lookback_win=3, pred_win=2,
                       skip_observation=1).fit(X).transform(X)
    assert isinstance(got, tuple) and len(got) == 2
    for a, b in zip(got, want):
        np.testing.assert_array_equal(a, b)
    assert got[0].shape[0] == len(X) - 3 - 2 - 1 + 1


def test_forecast_chain_operator_equals_the_pipeline():
    X = series()
    y = X[:, 0] * 2.0
    op = load("quilta_forecast_chain").QuiltaForecastChain(
        steps=[("scale", StandardScaler()), ("ridge", Ridge(alpha=0.5))])
    direct = BareChain([("scale", StandardScaler()), ("ridge", Ridge(alpha=0.5))]).fit(X, y)
    np.testing.assert_allclose(op.fit(X, y).predict(X), direct.predict(X))
    with pytest.raises(HyperparameterError):
        load("quilta_forecast_chain").QuiltaForecastChain(steps="none")


def test_lagged_learners_equal_the_learners():
    X = series()
    goal = load("lagged_goal_learner").LaggedGoalLearner
    trained = goal(lookback_window=3, regressor=window_pipe(3), prediction_horizon=2).fit(X, None)
    direct = BareLearner(lookback_window=3, regressor=window_pipe(3),
                         prediction_horizon=2).fit(X, None)
    np.testing.assert_allclose(trained.predict(X), direct.predict(X))
    np.testing.assert_allclose(trained.predict(X, "rowwise"), direct.predict(X, "rowwise"))
    with pytest.raises(HyperparameterError, match="estimator_prediction_type"):
        goal(estimator_prediction_type="sideways")

    column = load("lagged_column_learner").LaggedColumnLearner
    Xw, Y = X[:-1], X[1:]
    trained = column(regressor=RidgeOp(alpha=0.5), n_jobs=1).fit(Xw, Y)
    direct = BareColumnLearner(regressor=Ridge(alpha=0.5), n_jobs=1).fit(Xw, Y)
    np.testing.assert_allclose(trained.predict(Xw), direct.predict(Xw))
    for bad in [0, -2, "all"]:
        with pytest.raises(HyperparameterError):
            column(n_jobs=bad)


def test_curve_deviation_operator_equals_the_forecaster():
    X = series(80)[:, :1]
    op = load("curve_deviation_predictor").CurveDeviationPredictor(
        trend="Poly", residual="Difference", prediction_win=3)
    direct = BareCurve(trend="Poly", residual="Difference", lookback_win="auto",
                       prediction_win=3).fit(X, None)
    np.testing.assert_allclose(op.fit(X, None).predict(X), direct.predict(X))
    with pytest.raises(HyperparameterError):
        load("curve_deviation_predictor").CurveDeviationPredictor(lookback_win=5)


def test_operator_pipeline_of_flatten_and_goal_learner():
    """Flatten, then the lag-window learner over a regressor operator: exported, fitted,
    forecast, deep-copied and pickled, with the same numbers as the bare estimators."""
    X = series(50)
    flatten = load("flatten").Flatten(feature_columns=[0, 1], target_columns=[0])
    learner = load("lagged_goal_learner").LaggedGoalLearner(
        lookback_window=3, row_mean_center=True, regressor=RidgeOp(alpha=0.5))
    pipe = flatten >> learner

    windows, targets = BareFlatten(feature_columns=[0, 1], target_columns=[0]).fit(X).transform(X)
    direct = BareLearner(lookback_window=3, row_mean_center=True,
                         regressor=Pipeline([("ridge", Ridge(alpha=0.5))])).fit(windows, targets)
    want = direct.predict(windows)

    trained = pipe.fit(X)
    np.testing.assert_allclose(trained.predict(X), want)
    exported = pipe.export_to_sklearn_pipeline()
    np.testing.assert_allclose(exported.fit(X).predict(X), want)
    assert isinstance(trained._final_estimator, BareLearner)
    for copied in [copy.deepcopy(trained), pickle.loads(pickle.dumps(trained)),
                   pickle.loads(pickle.dumps(exported))]:
        np.testing.assert_allclose(copied.predict(X), want)


def test_holdout_predictions_of_a_trained_operator_pipeline():
    """`Predict` reads the operator pipeline's final estimator and predicts like the same
    learner in a scikit-learn pipeline."""
    X = series(100)[:, :1]
    learner = load("lagged_goal_learner").LaggedGoalLearner(lookback_window=3,
                                                            regressor=window_pipe(3))
    trained = learner.fit(X[:80], None)
    trained_pipe = make_pipeline(learner).fit(X[:80], None)
    direct = Pipeline([("learner", BareLearner(lookback_window=3, regressor=window_pipe(3)))])
    direct.fit(X[:80], None)
    _, want = Predict.predict_and_adjust_by_imputation_mask(direct, X[77:], X[80:])
    _, got = Predict.predict_and_adjust_by_imputation_mask(trained_pipe, X[77:], X[80:])
    np.testing.assert_allclose(got, want, rtol=1e-12)
    assert isinstance(trained.impl._wrapped_model, BareLearner)
