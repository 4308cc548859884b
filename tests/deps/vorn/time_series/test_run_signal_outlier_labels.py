"""The runner's file keeps an infinite score apart from no score, its summary counts what the
file holds, a run under IID writes scores alone for every family and exits with status 0, and
an error document exits with status 1."""

import json
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import HuberRegressor, LinearRegression

from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten, NormalizedFlatten
from quilta_ts_libs.deps.vorn.time_series import run_signal_outlier as runner
from quilta_ts_libs.deps.vorn.utils.bypass import Bypass

MODULE = "quilta_ts_libs.deps.vorn.time_series.run_signal_outlier"

# the reconstruction family loads TensorFlow; its cases run in the child pytest that
# test_run_signal_outlier_families.py starts, so that the TensorFlow runtime stays out of this
# process (other test modules check that it does)
IN_CHILD = os.environ.get("QUILTA_TENSORFLOW_CHILD") == "1"
in_child = pytest.mark.skipif(not IN_CHILD, reason="runs in the child process")


def spiked(n=150):
    rng = np.random.default_rng(5)
    values = np.sin(np.arange(n) / 6.0) + rng.normal(0, 0.1, n)
    values[[60, 130]] += 8.0
    return pd.DataFrame({
        "Time": pd.date_range("2024-01-01", periods=n, freq="min").strftime("%Y-%m-%d %H:%M:%S"),
        "sensor_1": values,
        "sensor_2": np.cos(np.arange(n) / 6.0) + rng.normal(0, 0.1, n),
    })


def read_back(path):
    """The written document, read strictly: JSON has no NaN or Infinity numbers."""
    def refuse(constant):
        raise ValueError("not JSON: " + constant)

    return json.loads(path.read_text(), parse_constant=refuse)


def counted(summary, what):
    """The count the summary line gives before `what` (0 when it names none)."""
    head = summary.split(what)[0] if what in summary else None
    return 0 if head is None else int(head.rstrip().rsplit(" ", 1)[-1])


def test_an_infinite_score_is_written_apart_from_no_score(tmp_path):
    data, out = tmp_path / "spiked.csv", tmp_path / "out.json"
    spiked().to_csv(data, index=False)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run(
        [sys.executable, "-m", MODULE, "-df", str(data), "-output_df", str(out), "-al",
         "SPANDETECTOR", "-pt", "BATCH", "-lb", "5", "-fc", "sensor_1", "-tc", "sensor_1"],
        capture_output=True, text=True, env=env, timeout=600)
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]
    entries = read_back(out)["result"]
    scores = [entry["value"]["anomaly_score"][0] for entry in entries]
    labels = [entry["value"]["anomaly_label"][0] for entry in entries]
    infinite = [i for i, score in enumerate(scores) if score == "Infinity"]
    missing = [i for i, score in enumerate(scores) if score is None]
    assert len(entries) == 150 and infinite and missing
    # rows whose windows hold a spike: the strongest anomalies, read back as such
    assert all(60 <= i < 80 or 130 <= i for i in infinite) and any(i < 80 for i in infinite)
    assert all(labels[i] == -1 for i in infinite)
    assert float(scores[infinite[0]]) == np.inf
    assert all(isinstance(scores[i], float) for i in set(range(150)) - set(infinite) - set(missing))
    # rows no window ends at have no score, and none is labelled an anomaly
    assert missing == list(range(len(missing))) and all(labels[i] == 1 for i in missing)
    summary = [line for line in done.stdout.splitlines() if line.startswith("results: ")][0]
    assert counted(summary, "row(s) scored") == 150
    assert counted(summary, "labelled -1") == labels.count(-1)
    assert counted(summary, "without a score") == len(missing)
    assert counted(summary, "with an infinite score") == len(infinite)



# The three ways a run scores rows: every row of the table, the last 30 % one by one, the newest
MODES = {
    "BATCH": ["-em", "BATCH", "-pt", "BATCH"],
    "SLIDING": ["-em", "STREAM", "-sp", "0.3", "-pt", "SLIDING"],
    "STREAM": ["-em", "STREAM", "-sp", "0.3", "-pt", "RECENT"],
}
SCORED = {"BATCH": 150, "SLIDING": 45, "STREAM": 1}
FAMILIES = ["SPANDETECTOR", "RESIDUALDETECTOR", "ENSEMBLEDETECTOR", "COUPLINGDETECTOR",
            pytest.param("ECHODETECTOR", marks=in_child)]


def small_plan():
    """Four forecasting paths for the forecast-residual families, so that the search runs every
    one of them whatever the machine's speed."""
    return [[("SkipTransformer", Bypass())],
            [("Flatten", Flatten()), ("NormalizedFlatten", NormalizedFlatten())],
            [("LinearRegression", LinearRegression()), ("HuberRegressor", HuberRegressor())]]


def run_main(monkeypatch, capsys, arguments):
    """(exit status of the command line, its summary line) of one run."""
    wrapper = runner.run_signal_outlier_wrapper
    monkeypatch.setattr(runner, "run_signal_outlier_wrapper", lambda data, **kw: wrapper(
        data, **dict(kw, dag_type=small_plan(), n_jobs=1)))
    monkeypatch.setattr(sys, "argv", ["run_signal_outlier"] + arguments)
    status = runner.main()
    summary = [line for line in capsys.readouterr().out.splitlines()
               if line.startswith("results: ")][0]
    return status, summary


@pytest.mark.parametrize("mode", list(MODES))
@pytest.mark.parametrize("family", FAMILIES)
def test_a_run_under_iid_writes_scores_alone_and_succeeds(family, mode, tmp_path, monkeypatch,
                                                          capsys):
    # IID is the scheme of scores alone, for every family: each entry's value holds
    # "anomaly_score" and nothing else, and the run is a success (status 0)
    data, out = tmp_path / "spiked.csv", tmp_path / "out.json"
    spiked().to_csv(data, index=False)
    features = ["sensor_1", "sensor_2"] if family in ("COUPLINGDETECTOR", "ECHODETECTOR") \
        else ["sensor_1"]
    status, summary = run_main(monkeypatch, capsys, [
        "-df", str(data), "-output_df", str(out), "-tmc", "Time", "-al", family, "-lb", "5",
        "-sc", "IID", "-fc", *features, "-tc", "sensor_1", *MODES[mode]])
    written = read_back(out)
    assert status == 0, written
    entries = written["result"]
    assert 0 < len(entries) <= SCORED[mode]
    assert [entry["timestamp"] for entry in entries] == list(spiked()["Time"].iloc[-len(entries):])
    assert all(list(entry["value"]) == ["anomaly_score"] for entry in entries)
    assert "none labelled: the run gave scores only" in summary
    assert counted(summary, "row(s) scored") == len(entries)


SCHEMES = ["CHISQUARE", "QSCORE", "SLIDING_WINDOW", "ADAPTIVE_SLIDING_WINDOW",
           "CONTEXTUAL_ANOMALY"]


@pytest.mark.parametrize("method", SCHEMES)
def test_an_error_document_exits_with_status_one(method, tmp_path, monkeypatch, capsys):
    # the coupling family takes IID alone: any other scheme is its error, and the error document
    # is a failure (status 1)
    data, out = tmp_path / "spiked.csv", tmp_path / "out.json"
    spiked().to_csv(data, index=False)
    status, summary = run_main(monkeypatch, capsys, [
        "-df", str(data), "-output_df", str(out), "-al", "COUPLINGDETECTOR", "-em", "STREAM",
        "-sp", "0.3", "-pt", "SLIDING", "-lb", "5", "-sc", method,
        "-fc", "sensor_1", "sensor_2", "-tc", "sensor_1"])
    assert status == 1
    written = read_back(out)
    assert written["error"] == "CouplingDetector requires Anomaly Scoring Method to be IID"
    assert [written[key] for key in ("run_time", "lookback_window", "model_summary",
                                     "num_pipelines_explored", "num_pipelines_finished",
                                     "result")] == ["na"] * 6
    assert "CouplingDetector requires Anomaly Scoring Method to be IID" in summary
