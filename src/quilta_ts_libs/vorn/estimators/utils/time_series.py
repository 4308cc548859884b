"""Estimator utilities of the windowed forecasters."""

# --- Regressor factory -------------------------------------------------------------------------
import copy
import importlib

from quilta_ts_libs.utils.messages.messages import Messages
from quilta_ts_libs.vorn.estimators.regression.auto_leader_blend import LeaderBlend
from quilta_ts_libs.vorn.joint_optimizers.auto.leader_search import LeaderSearch
from quilta_ts_libs.vorn.joint_optimizers.utils.numeric_stage_plan import (
    complete_mino_flat_dag,
    lgbm_dag,
    mimo_flat_dag,
    regression_chain_flat_dag,
    regression_chain_tiny_dag,
    tiny_reg_dag,
    xgb_dag,
)

_STAGE_PLAN_MODULE = "quilta_ts_libs.vorn.joint_optimizers.utils.numeric_stage_plan"

# Stage plan per dag granularity: (name, kind, source). Kind "default" passes no plan, "constant"
# a plan built once when the stage-plan module loaded (source: its name in this module), "getter"
# and "getter_jobs" a new plan from the stage-plan getter named by source, called without
# argument or with the job count. Matched by equality, top to bottom.
_DAG_GRANULARITIES = (
    ("default", "default", None),
    ("tiny", "constant", "tiny_reg_dag"),
    ("flat", "getter", "get_flat_dag"),
    ("multioutput_tiny", "getter_jobs", "get_multi_output_tiny_dag"),
    ("multioutput_flat", "getter_jobs", "get_multi_output_flat_dag"),
    ("optimised_multioutput_flat", "getter_jobs", "get_optimised_multi_output_flat_dag"),
    ("regression_chain_flat", "constant", "regression_chain_flat_dag"),
    ("regression_chain_tiny", "constant", "regression_chain_tiny_dag"),
    ("MIMO_flat", "constant", "mimo_flat_dag"),
    ("MINO_complete_flat", "constant", "complete_mino_flat_dag"),
    ("multi_xgboost", "getter_jobs", "get_xgboost_multi_dag"),
    ("multi_lgbm", "getter_jobs", "get_lgbm_multi_dag"),
    ("xgboost", "constant", "xgb_dag"),
    ("lgbm", "constant", "lgbm_dag"),
)


def prepare_regressor(
    dag_granularity,
    total_execution_time,
    execution_time_per_pipeline,
    r_type,
    execution_platform="spark_node_random_search",
    n_leaders_for_ensemble=1,
    n_estimators_for_pred_interval=5,
    max_samples_for_pred_interval=1.0,
    ensemble_type="voting",
    n_jobs=-1,
):
    """Build the unfitted regressor step of a windowed forecaster.

    `r_type` "AutoRegressor" gives a `LeaderSearch`, "AutoEnsemble" a `LeaderBlend` of the search
    leaders; either searches the stage plan named by `dag_granularity` ("default" leaves the
    class's own plan). `n_jobs` reaches only the plan getters that take a job count (0 becomes 1).
    Returns the pair (`r_type`, regressor).
    """
    if n_jobs == 0:
        n_jobs = 1
    options = {
        "total_execution_time": total_execution_time,
        "execution_time_per_pipeline": execution_time_per_pipeline,
        "execution_platform": execution_platform,
    }
    regressors = {"AutoRegressor": LeaderSearch, "AutoEnsemble": LeaderBlend}
    if not any(r_type == key for key in regressors):
        # str(): a None kind would otherwise be dropped from the message arguments.
        raise Exception(Messages.get_message(str(r_type), message_id="QUILTATSLIBS0036E"))
    if r_type == "AutoEnsemble":
        options["n_leaders_for_ensemble"] = n_leaders_for_ensemble
        options["n_estimators_for_pred_interval"] = n_estimators_for_pred_interval
        options["max_samples_for_pred_interval"] = max_samples_for_pred_interval
        options["ensemble_type"] = ensemble_type

    for name, kind, source in _DAG_GRANULARITIES:
        if dag_granularity == name:
            break
    else:
        raise Exception(Messages.get_message(message_id="QUILTATSLIBS0037E"))
    if kind == "constant":
        # The module-level plan is built once; every regressor gets its own copy so that no two
        # regressors share (and fit) the same estimator objects.
        options["stages"] = copy.deepcopy(globals()[source])
    elif kind == "getter":
        options["stages"] = getattr(importlib.import_module(_STAGE_PLAN_MODULE), source)()
    elif kind == "getter_jobs":
        options["stages"] = getattr(importlib.import_module(_STAGE_PLAN_MODULE), source)(n_jobs)

    return r_type, regressors[r_type](**options)


# --- end of regressor factory ------------------------------------------------------------------
