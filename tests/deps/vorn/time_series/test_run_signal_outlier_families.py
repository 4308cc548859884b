import os
import subprocess
import sys
import types

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import HuberRegressor, LinearRegression

from quilta_ts_libs.deps.vorn.time_series import run_signal_outlier as runner
from quilta_ts_libs.deps.vorn.time_series.utils.types import (
    AnomalyAlgorithmType as Alg,
    AnomalyExecutionModeType as Mode,
    AnomalyScoringAlgorithmType as Score,
    AnomalyScoringPredictionType as Pred,
    EchoDetectorAlgorithmType as Echo,
    SpanDetectorAlgorithmType as Span,
)
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import (
    DifferenceFlatten,
    DifferenceNormalizedFlatten,
    Flatten,
    LocalizedFlatten,
    NormalizedFlatten,
)
from quilta_ts_libs.deps.vorn.utils.bypass import Bypass

import optional_stacks

# the reconstruction family loads TensorFlow; its cases run in a child pytest so that the
# TensorFlow runtime stays out of this process (other test modules check that it does); the
# one child runs those of the command-line tests too (one TensorFlow start)
IN_CHILD = os.environ.get("QUILTA_TENSORFLOW_CHILD") == "1"
in_child = pytest.mark.skipif(not IN_CHILD, reason="runs in the child process")
COMMAND_LINE_TESTS = os.path.join(os.path.dirname(__file__), "test_run_signal_outlier_labels.py")


@pytest.mark.slow
def test_reconstruction_cases_in_child():
    optional_stacks.require("dl", "tensorflow")
    env = dict(os.environ, QUILTA_TENSORFLOW_CHILD="1", PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run(
        [sys.executable, "-m", "pytest", "-v", "-p", "no:cacheprovider", "-W", "ignore",
         __file__, COMMAND_LINE_TESTS, "-k", "ECHODETECTOR or reconstruction_run"],
        capture_output=True, text=True, env=env, timeout=900)
    assert done.returncode == 0, done.stdout[-3000:]
    # 3 here, and the command line's run under IID in each of its 3 modes
    assert "6 passed" in done.stdout


def small_plan():
    """Ten forecasting paths (five window shapes, two linear models) for the forecast-residual
    families: the search runs every one of them within its default budget, however busy the
    machine, so the pipelines it keeps do not depend on the machine's speed."""
    windows = [("Flatten", Flatten()), ("NormalizedFlatten", NormalizedFlatten()),
               ("DifferenceFlatten", DifferenceFlatten()),
               ("DifferenceNormalizedFlatten", DifferenceNormalizedFlatten()),
               ("LocalizedFlatten", LocalizedFlatten())]
    models = [("LinearRegression", LinearRegression()), ("HuberRegressor", HuberRegressor())]
    return [[("SkipTransformer", Bypass())], windows, models]


def table(n=240):
    rng = np.random.default_rng(5)
    values = np.sin(np.arange(n) / 6.0) + rng.normal(0, 0.1, n)
    values[[100, 200]] += 8.0
    return pd.DataFrame({
        "Time": pd.date_range("2024-01-01", periods=n, freq="min").strftime("%Y-%m-%d %H:%M:%S"),
        "sensor_1": values,
        "sensor_2": np.cos(np.arange(n) / 6.0) + rng.normal(0, 0.1, n),
    })


FAMILIES = [
    (Alg.SPANDETECTOR, Score.CHISQUARE, ["sensor_1"]),
    (Alg.RESIDUALDETECTOR, Score.CHISQUARE, ["sensor_1"]),
    (Alg.ENSEMBLEDETECTOR, Score.CHISQUARE, ["sensor_1"]),
    (Alg.COUPLINGDETECTOR, Score.IID, ["sensor_1", "sensor_2"]),
    pytest.param(Alg.ECHODETECTOR, Score.CHISQUARE, ["sensor_1", "sensor_2"], marks=in_child),
]


@pytest.mark.parametrize("mode", [Mode.BATCH, Mode.STREAM])
@pytest.mark.parametrize("family, method, features", FAMILIES)
def test_every_family_runs(family, method, features, mode):
    frame = table()
    document = runner.run_signal_outlier_wrapper(
        frame, execution_mode=mode, train_test_split_ratio=0.25, feature_columns=features,
        target_columns=["sensor_1"], time_column="Time", algorithm_type=family,
        dag_type=small_plan(), n_jobs=1, lookback_win=5, scoring_method=method,
        prediction_type=Pred.SLIDING if mode == Mode.STREAM else Pred.BATCH)
    assert "error" not in document, document.get("error")
    entries = document["result"]
    assert document["lookback_window"] == "5" and document["num_pipelines_finished"] >= 1
    assert 0 < len(entries) <= (60 if mode == Mode.STREAM else 240)
    stamps = [entry["timestamp"] for entry in entries]
    assert stamps == list(frame["Time"].iloc[-len(entries):])  # the scored rows' own times
    assert all(len(entry["value"]["anomaly_score"]) >= 1 for entry in entries)


def test_window_run_cuts_times_from_scored_rows():
    frame = table()
    train, test = frame.iloc[:200].copy(), frame.iloc[200:].copy()
    common = dict(train_data=train, bench_corpus=test, time_column="Time",
                  feature_columns=["sensor_1"], target_columns=["sensor_1"], lookback_win=4)
    sliding = runner.run_timeseries_spandetector(prediction_type=Pred.SLIDING, **common)
    assert list(sliding)[:4] == ["run_time", "anomaly_score", "anomaly_threshold", "predictions"]
    n = len(sliding["anomaly_score"])
    assert list(sliding["timestamps"]) == list(test["Time"].iloc[-n:])
    plain = runner.run_timeseries_spandetector(prediction_type=Pred.BATCH,
                                               return_threshold=False, **common)
    assert "anomaly_threshold" not in plain
    assert list(plain["timestamps"]) == list(train["Time"].iloc[-len(plain["anomaly_score"]):])
    with pytest.raises(ValueError):
        runner.run_timeseries_spandetector(**dict(common, target_columns=["sensor_2"]))
    with pytest.raises(Exception, match="Not a valid anomaly estimator"):
        runner.run_timeseries_spandetector(anomaly_estimator=Echo.DNN_AE, **common)


@pytest.mark.parametrize("method", [m for m in Score if m != Score.IID], ids=lambda m: m.name)
def test_coupling_takes_iid_alone(method, monkeypatch):
    # any other scheme is answered at once: no time is taken, nothing is read or built
    touched = []
    monkeypatch.setattr(runner, "get_couplingdetector_anomaly_estimator",
                        lambda **kwargs: touched.append("built"))
    monkeypatch.setattr(runner, "_relationship_setup", lambda *args: touched.append("read"))
    monkeypatch.setattr(runner, "time", types.SimpleNamespace(time=lambda: touched.append("clock")))
    frame = table()
    assert runner.run_timeseries_CouplingDetector(
        train_data=frame, bench_corpus=frame.copy(), time_column="Time",
        feature_columns=["sensor_1", "sensor_2"], target_columns=["sensor_1"], lookback_win=5,
        scoring_method=method) == {
        "error": "CouplingDetector requires Anomaly Scoring Method to be IID"}
    assert touched == []


@in_child
def test_reconstruction_run_cnn_failure_keeps_cause(monkeypatch):
    frame = table()
    common = dict(train_data=frame, bench_corpus=frame.copy(), time_column="Time",
                  feature_columns=["sensor_1", "sensor_2"], target_columns=["sensor_1"],
                  lookback_win=5)
    build = runner.get_echodetector_anomaly_estimator

    def failing(**kwargs):
        pipeline = build(**kwargs)
        pipeline.fit = lambda X: (_ for _ in ()).throw(MemoryError("out of memory"))
        return pipeline

    monkeypatch.setattr(runner, "get_echodetector_anomaly_estimator", failing)
    with pytest.raises(Exception, match="input dim of CNN: out of memory$"):
        runner.run_timeseries_EchoDetector(anomaly_estimator=Echo.CNN, **common)
    with pytest.raises(MemoryError):
        runner.run_timeseries_EchoDetector(anomaly_estimator=Echo.DNN_AE, **common)


def test_automatic_lookback_runs_the_six_searches():
    from quilta_ts_libs.deps.vorn.time_series.utils.lookback import intelligent_lookback_window

    frame = table()
    document = runner.run_signal_outlier_wrapper(
        frame.copy(), feature_columns=["sensor_1"], target_columns=["sensor_1"],
        time_column="Time", algorithm_type=Alg.SPANDETECTOR, lookback_win="auto",
        execution_mode=Mode.BATCH)
    values = frame[["sensor_1"]].to_numpy()
    expected = max(intelligent_lookback_window(values, [0], [0], approach=a, max_lookback=50)
                   for a in runner.LOOKBACK_APPROACHES)
    assert document["lookback_window"] == str(int(expected))


def test_library_call_with_every_default_scores_the_newest_row():
    # the ensemble family, Stream mode with a one-row test part, RECENT, automatic lookback
    frame = table()
    document = runner.run_signal_outlier_wrapper(
        frame.copy(), feature_columns=["sensor_1"], target_columns=["sensor_1"],
        time_column="Time")
    assert "error" not in document, document.get("error")
    assert [entry["timestamp"] for entry in document["result"]] == [frame["Time"].iloc[-1]]
    assert document["num_pipelines_finished"] >= 1


def test_library_call_with_its_own_defaults_scores_the_newest_row():
    # Stream mode with a one-row test part, RECENT prediction, automatic lookback: the window
    # family reads the training rows before the test row to build its window
    frame = table()
    document = runner.run_signal_outlier_wrapper(
        frame.copy(), feature_columns=["sensor_1"], target_columns=["sensor_1"],
        time_column="Time", algorithm_type=Alg.SPANDETECTOR)
    assert "error" not in document, document.get("error")
    assert [entry["timestamp"] for entry in document["result"]] == [frame["Time"].iloc[-1]]
    assert set(document["result"][0]["value"]) == {"anomaly_score", "anomaly_label",
                                                  "anomaly_threshold"}


@pytest.mark.parametrize("test_rows, prediction", [(1, Pred.RECENT), (1, Pred.SLIDING),
                                                    (3, Pred.SLIDING)])
def test_window_family_scores_a_test_part_shorter_than_a_window(test_rows, prediction):
    frame = table()
    document = runner.run_signal_outlier_wrapper(
        frame.copy(), train_test_split_ratio=test_rows, feature_columns=["sensor_1"],
        target_columns=["sensor_1"], time_column="Time", algorithm_type=Alg.SPANDETECTOR,
        lookback_win=8, prediction_type=prediction)
    assert "error" not in document, document.get("error")
    scored = 1 if prediction == Pred.RECENT else test_rows
    assert [entry["timestamp"] for entry in document["result"]] == list(
        frame["Time"].iloc[-scored:])


def clean_table(seed, n=600):
    rng = np.random.default_rng(seed)
    x = np.zeros(n)
    shocks = rng.standard_normal(n)
    for i in range(1, n):
        x[i] = 0.6 * x[i - 1] + shocks[i]
    return pd.DataFrame({
        "Time": pd.date_range("2024-01-01", periods=n, freq="h").strftime("%Y-%m-%d %H:%M:%S"),
        "value": x + np.sin(np.arange(n) / 5.0),
    })


@pytest.mark.parametrize("family", [Alg.RESIDUALDETECTOR, Alg.ENSEMBLEDETECTOR])
def test_residual_families_flag_little_of_a_clean_series_at_the_default_threshold(family):
    # the default chi-square threshold 10 stands for a tail of 1e-10: a clean series keeps
    # (nearly) every row normal
    document = runner.run_signal_outlier_wrapper(
        clean_table(0), execution_mode=Mode.BATCH, feature_columns=["value"],
        target_columns=["value"], time_column="Time", algorithm_type=family,
        dag_type=small_plan(), n_jobs=1, lookback_win=5, prediction_type=Pred.BATCH)
    assert "error" not in document, document.get("error")
    labels = np.array([entry["value"]["anomaly_label"][0] for entry in document["result"]])
    assert len(labels) == 600 and np.mean(labels == -1) <= 0.01


# --- statsmodels' bundled series -------------------------------------------------------------
def monthly_co2():
    import statsmodels.api as sm

    monthly = sm.datasets.co2.load_pandas().data.resample("MS").mean().interpolate()
    return pd.DataFrame({"Time": monthly.index.strftime("%Y-%m-%d"),
                         "co2": monthly["co2"].to_numpy()})


def elnino_months():
    import statsmodels.api as sm

    table = sm.datasets.elnino.load_pandas().data
    values = table.drop(columns="YEAR").to_numpy().reshape(-1)
    stamps = pd.date_range("1950-01-01", periods=len(values), freq="MS")
    return pd.DataFrame({"Time": stamps.strftime("%Y-%m-%d"), "temperature": values})


def test_monthly_co2_with_a_day_format_is_accepted_as_regular():
    document = runner.run_signal_outlier_wrapper(
        monthly_co2(), execution_mode=Mode.BATCH, feature_columns=["co2"], target_columns=["co2"],
        time_column="Time", time_format="%Y-%m-%d", algorithm_type=Alg.SPANDETECTOR,
        lookback_win=12, prediction_type=Pred.BATCH)
    assert "error" not in document, document.get("error")
    assert len(document["result"]) == 526


def test_residual_family_on_el_nino_scores_every_row_after_the_first_window():
    document = runner.run_signal_outlier_wrapper(
        elnino_months(), execution_mode=Mode.BATCH, feature_columns=["temperature"],
        target_columns=["temperature"], time_column="Time", time_format="%Y-%m-%d",
        algorithm_type=Alg.RESIDUALDETECTOR, lookback_win=12, dag_type=small_plan(),
        n_jobs=1, prediction_type=Pred.BATCH)
    assert "error" not in document, document.get("error")
    assert document["num_pipelines_finished"] == 10
    scores = np.array([entry["value"]["anomaly_score"][0] for entry in document["result"]],
                      dtype=float)
    assert len(scores) == 732
    assert np.isnan(scores[:12]).all() and np.isfinite(scores[12:]).all()  # rows with a window
    labels = np.array([entry["value"]["anomaly_label"][0] for entry in document["result"]])
    assert np.mean(labels == -1) < 0.2  # not half the series, as a mis-scaled chi-square did
