"""Window and relationship anomaly operators: default steps (names, classes, learner settings,
adapter calls and signs), the keywords their implementations hand the wrapped estimators, the
hyper-parameter schemas and their step texts, and real detection of planted spikes."""

import importlib
import inspect
import json

import numpy as np
import pytest
from sklearn.ensemble import IsolationForest
from sklearn.metrics import f1_score, roc_auc_score

from quilta_ts_libs._platform.tavo.operators import HyperparameterError
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts import coupling_detector, span_detector
from quilta_ts_libs.anomaly_detection.estimators.utils.forecast_modes import ForecastModes
from quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection.subspace_residual import (
    AnomalyPCA as PCABlock,
)
from quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection.vorn_closest_point_anomaly_model import (
    ClosestPointAnomalyModel as NearestBlock,
)
from quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection.vorn_detector_adapter import (
    DetectorAdapter as AdapterBlock,
)
from quilta_ts_libs.deps.belcar_ts.blocks.transformers.lag_window import Flatten as FlattenBlock
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.density_score import (
    ExtendedLocalOutlierFactor,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.newton_precision import GraphQUIC
from quilta_ts_libs.deps.vorn.anomaly_detection.dependency_network_detector import (
    GaussianGraphicalModel,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from quilta_ts_libs.tavo import _shared_param_specs as specs

SPAN = "quilta_ts_libs.anomaly_detection.estimators.belcar_ts.span_detector"
COUPLING = "quilta_ts_libs.anomaly_detection.estimators.belcar_ts.coupling_detector"
HEAD = ("This first object lists all constructor arguments with their types, but omits "
        "constraints for conditional hyperparameters.")
TEN = ["steps", "feature_columns", "target_columns", "lookback_win", "time_column",
       "store_lookback_history", "distance_metric", "observation_window", "scoring_method",
       "scoring_threshold"]
OPTIONS = ["aggregate_ad_labels", "aggregate_ad_score", "remove_past_ad_score",
           "reverse_windowing", "scoring_noise_adjustment"]


def defaults(lookback, pred, scoring, labels=()):
    """The constructor's keyword-only parameters and defaults, in order."""
    return [("feature_columns", None), ("target_columns", None), ("lookback_win", lookback),
            ("pred_win", pred), ("time_column", None), ("store_lookback_history", True),
            ("distance_metric", "mse"), ("observation_window", 10),
            ("scoring_method", scoring), ("scoring_threshold", 2)] + list(labels)


def text(*lines):
    """A default-steps text: an empty first line, then (blanks, characters) per line."""
    return "\n".join([""] + [" " * blanks + chars for blanks, chars in lines])


# module: operator, wrapped class, constructor defaults, step names, step classes, learner class and
# settings, adapter (fit function, predict function, sign), the default-steps text
OPERATORS = {
    "span_neighbor_density": (
        "SpanNeighborDensity", span_detector.SpanNeighborDensity,
        defaults(100, 0, "otsu_global_label", [("aggregate_ad_labels", True)]),
        ["Flatten", "LocalOutlierFactor"], (FlattenBlock, AdapterBlock),
        (ExtendedLocalOutlierFactor, {"n_neighbors": 20, "algorithm": "auto", "leaf_size": 30,
                                      "metric": "minkowski", "p": 2}),
        ("fit", "fit_predict_score", -1),
        text((28, "["), (32, "("), (36, '"Flatten",'), (36, "Flatten(),"), (32, "),"),
             (32, "("), (36, '"LocalOutlierFactor",'), (36, "DetectorAdapter("),
             (40, "base_learner=ExtendedLocalOutlierFactor("), (44, "n_neighbors=20,"),
             (44, 'algorithm="auto",'), (44, "leaf_size=30,"), (44, 'metric="minkowski",'),
             (44, "p=2,"), (40, "),"), (40, 'fit_function="fit",'),
             (40, 'predict_function="fit_predict_score",'), (40, "score_sign=-1,"),
             (36, "),"), (32, "),"), (28, "]"), (28, "")),
    ),
    "span_subspace_fit": (
        "SpanSubspaceFit", span_detector.SpanSubspaceFit, defaults(150, 1, "otsu_label"),
        ["Flatten", "PCA"], (FlattenBlock, AdapterBlock),
        (PCABlock, {"random_state": 42, "anomaly_score_option": "reconstruction",
                    "n_components": 0.9}),
        ("fit", "decision_function", 1),
        text((28, "["), (32, "("), (36, '"Flatten",'), (36, "Flatten(),"), (32, "),"),
             (32, "("), (36, '"PCA",'), (36, "DetectorAdapter("),
             (40, "base_learner=AnomalyPCA(random_state=RANDOM_STATE, "),
             (64, "anomaly_score_option='reconstruction',"), (64, "n_components=0.9),"),
             (40, 'fit_function="fit",'), (40, 'predict_function="decision_function",'),
             (40, "score_sign=1,"), (36, "),"), (32, "),"), (28, "]"), (28, "")),
    ),
    "span_proximity": (
        "SpanProximity", span_detector.SpanProximity, defaults(10, 1, "otsu_label"),
        ["Flatten", "NN"], (FlattenBlock, AdapterBlock),
        (NearestBlock, {"n_neighbors": 1, "mode": "efficient", "anomaly_threshold": 2.0}),
        ("fit", "decision_function", 1),
        text((28, "["), (32, '("Flatten", Flatten(),),'), (32, "("), (36, '"NN",'),
             (36, "DetectorAdapter("), (40, "base_learner=ClosestPointAnomalyModel("),
             (44, 'n_neighbors=1, mode="efficient"'), (40, "),"), (40, 'fit_function="fit",'),
             (40, 'predict_function="decision_function",'), (40, "score_sign=1,"),
             (36, "),"), (32, "),"), (28, "]"), (28, "")),
    ),
    "span_outlier_trees": (
        "SpanOutlierTrees", span_detector.SpanOutlierTrees, defaults(None, 0, "otsu_label"),
        ["Flatten", "IsolationForest"], (Flatten, DetectorAdapter),
        (IsolationForest, {"random_state": 42, "n_estimators": 100}),
        ("fit", "decision_function", -1),
        text((28, "["), (32, "("), (36, '"Flatten",'), (36, "Flatten(),"), (32, "),"),
             (32, "("), (36, '"IsolationForest",'), (36, "DetectorAdapter("),
             (40, "base_learner=IsolationForest(random_state=RANDOM_STATE),"),
             (40, 'fit_function="fit",'), (40, 'predict_function="decision_function",'),
             (40, "score_sign=-1,"), (36, "),"), (32, "),"), (28, "]"), (28, "")),
    ),
    "sparse_link_alarm": (
        "UnivariateSparseLinkAlarm", coupling_detector.UnivariateSparseLinkAlarm,
        defaults(None, 0, "otsu_label"), ["flatten", "GGM_GraphLasso"], (Flatten, DetectorAdapter),
        (GaussianGraphicalModel, {"sliding_window_size": 0, "scale": True,
                                  "distance_metric": "KL_Divergence"}),
        ("fit", "predict", 1),
        text((28, "["), (32, '("flatten", Flatten()),'), (32, "("), (36, '"GGM_GraphLasso",'),
             (36, "DetectorAdapter("),
             (40, "base_learner=GaussianGraphicalModel(sliding_window_size=0, "
                  "base_learner=GraphQUIC(), scale=True),"),
             (40, 'predict_function="predict",'), (40, "score_sign=1,"), (36, "),"),
             (32, "),"), (28, "]"), (28, "")),
    ),
}
WINDOW = ["span_neighbor_density", "span_subspace_fit", "span_proximity"]
PIPELINE = ["span_outlier_trees", "sparse_link_alarm"]


def load(name):
    return importlib.import_module(f"quilta_ts_libs.tavo.{name}")


def impl_class(name):
    return getattr(load(name), f"_{OPERATORS[name][0]}Impl")


def unwrapped(step):
    return getattr(step, "_wrapped_model", step)


def dumped(value):
    return json.dumps(value)


class Recorder:
    """Stands in for the wrapped estimator: records how it was built and called."""

    def __init__(self, *args, **kwargs):
        self.args, self.kwargs, self.calls = args, kwargs, []

    def __getattr__(self, method):
        if method.startswith("__"):
            raise AttributeError(method)

        def call(*args, **kwargs):
            self.calls.append((method, args, kwargs))
            return f"result of {method}"

        return call


@pytest.fixture
def recorded(monkeypatch):
    for name in OPERATORS:
        monkeypatch.setattr(load(name), "model_to_be_wrapped", Recorder)


@pytest.mark.parametrize("name", list(OPERATORS))
def test_default_steps(name):
    _, _, _, names, classes, (learner_class, settings), adapter_calls, _ = OPERATORS[name]
    first, second = impl_class(name)(), impl_class(name)()
    steps = first._wrapped_model.steps
    assert [step_name for step_name, _ in steps] == names
    assert [type(step) for _, step in steps] == list(classes)
    adapter = unwrapped(steps[1][1])
    assert (adapter.fit_function, adapter.predict_function, adapter.score_sign) == adapter_calls
    learner = adapter.base_learner
    assert type(learner) is learner_class
    params = learner.get_params(deep=False)
    assert {key: params[key] for key in settings} == settings
    if name == "span_neighbor_density":
        assert (params["contamination"], params["novelty"], params["normalize_score"]) == (
            "auto", False, False)
    if name == "sparse_link_alarm":
        assert type(learner.base_learner) is GraphQUIC
        assert dumped(learner.base_learner.get_params()) == dumped(GraphQUIC().get_params())
    # every construction builds its own step objects
    other = second._wrapped_model.steps
    assert steps is not other
    for (_, a), (_, b) in zip(steps, other):
        assert a is not b
    assert unwrapped(other[1][1]).base_learner is not learner
    # a given step list, an empty one included, reaches the estimator as it is
    for given in ([], [("only", object())]):
        assert impl_class(name)(given)._wrapped_model.steps is given


@pytest.mark.parametrize("name", ["span_subspace_fit", "span_outlier_trees"])
def test_seed_is_read_at_each_construction(name, monkeypatch):
    module = load(name)
    assert module.RANDOM_STATE == 42
    earlier = impl_class(name)()
    monkeypatch.setattr(module, "RANDOM_STATE", 7)
    later = impl_class(name)()

    def seed(impl):
        return unwrapped(unwrapped(impl._wrapped_model.steps[1][1]).base_learner).random_state

    assert (seed(earlier), seed(later)) == (42, 7)


def test_seed_constant_only_where_a_learner_is_seeded():
    for name in OPERATORS:
        assert hasattr(load(name), "RANDOM_STATE") is (name in ("span_subspace_fit",
                                                                 "span_outlier_trees"))


@pytest.mark.parametrize("name", list(OPERATORS))
def test_constructor_and_the_keywords_reaching_the_estimator(name, recorded):
    table = OPERATORS[name][2]
    impl = impl_class(name)
    parameters = list(inspect.signature(impl.__init__).parameters.values())[1:]
    assert parameters[0].name == "steps" and parameters[0].default is None
    assert parameters[0].kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
    assert [(p.name, p.default) for p in parameters[1:-1]] == table
    assert all(p.kind is inspect.Parameter.KEYWORD_ONLY for p in parameters[1:-1])
    assert parameters[-1].kind is inspect.Parameter.VAR_KEYWORD
    built = impl()._wrapped_model
    assert built.args == () and list(built.kwargs)[0] == "steps"
    assert list(built.kwargs.items())[1:] == table
    given = [("s", None)]
    built = impl(given, lookback_win=3, reverse_windowing=True, aggregate_ad_labels=False)._wrapped_model
    expected = [(key, 3 if key == "lookback_win" else value) for key, value in table]
    if "aggregate_ad_labels" in dict(table):
        expected[-1] = ("aggregate_ad_labels", False)
        extra = [("reverse_windowing", True)]
    else:
        extra = [("reverse_windowing", True), ("aggregate_ad_labels", False)]
    assert list(built.kwargs.items()) == [("steps", given)] + expected + extra
    assert built.kwargs["steps"] is given
    with pytest.raises(TypeError):
        impl(given, None)


@pytest.mark.parametrize("name", WINDOW)
def test_prediction_types_reach_the_estimator(name, recorded):
    impl = impl_class(name)()
    X = np.zeros((3, 1))
    assert impl.fit(X) is impl and impl.fit(X, "y", extra=1) is impl
    assert impl.predict() == "result of predict"
    impl.predict(X, "batch")
    impl.anomaly_score(X)
    impl.anomaly_score(X, ForecastModes.Batch.value)
    impl.decision_function(X)
    assert impl._wrapped_model.calls == [
        ("fit", (X, None), {}), ("fit", (X, "y"), {"extra": 1}),
        ("predict", (None, "sliding"), {}), ("predict", (X, "batch"), {}),
        ("anomaly_score", (X, "sliding"), {}), ("anomaly_score", (X, "batch"), {}),
        ("decision_function", (X,), {}),
    ]
    with pytest.raises(TypeError):
        impl.anomaly_score()
    with pytest.raises(TypeError):
        impl.decision_function(X, "sliding")
    with pytest.raises(TypeError):
        impl.predict(X, "sliding", "third")


@pytest.mark.parametrize("name", PIPELINE)
def test_pipeline_operators_forward_fit_and_predict(name, recorded):
    impl = impl_class(name)()
    X = np.zeros((3, 1))
    assert impl.fit(X) is impl
    assert impl.predict() == "result of predict"
    impl.predict(X, prediction_type="batch")
    # the scores of the wrapped pipeline reach the operator too
    assert impl.anomaly_score(X) == "result of anomaly_score"
    impl.anomaly_score(X, "batch")
    assert impl.decision_function(X) == "result of decision_function"
    assert impl._wrapped_model.calls == [
        ("fit", (X, None), {}), ("predict", (None,), {}), ("predict", (X,), {"prediction_type": "batch"}),
        ("anomaly_score", (X,), {"prediction_type": "sliding"}),
        ("anomaly_score", (X,), {"prediction_type": "batch"}),
        ("decision_function", (X,), {}),
    ]
    with pytest.raises(TypeError):
        impl.fit()
    with pytest.raises(TypeError):
        impl.anomaly_score()
    with pytest.raises(TypeError):
        impl.decision_function(X, "sliding")


def pieces(name):
    """Each property's schema as the shared module builds it."""
    lookback = {"span_neighbor_density": 100, "span_subspace_fit": 150,
                "span_proximity": 10}.get(name)
    pred = {"span_subspace_fit": 1, "span_proximity": 1}.get(name, 0)
    scoring = (specs.get_schema_scoring_method("otsu_global_label")
               if name == "span_neighbor_density" else specs.get_schema_scoring_method())
    table = {
        "steps": specs.get_schema_two_steps(OPERATORS[name][7]),
        "feature_columns": specs.get_schema_feature_columns(None),
        "target_columns": specs.get_schema_target_columns(None),
        "lookback_win": specs.get_schema_lookback_win(lookback),
        "pred_win": specs.get_schema_pred_win(pred),
        "time_column": specs.get_schema_time_column(None),
        "store_lookback_history": specs.schema_store_lookback_history,
        "distance_metric": specs.schema_distance_metric,
        "observation_window": specs.schema_observation_window,
        "scoring_method": scoring,
        "scoring_threshold": specs.schema_scoring_threshold,
    }
    if name in WINDOW:
        table.update({option: getattr(specs, f"schema_{option}") for option in OPTIONS})
    return table


@pytest.mark.parametrize("name", list(OPERATORS))
def test_hyperparameter_schema(name):
    module = load(name)
    (head,) = module._hyperparams_schema["allOf"]
    assert list(head) == ["description", "type", "additionalProperties", "required",
                          "relevantToOptimizer", "properties"]
    assert (head["description"], head["type"], head["additionalProperties"]) == (HEAD, "object", False)
    assert head["required"] == TEN + (["aggregate_ad_labels"] if name == "span_neighbor_density" else [])
    assert head["relevantToOptimizer"] == []
    expected = pieces(name)
    assert list(head["properties"]) == list(expected)
    for key, piece in expected.items():
        if key.startswith(("store", "distance", "observation", "scoring_threshold")) or key in OPTIONS:
            assert head["properties"][key] is piece, key  # the shared object itself
        else:
            assert dumped(head["properties"][key]) == dumped(piece), key
    # every public name of the shared module is a name of the operator module
    for public in [n for n in vars(specs) if not n.startswith("_")]:
        assert getattr(module, public) is getattr(specs, public)
    combined = module._combined_schemas
    assert list(combined) == ["$schema", "description", "documentation_url", "import_from",
                              "type", "tags", "properties"]
    assert combined["description"].count("\n") == 1
    assert combined["documentation_url"].endswith(
        f"en/latest/modules/tavo_quilta.quilta_ts_libs.{name}.html")
    assert combined["import_from"] == (COUPLING if name == "sparse_link_alarm" else SPAN)
    assert dumped(combined["tags"]) == dumped({"pre": [], "op": ["classifer", "regressor", "estimator"], "post": []})
    assert list(combined["properties"]) == ["hyperparams", "input_fit", "input_predict", "output_predict"]
    for key, schema in combined["properties"].items():
        assert schema is getattr(module, f"_{key}_schema")
    assert list(module._input_predict_schema["properties"]) == ["X"]
    assert module.model_to_be_wrapped is OPERATORS[name][1]


@pytest.mark.parametrize("name", list(OPERATORS))
def test_default_steps_text(name):
    steps_schema = load(name)._hyperparams_schema["allOf"][0]["properties"]["steps"]
    described = steps_schema["anyOf"][1]["description"]
    assert described == OPERATORS[name][7]
    lines = described.split("\n")
    assert lines[0] == "" and lines[-1] == " " * 28 and not described.endswith("\n")
    assert len(lines) == {"span_neighbor_density": 23, "span_subspace_fit": 19,
                          "span_proximity": 16, "span_outlier_trees": 17,
                          "sparse_link_alarm": 13}[name]


@pytest.mark.parametrize("name", PIPELINE)
def test_schema_defaults_disagree_with_the_constructor_and_behaviour_follows_it(name):
    properties = load(name)._hyperparams_schema["allOf"][0]["properties"]
    lookback = properties["lookback_win"]
    assert (lookback["type"], lookback["minimum"], lookback["default"]) == ("integer", 1, None)
    assert properties["feature_columns"]["default"] == [0]
    assert properties["scoring_method"]["description"].endswith("Defaults to Chi-Square.")
    assert properties["scoring_method"]["default"] == "otsu_label"
    op = getattr(load(name), OPERATORS[name][0])
    estimator = op().impl._wrapped_model
    assert (estimator.lookback_win, estimator.feature_columns, estimator.target_columns) == (
        None, None, None)
    with pytest.raises(HyperparameterError):
        op(lookback_win=None)  # the schema keeps its text: an explicit null is refused
    with pytest.raises(HyperparameterError):
        op(aggregate_ad_labels=True)  # no such hyper-parameter here


def series():
    rng = np.random.default_rng(0)
    t = np.arange(600)
    x = np.sin(2 * np.pi * t / 24) + rng.normal(0, 0.05, t.size)
    train, new = x[:400].copy(), x[400:].copy()
    for i in (30, 95, 161):
        new[i] += 3
    return train.reshape(-1, 1), new.reshape(-1, 1), (30, 95, 161)


@pytest.mark.parametrize("name, window", [("span_neighbor_density", 12),
                                          ("span_subspace_fit", 12), ("span_proximity", 12),
                                          ("span_outlier_trees", 12), ("sparse_link_alarm", 4)])
def test_operators_detect_planted_spikes(name, window):
    train, new, spikes = series()
    truth = np.ones(new.shape[0], dtype=int)
    for i in spikes:
        truth[i:i + window] = -1  # the windows that hold a spike end on these rows
    op = getattr(load(name), OPERATORS[name][0])
    trained = op(lookback_win=window).fit(train)
    estimator = trained.impl._wrapped_model
    constant = f1_score(truth, np.ones(truth.size), pos_label=-1, zero_division=0)
    for prediction_type in ("sliding", "batch"):
        if name in WINDOW:
            scores = trained.anomaly_score(new, prediction_type)[:, 0]
        else:
            scores = trained.anomaly_score(new, prediction_type=prediction_type)
            np.testing.assert_array_equal(
                scores, estimator.anomaly_score(new, prediction_type=prediction_type))
            scores = np.asarray(scores, dtype=float).reshape(len(scores), -1)[:, 0]
        scored = truth[new.shape[0] - scores.shape[0]:]
        known = ~np.isnan(scores)
        # larger for the windows that hold a spike: the adapters' signs are right
        assert roc_auc_score(scored[known] == -1, scores[known]) > 0.9
        if name == "sparse_link_alarm" and prediction_type == "batch":
            continue  # the relationship pipeline labels a batch only by a scoring scheme
        if name in WINDOW:
            labels = trained.predict(new, prediction_type)
        else:
            labels = trained.predict(new, prediction_type=prediction_type)
        assert labels.shape == (new.shape[0], 1)
        assert f1_score(truth, labels[:, 0], pos_label=-1) > max(constant, 0.25)
    # one decision value per new row, larger for the rows whose window holds a spike
    decision = np.asarray(trained.decision_function(new), dtype=float).ravel()
    assert decision.shape == (new.shape[0],)
    known = ~np.isnan(decision)
    assert roc_auc_score(truth[known] == -1, decision[known]) > 0.9
