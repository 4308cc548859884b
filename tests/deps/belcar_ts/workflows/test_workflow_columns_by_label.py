"""The anomaly workflows read a frame by its column labels, and positions as positions."""

import numpy as np
import pandas as pd
import pytest
from sklearn.covariance import EmpiricalCovariance
from sklearn.linear_model import LinearRegression

from quilta_ts_libs.deps.belcar_ts.workflows.anomaly_detection import (
    vorn_coupling_detector,
    vorn_echo_detector,
    vorn_ensemble_detector,
    vorn_residual_detector,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.dependency_network_detector import (
    GaussianGraphicalModel,
)
from quilta_ts_libs.deps.vorn.preprocessing.transformer import TSStandardScaler
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from quilta_ts_libs.deps.vorn.time_series.pipeline import ResidualDetector as ResidualPipeline
from reconstruction_models import PCAEcho


def frame(n=90, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    s1 = np.sin(t / 4) + 0.1 * rng.normal(size=n)
    s1[70] += 5.0
    return pd.DataFrame({"Time": pd.date_range("2022-01-01", periods=n, freq="h"), "sensor_1": s1,
                         "sensor_2": np.cos(t / 4) + 0.1 * rng.normal(size=n)})


def residual(features, targets, **kw):
    return dict(steps=[("Flatten", Flatten()), ("model", LinearRegression())], lookback_win=8,
                feature_columns=features, target_columns=targets, **kw)


# workflow, its arguments given (the columns to read, the targets, extra arguments)
WORKFLOWS = {
    "residual": (vorn_residual_detector.ResidualDetector, residual),
    "ensemble": (vorn_ensemble_detector.EnsembleDetector,
                 lambda f, t, **kw: dict(steps=[ResidualPipeline(**residual(f, t, **kw)),
                                                ResidualPipeline(**dict(residual(f, t, **kw),
                                                                        lookback_win=5))])),
    "coupling": (vorn_coupling_detector.CouplingDetector,
                 lambda f, t, **kw: dict(
                     steps=[("scaler", TSStandardScaler()),
                            ("model", GaussianGraphicalModel(base_learner=EmpiricalCovariance()))],
                     lookback_win=6, feature_columns=f, target_columns=t,
                     scoring_method="Q-Score", scoring_threshold=1e-3, **kw)),
    "echo": (vorn_echo_detector.EchoDetector,
             lambda f, t, **kw: dict(steps=[("flatten", Flatten()), ("model", PCAEcho(2))],
                                     lookback_win=6, feature_columns=f, target_columns=t,
                                     scoring_method="Q-Score", scoring_threshold=1e-3, **kw)),
}


def layouts():
    """(name, frame, labels of the value columns as the workflow's array holds them, extra
    arguments by label and by position)."""
    data = frame()
    return [
        ("a time column", data, ["Time", "sensor_1", "sensor_2"],
         {"time_column": "Time"}, {"time_column": 0}),
        ("no time column", data.drop(columns="Time"), ["sensor_1", "sensor_2"], {}, {}),
        ("a DatetimeIndex", data.set_index("Time"), ["sensor_1", "sensor_2"], {}, {}),
    ]


def outputs(flow, X):
    train, new = X.iloc[:60], X.iloc[60:]
    flow.fit(train)
    scores = np.asarray(flow.anomaly_score(new, prediction_type="sliding"), dtype=float)
    labels = np.asarray(flow.predict(new, prediction_type="sliding"), dtype=float)
    return scores, labels


@pytest.mark.parametrize("name", list(WORKFLOWS))
@pytest.mark.parametrize("layout", [0, 1, 2], ids=["time column", "no time column", "DatetimeIndex"])
def test_workflows_read_named_columns_as_their_positions(name, layout):
    cls, arguments = WORKFLOWS[name]
    _, X, labels, by_label, by_position = layouts()[layout]
    features = ["sensor_1", "sensor_2"] if name == "coupling" else ["sensor_1"]
    targets = ["sensor_1"]
    positions = [labels.index(column) for column in features]
    flow = cls(**arguments(features, targets, **by_label))
    scores, labels_out = outputs(flow, X)
    assert scores.shape[0] == labels_out.shape[0] == 30 and not np.isnan(scores[10:]).any()
    # the caller's labels come back after every call
    held = flow._wrapped_model
    for holder in list(held.steps) if name == "ensemble" else [held]:
        assert holder.feature_columns == features and holder.target_columns == targets
    # the same as by positions of the frame's columns, and as the bare pipeline on the array
    plain = cls(**arguments(positions, [labels.index("sensor_1")], **by_position))
    np.testing.assert_allclose(outputs(plain, X)[0], scores, equal_nan=True)
    np.testing.assert_array_equal(outputs(plain, X)[1], labels_out)
    values = X.assign(**({"Time": X["Time"].astype("int64")} if "Time" in X else {})).to_numpy(float)
    bare = cls._WRAPPED_CLASS(**arguments(positions, [labels.index("sensor_1")], **by_position))
    bare.fit(values[:60])
    np.testing.assert_allclose(
        np.asarray(bare.anomaly_score(values[60:], prediction_type="sliding"), dtype=float),
        scores, equal_nan=True)
    # the spike at row 70 of the frame (row 10 of those scored) stands out
    top = np.nanmax(scores.reshape(30, -1), axis=1)
    assert np.nanmax(top[10:20]) == np.nanmax(top)


@pytest.mark.parametrize("name", list(WORKFLOWS))
def test_a_label_the_frame_lacks_is_named(name):
    cls, arguments = WORKFLOWS[name]
    X = frame().drop(columns="Time")
    features = ["sensor_1", "sensor_9"] if name == "coupling" else ["sensor_9"]
    flow = cls(**arguments(features, ["sensor_1"]))
    with pytest.raises(ValueError, match="feature_columns=.*'sensor_9'.*sensor_1"):
        flow.fit(X)
    # nothing was left changed
    assert (flow._wrapped_model.steps[0] if name == "ensemble" else flow._wrapped_model
            ).feature_columns == features


def _read_one_way(values, labels):
    """Positions a column parameter names: by labels where every entry is a label, otherwise by
    positions; None where it names a column the frame lacks or one column twice."""
    if all(value in labels for value in values):
        positions = [labels.index(value) for value in values]
    elif all(-len(labels) <= value < len(labels) for value in values):
        positions = [value % len(labels) for value in values]
    else:
        return None
    return positions if len(set(positions)) == len(positions) else None


def test_integer_labels_are_read_as_labels_or_all_as_positions():
    # frames labelled by integers that are not their positions; each parameter is read one way
    rng = np.random.default_rng(7)
    data = frame(n=80).drop(columns="Time")
    values = np.column_stack([data.to_numpy(), np.random.default_rng(1).normal(size=(80, 2))])
    for case in range(30):
        labels = [int(v) for v in rng.choice(6, size=4, replace=False)]
        X = pd.DataFrame(values, columns=labels)
        features = [int(v) for v in rng.integers(-1, 6, size=rng.integers(1, 3))]
        targets = [int(rng.integers(-1, 6))]
        want = {name: _read_one_way(given, labels)
                for name, given in (("feature_columns", features), ("target_columns", targets))}
        flow = vorn_residual_detector.ResidualDetector(**residual(features, targets))
        wrong = [name for name, positions in want.items() if positions is None]
        if wrong:
            with pytest.raises(ValueError, match=wrong[0] + "=.*" + ".*".join(map(str, labels))):
                flow.fit(X.iloc[:60])
            continue
        flow.fit(X.iloc[:60])
        bare = ResidualPipeline(**residual(want["feature_columns"], want["target_columns"]))
        bare.fit(values[:60])
        np.testing.assert_allclose(np.asarray(flow.anomaly_score(X.iloc[60:]), float),
                                   np.asarray(bare.anomaly_score(values[60:]), float),
                                   err_msg="case {}: labels {}, {} {}".format(
                                       case, labels, features, targets))
        assert flow._wrapped_model.feature_columns == features


@pytest.mark.parametrize("columns, given, message", [
    ([1, 2, 3], [0, 1], None),           # 0 is no label: both positions
    ([1, 2, 3], [1, 0], None),
    ([1, 2, 3], [1, 1], "feature_columns"),
    (["a", "b", "c"], ["a", 0], "feature_columns=.*'a'"),
    ([1, 2, 3], [0, 7], "feature_columns=.*7.*1, 2, 3"),
])
def test_ensemble_members_read_columns_one_way(columns, given, message):
    X = pd.DataFrame(frame(n=80).drop(columns="Time").assign(extra=0.0).to_numpy(), columns=columns)
    flow = vorn_ensemble_detector.EnsembleDetector(
        steps=[ResidualPipeline(**residual([0], [0])), ResidualPipeline(**residual(given, [0]))])
    if message:
        with pytest.raises(ValueError, match=message):
            flow.fit(X.iloc[:60])
        return
    flow.fit(X.iloc[:60])
    bare = ResidualPipeline(**residual(given, [0])).fit(X.to_numpy()[:60])
    member = flow._wrapped_model.estimators_[1]
    np.testing.assert_allclose(np.asarray(member.anomaly_score(X.to_numpy()[60:]), float),
                               np.asarray(bare.anomaly_score(X.to_numpy()[60:]), float))
