"""Anomaly runner: checks and prepares one table, runs one anomaly pipeline family on it and
returns one result document (a dictionary ready to be written as JSON).

`run_signal_outlier_wrapper` is the library call, `run_signal_outlier` the file run (csv, json
or gzip-compressed csv in, JSON out) and `main` the command line
(``python -m quilta_ts_libs.deps.vorn.time_series.run_signal_outlier``).
"""

import argparse
import copy
import os
import sys
import time
import traceback
from enum import Enum

import numpy as np
import pandas as pd
from pandas.api.types import is_numeric_dtype
from sklearn.model_selection import train_test_split
from threadpoolctl import threadpool_limits

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.Covariate_predictor import (
    Covariate_predictor,
)
from quilta_ts_libs.deps.vorn.preprocessing.transformer import DataStationarizer
from quilta_ts_libs.deps.vorn.time_series.pipeline import EnsembleDetector, ResidualDetector
from quilta_ts_libs.deps.vorn.time_series.utils.lookback import (
    intelligent_lookback_window,
    multi_stat_ceiling,
)
from quilta_ts_libs.deps.vorn.time_series.utils.echodetector_pipeline_collection import (
    get_echodetector_anomaly_estimator,
)
from quilta_ts_libs.deps.vorn.time_series.utils.couplingdetector_pipeline_collection import (
    get_couplingdetector_anomaly_estimator,
)
from quilta_ts_libs.deps.vorn.time_series.utils.tsp_pipeline_collection import (
    generate_tsp_models,
)
from quilta_ts_libs.deps.vorn.time_series.utils.types import (
    AnomalyAlgoAction,
    AnomalyAlgorithmType,
    AnomalyEstimatorAction,
    AnomalyExecutionModeAction,
    AnomalyExecutionModeType,
    AnomalyScoringAlgoAction,
    AnomalyScoringAlgorithmType,
    AnomalyScoringPredictionType,
    CouplingDetectorAlgorithmType,
    DagAction,
    EchoDetectorAlgorithmType,
    PredTypeAction,
    SpanDetectorAlgorithmType,
    TSPDAGType,
    lookback_win_type,
)
from quilta_ts_libs.deps.vorn.time_series.utils.spandetector_pipeline_collection import (
    get_spandetector_anomaly_estimator,
)
from quilta_ts_libs.deps.vorn.utils.data_utils import is_present

MAX_DATA_SIZE = 50000
MAX_COLUMN_SIZE = 100
MAX_MISSING_VALUES_RATIO = 0.1
MIN_DATA_SIZE = 50
OBSERVATION_WINDOW_SIZE = 0.1
UNIFORM_SAMPLING_THRESHOLD = 0.9
DEFAULT_TIME_FORMAT = "%Y-%m-%d %H:%M:%S"

CNN_LOOKBACK_MESSAGE = "Lookback window not compatible with input dim of CNN"

LOOKBACK_APPROACHES = ("aic", "bic", "t-stat", "cv", "model-cv", "multi-stat")
_INTEGER_TYPES = (np.int8, np.int16, np.int32, np.int64, np.int_)


# --- Summary and small helpers ------------------------------------------------------------------


def get_sklearn_str_repr(sk_pipeline):
    """The pipeline's steps as one line: "[step,step,]" with every line break, tab and blank
    removed from the steps' printed forms."""
    text = "["
    for step in sk_pipeline.steps:
        text += str(step) + ","
    text += "]"
    return text.replace("\n", "").replace("\t", "").replace(" ", "")


def _time_texts(table, time_column):
    return copy.deepcopy(table[time_column].astype(str).values)


def _positions(names, among):
    among = list(among)
    return [among.index(name) for name in names]


def _value_arrays(train_data, bench_corpus, feature_columns, target_positions):
    if len(target_positions) <= 1 and len(feature_columns) <= 1:
        return (
            train_data[feature_columns].values.reshape(-1, 1),
            bench_corpus[feature_columns].values.reshape(-1, 1),
        )
    return (
        np.asarray(train_data[feature_columns].values),
        np.asarray(bench_corpus[feature_columns].values),
    )


def _last_texts(texts, count):
    if count <= 0:
        return texts[:0]
    return texts[-count:]


def _scored_texts(train_texts, test_texts, X, scoring_method, prediction_type, count):
    """Time texts of the `count` last scored rows: training rows for a batch prediction, test
    rows otherwise, both in turn for contextual scoring of recent or sliding predictions."""
    if X is None:
        source = train_texts
    elif scoring_method.name == "CONTEXTUAL_ANOMALY" and prediction_type.name in (
        "SLIDING",
        "RECENT",
    ):
        source = np.concatenate([train_texts, test_texts])
    else:
        source = test_texts
    return _last_texts(source, min(int(count), len(source)))


# --- Family runs --------------------------------------------------------------------------------


def run_timeseries_spandetector(
    train_data,
    bench_corpus,
    time_column,
    feature_columns,
    target_columns,
    lookback_win=None,
    observation_window=10,
    scoring_method=AnomalyScoringAlgorithmType.CHISQUARE,
    scoring_threshold=10,
    prediction_type=AnomalyScoringPredictionType.RECENT,
    return_threshold=True,
    anomaly_estimator=SpanDetectorAlgorithmType.ISOLATION_FOREST,
    data_stationarizer=True,
):
    """Window anomaly family: fit one `SpanDetector` on the training part and score the
    training part (batch prediction) or the test part; returns the family result."""
    results = {}
    start = time.time()
    train_texts = _time_texts(train_data, time_column)
    test_texts = _time_texts(bench_corpus, time_column)
    time_position = list(train_data.columns).index(time_column)
    target_positions = _positions(target_columns, train_data[feature_columns].columns)
    feature_positions = _positions(feature_columns, train_data[feature_columns].columns)
    pipeline = get_spandetector_anomaly_estimator(
        anomaly_estimator=anomaly_estimator.value,
        lookback_win=lookback_win,
        target_columns=target_positions,
        time_column=time_position,
        scoring_method=scoring_method.value,
        observation_window=observation_window,
        scoring_threshold=scoring_threshold,
    )
    pipeline.lookback_win = lookback_win
    train_array, test_array = _value_arrays(
        train_data, bench_corpus, feature_columns, target_positions
    )
    batch = prediction_type == AnomalyScoringPredictionType.BATCH
    if data_stationarizer and batch:
        stationarizer = DataStationarizer(
            feature_columns=feature_positions, target_columns=target_positions
        )
        moved = stationarizer.fit_transform(train_array, None)
        if moved.shape[0] != train_array.shape[0]:
            train_array = np.insert(moved, 0, moved[0], axis=0)
    pipeline.fit(train_array)
    X = None if batch else _with_context(train_array, test_array, lookback_win)
    # scores of the rows added for context are dropped again (the contextual scheme scores
    # the training rows too and keeps them)
    contextual = scoring_method.name == "CONTEXTUAL_ANOMALY"
    tested = None if X is None or X is test_array or contextual else len(test_array)
    predictions = pipeline.predict(X, prediction_type=prediction_type.value)
    pipeline.set_anomaly_scoring_params(
        scoring_method=scoring_method.value, scoring_threshold=scoring_threshold
    )
    anomalies = pipeline.anomaly_score(
        X, return_threshold=return_threshold, prediction_type=prediction_type.value
    )
    results["run_time"] = time.time() - start
    if return_threshold:
        results["anomaly_score"] = _last_rows(anomalies[0], tested)
        results["anomaly_threshold"] = _last_rows(anomalies[1], tested)
    else:
        results["anomaly_score"] = _last_rows(anomalies, tested)
    results["predictions"] = _last_rows(predictions, tested)
    results["lookback_win"] = lookback_win
    results["timestamps"] = _scored_texts(
        train_texts, test_texts, X, scoring_method, prediction_type,
        len(results["anomaly_score"]),
    )
    results["model_summary"] = get_sklearn_str_repr(pipeline)
    results["num_pipelines_explored"] = 1
    results["num_pipelines_finished"] = 1
    return results


def _cannot_raise(lookbacks, ceiling):
    """True when a choice of at most `ceiling` cannot raise the largest lookback chosen so far."""
    chosen = [value for value in lookbacks.values() if value == value]
    return bool(chosen) and ceiling is not None and ceiling <= max(chosen)


def _with_context(train_array, test_array, lookback_win):
    """The test rows, after the last training rows that open their windows when the test part
    is shorter than one window (one row with the default split): the window family scores
    whole windows only. A longer test part comes back as it is."""
    needed = int(lookback_win or 0) + 2
    if test_array.shape[0] >= needed:
        return test_array
    context = min(train_array.shape[0], needed)
    return np.concatenate([train_array[train_array.shape[0] - context:], test_array], axis=0)


def _last_rows(values, count):
    """The entries of the last `count` rows (all of them for None)."""
    if count is None or values is None or len(values) <= count:
        return values
    return values[len(values) - count:]


def _numeric_time(column):
    if pd.api.types.is_datetime64_any_dtype(column):
        return column.to_numpy().astype("datetime64[ns]").astype(np.int64).astype(np.float64)
    return column.to_numpy().astype(np.int64).astype(np.float64)


def run_timeseries_ensembledetector(
    train_data,
    bench_corpus,
    feature_columns,
    target_columns,
    time_column,
    lookback_win=None,
    num_estimators=4,
    total_execution_time=240,
    execution_time_per_pipeline=-1,
    execution_type="single_node_random_search",
    dag_type=TSPDAGType.BENCHMARK_ML,
    observation_window=10,
    scoring_method=AnomalyScoringAlgorithmType.CHISQUARE,
    scoring_threshold=10,
    anomaly_prediction_type=AnomalyScoringPredictionType.RECENT,
    n_jobs=4,
):
    """Forecast-residual family: search forecasting pipelines on the training part, build one
    `ResidualDetector` (`num_estimators` 1) or an `EnsembleDetector` over the best ones, fit
    it and score; returns the family result. The time column of both data frames becomes
    numeric (nanoseconds since the epoch for date-times) in place."""
    results = {}
    start = time.time()
    train_texts = train_data[time_column].astype(str).values
    test_texts = bench_corpus[time_column].astype(str).values
    train_data[time_column] = _numeric_time(train_data[time_column])
    bench_corpus[time_column] = _numeric_time(bench_corpus[time_column])
    columns = list(train_data.columns)
    feature_positions = _positions(feature_columns, columns)
    target_positions = _positions(target_columns, columns)
    train_array = train_data.values
    test_array = bench_corpus.values
    best, explored = generate_tsp_models(
        X=train_array,
        feature_columns=feature_positions,
        target_columns=target_positions,
        lookback_win=lookback_win,
        pred_win=1,
        dag_type=dag_type,
        total_execution_time=total_execution_time,
        execution_type=execution_type,
        store_lookback_history=True,
        num_estimators=num_estimators,
        n_jobs=n_jobs,
    )
    best_pipelines = [pair[0] for pair in best]
    all_scores = np.asarray([pair[1] for pair in explored], dtype=np.float64)
    finished = np.where(~np.isnan(all_scores))[0]
    if not best_pipelines:
        raise Exception("No forecasting pipeline finished within the search budget")

    def member(steps):
        return ResidualDetector(
            steps=steps,
            lookback_win=lookback_win,
            feature_columns=feature_positions,
            target_columns=target_positions,
            time_column=None,
            store_lookback_history=True,
            pred_win=1,
            observation_window=observation_window,
            scoring_method=scoring_method.value,
            scoring_threshold=scoring_threshold,
        )

    if num_estimators == 1:
        pipeline = member(best_pipelines[0].steps)
    else:
        count = min(len(best_pipelines), int(num_estimators))
        pipeline = EnsembleDetector(
            steps=[member(best_pipelines[i].steps) for i in range(count)],
            observation_window=observation_window,
            scoring_method=scoring_method.value,
            scoring_threshold=scoring_threshold,
        )
    pipeline.fit(train_array)
    X = None if anomaly_prediction_type == AnomalyScoringPredictionType.BATCH else test_array
    predictions = pipeline.predict(X, prediction_type=anomaly_prediction_type.value)
    scores, thresholds = pipeline.anomaly_score(
        X=X, prediction_type=anomaly_prediction_type.value, return_threshold=True
    )
    results["timestamps"] = list(
        _scored_texts(
            train_texts, test_texts, X, scoring_method, anomaly_prediction_type, len(scores)
        )
    )
    summarised = pipeline if num_estimators == 1 else pipeline.steps[0]
    results["model_summary"] = get_sklearn_str_repr(summarised)
    results["run_time"] = time.time() - start
    results["anomaly_score"] = scores
    results["anomaly_threshold"] = thresholds
    results["predictions"] = predictions
    results["lookback_win"] = lookback_win
    results["num_pipelines_explored"] = len(explored)
    results["num_pipelines_finished"] = len(finished)
    return results


def _relationship_setup(train_data, bench_corpus, time_column, feature_columns, target_columns):
    train_texts = _time_texts(train_data, time_column)
    test_texts = _time_texts(bench_corpus, time_column)
    time_position = list(train_data.columns).index(time_column)
    target_positions = _positions(target_columns, feature_columns)
    feature_positions = _positions(feature_columns, feature_columns)
    return train_texts, test_texts, time_position, target_positions, feature_positions


def _score_and_store(
    results, pipeline, train_array, test_array, train_texts, test_texts, scoring_method,
    scoring_threshold, prediction_type, return_threshold, lookback_win, start, contextual,
):
    X = None if prediction_type == AnomalyScoringPredictionType.BATCH else test_array
    predictions = pipeline.predict(X, prediction_type=prediction_type.value)
    pipeline.set_anomaly_scoring_params(
        scoring_method=scoring_method.value, scoring_threshold=scoring_threshold
    )
    anomalies = pipeline.anomaly_score(
        X, return_threshold=return_threshold, prediction_type=prediction_type.value
    )
    results["run_time"] = time.time() - start
    if return_threshold:
        results["anomaly_score"] = anomalies[0]
        results["anomaly_threshold"] = anomalies[1]
    else:
        results["anomaly_score"] = anomalies
    results["predictions"] = predictions
    results["lookback_win"] = lookback_win
    if X is None:
        source = train_texts
    elif contextual and scoring_method.name == "CONTEXTUAL_ANOMALY" and (
        prediction_type.name in ("SLIDING", "RECENT")
    ):
        source = np.concatenate([train_texts, test_texts])
    else:
        source = test_texts
    k = len(results["anomaly_score"])
    count = k if 0 < k <= len(source) else len(source)
    results["timestamps"] = _last_texts(source, count)


def run_timeseries_CouplingDetector(
    train_data,
    bench_corpus,
    time_column,
    feature_columns,
    target_columns,
    lookback_win=None,
    observation_window=10,
    scoring_method=AnomalyScoringAlgorithmType.IID,
    scoring_threshold=10,
    prediction_type=AnomalyScoringPredictionType.RECENT,
    return_threshold=True,
    anomaly_estimator=CouplingDetectorAlgorithmType.GMM_L1,
):
    """Relationship family: fit one `CouplingDetector` and score; only "iid" scoring (any
    other scheme is answered with an error result before anything is built)."""
    if scoring_method != AnomalyScoringAlgorithmType.IID:
        return {"error": "CouplingDetector requires Anomaly Scoring Method to be IID"}
    results = {}
    start = time.time()
    train_texts, test_texts, time_position, target_positions, feature_positions = (
        _relationship_setup(train_data, bench_corpus, time_column, feature_columns,
                            target_columns)
    )
    pipeline = get_couplingdetector_anomaly_estimator(
        feature_columns=feature_columns,
        anomaly_estimator=anomaly_estimator.value,
        lookback_win=lookback_win,
        target_columns=target_positions,
        time_column=time_position,
        scoring_method=scoring_method.value,
        observation_window=observation_window,
        scoring_threshold=scoring_threshold,
    )
    pipeline.lookback_win = lookback_win
    train_array, test_array = _value_arrays(
        train_data, bench_corpus, feature_columns, target_positions
    )
    pipeline.steps[0][1].feature_columns = feature_positions
    pipeline.feature_columns = feature_positions
    pipeline.fit(train_array)
    _score_and_store(
        results, pipeline, train_array, test_array, train_texts, test_texts, scoring_method,
        scoring_threshold, prediction_type, return_threshold, lookback_win, start, False,
    )
    results["model_summary"] = get_sklearn_str_repr(pipeline)
    results["num_pipelines_explored"] = 1
    results["num_pipelines_finished"] = 1
    return results


def run_timeseries_EchoDetector(
    train_data,
    bench_corpus,
    time_column,
    feature_columns,
    target_columns,
    lookback_win=None,
    observation_window=10,
    scoring_method=AnomalyScoringAlgorithmType.IID,
    scoring_threshold=10,
    prediction_type=AnomalyScoringPredictionType.RECENT,
    return_threshold=True,
    anomaly_estimator=EchoDetectorAlgorithmType.DNN_AE,
):
    """Reconstruction family: fit one `EchoDetector` (an encoder-decoder on lookback windows)
    and score with any scoring scheme."""
    results = {}
    start = time.time()
    train_texts, test_texts, time_position, target_positions, feature_positions = (
        _relationship_setup(train_data, bench_corpus, time_column, feature_columns,
                            target_columns)
    )
    pipeline = get_echodetector_anomaly_estimator(
        feature_columns=feature_positions,
        anomaly_estimator=anomaly_estimator.value,
        lookback_win=lookback_win,
        target_columns=target_positions,
        time_column=time_position,
        scoring_method=scoring_method.value,
        observation_window=observation_window,
        scoring_threshold=scoring_threshold,
        store_lookback_history=True,
    )
    pipeline.lookback_win = lookback_win
    train_array, test_array = _value_arrays(
        train_data, bench_corpus, feature_columns, target_positions
    )
    if isinstance(pipeline.steps[-1][1], Covariate_predictor):
        pipeline.steps[0][1].feature_columns = feature_positions
        pipeline.feature_columns = feature_positions
    if anomaly_estimator == EchoDetectorAlgorithmType.CNN:
        try:
            pipeline.fit(train_array)
        except Exception as error:
            # keep the cause in the message: a fit can fail for reasons other than the window
            raise Exception("{}: {}".format(CNN_LOOKBACK_MESSAGE, error)) from error
    else:
        pipeline.fit(train_array)
    _score_and_store(
        results, pipeline, train_array, test_array, train_texts, test_texts, scoring_method,
        scoring_threshold, prediction_type, return_threshold, lookback_win, start, True,
    )
    name, estimator = pipeline.steps[1]
    pipeline.steps[1] = (name, estimator.__str__())
    results["model_summary"] = get_sklearn_str_repr(pipeline)
    results["num_pipelines_explored"] = 1
    results["num_pipelines_finished"] = 1
    return results


# --- Library call -------------------------------------------------------------------------------


def _element(value):
    """One result element as a list: a number gives a one-element list, a row its items."""
    return np.atleast_1d(np.asarray(value)).tolist()


def _own_family_member(anomaly_estimator, enumeration, default):
    # a window-estimator member (the runner's default) names nothing in the relationship and
    # reconstruction families: those families then run their own default model
    return anomaly_estimator if isinstance(anomaly_estimator, enumeration) else default


def _argument_failure(execution_mode, feature_columns, target_columns):
    """Message for a setting of a kind the runner cannot use, naming what it accepts."""
    if not isinstance(execution_mode, AnomalyExecutionModeType):
        return (
            "execution_mode must be a member of AnomalyExecutionModeType "
            "(AnomalyExecutionModeType.STREAM or AnomalyExecutionModeType.BATCH), got {!r}"
            .format(execution_mode)
        )
    for name, value in (("feature_columns", feature_columns), ("target_columns", target_columns)):
        if isinstance(value, str):
            return "{} must be a list of column names, got the text {!r}: pass [{!r}]".format(
                name, value, value)
    return None


def _settings_failure(algorithm_type, feature_columns, scoring_method, prediction_type):
    """Message for run settings that do not fit together or are of the wrong kind."""
    for name, value, enumeration in (
            ("scoring_method", scoring_method, AnomalyScoringAlgorithmType),
            ("prediction_type", prediction_type, AnomalyScoringPredictionType)):
        if not isinstance(value, enumeration):
            return "{} must be a member of {} (one of {}), got {!r}".format(
                name, enumeration.__name__,
                ", ".join("{}.{}".format(enumeration.__name__, m.name) for m in enumeration),
                value)
    if algorithm_type == AnomalyAlgorithmType.COUPLINGDETECTOR and len(feature_columns) < 2:
        return (
            "algorithm_type COUPLINGDETECTOR models how feature columns move together: "
            "feature_columns needs at least two columns, got {!r}; use SPANDETECTOR, "
            "RESIDUALDETECTOR, ENSEMBLEDETECTOR or ECHODETECTOR for one column"
            .format(list(feature_columns))
        )
    return None


def _calendar_months(times):
    """Steps in whole months between date-times that all fall on the same day of their month
    and time of day (or all on their month's last day), with the resampling rule of such a
    grid ("MS" on first days, "ME" on last days, "" otherwise); (None, "") for any other
    sequence, such as steps shorter than a month."""
    if not pd.api.types.is_datetime64_any_dtype(times) or len(times) < 2:
        return None, ""
    stamps = pd.DatetimeIndex(times)
    if stamps.hasnans:
        return None, ""
    months = pd.Series(stamps.year * 12 + stamps.month, index=times.index)
    steps = months.diff().iloc[1:].astype(np.int64)
    if (steps <= 0).any():
        return None, ""
    clock = stamps - stamps.normalize()
    if (clock != clock[0]).any():
        return None, ""
    midnight = clock[0] == pd.Timedelta(0)
    if stamps.is_month_end.all():
        return steps, "ME" if midnight else ""
    if (stamps.day == stamps.day[0]).all() and stamps.day[0] <= 28:
        # (the 29th to 31st are missing from some months)
        return steps, "MS" if stamps.day[0] == 1 and midnight else ""
    return None, ""


def _all_scores_missing(struct_results):
    """True for a family result whose scores are all NaN (a run that scored nothing)."""
    if "error" in struct_results or "anomaly_score" not in struct_results:
        return False
    try:
        scores = np.asarray(struct_results["anomaly_score"], dtype=np.float64)
    except (TypeError, ValueError):
        return False
    return scores.size > 0 and bool(np.isnan(scores).all())


def _check_and_prepare(data, execution_mode, train_test_split_ratio, feature_columns,
                       target_columns, time_column, time_format, lookback_win,
                       observation_window):
    """Checks of the table and its preparation. Returns (error document, None) or
    (None, (train_data, bench_corpus, lookback_win))."""
    # Stage A: input checks
    try:
        if data is None:
            return {"error": "Input data should not be None"}, None
        if not isinstance(data, pd.DataFrame):
            return {
                "error": "Allowed input data structure is Pandas DataFrame where as given "
                "structure is {}".format(type(data))
            }, None
        if data.shape[0] > MAX_DATA_SIZE:
            return {
                "error": "Data size too large. Max data size accepted is {} data points".format(
                    MAX_DATA_SIZE)
            }, None
        if data.shape[0] < MIN_DATA_SIZE:
            return {
                "error": "Data size too small. Min data size accepted is {} data points".format(
                    MIN_DATA_SIZE)
            }, None
        failure = _argument_failure(execution_mode, feature_columns, target_columns)
        if failure is not None:
            return {"error": failure}, None
        columns = list(data.columns)
        if not is_present(columns, time_column):
            return {
                "error": "Provided time column '{}' is not part of data schema {}".format(
                    time_column, columns)
            }, None
        if not is_present(columns, feature_columns):
            return {
                "error": "Some or all of provided feature columns {} are not part of input "
                "data schema {}".format(feature_columns, columns)
            }, None
        if not is_present(columns, target_columns):
            return {
                "error": "Some or all of provided target columns {} are not part of input "
                "data schema {}".format(target_columns, columns)
            }, None
    except Exception as error:
        traceback.print_exc(file=sys.stdout)
        return {"error": str(error)}, None

    # the caller's table stays as given: parsing and filling work on a copy
    data = data.copy()

    # Stage B: time column
    try:
        if time_format is not None:
            data[time_column] = pd.to_datetime(data[time_column], format=time_format)
        elif data[time_column].dtype.type not in _INTEGER_TYPES:
            try:
                data[time_column] = pd.to_datetime(data[time_column])
            except Exception:
                return {
                    "error": "Time format of time column '{}' should either be one of "
                    "numpy.int, numpy.int8, numpy.int16, numpy.int32, numpy.int64 or Pandas "
                    "time format.. e.g. '{}'".format(time_column, DEFAULT_TIME_FORMAT)
                }, None
    except Exception:
        return {
            "error": "Provided time format '{}' does not match the format of time column in "
            "data: '{}'. Supported formats are: 'None' for any of numpy.int, numpy.int8, "
            "numpy.int16, numpy.int32, numpy.int64 and String for Pandas time format.. e.g. "
            "'{}'".format(time_format, data[time_column].iloc[0], DEFAULT_TIME_FORMAT)
        }, None
    return None, data


def _quality_and_split(data, execution_mode, train_test_split_ratio, feature_columns,
                       target_columns, time_column, time_format, lookback_win,
                       observation_window):
    """Stage C checks and preparation (errors raised here are reported by the caller)."""
    used = list(feature_columns) + list(target_columns)
    if not all(is_numeric_dtype(data[name]) for name in used):
        return {"error": "Feature columns and target columns need to be numeric"}, None
    if data[time_column].duplicated().any():
        return {
            "error": "Duplicate time values present in time column '{}'. Remove deplicate "
            "time values and try again.".format(time_column)
        }, None
    if np.isinf(data[feature_columns].to_numpy(dtype=np.float64)).sum() > 0:
        return {
            "error": "Infinite values are present in some of the feature columns. Remove "
            "infinite values and try again."
        }, None
    if (data[feature_columns].nunique() <= 1).any():
        return {
            "error": "Some of the feature columns are constant. Drop constant features and "
            "try again."
        }, None
    if data.isna().to_numpy().mean() > MAX_MISSING_VALUES_RATIO:
        return {
            "error": "Data has too many missing values. Prepare data with missing values "
            "fewer than {} percent of data or no missing values and try again.".format(
                MAX_MISSING_VALUES_RATIO * 100)
        }, None
    data = data.ffill().bfill()
    if len(feature_columns) > MAX_COLUMN_SIZE:
        return {
            "error": "Data has too many feature columns, enter fewer than {} columns and try "
            "again".format(MAX_COLUMN_SIZE)
        }, None
    if observation_window > int(data.shape[0] * OBSERVATION_WINDOW_SIZE):
        return {
            "error": "Provided observation window size is too large. Please keep the value "
            "to smaller than " + str(OBSERVATION_WINDOW_SIZE * 100) + "%"
            + " of the data size and try again."
        }, None
    data = data.sort_values(by=time_column)

    # regular sampling: the most frequent step among the first 2000 rows
    head = data[time_column].iloc[: min(data.shape[0], 2000)]
    steps = head.diff().iloc[1:]
    if time_format is not None:
        steps = (steps // pd.Timedelta(seconds=1)).astype(np.int64)
    # months, quarters and years are regular although their lengths in seconds differ
    months, month_rule = _calendar_months(head)
    if months is not None:
        steps = months
    df_cnt = steps.value_counts().rename_axis("Interval").reset_index(name="Counts")
    max_interval = df_cnt["Interval"].iloc[0]
    max_interval_count = df_cnt["Counts"].iloc[0]
    if months is not None and max_interval_count < len(steps) - 1:
        if max_interval_count / float(len(steps)) >= UNIFORM_SAMPLING_THRESHOLD and month_rule:
            data = data.resample(str(max_interval) + month_rule, on=time_column).mean()
            data = data.reset_index().ffill()
        else:
            return {
                "error": "The initial check on data suggest that the time series is not "
                "regularly sampled. Correct the time sampling and try again."
            }, None
    elif max_interval_count < len(steps) - 1:
        if max_interval_count / float(len(steps)) >= UNIFORM_SAMPLING_THRESHOLD and (
            time_format is not None
        ):
            data = data.resample(str(max_interval) + "s", on=time_column).mean()
            data = data.reset_index().ffill()
        else:
            return {
                "error": "The initial check on data suggest that the time series is not "
                "regularly sampled. Correct the time sampling and try again."
            }, None

    mode = execution_mode.value
    if mode == "Stream":
        train_data, bench_corpus = train_test_split(
            data, test_size=train_test_split_ratio, shuffle=False
        )
        train_data, bench_corpus = train_data.copy(), bench_corpus.copy()
    elif mode == "Batch":
        train_data, bench_corpus = data.copy(), data.copy()
    else:
        return {
            "error": "Provided execution mode {} is not accepted. Accepted values are 'Batch' "
            "or 'Stream'".format(mode)
        }, None

    if lookback_win is None or (isinstance(lookback_win, str) and lookback_win == "auto"):
        # the search sees the numeric feature and target columns only
        numeric = list(dict.fromkeys(used))
        values = train_data[numeric].to_numpy(dtype=np.float64)
        lookbacks = {}
        for approach in LOOKBACK_APPROACHES:
            if approach == "multi-stat" and _cannot_raise(
                    lookbacks, multi_stat_ceiling(values, _positions(feature_columns, numeric),
                                                  max_lookback=50)):
                # its ranking of the candidate lengths (forests and mutual information per
                # candidate) is the costly search, and its choice could not raise the largest
                continue
            lookbacks[approach] = intelligent_lookback_window(
                values,
                feature_columns=_positions(feature_columns, numeric),
                target_columns=_positions(target_columns, numeric),
                approach=approach,
                max_lookback=50,
            )
        lookback_win = int(np.nanmax(np.asarray(list(lookbacks.values()), dtype=np.float64)))
    if lookback_win < 0:
        return {
            "error": "Provided lookback window {} is not accepted. Set lookback window to any "
            "positive integer lower than size of input data and try again.".format(lookback_win)
        }, None
    if lookback_win > train_data.shape[0]:
        return {
            "error": "Lookback window value should be lower than size of data to be used for "
            "training. Set lookback window to any positive integer lower than size of input "
            "data and try again."
        }, None
    return None, (train_data, bench_corpus, lookback_win)


def _dispatch(algorithm_type, train_data, bench_corpus, feature_columns, target_columns,
              time_column, lookback_win, total_execution_time, execution_time_per_pipeline,
              execution_type, dag_type, observation_window, scoring_method, scoring_threshold,
              prediction_type, anomaly_estimator, n_jobs):
    window_family = {
        "train_data": train_data,
        "bench_corpus": bench_corpus,
        "time_column": time_column,
        "feature_columns": feature_columns,
        "target_columns": target_columns,
        "lookback_win": lookback_win,
        "observation_window": observation_window,
        "scoring_method": scoring_method,
        "scoring_threshold": scoring_threshold,
        "prediction_type": prediction_type,
        "return_threshold": True,
    }
    if algorithm_type in (AnomalyAlgorithmType.ENSEMBLEDETECTOR,
                          AnomalyAlgorithmType.RESIDUALDETECTOR):
        return run_timeseries_ensembledetector(
            train_data=train_data,
            bench_corpus=bench_corpus,
            feature_columns=feature_columns,
            target_columns=target_columns,
            time_column=time_column,
            lookback_win=lookback_win,
            total_execution_time=total_execution_time,
            execution_time_per_pipeline=execution_time_per_pipeline,
            execution_type=execution_type,
            dag_type=dag_type,
            num_estimators=1 if algorithm_type == AnomalyAlgorithmType.RESIDUALDETECTOR else 5,
            observation_window=observation_window,
            scoring_method=scoring_method,
            scoring_threshold=scoring_threshold,
            anomaly_prediction_type=prediction_type,
            n_jobs=n_jobs,
        )
    if algorithm_type == AnomalyAlgorithmType.SPANDETECTOR:
        return run_timeseries_spandetector(anomaly_estimator=anomaly_estimator, **window_family)
    if algorithm_type == AnomalyAlgorithmType.COUPLINGDETECTOR:
        return run_timeseries_CouplingDetector(
            anomaly_estimator=_own_family_member(
                anomaly_estimator, CouplingDetectorAlgorithmType,
                CouplingDetectorAlgorithmType.GMM_L1),
            **window_family,
        )
    if algorithm_type == AnomalyAlgorithmType.ECHODETECTOR:
        return run_timeseries_EchoDetector(
            anomaly_estimator=_own_family_member(
                anomaly_estimator, EchoDetectorAlgorithmType, EchoDetectorAlgorithmType.DNN_AE),
            **window_family,
        )
    return {}


def _document(struct_results, start_time, end_time, scoring_method, from_service):
    if "error" in struct_results:
        document = {key: "na" for key in (
            "run_time", "lookback_window", "model_summary", "num_pipelines_explored",
            "num_pipelines_finished", "result")}
        document["error"] = struct_results["error"]
        return document
    predictions = struct_results["predictions"]
    scores = struct_results["anomaly_score"]
    thresholds = struct_results["anomaly_threshold"]
    stamps = struct_results["timestamps"]
    results = []
    # IID gives scores alone, for every family
    for i in range(len(predictions)):
        value = {"anomaly_score": _element(scores[i])}
        if scoring_method != AnomalyScoringAlgorithmType.IID:
            value["anomaly_label"] = _element(predictions[i])
            if not from_service:
                value["anomaly_threshold"] = _element(thresholds[i])
        results.append({"timestamp": str(stamps[i]), "value": value})
    return {
        "run_time": str(float(end_time - start_time)),
        "lookback_window": str(struct_results["lookback_win"]),
        "model_summary": str(struct_results["model_summary"]),
        "num_pipelines_explored": struct_results["num_pipelines_explored"],
        "num_pipelines_finished": struct_results["num_pipelines_finished"],
        "result": results,
    }


def run_signal_outlier_wrapper(
    data,
    execution_mode=AnomalyExecutionModeType.STREAM,
    train_test_split_ratio=1,
    feature_columns=None,
    target_columns=None,
    time_column=None,
    time_format=DEFAULT_TIME_FORMAT,
    algorithm_type=AnomalyAlgorithmType.ENSEMBLEDETECTOR,
    num_estimators=1,
    dag_type=TSPDAGType.BENCHMARK_ML,
    total_execution_time=240,
    execution_time_per_pipeline=-1,
    execution_type="single_node_random_search",
    lookback_win="auto",
    observation_window=10,
    scoring_method=AnomalyScoringAlgorithmType.CHISQUARE,
    scoring_threshold=10,
    prediction_type=AnomalyScoringPredictionType.RECENT,
    anomaly_estimator=SpanDetectorAlgorithmType.ISOLATION_FOREST,
    n_jobs=4,
    from_service=False,
):
    """Check and prepare the table `data`, run the family `algorithm_type` on it and return
    the result document; bad input and failed runs come back under the key "error".

    The document's "result" holds one entry per scored row: its "timestamp" and "value" with
    "anomaly_score" and, unless `scoring_method` is IID (which gives scores alone, for every
    family), "anomaly_label" (-1 anomaly, 1 normal) and "anomaly_threshold". Which rows are scored follows `prediction_type`: RECENT (the
    default) scores only the newest row, SLIDING every row of the test part, BATCH every
    training row (with `execution_mode` BATCH: every row of the table). In STREAM mode
    `train_test_split_ratio` is the test part: a share of the rows (0.2) or a number of rows (the
    default 1: the last row). `total_execution_time` is in minutes. `num_estimators` is not
    used: RESIDUALDETECTOR fits one forecasting pipeline, ENSEMBLEDETECTOR combines five. A run
    whose scores are all NaN is reported as a failure.

    Parameters
    ----------
    data : DataFrame
        The table, 50 to 50000 rows, at most 100 feature columns and at most 10% missing
        cells (filled forward, then backward); it is not modified.
    execution_mode : AnomalyExecutionModeType, default STREAM
        STREAM: train on the first rows, test on the last ones; BATCH: train and test on the
        whole table.
    train_test_split_ratio : float or int, default 1
        STREAM only: the test part, a share of the rows (0 < ratio < 1) or a number of rows.
    feature_columns, target_columns : list of str
        Numeric columns read by the models, and the columns scored.
    time_column : str
        Column of the time stamps; the table is sorted by it, and a table sampled at an
        irregular step is resampled to its most frequent step when at least 90% of the first
        2000 steps have that length (not for integer time stamps), else refused.
    time_format : str or None, default "%Y-%m-%d %H:%M:%S"
        ``strftime`` format of the time column; None for integer time stamps (ticks) or
        texts pandas parses by itself.
    algorithm_type : AnomalyAlgorithmType, default ENSEMBLEDETECTOR
        Family: SPANDETECTOR, RESIDUALDETECTOR, ENSEMBLEDETECTOR, COUPLINGDETECTOR (two or
        more feature columns) or ECHODETECTOR.
    num_estimators : int
        Not used.
    dag_type : TSPDAGType, default BENCHMARK_ML
        Stage plan of the forecasting search (RESIDUALDETECTOR, ENSEMBLEDETECTOR).
    total_execution_time : int, default 240
        Budget of the forecasting search, in minutes.
    execution_time_per_pipeline : int, default -1
        Not used by the search.
    execution_type : str, default "single_node_random_search"
        Execution type of the forecasting search (see `ModelSearch.execute`).
    lookback_win : int, "auto" or None, default "auto"
        Rows of history in one window; "auto" or None takes the largest of the lengths the
        aic, bic, t-stat, cv, model-cv and multi-stat choices of
        `intelligent_lookback_window` give on the training rows (at most 50). Negative or
        longer than the training part is refused.
    observation_window : int, default 10
        Rows of the window the scoring method reads; must not exceed 10% of the rows.
    scoring_method : AnomalyScoringAlgorithmType, default CHISQUARE
        CHISQUARE, IID, QSCORE, SLIDING_WINDOW, ADAPTIVE_SLIDING_WINDOW or
        CONTEXTUAL_ANOMALY.
    scoring_threshold : float, default 10
        Threshold of the scoring method (CHISQUARE: decimal digits of tail probability; the
        window rules: multiples of the standard deviation).
    prediction_type : AnomalyScoringPredictionType, default RECENT
        Rows scored: RECENT, SLIDING or BATCH.
    anomaly_estimator : SpanDetectorAlgorithmType, default ISOLATION_FOREST
        Window estimator of SPANDETECTOR; a COUPLINGDETECTOR or ECHODETECTOR run takes it
        when it is a member of its own family's type, else GMM_L1 or DNN_AE.
    n_jobs : int, default 4
        Parallel jobs of the forecasting search.
    from_service : bool, default False
        Leave "anomaly_threshold" out of the result entries.

    Returns
    -------
    dict
        "run_time" (seconds, text), "lookback_window", "model_summary",
        "num_pipelines_explored", "num_pipelines_finished" and "result". Failures come back
        in the document, not as exceptions: {"error": message} for bad input or a run that
        raised; "na" in every field with the message under "error" when every score is NaN.
    """
    struct_results = {}
    start_time = time.time()
    failure, data = _check_and_prepare(
        data, execution_mode, train_test_split_ratio, feature_columns, target_columns,
        time_column, time_format, lookback_win, observation_window)
    if failure is not None:
        return failure
    if not isinstance(algorithm_type, AnomalyAlgorithmType):
        return {
            "error": "Provided algorithm type {} is not accepted. Accepted values are {}".format(
                algorithm_type, [member.name for member in AnomalyAlgorithmType])
        }
    failure = _settings_failure(algorithm_type, feature_columns, scoring_method, prediction_type)
    if failure is not None:
        return {"error": failure}
    try:
        # The run's linear algebra is many small problems (stationarity tests, window fits):
        # a BLAS thread team per call only fights other work for the cores.
        with threadpool_limits(limits=1, user_api="blas"):
            failure, prepared = _quality_and_split(
                data, execution_mode, train_test_split_ratio, feature_columns, target_columns,
                time_column, time_format, lookback_win, observation_window)
            if failure is not None:
                return failure
            train_data, bench_corpus, lookback_win = prepared
            struct_results = _dispatch(
                algorithm_type, train_data, bench_corpus, feature_columns, target_columns,
                time_column, lookback_win, total_execution_time, execution_time_per_pipeline,
                execution_type, dag_type, observation_window, scoring_method,
                scoring_threshold, prediction_type, anomaly_estimator, n_jobs)
    except Exception as error:
        traceback.print_exc(file=sys.stdout)
        return {"error": "Error during training: {}.".format(error)}
    end_time = time.time()
    if _all_scores_missing(struct_results):
        struct_results = {
            "error": "Every anomaly score is NaN: scoring method {} gave no score for the {} "
            "scored rows (the scores have no spread, or too few rows precede them); try another "
            "scoring method or prediction type".format(
                getattr(scoring_method, "name", scoring_method),
                np.asarray(struct_results["anomaly_score"]).shape[0])
        }
    try:
        return _document(struct_results, start_time, end_time, scoring_method, from_service)
    except Exception as error:
        # a family result the document cannot be built from is a failed run, not a crash
        traceback.print_exc(file=sys.stdout)
        return {"error": "Error during training: {}.".format(error)}


# --- File run -----------------------------------------------------------------------------------


# How the written document holds a float that is not finite: JSON has no such numbers, so a
# missing score (NaN) is null and an infinite one the text "Infinity" or "-Infinity" (which
# float() reads back), the strongest anomaly kept apart from no score.
_INFINITY_TEXTS = {np.inf: "Infinity", -np.inf: "-Infinity"}


def _json_ready(value):
    """The document with every number a plain int or float, a NaN as None and an infinite
    float as the text "Infinity" or "-Infinity", so that it is written as valid JSON."""
    if isinstance(value, dict):
        return {key: _json_ready(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_json_ready(item) for item in value]
    if isinstance(value, np.ndarray):
        return [_json_ready(item) for item in value.tolist()]
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    if isinstance(value, (int, np.integer)):
        return int(value)
    if isinstance(value, (float, np.floating)):
        number = float(value)
        if np.isnan(number):
            return None
        return _INFINITY_TEXTS.get(number, number)
    return value


def _write_json(document, path):
    import json

    text = json.dumps(_json_ready(document), allow_nan=False)
    with open(path, "w") as handle:
        handle.write(text)


def run_signal_outlier(
    dataName,
    execution_mode=AnomalyExecutionModeType.STREAM,
    train_test_split_ratio=1,
    feature_columns=None,
    target_columns=None,
    time_column=None,
    time_format="%Y-%m-%d %H:%M:%S",
    algorithm_type=AnomalyAlgorithmType.ENSEMBLEDETECTOR,
    num_estimators=1,
    dag_type=TSPDAGType.BENCHMARK_ML,
    total_execution_time=240,
    execution_time_per_pipeline=-1,
    execution_type="single_node_random_search",
    lookback_win=None,
    observation_window=10,
    scoring_method=AnomalyScoringAlgorithmType.CHISQUARE,
    scoring_threshold=10,
    prediction_type=AnomalyScoringPredictionType.RECENT,
    anomaly_estimator=SpanDetectorAlgorithmType.ISOLATION_FOREST,
    outputdataName="",
    n_jobs=4,
):
    """Read a table from a csv, json or gzip-compressed csv file (or take a data frame), run
    `run_signal_outlier_wrapper` on it, write the result document as JSON to
    `outputdataName` when one is given (a NaN score as null, an infinite one as the text
    "Infinity" or "-Infinity"), and return the
    document.

    Parameters
    ----------
    dataName : str or DataFrame
        Path of a ".csv", ".json" or ".csv.gz" file, or the table itself.
    execution_mode : AnomalyExecutionModeType, default STREAM
        STREAM: train on the first rows, test on the last ones; BATCH: train and test on the
        whole table.
    train_test_split_ratio : float or int, default 1
        STREAM only: the test part, a share of the rows (0 < ratio < 1) or a number of rows.
    feature_columns, target_columns : list of str
        Numeric columns read by the models, and the columns scored.
    time_column : str
        Column of the time stamps; the table is sorted by it, and a table sampled at an
        irregular step is resampled to its most frequent step when at least 90% of the first
        2000 steps have that length (not for integer time stamps), else refused.
    time_format : str or None, default "%Y-%m-%d %H:%M:%S"
        ``strftime`` format of the time column; None for integer time stamps (ticks) or
        texts pandas parses by itself.
    algorithm_type : AnomalyAlgorithmType, default ENSEMBLEDETECTOR
        Family: SPANDETECTOR, RESIDUALDETECTOR, ENSEMBLEDETECTOR, COUPLINGDETECTOR (two or
        more feature columns) or ECHODETECTOR.
    num_estimators : int
        Not used.
    dag_type : TSPDAGType, default BENCHMARK_ML
        Stage plan of the forecasting search (RESIDUALDETECTOR, ENSEMBLEDETECTOR).
    total_execution_time : int, default 240
        Budget of the forecasting search, in minutes.
    execution_time_per_pipeline : int, default -1
        Not used by the search.
    execution_type : str, default "single_node_random_search"
        Execution type of the forecasting search (see `ModelSearch.execute`).
    lookback_win : int, "auto" or None, default None
        Rows of history in one window; "auto" or None takes the largest of the lengths the
        aic, bic, t-stat, cv, model-cv and multi-stat choices of
        `intelligent_lookback_window` give on the training rows (at most 50). Negative or
        longer than the training part is refused.
    observation_window : int, default 10
        Rows of the window the scoring method reads; must not exceed 10% of the rows.
    scoring_method : AnomalyScoringAlgorithmType, default CHISQUARE
        CHISQUARE, IID, QSCORE, SLIDING_WINDOW, ADAPTIVE_SLIDING_WINDOW or
        CONTEXTUAL_ANOMALY.
    scoring_threshold : float, default 10
        Threshold of the scoring method (CHISQUARE: decimal digits of tail probability; the
        window rules: multiples of the standard deviation).
    prediction_type : AnomalyScoringPredictionType, default RECENT
        Rows scored: RECENT, SLIDING or BATCH.
    anomaly_estimator : SpanDetectorAlgorithmType, default ISOLATION_FOREST
        Window estimator of SPANDETECTOR; a COUPLINGDETECTOR or ECHODETECTOR run takes it
        when it is a member of its own family's type, else GMM_L1 or DNN_AE.
    n_jobs : int, default 4
        Parallel jobs of the forecasting search.
    outputdataName : str, default ""
        Path of the JSON file written; "" writes none.

    Returns
    -------
    dict
        The document of `run_signal_outlier_wrapper`, or {"error": message} when the file
        cannot be read or the run raises.
    """
    try:
        if isinstance(dataName, pd.DataFrame):
            data = dataName
        elif dataName.endswith(".csv"):
            data = pd.read_csv(dataName)
        elif dataName.endswith(".json"):
            data = pd.read_json(dataName)
        elif dataName.endswith(".csv.gz"):
            import gzip

            with gzip.open(dataName, "rb") as stream:
                data = pd.read_csv(stream)
        else:
            return {"error": "provide a csv or a json file path"}
    except Exception:
        return {"error": "provide valid data path"}
    try:
        result = run_signal_outlier_wrapper(
            data,
            execution_mode=execution_mode,
            train_test_split_ratio=train_test_split_ratio,
            feature_columns=feature_columns,
            target_columns=target_columns,
            time_column=time_column,
            time_format=time_format,
            algorithm_type=algorithm_type,
            num_estimators=num_estimators,
            dag_type=dag_type,
            total_execution_time=total_execution_time,
            execution_time_per_pipeline=execution_time_per_pipeline,
            execution_type=execution_type,
            lookback_win=lookback_win,
            observation_window=observation_window,
            scoring_method=scoring_method,
            scoring_threshold=scoring_threshold,
            prediction_type=prediction_type,
            anomaly_estimator=anomaly_estimator,
            n_jobs=n_jobs,
        )
        if len(outputdataName) > 0:
            _write_json(result, outputdataName)
        return result
    except Exception as error:
        traceback.print_exc(file=sys.stdout)
        failure = {"error": "{}".format(error)}
        if len(outputdataName) > 0:
            _write_json(failure, outputdataName)
        return failure


# --- Command line -------------------------------------------------------------------------------


_DESCRIPTION = (
    "Anomaly detection on one time series file (csv, json or csv.gz). The result document "
    "(-output_df, JSON) holds one entry per scored row: its anomaly_score and, unless the "
    "scoring method is IID (scores alone), its anomaly_threshold and anomaly_label, where -1 "
    "marks an anomaly (a score above its threshold) and 1 a normal row; a missing score is "
    "null and an infinite one the text \"Infinity\". The run prints a short summary (under IID: "
    "scores only); a failed run prints its error and exits with status 1."
)


def _time_format_type(text):
    """A time format, or None for integer time stamps (the texts "None", "none", "null")."""
    return None if text in ("None", "none", "null") else text


def _parser():
    parser = argparse.ArgumentParser(description=_DESCRIPTION)
    add = parser.add_argument
    add("-df", "--dataName", type=str, default="./price.csv",
        help="Name or full path of time series datafile")
    add("-output_df", "--outputdataName", type=str, default="",
        help="Name or full path of output place: the result document as JSON")
    add("-em", "--execution_mode", action=AnomalyExecutionModeAction,
        default=AnomalyExecutionModeType.BATCH, choices=["STREAM", "BATCH"],
        help="Run in 'BATCH' (train on every row) or 'STREAM' (train on the first rows, test "
        "on the last -sp share) mode")
    add("-sp", "--train_test_split_ratio", type=float, default=0.7,
        help="Ratio of train-test split: in STREAM mode the share of rows (a fraction "
        "between 0 and 1) or the number of rows (a whole number) kept for the test part, the "
        "last rows of the series")
    add("-fc", "--feature_columns", type=str, nargs="+", default=["sensor_1"],
        help="List of names of the feature columns")
    add("-tc", "--target_columns", type=str, nargs="+", default=["sensor_1"],
        help="List of names of the target columns (the columns scored)")
    add("-tmc", "--time_column", type=str, default="Time", help="Name of the time column")
    add("-tf", "--time_format", type=_time_format_type, default="%Y-%m-%d %H:%M:%S",
        help="Format of the time column, e.g. %%Y-%%m-%%d; None for integer time stamps")
    families = [member.name for member in AnomalyAlgorithmType]
    add("-al", "--algorithm_type", action=AnomalyAlgoAction,
        default=AnomalyAlgorithmType.ENSEMBLEDETECTOR, choices=families,
        help="Type of algorithm to use among [{}]".format(", ".join(families)))
    add("-n", "--num_estimators", type=int, default=None,
        help="Not used, refused when given: RESIDUALDETECTOR fits one forecasting pipeline "
        "and ENSEMBLEDETECTOR combines five")
    add("-dt", "--dag_type", action=DagAction, default=TSPDAGType.EXT_ML,
        choices=["EXT_ML", "STATS", "BENCHMARK_ML", "DL", "TS_DL"],
        help="Type of algorithm to use among [EXT_ML, STATS, BENCHMARK_ML, DL, TS_DL]")
    add("-te", "--total_execution_time", type=int, default=240,
        help="Total execution time allowed to explore models/estimators, in minutes "
        "(RESIDUALDETECTOR and ENSEMBLEDETECTOR)")
    add("-et", "--execution_type", type=str, default="single_node_random_search",
        choices=["single_node_random_search"],
        help="Execution type to use to explore models/estimators among "
        "[single_node_random_search]")
    add("-lb", "--lookback_win", type=lookback_win_type, default="auto",
        help="Lookback window or steps of previous indices to consider; 'auto' chooses it "
        "from the training rows")
    add("-ob", "--observation_window", type=int, default=10,
        help="Observation window to use during anomaly detection")
    add("-sc", "--scoring_method", action=AnomalyScoringAlgoAction,
        default=AnomalyScoringAlgorithmType.CHISQUARE,
        choices=["CHISQUARE", "IID", "QSCORE", "SLIDING_WINDOW", "ADAPTIVE_SLIDING_WINDOW",
                 "CONTEXTUAL_ANOMALY"],
        help='Scoring method to use among ["CHISQUARE", "IID", "QSCORE", "SLIDING_WINDOW", '
        '"ADAPTIVE_SLIDING_WINDOW", "CONTEXTUAL_ANOMALY",]; a row whose score is above its '
        'threshold gets the label -1 (anomaly)')
    add("-st", "--scoring_threshold", type=float, default=10,
        help="Threshold to use for scoring anomalies (CHISQUARE: digits of tail probability, "
        "10 flags windows whose chi-square tail is below 1e-10)")
    add("-pt", "--prediction_type", action=PredTypeAction,
        default=AnomalyScoringPredictionType.RECENT,
        choices=[member.name for member in AnomalyScoringPredictionType],
        help='Prediction type to use among ["RECENT", "BATCH", "SLIDING"]: RECENT scores only '
        'the newest row, SLIDING every row of the test part, BATCH every training row (with '
        '-em BATCH: every row of the file)')
    estimators = [member.name for member in SpanDetectorAlgorithmType]
    add("-ae", "--anomaly_estimator", action=AnomalyEstimatorAction,
        default=SpanDetectorAlgorithmType.ISOLATION_FOREST, choices=estimators,
        help="Anomaly model estimator to perform spanDetector, among [{}]".format(
            ",".join("'{}'".format(name) for name in estimators)))
    return parser


_OPTION_ORDER = (
    "dataName", "outputdataName", "execution_mode", "train_test_split_ratio", "feature_columns",
    "target_columns", "time_column", "time_format", "algorithm_type", "num_estimators",
    "dag_type", "total_execution_time", "execution_type", "lookback_win", "observation_window",
    "scoring_method", "scoring_threshold", "prediction_type", "anomaly_estimator",
)


def _options_text(options):
    # members print as "Enumeration.NAME": a stage plan's full listing would drown the line
    parts = []
    for key, value in options.items():
        shown = str(value) if isinstance(value, Enum) else repr(value)
        parts.append("{!r}: {}".format(key, shown))
    return "{" + ", ".join(parts) + "}"


def _labels_written(entries):
    """Whether the entries of a written document hold labels (any does, or there are none)."""
    return not entries or any("anomaly_label" in entry["value"] for entry in entries)


def _summary(result, output):
    """One line about the result document: its error, or how many rows were scored and
    flagged, and where the document went."""
    if "error" in result:
        return "{{'error': {!r}}}".format(result["error"])
    # counted on the document as it is written, so that the line tells what the file holds
    entries = _json_ready(result).get("result") or []
    if _labels_written(entries):
        flagged = sum(1 for entry in entries if -1 in entry["value"].get("anomaly_label", []))
        text = "{} row(s) scored, {} labelled -1 (anomaly)".format(len(entries), flagged)
    else:
        text = "{} row(s) scored and none labelled: the run gave scores only".format(len(entries))
    missing = sum(1 for entry in entries if None in entry["value"]["anomaly_score"])
    infinite = sum(1 for entry in entries if any(
        score in _INFINITY_TEXTS.values() for score in entry["value"]["anomaly_score"]))
    if missing:
        text += ", {} without a score (NaN, null)".format(missing)
    if infinite:
        text += ", {} with an infinite score (\"Infinity\")".format(infinite)
    text += ", lookback window {}, run time {:.1f} s".format(
        result.get("lookback_window"), float(result.get("run_time", "nan")))
    if entries:
        text += ", rows {} to {}".format(entries[0]["timestamp"], entries[-1]["timestamp"])
    return text + ("; document written to {}".format(output) if output else
                   "; give -output_df to keep the document")


def main():
    """Command line: parse the options, print them, run the file run and print a summary of
    its result. Returns the exit status: 0 for a result document (under IID one of scores
    alone, which the summary says), 1 for an error document."""
    parser = _parser()
    parsed = vars(parser.parse_args())
    if parsed["num_estimators"] is not None:
        parser.error("argument -n/--num_estimators: not used by any family (RESIDUALDETECTOR "
                     "fits one forecasting pipeline, ENSEMBLEDETECTOR combines five); leave it "
                     "out")
    parsed["num_estimators"] = 1
    options = {name: parsed[name] for name in _OPTION_ORDER}
    print("run parameters are: " + _options_text(options))
    result = run_signal_outlier(**options)
    print("results: {}".format(_summary(result, options["outputdataName"])))
    print("num cpus: " + str(os.cpu_count()))
    return 1 if "error" in result else 0


if __name__ == "__main__":
    start_time = time.time()
    status = main()
    print("\n\n== DONE with TOTAL TIME: %d seconds" % (time.time() - start_time))
    sys.exit(status)
