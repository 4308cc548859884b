"""Operator `PointwiseBoundedAnomalyDetector`: its schema (texts, defaults, the conditional on
`use_full_error_history`), the keywords its implementation hands the detector, and real
forecast-interval detection with Holt-Winters, ARIMA and BATS."""

import inspect
import json

import jsonschema
import numpy as np
import pytest
from sklearn.metrics import f1_score

import quilta_ts_libs.tavo.band_excursion_alarm as module
from quilta_ts_libs._platform.tavo.operators import HyperparameterError
from quilta_ts_libs.anomaly_detection.estimators.constants import RUNMODE_TEST
from quilta_ts_libs.anomaly_detection.estimators.tessmar.band_excursion_alarm import (
    PointwiseBoundedAnomalyDetector as Detector,
)
from quilta_ts_libs.tavo import _shared_param_specs as specs

Impl = module._PointwiseBoundedAnomalyDetectorImpl
Op = module.PointwiseBoundedAnomalyDetector

# constructor order, default
PARAMETERS = [
    ("confidence_interval", 0.95),
    ("algorithm", "hw"),
    ("algorithm_type", "additive"),
    ("ts_icol_loc", -1),
    ("log_transform", False),
    ("lookback_win", 1),
    ("target_column_indices", -1),
    ("feature_column_indices", -1),
    ("error_history_length", 2),
    ("use_full_error_history", False),
    ("error_horizon_length", 2),
    ("max_anomaly_count", -1),
    ("update_with_anomaly", True),
    ("run_mode", "test"),
]
NAMES = [name for name, _ in PARAMETERS]
ALGORITHMS = ["hw", "arima", "bats", "autoforecaster", "arimax", "arimax_palr", "arimax_rsar",
              "arimax_rar", "arimax_dmlr"]


def head():
    return module._hyperparams_schema["allOf"][0]


def dumped(value):
    return json.dumps(value)


class Recorder:
    """Stands in for the detector: records how it was built and called."""

    def __init__(self, *args, **kwargs):
        self.args, self.kwargs, self.calls = args, kwargs, []

    def fit(self, *args, **kwargs):
        self.calls.append(("fit", args, kwargs))
        return "the detector's own result"

    def predict(self, *args, **kwargs):
        self.calls.append(("predict", args, kwargs))
        return "labels"


@pytest.fixture
def recorded(monkeypatch):
    monkeypatch.setattr(module, "model_to_be_wrapped", Recorder)


def test_schema_layout_and_defaults():
    first = head()
    assert list(first) == ["description", "type", "additionalProperties", "required",
                           "relevantToOptimizer", "properties"]
    assert first["required"] == NAMES and list(first["properties"]) == NAMES
    assert first["additionalProperties"] is False and first["relevantToOptimizer"] == []
    properties = first["properties"]
    # every schema default is the constructor's, run_mode's included (the constants' value)
    signature = inspect.signature(Impl.__init__).parameters
    for name, default in PARAMETERS:
        assert properties[name]["default"] == default == signature[name].default, name
        assert signature[name].kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
    assert RUNMODE_TEST == "test" and properties["run_mode"]["enum"] == ["test", "integration"]
    assert properties["algorithm"]["enum"] == ALGORITHMS
    assert properties["algorithm_type"]["enum"] == ["additive", "multiplicative", None]
    for name in NAMES:
        if name not in ("lookback_win", "target_column_indices", "feature_column_indices"):
            assert list(properties[name])[0] == "description" and list(properties[name])[-1] == "default"
            assert "minimum" not in properties[name] and "maximum" not in properties[name]
    # the three shared pieces, new objects built with this operator's defaults
    assert dumped(properties["lookback_win"]) == dumped(specs.get_schema_lookback_win(1))
    assert dumped(properties["target_column_indices"]) == dumped(specs.get_schema_target_columns(-1))
    assert dumped(properties["feature_column_indices"]) == dumped(specs.get_schema_feature_columns(-1))
    assert properties["lookback_win"] is not specs.schema_lookback_win
    combined = module._combined_schemas
    assert combined["description"].split("\n")[0] == "Operator from `quilta_ts_libs`_."
    assert combined["description"].split("\n")[1].startswith(".. _`quilta_ts_libs`: ")
    assert combined["documentation_url"].endswith(
        "en/latest/modules/tavo_quilta.quilta_ts_libs.band_excursion_alarm.html")
    assert combined["import_from"] == "quilta_ts_libs.anomaly_detection.estimators.tessmar.band_excursion_alarm"
    assert combined["tags"] == {"pre": [], "op": ["classifer", "regressor", "estimator"], "post": []}
    assert combined["properties"]["hyperparams"] is module._hyperparams_schema
    assert module.model_to_be_wrapped is Detector


@pytest.mark.parametrize("name, lines, indent, checks", [
    ("algorithm", 15, 16, {0: "Algorithm that is used to initialize the prediction model. "
                              "Currently supported are 'hw' i.e. holtwinters,",
                           9: 'Reference: "Forecasting time series with complex seasonal '
                              'patterns using exponential smoothing"'}),
    ("algorithm_type", 16, 16, {5: "y(t+h) = L(t) + t*H(t) + S(t+h)",
                                14: "in a multiplicative manner (see ref. 1, pp. 329).",
                                15: "y(t+h) = (L(t) + t* H(t)) * S(t+h)"}),
    ("ts_icol_loc", 4, 0, {3: "time series. With ts_icol_loc=-1, the model will assume all the "
                              "data is ordered and equally sampled."}),
    ("use_full_error_history", 9, 0, {5: "2.picks the required amount of training data "
                                         "automatically.",
                                      8: "5.finds the difference order automatically."}),
    ("error_horizon_length", 2, 0, {1: "error in arima model."}),
])
def test_description_texts(name, lines, indent, checks):
    text = head()["properties"][name]["description"]
    parts = text.split("\n")
    assert len(parts) == lines and not text.endswith("\n")
    assert all(p.startswith(" " * indent) and p[indent] != " " for p in parts[1:])
    assert not parts[0].startswith(" ")
    for number, line in checks.items():
        assert parts[number] == " " * (indent if number else 0) + line
    assert head()["properties"]["error_history_length"]["description"] == " (hw ONLY)"


CONDITIONAL = [(algorithm, True, algorithm in ("hw", "arima")) for algorithm in ALGORITHMS] + [
    (algorithm, False, True) for algorithm in ALGORITHMS]


@pytest.mark.parametrize("algorithm, full_history, accepted", CONDITIONAL)
def test_full_error_history_only_for_hw_and_arima(algorithm, full_history, accepted):
    hyperparams = {"algorithm": algorithm, "use_full_error_history": full_history}
    rule = module._hyperparams_schema["allOf"][1]
    assert list(rule) == ["description", "anyOf"]
    assert jsonschema.Draft4Validator(rule).is_valid(hyperparams) is accepted
    if accepted:
        op = Op(**hyperparams)
        assert op.impl._wrapped_model.use_full_error_history is full_history
    else:
        with pytest.raises(HyperparameterError) as caught:
            Op(**hyperparams)
        assert caught.value.rule == "enum"
    # the first member alone accepts them all: the refusal is the second member's
    assert jsonschema.Draft4Validator({"allOf": [
        {k: v for k, v in head().items() if k != "required"}]}).is_valid(hyperparams)


@pytest.mark.parametrize("hyperparams, key", [
    ({"run_mode": "production"}, "run_mode"),
    ({"algorithm": "prophet"}, "algorithm"),
    ({"confidence": 0.9}, "confidence"),
    ({"ts_icol_loc": 0}, "ts_icol_loc"),
])
def test_schema_refusals(hyperparams, key):
    with pytest.raises(HyperparameterError) as caught:
        Op(**hyperparams)
    assert caught.value.key == key


def test_schema_admits_nulls_and_column_lists():
    op = Op(algorithm_type=None, log_transform=None, ts_icol_loc=[0], run_mode="integration")
    assert op.impl._wrapped_model.ts_icol_loc == [0]


def test_keywords_reach_the_detector(recorded):
    impl = Impl()
    assert impl._wrapped_model.args == ()
    assert list(impl._wrapped_model.kwargs.items()) == PARAMETERS
    values = [0.9, "arima", None, [0], True, 3, [1], [2], 4, True, 5, 6, False, "integration"]
    impl = Impl(*values, extra=1, samples_per_season=12)
    assert list(impl._wrapped_model.kwargs.items()) == list(zip(NAMES, values)) + [
        ("extra", 1), ("samples_per_season", 12)]
    with pytest.raises(TypeError):
        Impl(0.9, confidence_interval=0.8)
    with pytest.raises(TypeError):
        Impl(*values, "fifteenth")


def test_fit_and_predict_forward(recorded):
    impl = Impl()
    X = np.zeros((4, 1))
    assert impl.fit(X) is impl
    assert impl.fit(X, "y", False, option=1) is impl
    assert impl.predict() == "labels"
    assert impl._wrapped_model.calls == [
        ("fit", (X, None, True), {}),
        ("fit", (X, "y", False), {"option": 1}),
        ("predict", (None,), {}),
    ]
    with pytest.raises(TypeError):
        impl.fit()


def seasonal(n, seed=0):
    t = np.arange(n, dtype=float)
    rng = np.random.default_rng(seed)
    return t, 10 + 3 * np.sin(2 * np.pi * t / 12) + rng.normal(0, 0.3, n)


@pytest.mark.parametrize("algorithm", ["hw", "arima", "bats"])
def test_detects_planted_spikes(algorithm):
    _, x = seasonal(240)
    test = x[180:].copy()
    truth = np.ones(60, dtype=int)
    for i in (10, 25, 47):
        test[i] += 6
        truth[i] = -1
    trained = Op(algorithm=algorithm, confidence_interval=0.99).fit(x[:180].reshape(-1, 1))
    labels = trained.predict(test.reshape(-1, 1)).ravel()
    constant = f1_score(truth, np.ones(60), pos_label=-1, zero_division=0)
    assert f1_score(truth, labels, pos_label=-1) > constant
    # Every spike (20 noise deviations) leaves its 99 % interval, and few of the 57 normal values
    # do: about one in a hundred would, and an interval whose width comes from the realised
    # errors of the last few values is itself uncertain, so up to three (5 %) are allowed.
    assert np.all(labels[truth == -1] == -1)
    assert np.count_nonzero(labels[truth == 1] == -1) <= 3


@pytest.mark.parametrize("algorithm", ["hw", "arima", "bats"])
def test_spikes_late_in_a_long_stretch_are_flagged(algorithm):
    # each new value is judged one step ahead: the interval does not widen with the distance
    # from the end of training, so a spike 590 rows on is flagged as one 10 rows on
    _, x = seasonal(780)
    test = x[180:].copy()
    spikes = [10, 25, 47, 230, 415, 590]
    test[spikes] += 6
    labels = Op(algorithm=algorithm, confidence_interval=0.99).fit(x[:180].reshape(-1, 1)) \
        .predict(test.reshape(-1, 1)).ravel()
    assert np.all(labels[spikes] == -1)
    normal = np.delete(labels, spikes)
    assert np.mean(normal == -1) < 0.03


def test_reset_flag_reaches_the_detector():
    t, x = seasonal(180)
    X = np.column_stack([t, x])
    impl = Impl(ts_icol_loc=[0])
    impl.fit(X[:120])
    held = impl._wrapped_model.model[0]
    impl.fit(X[120:], None, False)
    # kept: the held model stays first (the detector then appends one per target)
    assert impl._wrapped_model.model[0] is held and held.is_initialized()
    impl.fit(X[:120])
    # reset: the held models are reset and replaced
    assert impl._wrapped_model.model[0] is not held and not held.is_initialized()
    assert len(impl._wrapped_model.model) == 1


def test_operator_forwards_the_detector_scores():
    _, x = seasonal(300)
    test = x[180:].copy()
    test[[10, 25, 47]] += 6
    trained = Op(algorithm="hw").fit(x[:180].reshape(-1, 1))
    direct = Detector(algorithm="hw").fit(x[:180].reshape(-1, 1))
    scores = trained.decision_function(test.reshape(-1, 1))
    assert scores.shape == (120,) and set(np.argsort(scores)[-3:]) == {10, 25, 47}
    np.testing.assert_allclose(scores, direct.decision_function(test.reshape(-1, 1)))
    np.testing.assert_allclose(trained.anomaly_score(test.reshape(-1, 1)),
                               direct.anomaly_score(test.reshape(-1, 1)))


def test_full_error_history_refusal_says_which_algorithms_take_it():
    with pytest.raises(HyperparameterError, match="use_full_error_history can only be specified "
                                                  "for arima or hw algorithms"):
        Op(algorithm="bats", use_full_error_history=True)


def _strings(x):
    return np.array([["a"], ["b"], ["c"]], dtype=object)


def _nan_row(x):
    rows = x[180:190].reshape(-1, 1).copy()
    rows[3, 0] = np.nan
    return rows


@pytest.mark.parametrize(
    "make, message",
    [(_strings, r"row 0, column 0 holds 'a', which is not a number"),
     (lambda x: np.column_stack([x[180:190]] * 3), r"X has 3 features, but .* is expecting 1 features as input"),
     (_nan_row, r"row 3, column 0 is nan"),
     (lambda x: x[180:190], r"2-D array \(rows x columns\)"),
     (lambda x: np.empty((0, 1)), r"no new rows were given")],
)
def test_new_rows_that_do_not_fit_are_refused_without_printing(make, message, capsys):
    _, x = seasonal(200)
    trained = Op(algorithm="hw").fit(x[:180].reshape(-1, 1))
    with pytest.raises(ValueError, match=message):
        trained.predict(make(x))
    assert capsys.readouterr().out == ""
