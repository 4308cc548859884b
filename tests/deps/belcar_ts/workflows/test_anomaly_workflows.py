import os

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view
import pandas as pd
import pytest
import yaml
from sklearn.covariance import MinCovDet
from sklearn.linear_model import LinearRegression
from sklearn.metrics import roc_auc_score

from quilta_ts_libs.deps.belcar_core import MODULE_REGISTRY, workflow
from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries
from quilta_ts_libs.deps.belcar_ts.workflows.anomaly_detection import (
    vorn_coupling_detector,
    vorn_ensemble_detector,
    vorn_extended_span_detector,
    vorn_residual_detector,
    vorn_span_detector,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from quilta_ts_libs.deps.vorn.time_series.pipeline import ResidualDetector as ResidualPipeline
from quilta_ts_libs.deps.belcar_ts.workflows.anomaly_detection.vorn_echo_detector import EchoDetector
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import Flatten as WindowFlatten
from reconstruction_models import PCAEcho

SpanDetector = vorn_span_detector.SpanDetector
ExtendedSpanDetector = vorn_extended_span_detector.ExtendedSpanDetector
ResidualDetector = vorn_residual_detector.ResidualDetector
EnsembleDetector = vorn_ensemble_detector.EnsembleDetector
CouplingDetector = vorn_coupling_detector.CouplingDetector


def _series(n=120, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    x = np.sin(2 * np.pi * t / 24) + 0.1 * rng.normal(size=n)
    x[100] += 6.0
    return np.column_stack([0.5 * x + 0.1 * rng.normal(size=n), x])


def _window_steps():
    return [("Flatten", Flatten()),
            ("MinCovDet", DetectorAdapter(base_learner=MinCovDet(random_state=0), predict_function="mahalanobis",
                                          score_sign=1))]


def _residual_steps():
    return [("Flatten", Flatten()), ("model", LinearRegression())]


# workflow, its bare pipeline, the arguments of both, how to score
CASES = [
    (SpanDetector, lambda: dict(steps=_window_steps(), lookback_win=5, feature_columns=[1], target_columns=[1]),
     lambda m, X: m.anomaly_score(X, prediction_type="sliding")),
    (ExtendedSpanDetector, lambda: dict(steps=_window_steps(), lookback_win=5, feature_columns=[1], target_columns=[1]),
     lambda m, X: m.anomaly_score(X)),
    (ResidualDetector, lambda: dict(steps=_residual_steps(), lookback_win=5, feature_columns=[1], target_columns=[1]),
     lambda m, X: m.anomaly_score(X, prediction_type="sliding")),
    (CouplingDetector, lambda: dict(steps=_window_steps(), lookback_win=3, feature_columns=[0, 1], target_columns=[1]),
     lambda m, X: m.predict(X, prediction_type="sliding")),
    (EnsembleDetector, lambda: dict(steps=[ResidualPipeline(_residual_steps(), lookback_win=5, feature_columns=[1],
                                                            target_columns=[1])]),
     lambda m, X: m.predict(X, prediction_type="sliding")),
    (EchoDetector, lambda: dict(steps=[("flatten", WindowFlatten(feature_col_index=[0, 1], target_col_index=[1])),
                                       ("model", PCAEcho(2))], lookback_win=6),
     lambda m, X: m.anomaly_score(X, prediction_type="sliding")),
]


@pytest.mark.parametrize("cls, arguments, score", CASES, ids=[case[0].__name__ for case in CASES])
def test_workflows_fit_score_save_and_load(cls, arguments, score, tmp_path):
    X = _series()
    flow = cls(**arguments())
    assert flow.fit(X) is flow
    expected = np.asarray(score(flow, X), dtype=float)
    bare = cls._WRAPPED_CLASS(**arguments())
    # the window workflows hand the pipeline's horizon to the steps that declare one
    for _, step in bare.steps if cls in (SpanDetector, ExtendedSpanDetector) else ():
        if "pred_win" in step.get_params(deep=False):
            step.set_params(pred_win=bare.pred_win)
    bare.fit(X)
    np.testing.assert_allclose(expected, np.asarray(score(bare, X), dtype=float), equal_nan=True)
    trained = cls.train(X, **arguments())
    np.testing.assert_allclose(np.asarray(score(trained, X), dtype=float), expected, equal_nan=True)
    flow.save(str(tmp_path))
    config = yaml.safe_load((tmp_path / "config.yml").read_text())
    assert config["workflow_id"] == cls.MODULE_ID and "block_id" not in config
    assert os.path.normpath(config["model_binary"]) == os.path.join("artifacts", "model.pkl")
    loaded = MODULE_REGISTRY[config["workflow_id"]].load(str(tmp_path))
    assert type(loaded) is cls
    np.testing.assert_allclose(np.asarray(score(loaded, X), dtype=float), expected, equal_nan=True)


def test_ensemble_steps_are_unwrapped_one_by_one():
    member = ResidualDetector(_residual_steps(), lookback_win=5, feature_columns=[1], target_columns=[1])
    pipeline = ResidualPipeline(_residual_steps(), lookback_win=5)
    pair = ("named", member)
    steps = (member, pipeline, pair, None)
    unwrapped = EnsembleDetector._unwrap_steps(steps)
    assert type(unwrapped) is list and steps == (member, pipeline, pair, None)
    assert unwrapped[0] is member._wrapped_model and unwrapped[1] is pipeline
    assert unwrapped[2] is pair and unwrapped[3] is None
    assert EnsembleDetector._unwrap_steps([]) == []
    assert EnsembleDetector._unwrap_steps(iter([member]))[0] is member._wrapped_model
    with pytest.raises(TypeError):
        EnsembleDetector._unwrap_steps(3)
    # the other workflows unwrap (name, step) pairs
    assert SpanDetector._unwrap_steps([("m", member)]) == [("m", member._wrapped_model)]
    flow = EnsembleDetector(steps=[member])
    assert flow._wrapped_model.steps == [member._wrapped_model]


def test_residual_accessors_read_the_pipeline():
    X = _series()
    flow = ResidualDetector(_residual_steps(), lookback_win=5, feature_columns=[1], target_columns=[1])
    with pytest.raises(AttributeError, match="training_error_"):
        flow.training_error_
    flow.fit(X)
    first = flow.training_error_
    assert first is flow._wrapped_model.training_error_ and flow.training_error_ is first
    np.testing.assert_array_equal(flow.prediction_error(X[:40]), flow._wrapped_model.prediction_error(X[:40]))
    appended = flow.prediction_error(X[:40], append_training_error=True)
    np.testing.assert_array_equal(appended[: len(first)], first)
    flow._wrapped_model.fit(X[:80])
    assert flow.training_error_ is not first and len(flow.training_error_) != len(first)
    with pytest.raises(AttributeError):
        flow.training_error_ = None


@pytest.mark.parametrize("cls", [SpanDetector, ExtendedSpanDetector])
def test_window_workflows_map_data_model_columns(cls):
    X = _series()
    frame = pd.DataFrame({"ts": pd.date_range("2022-01-01", periods=len(X), freq="h"), "a": X[:, 0], "b": X[:, 1]})
    data = MultiTimeSeries(frame, timestamp_column="ts", value_columns=["a", "b"])
    flow = cls(_window_steps(), lookback_win=5, feature_columns=["b"], target_columns=["b"]).fit(data)
    # the caller's labels come back after the call
    assert (flow._wrapped_model.feature_columns, flow._wrapped_model.target_columns) == (["b"], ["b"])
    by_position = cls(_window_steps(), lookback_win=5, feature_columns=[1], target_columns=[1]).fit(X)
    np.testing.assert_allclose(flow.anomaly_score(data), by_position.anomaly_score(X), equal_nan=True)
    keyed = MultiTimeSeries(frame.assign(k="p"), key_column="k", timestamp_column="ts", value_columns=["a", "b"])
    with pytest.raises(ValueError, match="single time-series"):
        flow.fit(keyed)
    with pytest.raises(ValueError, match="do not contain all columns"):
        cls(_window_steps(), lookback_win=5, feature_columns=["c"], target_columns=["b"]).fit(data)


def test_workflow_declaration_refuses_a_taken_id():
    with pytest.raises(ValueError, match="already declared"):
        workflow(SpanDetector.MODULE_ID, "another", "0.0.1")(type("Other", (), {}))
    assert MODULE_REGISTRY[SpanDetector.MODULE_ID] is SpanDetector
    assert SpanDetector.WORKFLOW_CLASS == "belcar_ts.workflows.anomaly_detection.vorn_span_detector.SpanDetector"


def test_workflow_without_column_parameters_reads_every_value_column():
    X = _series()
    frame = pd.DataFrame({"ts": pd.date_range("2022-01-01", periods=len(X), freq="h"), "a": X[:, 0], "b": X[:, 1]})
    data = MultiTimeSeries(frame, timestamp_column="ts", value_columns=["a", "b"])
    flow = ResidualDetector(_residual_steps(), lookback_win=5, feature_columns=[0, 1], target_columns=[1]).fit(data)
    bare = ResidualPipeline(_residual_steps(), lookback_win=5, feature_columns=[0, 1], target_columns=[1]).fit(X)
    np.testing.assert_allclose(flow.training_error_, bare.training_error_)
    np.testing.assert_allclose(flow.anomaly_score(data, prediction_type="sliding"),
                               bare.anomaly_score(X, prediction_type="sliding"), equal_nan=True)


# ------------------------------------------------------------------ window horizon of the steps

def _forest_steps():
    from sklearn.ensemble import IsolationForest

    return [("Flatten", Flatten()),
            ("IsolationForest", DetectorAdapter(base_learner=IsolationForest(random_state=42),
                                                fit_function="fit",
                                                predict_function="decision_function",
                                                score_sign=-1))]


def _spiked(seed=3):
    rng = np.random.default_rng(seed)
    t = np.arange(300.0)
    x = (np.sin(2 * np.pi * t / 24) + rng.normal(0, 0.05, t.size)).reshape(-1, 1)
    new = x[200:].copy()
    new[50] += 3.0
    return x[:200], new


@pytest.mark.parametrize("cls", [SpanDetector, ExtendedSpanDetector])
def test_window_workflows_hand_the_horizon_to_their_steps(cls):
    # a windowing step left at its own horizon of one row gave one score too few for the rows
    # scored, and the threshold-rule labels failed with a bare "Wrong value"
    train, new = _spiked()
    steps = _forest_steps()
    flow = cls.train(train, steps=steps, feature_columns=[0], target_columns=[0],
                     lookback_win=10, pred_win=0, scoring_method="otsu_label")
    assert steps[0][1].get_params()["pred_win"] == 0
    labels = np.asarray(flow.predict(new, prediction_type="sliding"))
    assert labels.shape == (new.shape[0], 1)
    # the label of a row judges the window of the ten rows up to it: all that hold the spike
    # are flagged
    assert np.all(labels[50:60, 0] == -1)
    # and the scores rank those windows above the clean ones: a detector that flags every row,
    # or scores at random, fails here
    scores = np.asarray(flow.anomaly_score(new, prediction_type="sliding")).ravel()
    spiked = np.zeros(new.shape[0], dtype=bool)
    spiked[50:60] = True
    assert roc_auc_score(spiked, scores) > 0.95
    # the default prediction type labels the newest row from its window
    assert np.asarray(flow.predict(new[:1])).shape == (1, 1)


def test_span_workflow_labels_as_the_ready_made_window_pipeline():
    from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.span_detector import (
        SpanOutlierTrees,
    )

    train, new = _spiked()
    flow = SpanDetector.train(train, steps=_forest_steps(), feature_columns=[0],
                              target_columns=[0], lookback_win=10, pred_win=0,
                              scoring_method="otsu_label")
    ready = SpanOutlierTrees(lookback_win=10).fit(train)
    np.testing.assert_array_equal(flow.predict(new, prediction_type="sliding"),
                                  ready.predict(new, prediction_type="sliding"))
    # independently: the scores are scikit-learn's forest on the windows of ten rows, the first
    # new rows completing their windows with the last training rows
    from sklearn.ensemble import IsolationForest

    forest = IsolationForest(random_state=42).fit(sliding_window_view(train[:, 0], 10))
    windows = sliding_window_view(np.concatenate([train[-9:, 0], new[:, 0]]), 10)
    np.testing.assert_allclose(np.asarray(flow.anomaly_score(new, prediction_type="sliding")).ravel(),
                               -forest.decision_function(windows), rtol=0, atol=1e-12)
