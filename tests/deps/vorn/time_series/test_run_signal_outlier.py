import io
import json
import math
import sys
from contextlib import redirect_stdout

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.deps.vorn.time_series import run_signal_outlier as runner
from quilta_ts_libs.deps.vorn.time_series.utils.types import (
    AnomalyAlgorithmType as Alg,
    AnomalyExecutionModeType as Mode,
    AnomalyScoringAlgorithmType as Score,
    AnomalyScoringPredictionType as Pred,
    SpanDetectorAlgorithmType as Span,
)


def frame(n=120, freq="min", gaps=(), spikes=(40, 90), integer_time=False, extra=None):
    rng = np.random.default_rng(0)
    stamps = pd.date_range("2024-01-01", periods=n + len(gaps), freq=freq)
    stamps = stamps.delete(list(gaps)) if gaps else stamps
    values = np.sin(np.arange(n) / 6.0) + rng.normal(0, 0.1, n)
    values[[s for s in spikes if s < n]] += 6.0
    table = pd.DataFrame({
        "Time": np.arange(n) * 60 if integer_time else stamps.strftime("%Y-%m-%d %H:%M:%S"),
        "sensor_1": values,
        "sensor_2": np.cos(np.arange(n) / 6.0) + rng.normal(0, 0.1, n),
    })
    for name, column in (extra or {}).items():
        table[name] = column
    return table


FIXED = {
    "predictions": np.array([1.0, -1.0]),
    "anomaly_score": np.array([0.5, 12.0]),
    "anomaly_threshold": np.array([10.0, 10.0]),
    "timestamps": np.array(["t0", "t1"]),
    "lookback_win": 3,
    "model_summary": "[('m',M()),]",
    "num_pipelines_explored": 1,
    "num_pipelines_finished": 1,
}


@pytest.fixture
def captured(monkeypatch):
    """Replace the window family by a recorder returning a fixed family result."""
    calls = []

    def family(**kwargs):
        calls.append(kwargs)
        return dict(FIXED)

    monkeypatch.setattr(runner, "run_timeseries_spandetector", family)
    return calls


def call(table, **kw):
    settings = dict(feature_columns=["sensor_1"], target_columns=["sensor_1"], time_column="Time",
                    algorithm_type=Alg.SPANDETECTOR, lookback_win=3)
    settings.update(kw)
    return runner.run_signal_outlier_wrapper(table, **settings)


def wide(n_features):
    table = frame(120)
    rng = np.random.default_rng(1)
    names = ["f%d" % i for i in range(n_features)]
    extra = pd.DataFrame(rng.normal(size=(120, n_features)), columns=names)
    return pd.concat([table, extra], axis=1), names


def missing(fraction):
    table = frame(100)
    table.loc[: int(fraction * 300) - 1, "sensor_2"] = np.nan  # cells of 3 columns
    return table


def _nan_column():
    table = frame(120)
    table["sensor_1"] = np.nan
    return table


CHECKS = [
    # (label, table builder, settings, error text or None)
    ("49 rows", lambda: frame(49), {"observation_window": 4}, "Data size too small"),
    ("50 rows", lambda: frame(50), {"observation_window": 5}, None),
    ("50000 rows", lambda: frame(50000, integer_time=True), {"time_format": None}, None),
    ("50001 rows", lambda: frame(50001, integer_time=True), {"time_format": None},
     "Data size too large. Max data size accepted is 50000 data points"),
    ("no time column", lambda: frame(), {"time_column": "when"},
     "Provided time column 'when' is not part of data schema ['Time', 'sensor_1', 'sensor_2']"),
    ("no feature", lambda: frame(), {"feature_columns": ["x"]}, "provided feature columns ['x']"),
    ("no target", lambda: frame(), {"target_columns": ["y"]}, "provided target columns ['y']"),
    ("text target", lambda: frame(extra={"label": ["a"] * 120}), {"target_columns": ["label"]},
     "Feature columns and target columns need to be numeric"),
    ("duplicate time", lambda: frame().assign(Time=lambda t: t.Time.where(t.index != 5, t.Time[4])),
     {}, "Duplicate time values present in time column 'Time'"),
    ("infinite feature", lambda: frame().assign(sensor_1=lambda t: t.sensor_1.replace(
        t.sensor_1[3], np.inf)), {}, "Infinite values are present"),
    ("infinite target", lambda: frame().assign(sensor_2=lambda t: t.sensor_2.replace(
        t.sensor_2[3], np.inf)), {"target_columns": ["sensor_2"]}, None),
    ("constant feature", lambda: frame().assign(sensor_1=1.0), {}, "feature columns are constant"),
    ("all missing feature", _nan_column, {}, "feature columns are constant"),
    ("10 % missing", lambda: missing(0.10), {}, None),
    ("11 % missing", lambda: missing(0.11), {},
     "fewer than 10.0 percent of data or no missing values"),
    ("100 features", lambda: wide(100)[0], {"feature_columns": wide(100)[1]}, None),
    ("101 features", lambda: wide(101)[0], {"feature_columns": wide(101)[1]},
     "Data has too many feature columns, enter fewer than 100 columns and try again"),
    ("window 10 on 99 rows", lambda: frame(99), {}, "smaller than 10.0% of the data size"),
    ("window 10 on 100 rows", lambda: frame(100), {}, None),
    ("bad time format", lambda: frame(), {"time_format": "%d/%m/%Y"},
     "Provided time format '%d/%m/%Y' does not match"),
    ("unparsable times", lambda: frame().assign(Time="soon"), {"time_format": None},
     "Time format of time column 'Time' should either be"),
    ("irregular below 90 %", lambda: frame(100, gaps=list(range(3, 60, 5))), {},
     "not regularly sampled"),
    ("integer stamps, two gaps", lambda: frame(100, integer_time=True).assign(
        Time=lambda t: t.Time + 60 * (t.index >= 30) + 60 * (t.index >= 60)),
     {"time_format": None}, "not regularly sampled"),
    ("lookback -1", lambda: frame(), {"lookback_win": -1},
     "Provided lookback window -1 is not accepted"),
    ("lookback n + 1", lambda: frame(), {"lookback_win": 121, "execution_mode": Mode.BATCH},
     "Lookback window value should be lower than size of data"),
    ("lookback n", lambda: frame(), {"lookback_win": 120, "execution_mode": Mode.BATCH}, None),
    ("lookback 0", lambda: frame(), {"lookback_win": 0}, None),
    ("not a table", lambda: np.ones((100, 2)), {},
     "Allowed input data structure is Pandas DataFrame where as given structure is "
     "<class 'numpy.ndarray'>"),
    ("no table", lambda: None, {}, "Input data should not be None"),
    # settings of the wrong kind: the message names the parameter and what it accepts
    ("mode as text", lambda: frame(), {"execution_mode": "Batch"},
     "execution_mode must be a member of AnomalyExecutionModeType "
     "(AnomalyExecutionModeType.STREAM or AnomalyExecutionModeType.BATCH), got 'Batch'"),
    ("features as text", lambda: frame(), {"feature_columns": "sensor_1"},
     "feature_columns must be a list of column names, got the text 'sensor_1': pass "
     "['sensor_1']"),
    ("targets as text", lambda: frame(), {"target_columns": "sensor_1"},
     "target_columns must be a list of column names, got the text 'sensor_1'"),
    ("scoring method as text", lambda: frame(), {"scoring_method": "Chi-Square"},
     "scoring_method must be a member of AnomalyScoringAlgorithmType (one of "
     "AnomalyScoringAlgorithmType.IID, AnomalyScoringAlgorithmType.CHISQUARE"),
    ("prediction type as text", lambda: frame(), {"prediction_type": "recent"},
     "prediction_type must be a member of AnomalyScoringPredictionType"),
    ("coupling on one column", lambda: frame(),
     {"algorithm_type": Alg.COUPLINGDETECTOR, "scoring_method": Score.IID},
     "algorithm_type COUPLINGDETECTOR models how feature columns move together: "
     "feature_columns needs at least two columns, got ['sensor_1']"),
]


@pytest.mark.parametrize("label, build, settings, error", CHECKS, ids=[c[0] for c in CHECKS])
def test_input_checks(captured, label, build, settings, error):
    document = call(build(), **settings)
    if error is None:
        assert "error" not in document and len(captured) == 1
    else:
        assert list(document) == ["error"] and error in document["error"]
        assert not captured


@pytest.mark.parametrize("gaps, rows", [((), 100), ((50,), 100), ((30, 60), 102)])
def test_sampling_gaps_and_resampling(captured, gaps, rows):
    document = call(frame(100, gaps=gaps), execution_mode=Mode.BATCH)
    assert "error" not in document
    train = captured[0]["train_data"]
    assert len(train) == rows
    times = pd.to_datetime(train["Time"])
    if len(gaps) > 1:  # resampled to the one-minute grid, new rows carry the previous values
        assert (times.diff().iloc[1:] == pd.Timedelta("1min")).all()
        filled = train.set_index("Time").loc[pd.Timestamp("2024-01-01 00:30:00"), "sensor_1"]
        assert filled == train.set_index("Time").loc[pd.Timestamp("2024-01-01 00:29:00"),
                                                     "sensor_1"]
    assert not train.isna().any().any()


def calendar(n, freq, gaps=(), fmt="%Y-%m-%d"):
    stamps = pd.date_range("1990-01-01", periods=n + len(gaps), freq=freq)
    stamps = stamps.delete(list(gaps)) if gaps else stamps
    values = np.sin(np.arange(n) / 3.0) + np.random.default_rng(2).normal(0, 0.1, n)
    return pd.DataFrame({"Time": stamps.strftime(fmt), "sensor_1": values})


@pytest.mark.parametrize("freq, gaps, fmt, rows", [
    ("MS", (), "%Y-%m-%d", 120),           # months: 28 to 31 days apart
    ("ME", (), "%Y-%m-%d", 120),           # month ends
    ("QS", (), "%Y-%m-%d", 120),           # quarters
    ("YS", (), "%Y", 120),                 # years, 365 or 366 days apart
    ("MS", (40,), "%Y-%m-%d", 120),        # one missing month is tolerated
    ("MS", (30, 70), "%Y-%m-%d", 122),     # two: resampled to every month, values carried on
    ("ME", (30, 70), "%Y-%m-%d", 122),
    ("D", (), "%Y-%m-%d", 120),            # days stay on their grid of seconds
])
def test_calendar_months_quarters_and_years_are_regular(captured, freq, gaps, fmt, rows):
    document = call(calendar(120, freq, gaps, fmt), time_format=fmt, execution_mode=Mode.BATCH)
    assert "error" not in document, document
    train = captured[0]["train_data"]
    assert len(train) == rows and not train.isna().any().any()
    if len(gaps) > 1:
        times = pd.DatetimeIndex(train["Time"])
        months = times.year * 12 + times.month
        assert (np.diff(months) == 1).all()
        assert (times.is_month_end if freq == "ME" else times.day == 1).all()


@pytest.mark.parametrize("stamps", [
    # the same day of month but different clock times, and days that drift through months
    pd.date_range("1990-01-01", periods=120, freq="MS") + pd.to_timedelta(
        np.arange(120) % 2, unit="h"),
    pd.Timestamp("1990-01-01") + pd.to_timedelta(
        np.cumsum(np.where(np.arange(120) % 7 == 3, 33, 30)), unit="D"),
])
def test_irregular_calendar_series_are_still_refused(captured, stamps):
    table = pd.DataFrame({"Time": stamps.strftime("%Y-%m-%d %H:%M:%S"),
                          "sensor_1": np.random.default_rng(0).normal(size=120)})
    assert "not regularly sampled" in call(table, execution_mode=Mode.BATCH)["error"]


def test_integer_time_stamps_with_a_null_format(captured):
    table = frame(120, integer_time=True)
    assert "error" not in call(table, time_format=None)
    assert captured[0]["train_data"]["Time"].dtype.kind == "i"


@pytest.mark.parametrize("mode, ratio, test_rows", [
    (Mode.STREAM, 1, 1), (Mode.STREAM, 0.25, 25), (Mode.STREAM, 0.55, 56), (Mode.BATCH, 1, 100),
])
def test_split(captured, mode, ratio, test_rows):
    table = frame(100)
    call(table, execution_mode=mode, train_test_split_ratio=ratio)
    train, test = captured[0]["train_data"], captured[0]["bench_corpus"]
    assert len(test) == test_rows
    if mode == Mode.STREAM:
        assert len(train) + len(test) == 100 and train.index.max() < test.index.min()
    else:
        assert len(train) == 100 and train is not test


def test_caller_table_unchanged_and_bad_split_reported(captured, capsys):
    table = frame(100)
    table.loc[5, "sensor_2"] = np.nan
    before = table.copy()
    document = call(table, train_test_split_ratio=0)
    assert document["error"].startswith("Error during training: ")
    assert "Traceback" in capsys.readouterr().out
    pd.testing.assert_frame_equal(table, before)


def test_auto_lookback_is_largest_of_six(monkeypatch, captured):
    seen = []

    def choose(X, feature_columns, target_columns, approach, max_lookback):
        seen.append((X.dtype, feature_columns, target_columns, approach, max_lookback))
        return {"aic": 4, "bic": np.nan, "t-stat": 7}.get(approach, 2)

    monkeypatch.setattr(runner, "intelligent_lookback_window", choose)
    for value in ("auto", None):
        seen.clear()
        call(frame(), lookback_win=value, feature_columns=["sensor_2", "sensor_1"])
        assert captured[-1]["lookback_win"] == 7
        assert [s[3] for s in seen] == list(runner.LOOKBACK_APPROACHES)
        assert all(s[0] == np.float64 and s[1] == [0, 1] and s[2] == [1] and s[4] == 50
                   for s in seen)


@pytest.mark.parametrize("ceiling, multi_stat_runs, chosen", [(7, False, 7), (3, False, 7),
                                                               (40, True, 12)])
def test_multi_stat_search_runs_only_when_it_could_raise_the_lookback(
        monkeypatch, captured, ceiling, multi_stat_runs, chosen):
    seen = []

    def choose(X, feature_columns, target_columns, approach, max_lookback):
        seen.append(approach)
        return {"aic": 4, "t-stat": 7, "multi-stat": 12}.get(approach, 2)

    monkeypatch.setattr(runner, "intelligent_lookback_window", choose)
    monkeypatch.setattr(runner, "multi_stat_ceiling", lambda X, columns, max_lookback: ceiling)
    call(frame(), lookback_win="auto")
    assert ("multi-stat" in seen) == multi_stat_runs
    assert captured[-1]["lookback_win"] == chosen


# --- Result document ------------------------------------------------------------------------


def with_result(monkeypatch, result=None, error=None):
    def family(**kwargs):
        if error is not None:
            raise error
        return result

    monkeypatch.setattr(runner, "run_timeseries_spandetector", family)


@pytest.mark.parametrize("method, service, keys", [
    (Score.CHISQUARE, False, ["anomaly_score", "anomaly_label", "anomaly_threshold"]),
    # IID gives scores alone, also where the family handed labels and thresholds on
    (Score.IID, False, ["anomaly_score"]),
    (Score.IID, True, ["anomaly_score"]),
    (Score.QSCORE, True, ["anomaly_score", "anomaly_label"]),
])
def test_document_value_keys(captured, method, service, keys):
    document = call(frame(), scoring_method=method, from_service=service)
    assert list(document) == ["run_time", "lookback_window", "model_summary",
                              "num_pipelines_explored", "num_pipelines_finished", "result"]
    assert float(document["run_time"]) >= 0 and document["lookback_window"] == "3"
    assert [entry["timestamp"] for entry in document["result"]] == ["t0", "t1"]
    assert [list(entry["value"]) for entry in document["result"]] == [keys, keys]
    assert document["result"][1]["value"]["anomaly_score"] == [12.0]


def test_an_iid_model_that_gives_scores_writes_no_labels(monkeypatch):
    with_result(monkeypatch, dict(FIXED, predictions=np.array([0.25, 7.5])))
    document = call(frame(), scoring_method=Score.IID)
    assert [list(entry["value"]) for entry in document["result"]] == [["anomaly_score"]] * 2
    # the summary says so rather than counting no row as an anomaly
    assert runner._summary(document, "").startswith(
        "2 row(s) scored and none labelled: the run gave scores only")


def test_document_forms(monkeypatch):
    rows = dict(FIXED, anomaly_score=np.array([[0.1, 0.2], [0.3, 0.4]]), lookback_win=12.0)
    with_result(monkeypatch, rows)
    document = call(frame())
    assert document["result"][0]["value"]["anomaly_score"] == [0.1, 0.2]
    assert document["lookback_window"] == "12.0"
    json.dumps(document)

    with_result(monkeypatch, dict(FIXED, predictions=[], error="broken"))
    assert call(frame()) == {**{k: "na" for k in (
        "run_time", "lookback_window", "model_summary", "num_pipelines_explored",
        "num_pipelines_finished", "result")}, "error": "broken"}

    with_result(monkeypatch, dict(FIXED, predictions=np.array([])))
    assert call(frame())["result"] == []

    with_result(monkeypatch, error=RuntimeError("boom"))
    with redirect_stdout(io.StringIO()) as out:
        assert call(frame()) == {"error": "Error during training: boom."}
    assert "RuntimeError: boom" in out.getvalue()

    broken = dict(FIXED)
    del broken["timestamps"]
    with_result(monkeypatch, broken)
    with redirect_stdout(io.StringIO()):
        assert call(frame())["error"].startswith("Error during training: ")
    assert "not accepted" in call(frame(), algorithm_type="SpanDetector")["error"]


@pytest.mark.parametrize("scores", [np.array([np.nan, np.nan]), np.full((2, 3), np.nan)])
def test_all_missing_scores_are_a_failed_run(monkeypatch, scores):
    with_result(monkeypatch, dict(FIXED, anomaly_score=scores))
    document = call(frame())
    assert document["result"] == "na" and document["lookback_window"] == "na"
    assert document["error"].startswith("Every anomaly score is NaN: scoring method CHISQUARE "
                                        "gave no score for the 2 scored rows")
    # one score is enough to report the run
    with_result(monkeypatch, dict(FIXED, anomaly_score=np.array([np.nan, 1.0])))
    assert "error" not in call(frame())


def test_residual_and_ensemble_sizes(monkeypatch):
    sizes = []
    monkeypatch.setattr(runner, "run_timeseries_ensembledetector",
                        lambda **kw: sizes.append(kw["num_estimators"]) or dict(FIXED))
    for family in (Alg.RESIDUALDETECTOR, Alg.ENSEMBLEDETECTOR):
        assert "error" not in call(frame(), algorithm_type=family, num_estimators=9)
    assert sizes == [1, 5]


def test_window_estimator_name_replaced_for_own_families(monkeypatch):
    chosen = {}
    for name in ("CouplingDetector", "EchoDetector"):
        monkeypatch.setattr(runner, "run_timeseries_" + name,
                            lambda name=name, **kw: chosen.setdefault(name, kw["anomaly_estimator"])
                            and dict(FIXED))
    call(frame(), algorithm_type=Alg.COUPLINGDETECTOR, anomaly_estimator=Span.MIN_COV_DET,
         feature_columns=["sensor_1", "sensor_2"])
    call(frame(), algorithm_type=Alg.ECHODETECTOR)
    assert chosen["CouplingDetector"].value == "GMM_L1"
    assert chosen["EchoDetector"].value == "DNN_AutoEncoder"


# --- Summary string ---------------------------------------------------------------------------


class Printed:
    def __repr__(self):
        return "Model(a=1,\tb=2,\n        c='x y')"


class Steps:
    def __init__(self, steps):
        self.steps = steps


@pytest.mark.parametrize("steps, text", [
    ([], "[]"),
    ([("two words", Printed())], "[('twowords',Model(a=1,b=2,c='xy')),]"),
])
def test_summary_string(steps, text):
    assert runner.get_sklearn_str_repr(Steps(steps)) == text


def test_summary_of_estimators():
    from sklearn.ensemble import IsolationForest
    from sklearn.preprocessing import StandardScaler

    pipeline = Steps([("scaler", StandardScaler()),
                      ("model", IsolationForest(contamination=0.05, n_estimators=50))])
    assert runner.get_sklearn_str_repr(pipeline) == (
        "[('scaler',StandardScaler()),"
        "('model',IsolationForest(contamination=0.05,n_estimators=50)),]")
    with pytest.raises(AttributeError):
        runner.get_sklearn_str_repr(object())
