import gzip
import json
import math
import os
import subprocess
import sys
from unittest import mock

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.deps.vorn.time_series import run_signal_outlier as runner
from quilta_ts_libs.deps.vorn.time_series.utils.types import (
    AnomalyAlgorithmType as Alg,
    AnomalyEstimatorAction,
    AnomalyExecutionModeType as Mode,
    AnomalyScoringAlgorithmType as Score,
    AnomalyScoringPredictionType as Pred,
    CouplingDetectorAlgorithmType,
    EchoDetectorAlgorithmType,
    PredTypeAction,
    SpanDetectorAlgorithmType as Span,
    TSPDAGType,
    lookback_win_type,
)


def table(n=300):
    rng = np.random.default_rng(3)
    values = np.sin(np.arange(n) / 6.0) + rng.normal(0, 0.1, n)
    values[[120, 240]] += 8.0
    return pd.DataFrame({
        "Time": pd.date_range("2024-01-01", periods=n, freq="min").strftime("%Y-%m-%d %H:%M:%S"),
        "sensor_1": values,
        "sensor_2": np.cos(np.arange(n) / 6.0) + rng.normal(0, 0.1, n),
    })


def same(a, b):
    """Equality of two documents with NaN equal to NaN."""
    return json.dumps(a, sort_keys=False) == json.dumps(b, sort_keys=False)


# --- File run -----------------------------------------------------------------------------------


@pytest.mark.parametrize("name, expected", [
    ("data.CSV", "provide a csv or a json file path"),
    ("data.tsv", "provide a csv or a json file path"),
    ("data.json.gz", "provide a csv or a json file path"),
    ("absent.csv", "provide valid data path"),
    (np.ones((100, 2)), "provide valid data path"),
])
def test_file_endings_and_read_failures(tmp_path, name, expected):
    out = tmp_path / "out.json"
    source = str(tmp_path / name) if isinstance(name, str) else name
    assert runner.run_signal_outlier(source, outputdataName=str(out)) == {"error": expected}
    assert not out.exists()


def write_table(frame, path):
    if path.endswith(".csv"):
        frame.to_csv(path, index=False)
    elif path.endswith(".json"):
        frame.to_json(path)
    else:
        with gzip.open(path, "wt") as handle:
            handle.write(frame.to_csv(index=False))


@pytest.mark.parametrize("ending", [".csv", ".json", ".csv.gz"])
def test_readers_hand_the_table_on(tmp_path, ending):
    path = str(tmp_path / ("data" + ending))
    write_table(table(), path)
    seen = {}

    def wrapper(data, **kwargs):
        seen["data"], seen["kwargs"] = data, kwargs
        return {"error": "stop"}

    with mock.patch.object(runner, "run_signal_outlier_wrapper", wrapper):
        assert runner.run_signal_outlier(path, time_column="Time") == {"error": "stop"}
    assert seen["data"].shape == (300, 3)
    np.testing.assert_allclose(seen["data"]["sensor_1"], table()["sensor_1"])
    assert len(seen["kwargs"]) == 19 and "outputdataName" not in seen["kwargs"]


def test_written_documents(tmp_path, capsys):
    out = tmp_path / "out.json"
    frame = table()
    with mock.patch.object(runner, "run_signal_outlier_wrapper",
                           lambda data, **kw: {"error": "na form", "run_time": "na"}):
        assert runner.run_signal_outlier(frame, outputdataName=str(out))["error"] == "na form"
    assert json.loads(out.read_text()) == {"error": "na form", "run_time": "na"}
    assert "Traceback" not in capsys.readouterr().out
    with mock.patch.object(runner, "run_signal_outlier_wrapper",
                           lambda data, **kw: {"value": object()}):
        document = runner.run_signal_outlier(frame, outputdataName=str(out))
    assert "not JSON serializable" in document["error"]
    assert json.loads(out.read_text()) == document
    assert "Traceback" in capsys.readouterr().out
    with mock.patch.object(runner, "run_signal_outlier_wrapper", lambda data, **kw: {"a": 1}):
        assert runner.run_signal_outlier(frame) == {"a": 1}
        with pytest.raises(OSError):
            runner.run_signal_outlier(frame, outputdataName=str(tmp_path / "no" / "x.json"))


# --- Command line -------------------------------------------------------------------------------


def parse(argv, monkeypatch):
    seen = {}
    monkeypatch.setattr(sys, "argv", ["runner"] + argv)
    answer = {"error": "provide a csv or a json file path"}
    monkeypatch.setattr(runner, "run_signal_outlier", lambda **kw: seen.update(kw) or answer)
    runner.main()
    return seen


def test_command_line_defaults(monkeypatch, capsys):
    options = parse([], monkeypatch)
    assert list(options) == list(runner._OPTION_ORDER)
    assert options["dataName"] == "./price.csv" and options["outputdataName"] == ""
    assert options["execution_mode"] is Mode.BATCH and options["train_test_split_ratio"] == 0.7
    assert options["feature_columns"] == ["sensor_1"] == options["target_columns"]
    assert options["algorithm_type"] is Alg.ENSEMBLEDETECTOR
    assert options["dag_type"] is TSPDAGType.EXT_ML and options["lookback_win"] == "auto"
    # -n is refused when given; the file run gets its own default
    assert options["num_estimators"] == 1 and options["total_execution_time"] == 240
    out = capsys.readouterr().out.splitlines()
    assert out[0].startswith("run parameters are: {'dataName': './price.csv'")
    assert out[1] == "results: {'error': 'provide a csv or a json file path'}"
    assert out[2] == "num cpus: %d" % os.cpu_count()


@pytest.mark.parametrize("argv, key, value", [
    (["-fc", "a", "b", "c"], "feature_columns", ["a", "b", "c"]),
    (["-sp", "0.25"], "train_test_split_ratio", 0.25),
    (["-lb", "12"], "lookback_win", 12),
    (["-lb", "auto"], "lookback_win", "auto"),
    (["-lb", "-3"], "lookback_win", -3),
    (["-tf", "None"], "time_format", None),
    (["-tf", "%Y-%m-%d"], "time_format", "%Y-%m-%d"),
    (["-st", "2.5"], "scoring_threshold", 2.5),
    (["-al", "ENSEMBLEDETECTOR"], "algorithm_type", Alg.ENSEMBLEDETECTOR),
    (["-al", "ECHODETECTOR"], "algorithm_type", Alg.ECHODETECTOR),
    (["-al", "COUPLINGDETECTOR"], "algorithm_type", Alg.COUPLINGDETECTOR),
    (["-pt", "SLIDING"], "prediction_type", Pred.SLIDING),
    (["-ae", "NSA"], "anomaly_estimator", Span.NSA),
    (["-sc", "IID"], "scoring_method", Score.IID),
])
def test_command_line_options(monkeypatch, argv, key, value):
    assert parse(argv, monkeypatch)[key] == value


@pytest.mark.parametrize("argv", [
    ["-fc"], ["-sp", "quarter"], ["-em", "batch"], ["-pt", "TRAINING"],
    ["-ae", "ELLIPTIC_ENVELOPE"], ["-lb", "soon"], ["-zz", "1"], ["-n", "7"],
])
def test_command_line_usage_errors(monkeypatch, capsys, argv):
    with pytest.raises(SystemExit) as ended:
        parse(argv, monkeypatch)
    assert ended.value.code == 2
    captured = capsys.readouterr()
    assert "run parameters" not in captured.out and "usage:" in captured.err


def test_enumeration_actions_and_lookback_type():
    import argparse

    namespace = argparse.Namespace()
    PredTypeAction(["-pt"], "prediction_type")(None, namespace, "BATCH")
    assert namespace.prediction_type is Pred.BATCH
    for action, text in ((PredTypeAction, "batch"), (AnomalyEstimatorAction, "IsolationForest")):
        with pytest.raises(argparse.ArgumentTypeError, match="^%s is not allowed.$" % text):
            action(["-x"], "x")(None, namespace, text)
    assert [lookback_win_type(v) for v in ("12", " -3 ", 0, "auto")] == [12, -3, 0, "auto"]
    with pytest.raises(argparse.ArgumentTypeError, match="either be 'auto' or an integer"):
        lookback_win_type("Auto")
    assert [m.value for m in CouplingDetectorAlgorithmType] == [
        "Covariance", "GMM_L0", "GMM_L1", "MachineTranslation"]
    assert EchoDetectorAlgorithmType.CNN.value == "CNN_AutoEncoder"
    assert Mode.BATCH != Pred.BATCH and Mode.BATCH.value == "Batch"


# --- End to end ---------------------------------------------------------------------------------


@pytest.mark.parametrize("ending", [".csv", ".json", ".csv.gz"])
def test_command_end_to_end(tmp_path, ending):
    frame = table()
    path = str(tmp_path / ("data" + ending))
    write_table(frame, path)
    out = tmp_path / "result.json"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    command = [sys.executable, "-m", "quilta_ts_libs.deps.vorn.time_series.run_signal_outlier",
               "-df", str(path), "-output_df", str(out), "-al", "SPANDETECTOR", "-lb", "5",
               "-em", "STREAM", "-sp", "0.2", "-pt", "SLIDING"]
    done = subprocess.run(command, capture_output=True, text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("run parameters are: ")
    printed = next(line for line in lines if line.startswith("results: "))
    assert lines[-1].startswith("== DONE with TOTAL TIME: ") and lines[-3:-1] == ["", ""]
    written = strict_json(out.read_text())
    assert "error" not in written and len(written["result"]) == 60
    stamps = [entry["timestamp"] for entry in written["result"]]
    assert stamps == list(frame["Time"].iloc[-60:])
    # a one-line summary instead of the document
    flagged = sum(entry["value"]["anomaly_label"] == [-1.0] for entry in written["result"])
    assert printed.startswith("results: 60 row(s) scored, %d labelled -1 (anomaly)" % flagged)
    assert str(out) in printed and len(printed) < 400


def strict_json(text):
    """The document of a JSON text that holds no NaN or Infinity (which JSON does not know)."""
    def refuse(constant):
        raise ValueError("not JSON: " + constant)

    return json.loads(text, parse_constant=refuse)


def test_command_failure_exits_with_status_one(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    command = [sys.executable, "-m", "quilta_ts_libs.deps.vorn.time_series.run_signal_outlier",
               "-df", str(tmp_path / "missing.csv")]
    done = subprocess.run(command, capture_output=True, text=True, env=env, timeout=300)
    assert done.returncode == 1, done.stdout + done.stderr
    assert "results: {'error': 'provide valid data path'}" in done.stdout
    assert done.stdout.splitlines()[-1].startswith("== DONE with TOTAL TIME: ")


def test_help_says_what_the_labels_split_and_budget_mean(capsys):
    with pytest.raises(SystemExit):
        runner._parser().parse_args(["--help"])
    text = " ".join(capsys.readouterr().out.split())
    assert "-1 marks an anomaly" in text
    assert "share of rows" in text and "test part" in text  # -sp
    assert "in minutes" in text  # -te
    assert "RECENT scores only the newest row" in text
    assert "None for integer time stamps" in text


def test_written_document_is_strict_json_with_null_for_missing_scores(tmp_path):
    out = tmp_path / "out.json"
    document = {"run_time": "0.5", "lookback_window": "3", "num_pipelines_explored": np.int64(1),
                "result": [{"timestamp": "t0", "value": {"anomaly_score": [np.nan],
                                                         "anomaly_threshold": [np.inf]}},
                           {"timestamp": "t1", "value": {"anomaly_score": [np.float32(0.5)]}}]}
    with mock.patch.object(runner, "run_signal_outlier_wrapper", lambda data, **kw: document):
        runner.run_signal_outlier(table(), outputdataName=str(out))
    written = strict_json(out.read_text())
    # no score is null, an infinite one the text "Infinity": the strongest anomaly stays apart
    assert written["result"][0]["value"] == {"anomaly_score": [None],
                                             "anomaly_threshold": ["Infinity"]}
    assert written["result"][1]["value"]["anomaly_score"] == [0.5]
    assert written["num_pipelines_explored"] == 1 and written["run_time"] == "0.5"
