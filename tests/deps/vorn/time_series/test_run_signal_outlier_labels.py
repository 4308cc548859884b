"""The runner's file keeps an infinite score apart from no score, its summary counts what the
file holds, and a run labels its rows or says that it cannot and exits with status 1."""

import json
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.deps.vorn.time_series import run_signal_outlier as runner

MODULE = "quilta_ts_libs.deps.vorn.time_series.run_signal_outlier"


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


@pytest.mark.parametrize("method", ["IID", "CHISQUARE", "QSCORE", "SLIDING_WINDOW",
                                    "ADAPTIVE_SLIDING_WINDOW", "CONTEXTUAL_ANOMALY"])
def test_the_coupling_family_labels_or_says_it_cannot(method, tmp_path, monkeypatch, capsys):
    data, out = tmp_path / "spiked.csv", tmp_path / "out.json"
    spiked().to_csv(data, index=False)
    monkeypatch.setattr(sys, "argv", [
        "run_signal_outlier", "-df", str(data), "-output_df", str(out), "-al", "COUPLINGDETECTOR",
        "-em", "STREAM", "-sp", "0.3", "-pt", "SLIDING", "-lb", "5", "-sc", method,
        "-fc", "sensor_1", "sensor_2", "-tc", "sensor_1"])
    status = runner.main()
    summary = [line for line in capsys.readouterr().out.splitlines()
               if line.startswith("results: ")][0]
    written = read_back(out)
    if method == "CONTEXTUAL_ANOMALY":
        # one score a row is what this scheme reads; the model gives one a feature column
        assert status == 1 and "CONTEXTUAL_ANOMALY" in written["error"]
        assert "error" in summary
        return
    entries = written["result"]
    assert len(entries) == 45
    labelled = [entry for entry in entries if "anomaly_label" in entry["value"]]
    if method == "IID":
        # the model gives scores only: no labels are written, the summary says so (it once
        # counted "0 labelled -1") and the run exits with status 1
        assert status == 1 and not labelled
        assert "none labelled: the run gave scores only" in summary
        assert "labelled -1" not in summary
        return
    assert status == 0 and len(labelled) == 45
    flagged = [i for i, entry in enumerate(entries) if -1 in entry["value"]["anomaly_label"]]
    # the spike at row 130 of the file is row 25 of the 45 rows scored
    assert 25 in flagged and all(i >= 25 for i in flagged)
    assert counted(summary, "labelled -1") == len(flagged)
    for entry in entries:
        value = entry["value"]
        assert len(value["anomaly_score"]) == len(value["anomaly_label"]) == 2  # one a column
