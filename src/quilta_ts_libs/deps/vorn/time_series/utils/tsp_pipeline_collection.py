"""Forecasting-pipeline search for the forecast-residual anomaly detectors."""

import copy

import numpy as np

from quilta_ts_libs.deps.vorn.pipeline.sequence_forecast import SequenceForecastPipeline


def _stage_plan(dag_type):
    stages = getattr(dag_type, "value", dag_type)
    if not isinstance(stages, list) or not stages:
        raise ValueError("dag_type must be a forecasting stage plan (a non-empty list of stages)")
    for stage in stages:
        if len(stage) == 0:
            raise ValueError(
                "The forecasting stage plan %s has an empty stage: its models need a package "
                "that is not installed (TensorFlow for the deep-learning plans)"
                % getattr(dag_type, "name", "given")
            )
    # the plans are shared module constants: the search gets instances of its own
    return copy.deepcopy(stages)


def _per_pipeline_budget(total_execution_time):
    if total_execution_time is None or total_execution_time == -1:
        return 2
    return min(2, total_execution_time)


def generate_tsp_models(
    X,
    feature_columns,
    target_columns,
    lookback_win,
    pred_win=1,
    dag_type=None,
    total_execution_time=240,
    execution_type="single_node_random_search",
    store_lookback_history=True,
    num_estimators=4,
    n_jobs=4,
):
    """Search forecasting pipelines over the stage plan `dag_type` on the array `X`.

    Every path of the plan becomes a forecasting pipeline with the given window settings and
    is scored on a hold-out of the last rows (`SequenceForecastPipeline`), by the back end
    `execution_type` with `n_jobs` jobs and a budget of `total_execution_time` minutes.

    Returns (best, all): `all` holds one (pipeline, score) pair per path, in path order, the
    score NaN for a path that did not finish; `best` holds the at most `num_estimators`
    finished pairs with the highest scores, best first.
    """
    if dag_type is None:
        raise ValueError("dag_type must name a forecasting stage plan")
    stages = _stage_plan(dag_type)
    search = SequenceForecastPipeline(
        feature_columns=list(feature_columns),
        target_columns=list(target_columns),
        lookback_win=lookback_win,
        pred_win=pred_win,
        store_lookback_history=store_lookback_history,
    )
    search.add_stages(stages)
    search.execute(
        np.asarray(X, dtype=np.float64),
        exectype=execution_type,
        n_jobs=n_jobs,
        total_execution_time=total_execution_time,
        # no single pipeline may outlast the whole budget
        max_eval_time_minute=_per_pipeline_budget(total_execution_time),
    )
    pipelines = list(search.best_estimators)
    scores = np.asarray(search.best_scores, dtype=np.float64)
    all_pairs = list(zip(pipelines, scores.tolist()))
    finished = [i for i in np.argsort(-scores, kind="stable") if not np.isnan(scores[i])]
    keep = max(int(num_estimators), 1)
    best_pairs = [all_pairs[i] for i in finished[:keep]]
    return best_pairs, all_pairs
