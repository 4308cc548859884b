"""The regressor factory of the windowed forecasters.

The factory is loaded against recording stand-ins of the leader search, the leader ensemble and
the stage-plan module, so each test sees exactly which keywords and plans reach the constructed
class and which plan getters run with which job count.
"""

import importlib
import importlib.util
import sys
import types
from pathlib import Path

import pytest
from sklearn.linear_model import LinearRegression
from sklearn.preprocessing import MinMaxScaler

import quilta_ts_libs

FACTORY_FILE = (
    Path(quilta_ts_libs.__file__).parent / "vorn" / "estimators" / "utils" / "time_series.py"
)
SEARCH_MODULE = "quilta_ts_libs.vorn.joint_optimizers.auto.leader_search"
BLEND_MODULE = "quilta_ts_libs.vorn.estimators.regression.auto_leader_blend"
PLAN_MODULE = "quilta_ts_libs.vorn.joint_optimizers.utils.numeric_stage_plan"

CONSTANTS = {
    "tiny": "tiny_reg_dag",
    "regression_chain_flat": "regression_chain_flat_dag",
    "regression_chain_tiny": "regression_chain_tiny_dag",
    "MIMO_flat": "mimo_flat_dag",
    "MINO_complete_flat": "complete_mino_flat_dag",
    "xgboost": "xgb_dag",
}
GETTERS = {  # granularity: (getter, takes the job count)
    "flat": ("get_flat_dag", False),
    "multioutput_tiny": ("get_multi_output_tiny_dag", True),
    "multioutput_flat": ("get_multi_output_flat_dag", True),
    "optimised_multioutput_flat": ("get_optimised_multi_output_flat_dag", True),
    "multi_xgboost": ("get_xgboost_multi_dag", True),
    "multi_lgbm": ("get_lgbm_multi_dag", True),
}


def _plan():
    return [[("skip", None), ("minmax", MinMaxScaler())], [("lr", LinearRegression())]]


class _Recording:
    built = []

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        _Recording.built.append(self)


class _FakeSearch(_Recording):
    pass


class _FakeBlend(_Recording):
    pass


@pytest.fixture
def factory(monkeypatch):
    """(factory module, stage-plan stand-in, list of getter calls)."""
    plans = types.ModuleType(PLAN_MODULE)
    for name in CONSTANTS.values():
        setattr(plans, name, _plan())
    plans.lgbm_dag = None  # as when LightGBM is missing
    calls = []
    for getter, _ in GETTERS.values():
        def make(getter=getter):
            def build(*args):
                calls.append((getter, args))
                return _plan()
            return build
        setattr(plans, getter, make())
    search = types.ModuleType(SEARCH_MODULE)
    search.LeaderSearch = _FakeSearch
    blend = types.ModuleType(BLEND_MODULE)
    blend.LeaderBlend = _FakeBlend
    for module in (plans, search, blend):
        monkeypatch.setitem(sys.modules, module.__name__, module)
    monkeypatch.setattr(_Recording, "built", [])
    spec = importlib.util.spec_from_file_location("_regressor_factory_under_test", FACTORY_FILE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module, plans, calls


BASE = dict(total_execution_time=10, execution_time_per_pipeline=2)


@pytest.mark.parametrize("granularity", ["default", "lgbm", *CONSTANTS, *GETTERS])
def test_stage_plan_of_each_granularity(factory, granularity):
    module, plans, calls = factory
    step, reg = module.prepare_regressor(
        dag_granularity=granularity, r_type="AutoRegressor", n_jobs=3, **BASE
    )
    assert step == "AutoRegressor" and isinstance(reg, _FakeSearch)
    options = dict(BASE, execution_platform="spark_node_random_search")
    if granularity == "default":
        assert reg.kwargs == options and calls == []
        return
    stages = reg.kwargs.pop("stages")
    assert reg.kwargs == options
    if granularity == "lgbm":
        assert stages is None and calls == []
    elif granularity in CONSTANTS:
        constant = getattr(plans, CONSTANTS[granularity])
        assert calls == []
        # an own copy of the module plan: same steps, no shared estimator objects
        assert stages is not constant and stages[0][0] == constant[0][0]
        assert stages[0][1][1] is not constant[0][1][1]
        assert type(stages[1][0][1]) is LinearRegression
    else:
        getter, takes_jobs = GETTERS[granularity]
        assert calls == [(getter, (3,) if takes_jobs else ())]
        assert len(stages) == 2


@pytest.mark.parametrize(
    "granularity, n_jobs, received",
    [("multioutput_flat", 0, 1), ("multioutput_flat", 0.0, 1), ("multi_xgboost", -1, -1),
     ("multi_lgbm", 8, 8), ("flat", 0, None), ("tiny", 0, None), ("default", 0, None)],
)
def test_job_count_reaches_only_the_getters(factory, granularity, n_jobs, received):
    module, _, calls = factory
    _, reg = module.prepare_regressor(granularity, 10, 2, "AutoEnsemble", n_jobs=n_jobs)
    assert "n_jobs" not in reg.kwargs
    job_counts = [args[0] for _, args in calls if args]
    assert job_counts == ([] if received is None else [received])


def test_ensemble_options_and_their_factory_defaults(factory):
    module, _, _ = factory
    _, reg = module.prepare_regressor("default", 10, 2, "AutoEnsemble")
    assert isinstance(reg, _FakeBlend)
    assert reg.kwargs == dict(
        BASE, execution_platform="spark_node_random_search", n_leaders_for_ensemble=1,
        n_estimators_for_pred_interval=5, max_samples_for_pred_interval=1.0,
        ensemble_type="voting",
    )
    _, reg = module.prepare_regressor(
        "flat", 30, 3, "AutoEnsemble", "local", 4, 20, 50, "stacked", 2
    )
    assert reg.kwargs["ensemble_type"] == "stacked"
    assert [reg.kwargs[k] for k in ("total_execution_time", "execution_time_per_pipeline",
                                    "execution_platform", "n_leaders_for_ensemble",
                                    "n_estimators_for_pred_interval",
                                    "max_samples_for_pred_interval")] == [30, 3, "local", 4, 20, 50]
    # the search alone drops the ensemble settings without a word
    _, reg = module.prepare_regressor("default", 10, 2, "AutoRegressor", "local", 4, 20, 50, "x")
    assert reg.kwargs == dict(BASE, execution_platform="local")


def test_step_name_is_the_kind_passed_in(factory):
    module, _, _ = factory
    kind = "".join(["Auto", "Ensemble"])
    step, _ = module.prepare_regressor("default", 10, 2, kind)
    assert step is kind


def test_regressors_never_share_plans_or_estimators(factory):
    module, plans, _ = factory
    _, first = module.prepare_regressor("tiny", 10, 2, "AutoEnsemble")
    _, second = module.prepare_regressor("tiny", 10, 2, "AutoEnsemble")
    assert first.kwargs["stages"] is not second.kwargs["stages"]
    first.kwargs["stages"][1][0][1].set_params(fit_intercept=False)
    for plan in (second.kwargs["stages"], plans.tiny_reg_dag):
        assert plan[1][0][1].get_params()["fit_intercept"] is True
    _, a = module.prepare_regressor("flat", 10, 2, "AutoRegressor")
    _, b = module.prepare_regressor("flat", 10, 2, "AutoRegressor")
    assert a.kwargs["stages"] is not b.kwargs["stages"]


@pytest.mark.parametrize(
    "granularity, r_type, code",
    [
        ("no-such-plan", "Stacking", "QUILTATSLIBS0036E"),  # the kind is checked first
        ("tiny", None, "QUILTATSLIBS0036E"),
        ("Tiny", "AutoRegressor", "QUILTATSLIBS0037E"),
        ("MIMO_complete_flat", "AutoEnsemble", "QUILTATSLIBS0037E"),
        ("optimised_multi_output_flat", "AutoEnsemble", "QUILTATSLIBS0037E"),
    ],
)
def test_coded_errors_before_anything_is_built(factory, granularity, r_type, code):
    module, _, calls = factory
    with pytest.raises(Exception, match=code) as err:
        module.prepare_regressor(granularity, 10, 2, r_type)
    if code.endswith("36E"):
        assert str(r_type) in str(err.value)
    assert calls == [] and _Recording.built == []


def test_getter_errors_reach_the_caller(factory, monkeypatch):
    module, plans, _ = factory

    def no_lightgbm(n_jobs):
        raise ImportError("No module named 'lightgbm'")

    monkeypatch.setattr(plans, "get_lgbm_multi_dag", no_lightgbm)
    with pytest.raises(ImportError, match="lightgbm"):
        module.prepare_regressor("multi_lgbm", 10, 2, "AutoEnsemble")
    assert _Recording.built == []


def test_factory_builds_the_real_ensemble():
    """With the real search classes in place, the preset call yields an unfitted LeaderBlend."""
    importlib.import_module(BLEND_MODULE)
    importlib.import_module(PLAN_MODULE)
    time_series = importlib.import_module("quilta_ts_libs.vorn.estimators.utils.time_series")
    step, reg = time_series.prepare_regressor(
        dag_granularity="flat", total_execution_time=1, execution_time_per_pipeline=1,
        r_type="AutoEnsemble", n_leaders_for_ensemble=1, n_estimators_for_pred_interval=5,
        max_samples_for_pred_interval=1.0, ensemble_type="voting", n_jobs=1,
    )
    assert step == "AutoEnsemble" and type(reg).__name__ == "LeaderBlend"
    assert reg.n_leaders_for_ensemble == 1 and reg.n_estimators_for_pred_interval == 5
    assert reg.stages is not None
