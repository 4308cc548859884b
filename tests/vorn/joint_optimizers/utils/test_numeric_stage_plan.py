import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from sklearn.base import is_regressor
from sklearn.linear_model import LinearRegression
from sklearn.multioutput import MultiOutputRegressor, RegressorChain
from sklearn.pipeline import Pipeline

import quilta_ts_libs.deps.vorn.utils.numeric_stage_plan as deps_plan
import quilta_ts_libs.vorn.joint_optimizers.utils.numeric_stage_plan as plan
from quilta_ts_libs.deps.vorn.feature_engineering.model_based_feature_generator import (
    ModelbasedFeatureGenerator,
)
from quilta_ts_libs.deps.vorn.pipeline.graph import VORNGraph
from quilta_ts_libs.deps.vorn.utils.bypass import Bypass

SHAPES = {
    "get_tiny_dag": [2, 3, 2, 7, 4],
    "get_flat_dag": [2, 5],
    "get_multi_output_flat_dag": [2, 3],
    "get_multi_output_tiny_dag": [2, 3, 2, 7, 4],
    "get_regression_chain_flat_dag": [2, 3],
    "get_regression_chain_tiny_dag": [2, 3, 2, 7, 4],
    "get_MIMO_flat_dag": [2, 3],
    "get_MIMO_complete_flat_dag": [2, 16],
    "get_xgboost_multi_dag": [1],
    "get_lgbm_multi_dag": [1],
    "get_xgb_dag": [1],
    "get_lgbm_dag": [1],
}
CONSTANTS = {
    "tiny_reg_dag": "get_tiny_dag",
    "flat_reg_dag": "get_flat_dag",
    "multi_output_flat_dag": "get_multi_output_flat_dag",
    "multi_output_tiny_dag": "get_multi_output_tiny_dag",
    "regression_chain_flat_dag": "get_regression_chain_flat_dag",
    "regression_chain_tiny_dag": "get_regression_chain_tiny_dag",
    "mimo_flat_dag": "get_MIMO_flat_dag",
    "complete_mino_flat_dag": "get_MIMO_complete_flat_dag",
    "xgb_dag": "get_xgb_dag",
    "xgboost_multi_dag": "get_xgboost_multi_dag",
    "lgbm_multi_dag": "get_lgbm_multi_dag",
    "lgbm_dag": "get_lgbm_dag",
}


def names(stages):
    return [[name for name, _ in stage] for stage in stages]


def estimators(stages):
    return [est for stage in stages for _, est in stage]


@pytest.mark.parametrize("builder", sorted(SHAPES))
def test_builders_give_new_plans_of_the_right_shape(builder):
    first, second = getattr(deps_plan, builder)(), getattr(plan, builder)()
    assert [len(stage) for stage in first] == SHAPES[builder]
    assert names(first) == names(second)
    ids = {id(e) for e in estimators(first)} | {id(e) for e in estimators(second)}
    assert len(ids) == 2 * len(estimators(first))
    constant = getattr(plan, next(c for c, b in CONSTANTS.items() if b == builder))
    assert not {id(e) for e in estimators(first)} & {id(e) for e in estimators(constant)}
    assert is_regressor(first[-1][0][1])
    # the pipeline graph refuses a stage that repeats a step name
    assert all(len(set(stage_names)) == len(stage_names) for stage_names in names(first))
    VORNGraph().set_stages(first)
    for stage in first[:-1]:
        assert isinstance(stage[0][1], Bypass) and stage[0][0].lower().startswith("skip")


@pytest.mark.parametrize("constant, builder", sorted(CONSTANTS.items()))
def test_constants_are_shared_lists_under_both_paths(constant, builder):
    value = getattr(plan, constant)
    assert value is getattr(deps_plan, constant)
    assert names(value) == names(getattr(plan, builder)())


def test_step_names_and_seeds():
    tiny = deps_plan.get_tiny_dag()
    assert names(tiny)[0] == ["skiptransformation", "polynomialfeatures"]
    assert names(tiny)[3][0] == "SkipModelFeatureGeneration"
    assert names(tiny)[4] == [
        "linearregression", "gradientboostingregressor", "extratreesregressor", "xgbregressor"
    ]
    mo_names = ["molinearregression", "mogradientboostingregressor", "moextratreesregressor",
                "moxgbregressor"]
    assert names(deps_plan.get_multi_output_tiny_dag())[4] == mo_names
    chain = deps_plan.get_regression_chain_tiny_dag()
    assert names(chain)[4] == mo_names
    assert all(isinstance(e, RegressorChain) for _, e in chain[4])
    flat = dict(deps_plan.get_flat_dag()[1])
    assert flat["gradientboostingregressor"].random_state == 0
    assert flat["sgdregressor"].get_params()["early_stopping"] is True
    xgb = flat["xgbregressor"].get_params()
    assert (xgb["random_state"], xgb["max_depth"], xgb["n_jobs"], xgb["base_score"]) == (0, 3, 1, 0.5)
    assert deps_plan.get_xgb_dag()[0][0][1].get_params()["max_depth"] is None
    assert dict(deps_plan.get_MIMO_flat_dag()[1])["extratreesregressor"].random_state == 42
    complete = deps_plan.get_MIMO_complete_flat_dag()[1]
    assert [n for n, _ in complete].count("lassolars") == 1
    complete = dict(complete)
    assert complete["elasticnet"].random_state is None
    assert complete["ridge"].random_state == complete["lasso"].random_state == 42
    features = dict(tiny[3])
    assert isinstance(features["lassolarsfeature"], ModelbasedFeatureGenerator)
    assert features["randomforestregressorfeature"].estimator.random_state == 42


@pytest.mark.parametrize(
    "builder", ["get_multi_output_flat_dag", "get_multi_output_tiny_dag", "get_xgboost_multi_dag",
                "get_lgbm_multi_dag", "get_optimised_multi_output_flat_dag"]
)
def test_job_count_reaches_every_wrapper(builder):
    build = getattr(plan, builder)
    for stages, expected in [(build(4), 4), (build(n_jobs=4), 4), (build(), -1)]:
        wrappers = [e for _, e in stages[-1] if isinstance(e, MultiOutputRegressor)]
        assert wrappers and all(w.n_jobs == expected for w in wrappers)
    if builder == "get_multi_output_flat_dag":
        inner = {n: e.estimator for n, e in build(4)[1]}
        assert inner["molinearregression"].n_jobs == 1
        assert inner["moxgbregressor"].get_params()["n_jobs"] == 1
    with pytest.raises(TypeError):
        build(1, 2)


@pytest.mark.parametrize(
    "call",
    [lambda: deps_plan.get_flat_dag(1), lambda: deps_plan.get_xgb_dag(n_jobs=1),
     lambda: deps_plan.get_tiny_dag(1), lambda: deps_plan.get_MIMO_complete_flat_dag(x=1),
     lambda: deps_plan.get_multi_output_tiny_dag(jobs=2),
     lambda: deps_plan.get_regression_chain_tiny_dag(1), lambda: deps_plan.get_MIMO_flat_dag(1),
     lambda: deps_plan.get_regression_chain_flat_dag(x=1), lambda: deps_plan.get_lgbm_dag(1),
     lambda: deps_plan.get_lgbm_multi_dag(1, 2), lambda: deps_plan.get_multi_output_flat_dag(4, n_jobs=4),
     lambda: deps_plan.get_multi_output_flat_dag(jobs=4), lambda: deps_plan.get_xgboost_multi_dag(jobs=4)],
)
def test_argument_errors(call):
    with pytest.raises(TypeError):
        call()


def test_lightgbm_builders_need_lightgbm(monkeypatch):
    assert isinstance(plan.lgbm_dag, list) and isinstance(plan.lgbm_multi_dag, list)
    monkeypatch.setitem(sys.modules, "lightgbm", None)
    with pytest.raises(ImportError):
        deps_plan.get_lgbm_dag()
    with pytest.raises(ImportError):
        deps_plan.get_lgbm_multi_dag()
    # the shared plans become None only for a missing LightGBM; a broken one is reported
    assert deps_plan._plan_if_installed(deps_plan.get_lgbm_dag) is None
    assert deps_plan._plan_if_installed(deps_plan.get_lgbm_multi_dag) is None

    def broken_install():
        raise OSError("libgomp.so.1: cannot open shared object file")

    with pytest.raises(OSError, match="libgomp"):
        deps_plan._plan_if_installed(broken_install)


def test_skip_steps_pass_through_and_feature_generator_appends_predictions():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(30, 3))
    y = X @ [1.0, 2.0, 3.0] + 1.0
    stages = deps_plan.get_tiny_dag()
    all_skip = Pipeline([stage[0] for stage in stages[:4]] + [stages[4][0]])
    direct = LinearRegression().fit(X, y)
    np.testing.assert_allclose(all_skip.fit(X, y).predict(X), direct.predict(X), rtol=1e-10)

    given = LinearRegression()
    generator = ModelbasedFeatureGenerator(given).fit(X, y)
    out = generator.transform(X)
    assert out.shape == (30, 4)
    np.testing.assert_array_equal(out[:, :3], X)
    np.testing.assert_allclose(out[:, 3], direct.predict(X), rtol=1e-10)
    assert not hasattr(given, "coef_")
    two_targets = ModelbasedFeatureGenerator(LinearRegression()).fit(X, np.c_[y, -y])
    assert two_targets.transform(X).shape == (30, 5)


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.DataConversionWarning")
def test_feature_generator_fits_a_single_target_regressor_per_target_column():
    # the multi-output five-stage spaces put gradient boosting (one target only) before a
    # wrapped regressor of two targets
    from sklearn.ensemble import GradientBoostingRegressor

    rng = np.random.RandomState(1)
    X = rng.normal(size=(30, 3))
    Y = np.c_[X @ [1.0, 2.0, 3.0], np.sin(X[:, 0])]
    generator = ModelbasedFeatureGenerator(GradientBoostingRegressor(n_estimators=5, random_state=0))
    out = generator.fit(X, Y).transform(X)
    per_column = [GradientBoostingRegressor(n_estimators=5, random_state=0).fit(X, Y[:, j]).predict(X)
                  for j in range(2)]
    np.testing.assert_allclose(out[:, 3:], np.column_stack(per_column), rtol=1e-12)
    assert isinstance(generator.estimator_, MultiOutputRegressor)
    # one target column, or a regressor of several targets: fitted as it is
    assert not isinstance(generator.fit(X, Y[:, :1]).estimator_, MultiOutputRegressor)
    assert isinstance(ModelbasedFeatureGenerator(LinearRegression()).fit(X, Y).estimator_,
                      LinearRegression)


# Seeded steps of every space (the seed anywhere in the step, wrapper or wrapped regressor);
# every other step carries no seed at all.
_FIVE_STAGE_FRONT = {"pca": 42, "lassolarsfeature": 42, "decisiontreeregressorfeature": 42,
                     "gradientboostingregressorfeature": 42, "baggingregressorfeature": 42,
                     "randomforestregressorfeature": 42}
_WRAPPED_TINY = {"mogradientboostingregressor": 42, "moextratreesregressor": 42,
                 "moxgbregressor": 42}
SEEDS = {
    "get_flat_dag": {"gradientboostingregressor": 0, "sgdregressor": 0, "xgbregressor": 0},
    "get_multi_output_flat_dag": {"mosgdregressor": 0, "moxgbregressor": 0},
    "get_regression_chain_flat_dag": {"rcgradientboostingregressor": 42, "rcxgbregressor": 42},
    "get_MIMO_flat_dag": {"extratreesregressor": 42},
    "get_tiny_dag": dict(_FIVE_STAGE_FRONT, gradientboostingregressor=42, extratreesregressor=42,
                         xgbregressor=42),
    "get_multi_output_tiny_dag": dict(_FIVE_STAGE_FRONT, **_WRAPPED_TINY),
    "get_regression_chain_tiny_dag": dict(_FIVE_STAGE_FRONT, **_WRAPPED_TINY),
    "get_MIMO_complete_flat_dag": {
        name: 42 for name in ("extratreesregressor", "ridge", "lasso", "lassolars",
                              "decisiontreeregressor", "mlpregressor", "baggingregressor",
                              "randomforestregressor", "gaussianprocessregressor",
                              "ransacregressor")},
    "get_xgb_dag": {"xgbregressor": 42},
    "get_xgboost_multi_dag": {"moxgbregressor": 42},
    "get_lgbm_dag": {"lgbmregressor": 42},
    "get_lgbm_multi_dag": {"molgbmregressor": 42},
}


def _seeds(estimator):
    params = estimator.get_params(deep=True)
    return {v for k, v in params.items() if k.rsplit("__", 1)[-1] == "random_state" and v is not None}


@pytest.mark.parametrize("builder", sorted(SEEDS))
def test_seed_of_every_step(builder):
    seeded = SEEDS[builder]
    got = {name: _seeds(est) for stage in getattr(deps_plan, builder)() for name, est in stage}
    assert set(seeded) <= set(got)
    assert got == {name: ({seeded[name]} if name in seeded else set()) for name in got}


# The fixed XGBoost settings of the flat spaces: the floats are floats, every other number an int
FLAT_XGB = {"random_state": 0, "objective": "reg:squarederror", "base_score": 0.5,
            "booster": "gbtree", "colsample_bylevel": 1, "colsample_bynode": 1,
            "colsample_bytree": 1, "gamma": 0, "learning_rate": 0.1, "max_delta_step": 0,
            "max_depth": 3, "min_child_weight": 1, "reg_alpha": 0, "reg_lambda": 1,
            "scale_pos_weight": 1, "subsample": 1, "n_jobs": 1}


@pytest.mark.parametrize("regressor", [
    lambda: dict(deps_plan.get_flat_dag()[1])["xgbregressor"],
    lambda: dict(deps_plan.get_multi_output_flat_dag(3)[1])["moxgbregressor"].estimator,
])
def test_fixed_xgboost_settings_of_the_flat_spaces(regressor):
    params = regressor().get_params()
    assert {k: (params[k], type(params[k])) for k in FLAT_XGB} == {
        k: (v, type(v)) for k, v in FLAT_XGB.items()}
    # everything else stays at the library's default
    assert params["n_estimators"] is None and params["tree_method"] is None


_LOAD_WITHOUT = textwrap.dedent("""
    import json, sys

    sys.modules["lightgbm"] = None  # import lightgbm raises ImportError
    import quilta_ts_libs.deps.vorn.utils.numeric_stage_plan as plan
    names = ["tiny_reg_dag", "flat_reg_dag", "multi_output_flat_dag", "multi_output_tiny_dag",
             "regression_chain_flat_dag", "regression_chain_tiny_dag", "mimo_flat_dag",
             "complete_mino_flat_dag", "xgb_dag", "xgboost_multi_dag", "lgbm_multi_dag",
             "lgbm_dag"]
    kinds = {n: type(getattr(plan, n)).__name__ for n in names}
    try:
        plan.get_lgbm_dag()
        lgbm_call = None
    except ImportError as error:
        lgbm_call = type(error).__name__

    del sys.modules["quilta_ts_libs.deps.vorn.utils.numeric_stage_plan"]
    sys.modules["xgboost"] = None
    try:
        import quilta_ts_libs.deps.vorn.utils.numeric_stage_plan
        without_xgboost = None
    except ImportError as error:
        without_xgboost = [type(error).__name__, error.name]
    print(json.dumps([kinds, lgbm_call, without_xgboost]))
""")


def test_loading_without_lightgbm_or_xgboost():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", _LOAD_WITHOUT], capture_output=True, text=True,
                          env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    kinds, lgbm_call, without_xgboost = json.loads(done.stdout.strip().splitlines()[-1])
    # without LightGBM the module loads: its two plans are None, the ten others stage lists
    assert kinds.pop("lgbm_dag") == kinds.pop("lgbm_multi_dag") == "NoneType"
    assert set(kinds.values()) == {"list"} and len(kinds) == 10
    assert lgbm_call == "ModuleNotFoundError"
    # without XGBoost it does not load, and the importer sees the import error itself
    assert without_xgboost == ["ModuleNotFoundError", "xgboost"]


def _described(stages):
    """Each stage as "step name:class", a wrapper with its wrapped class in brackets."""
    def kind(est):
        name = type(est).__name__
        if isinstance(est, (MultiOutputRegressor, RegressorChain, ModelbasedFeatureGenerator)):
            name += "(%s)" % type(est.estimator).__name__
        return name

    return [["%s:%s" % (name, kind(est)) for name, est in stage] for stage in stages]


_SCALING = ["skipscaling:Bypass", "minmaxscaler:MinMaxScaler"]
_FRONT = [
    ["skiptransformation:Bypass", "polynomialfeatures:PolynomialFeatures"],
    ["skipscaling:Bypass", "standardscaler:StandardScaler", "minmaxscaler:MinMaxScaler"],
    ["skipfeaturepreprocessing:Bypass", "pca:PCA"],
    ["SkipModelFeatureGeneration:Bypass"] + [
        "%sfeature:ModelbasedFeatureGenerator(%s)" % (cls.lower(), cls)
        for cls in ("LassoLars", "KNeighborsRegressor", "DecisionTreeRegressor",
                    "GradientBoostingRegressor", "BaggingRegressor", "RandomForestRegressor")],
]
_TINY_REGRESSORS = ["LinearRegression", "GradientBoostingRegressor", "ExtraTreesRegressor",
                    "XGBRegressor"]
STEPS = {
    "get_flat_dag": [_SCALING, [
        "linearregression:LinearRegression", "gradientboostingregressor:GradientBoostingRegressor",
        "kneighborsregressor:KNeighborsRegressor", "sgdregressor:SGDRegressor",
        "xgbregressor:XGBRegressor"]],
    "get_multi_output_flat_dag": [_SCALING, [
        "molinearregression:MultiOutputRegressor(LinearRegression)",
        "mosgdregressor:MultiOutputRegressor(SGDRegressor)",
        "moxgbregressor:MultiOutputRegressor(XGBRegressor)"]],
    "get_regression_chain_flat_dag": [_SCALING, [
        "rclinearregression:RegressorChain(LinearRegression)",
        "rcgradientboostingregressor:RegressorChain(GradientBoostingRegressor)",
        "rcxgbregressor:RegressorChain(XGBRegressor)"]],
    "get_MIMO_flat_dag": [_SCALING, [
        "linearregression:LinearRegression", "kneighborsregressor:KNeighborsRegressor",
        "extratreesregressor:ExtraTreesRegressor"]],
    "get_tiny_dag": _FRONT + [["%s:%s" % (c.lower(), c) for c in _TINY_REGRESSORS]],
    "get_multi_output_tiny_dag": _FRONT + [
        ["mo%s:MultiOutputRegressor(%s)" % (c.lower(), c) for c in _TINY_REGRESSORS]],
    "get_regression_chain_tiny_dag": _FRONT + [
        ["mo%s:RegressorChain(%s)" % (c.lower(), c) for c in _TINY_REGRESSORS]],
    # "lassolars" once: the pipeline graph refuses a repeated step name in a stage
    "get_MIMO_complete_flat_dag": [_SCALING, ["%s:%s" % (c.lower(), c) for c in (
        "LinearRegression", "KNeighborsRegressor", "ExtraTreesRegressor", "Ridge", "Lasso",
        "ElasticNet", "LassoLars", "OrthogonalMatchingPursuit", "DecisionTreeRegressor",
        "MLPRegressor", "BaggingRegressor", "RandomForestRegressor", "PLSRegression",
        "GaussianProcessRegressor", "KernelRidge", "RANSACRegressor")]],
    "get_xgb_dag": [["xgbregressor:XGBRegressor"]],
    "get_xgboost_multi_dag": [["moxgbregressor:MultiOutputRegressor(XGBRegressor)"]],
    "get_lgbm_dag": [["lgbmregressor:LGBMRegressor"]],
    "get_lgbm_multi_dag": [["molgbmregressor:MultiOutputRegressor(LGBMRegressor)"]],
}


@pytest.mark.parametrize("builder", sorted(STEPS))
def test_step_names_and_classes_of_every_space(builder):
    assert _described(getattr(deps_plan, builder)()) == STEPS[builder]
