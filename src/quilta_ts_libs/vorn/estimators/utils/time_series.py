"""Estimator utilities of the windowed forecasters.

Keras' scikit-learn regressor wrapper is named in the model type lists by a reference that
resolves against the wrapper modules already loaded in the process: a Keras model object can only
exist once its module is loaded, so TensorFlow is never imported here, and without it the
deep-learning check simply answers False.
"""

# --- Lookback, job count and model-type checks --------------------------------------------------
import sys
from quilta_ts_libs.utils.cores import usable_cpu_count as cpu_count

from sklearn.base import BaseEstimator

from quilta_ts_libs.vorn.estimators.utils._lookback import get_max_lookback

# Modules that define a scikit-learn style ``KerasRegressor`` (scikeras, and the wrappers that
# older TensorFlow / Keras releases shipped).
_KERAS_WRAPPER_MODULES = (
    "scikeras.wrappers",
    "tensorflow.keras.wrappers.scikit_learn",
    "keras.wrappers.scikit_learn",
    "tf_keras.wrappers.scikit_learn",
)


def _loaded_keras_regressors():
    found = []
    for name in _KERAS_WRAPPER_MODULES:
        cls = getattr(sys.modules.get(name), "KerasRegressor", None)
        if isinstance(cls, type) and cls not in found:
            found.append(cls)
    return found


class _KerasRegressorMeta(type):
    def __instancecheck__(cls, obj):
        return any(isinstance(obj, k) for k in _loaded_keras_regressors())

    def __subclasscheck__(cls, sub):
        return any(issubclass(sub, k) for k in _loaded_keras_regressors())


class KerasRegressorRef(metaclass=_KerasRegressorMeta):
    """Stands for Keras' ``KerasRegressor`` in ``isinstance`` tests without importing Keras.

    ``isinstance(model, KerasRegressorRef)`` holds when ``model`` is an instance of the
    ``KerasRegressor`` class of a Keras scikit-learn wrapper module that is loaded.
    """


MODEL_TYPES_SUPPORTED_FOR_DEEP_LEARNING = [KerasRegressorRef]
MODEL_TYPES_SUPPORTED_AS_ESTIMATOR = [KerasRegressorRef, BaseEstimator]


def check_model_type_is_dl(model):
    """True when `model` is an instance of a deep-learning (Keras) model type."""
    for model_type in MODEL_TYPES_SUPPORTED_FOR_DEEP_LEARNING:
        if isinstance(model, model_type):
            return True
    return False


def check_object_is_estimator(model):
    """True when `model` is a Keras regressor or a scikit-learn estimator."""
    for model_type in MODEL_TYPES_SUPPORTED_AS_ESTIMATOR:
        if isinstance(model, model_type):
            return True
    return False


def get_optimized_n_jobs(n_jobs=-1, no_outputs=1):
    """Number of parallel jobs for `no_outputs` independent outputs.

    -1 asks for all processors but one. The result is the requested count capped at
    `no_outputs`, and never below 1 (a pool of 0 workers cannot run anything).
    """
    if n_jobs == -1:
        n_jobs = cpu_count() - 1
    if n_jobs < 1:
        n_jobs = 1
    n_jobs = n_jobs if n_jobs < no_outputs else no_outputs
    return n_jobs if n_jobs >= 1 else 1


# --- end of lookback, job count and model-type checks --------------------------------------------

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

