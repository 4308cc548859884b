"""The classification search keeps to its budget and memory and skips what cannot run.

Data are of GunPoint's size (50 rows, 244 feature columns, two string classes), made here.
No test waits for a real budget: the search's clock jumps past the deadline when a chosen fit
of the search begins, and the tests count fits, not seconds.
"""

import importlib
import math
from pathlib import Path

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.decomposition import NMF
from sklearn.discriminant_analysis import QuadraticDiscriminantAnalysis
from sklearn.feature_selection import SelectKBest
from sklearn.kernel_approximation import AdditiveChi2Sampler
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import StratifiedKFold, cross_val_score
from sklearn.naive_bayes import MultinomialNB
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import (
    KBinsDiscretizer,
    MaxAbsScaler,
    MinMaxScaler,
    Normalizer,
    OneHotEncoder,
    PolynomialFeatures,
    QuantileTransformer,
    StandardScaler,
)
from xgboost import XGBClassifier

from quilta_ts_libs.deps.vorn.auto import _label_fitness as fitness
from quilta_ts_libs.deps.vorn.auto import _label_workers as workers
from quilta_ts_libs.deps.vorn.auto.auto_classification import AutoClassification
from quilta_ts_libs.deps.vorn.feature_engineering.model_based_feature_generator import (
    ModelbasedFeatureGenerator,
)
from quilta_ts_libs.deps.vorn.pipeline.execution_types import _path_search
from quilta_ts_libs.deps.vorn.utils import label_stage_plan as lsp
from quilta_ts_libs.deps.vorn.utils.bypass import Bypass

HERE = Path(__file__).resolve().parent
GENEROUS = dict(total_execution_time=60, execution_time_per_pipeline=60, cv=3,
                num_options_per_pipeline_for_random_search=1)


@pytest.fixture
def steps(monkeypatch):
    monkeypatch.syspath_prepend(str(HERE))  # here and in the search's worker processes
    return importlib.import_module("_label_search_steps")


def gunpoint_like(seed=0):
    rng = np.random.RandomState(seed)
    y = np.array(["1"] * 25 + ["2"] * 25)
    X = rng.normal(size=(50, 244)) + 0.8 * (y == "2")[:, None]
    return X, y


def test_budget_ends_running_workers_and_starts_nothing_after_it(steps, tmp_path, monkeypatch):
    """Two workers (n_jobs=2): the first fit of the search hangs; the other worker scores one
    candidate (three folds), and the first fold of its next candidate, the fifth fit, spends
    the budget. The hanging worker is ended, nothing starts afterwards and the search returns
    what was scored before. (A budget spent inside the scored candidate's last fold would race
    its result against the search's next look at the clock.)"""
    log, flag = str(tmp_path / "fits.log"), str(tmp_path / "spent")
    monkeypatch.setattr(workers, "wall_clock", steps.FlagClock(flag))
    X, y = gunpoint_like()
    stage = [(f"m{tag}", steps.LoggedMajority(tag=str(tag), log=log, flag=flag, hang_at=1,
                                              spend_at=5, hang_seconds=600))
             for tag in range(12)]
    engine = AutoClassification(stages=[stage], n_jobs=2, **GENEROUS)
    engine.search(X, y)
    fits = steps.read_log(log)
    begun = [row for row in fits if row[3] == "begin"]
    hung_tag = begun[0][2]
    assert not [row for row in fits if row[2] == hung_tag and row[3] == "end"]  # was ended
    # at most one fit per worker may begin after the budget is spent (it passed its check
    # just before), and no candidate starts
    late = [row for row in begun if row[1]]
    assert len(late) <= 2
    started = {row[2] for row in begun}
    assert len(engine.explored_score) == len(started) < len(stage)
    by_tag = {name[1:]: error for name, error in zip(
        [p.steps[0][0] for p in engine.explored_estimator], engine.explored_error)}
    assert by_tag[hung_tag] == f"stopped inside a fold: {workers.BUDGET_SPENT}"
    # the candidate scored before the budget ran out is kept as the best one
    assert np.isfinite(engine.best_score_so_far) and None in engine.explored_error
    assert clone(engine).get_params()["n_jobs"] == 2


@pytest.mark.parametrize("n_jobs, expected", [
    # None: every core; negative: counted back from the cores as joblib does (-1 every
    # core, -2 all but one), never below one worker; 0: one worker
    (None, 4), (-1, 4), (-2, 3), (-4, 1), (-9, 1), (0, 1), (1, 1), (3, 3), (6, 6)])
def test_n_jobs_resolves_to_a_worker_count(monkeypatch, n_jobs, expected):
    monkeypatch.setattr(_path_search, "usable_cpu_count", lambda: 4)
    assert _path_search.resolve_n_jobs(n_jobs) == expected


@pytest.mark.parametrize("n_jobs", [1, 2])
def test_a_worker_that_dies_inside_a_fit_fails_its_candidate_only(steps, tmp_path, n_jobs):
    """The third candidate's fit ends its worker process with exit code 3: that candidate is
    recorded as failed with the exit code, a new worker takes over and every other candidate
    is scored in full (three folds each)."""
    log = str(tmp_path / "fits.log")
    X, y = gunpoint_like()
    stage = [(f"m{tag}", steps.LoggedMajority(tag=str(tag), log=log)) for tag in range(5)]
    stage.insert(2, ("crash", steps.ExitingMajority(exit_code=3)))
    engine = AutoClassification(stages=[stage], n_jobs=n_jobs, **GENEROUS)
    engine.search(X, y)
    outcome = {p.steps[0][0]: (s, e) for p, s, e in zip(
        engine.explored_estimator, engine.explored_score, engine.explored_error)}
    assert set(outcome) == {name for name, _ in stage}
    score, error = outcome.pop("crash")
    assert math.isnan(score) and "exit code 3" in error
    assert all(e is None and np.isfinite(s) for s, e in outcome.values()), outcome
    begun = [row[2] for row in steps.read_log(log) if row[3] == "begin"]
    assert sorted(begun) == sorted(str(tag) for tag in range(5) for _ in range(3))
    assert engine.best_path_info["steps"] in [[name] for name in outcome]


def test_memory_guard_refuses_a_candidate_past_its_bound(steps, monkeypatch):
    monkeypatch.setattr(workers, "worker_memory_bound", lambda count: 400 * 1024 * 1024)
    X, y = gunpoint_like()
    stage = [("big", steps.LoggedMajority(allocate_mib=2048)),
             ("small", steps.LoggedMajority(allocate_mib=8))]
    engine = AutoClassification(stages=[stage], n_jobs=1, **GENEROUS)
    engine.search(X, y)
    errors = dict(zip([p.steps[0][0] for p in engine.explored_estimator],
                      engine.explored_error))
    assert errors["small"] is None
    assert errors["big"].startswith("MemoryError") and "memory bound" in errors["big"]
    assert engine.best_path_info["steps"] == ["small"]


@pytest.mark.parametrize("n_features, degree, interaction_only, include_bias", [
    (1, 2, False, True), (5, 2, False, True), (7, 3, True, False), (10, (2, 3), False, True),
    (30, 2, False, False)])
def test_polynomial_width_matches_scikit_learn(n_features, degree, interaction_only,
                                               include_bias):
    step = PolynomialFeatures(degree=degree, interaction_only=interaction_only,
                              include_bias=include_bias)
    reference = clone(step).fit(np.zeros((2, n_features))).n_output_features_
    assert fitness.polynomial_width(n_features, step) == reference


def test_plan_leaves_out_the_polynomial_expansion_of_wide_data():
    shared = lsp.auto_label_stage_plan
    plan, left_out = fitness.fitting_plan(shared, 244)
    assert left_out == ["polynomialfeatures"]
    assert [key for key, _ in plan[0]] == [key for key, _ in shared[0]
                                           if key != "polynomialfeatures"]
    assert plan[1:] == shared[1:] and len(shared[0]) == 6  # the shared plan is untouched
    assert fitness.fitting_plan(shared, 20) == (shared, [])
    # a setting drawn for a narrower plan is refused before it is built into anything
    facts = fitness.DataFacts(np.ones((10, 40)), [])
    wide = Pipeline([("poly", PolynomialFeatures(degree=3)), ("lr", LogisticRegression())])
    assert fitness.unfit_reason(wide, facts).startswith(fitness.SKIPPED)
    assert math.comb(42, 3) > fitness.MAX_EXPANDED_FEATURES


NEGATIVE = np.random.RandomState(1).normal(size=(40, 4))
POSITIVE = np.abs(NEGATIVE)
WIDE = np.random.RandomState(2).normal(size=(40, 30))
CATEGORIES = np.tile(np.arange(4.0), (10, 4)).reshape(40, 4)


@pytest.mark.parametrize("X, steps_, skipped, fails", [
    # (data, steps before the classifier and the classifier, skipped?, does it really fail?)
    (NEGATIVE, [Bypass(), MultinomialNB()], True, True),
    (NEGATIVE, [StandardScaler(), ModelbasedFeatureGenerator(MultinomialNB()),
                LogisticRegression()], True, True),
    (NEGATIVE, [StandardScaler(), NMF(max_iter=50), LogisticRegression()], True, True),
    (POSITIVE, [StandardScaler(), AdditiveChi2Sampler(), LogisticRegression()], True, True),
    (NEGATIVE, [MinMaxScaler(), MultinomialNB()], False, False),
    (NEGATIVE, [QuantileTransformer(n_quantiles=20), NMF(max_iter=50), MultinomialNB()],
     False, False),
    (POSITIVE, [Normalizer(), SelectKBest(k=2), AdditiveChi2Sampler(), LogisticRegression()],
     False, False),
    (POSITIVE, [Normalizer(), AdditiveChi2Sampler(), MultinomialNB()], True, True),
    (NEGATIVE, [OneHotEncoder(sparse_output=False), LogisticRegression()], True, True),
    (CATEGORIES, [OneHotEncoder(sparse_output=False), MultinomialNB()], False, False),
    (NEGATIVE, [KBinsDiscretizer(n_bins=3), StandardScaler(), LogisticRegression()], True,
     True),
    (NEGATIVE, [KBinsDiscretizer(n_bins=3), MaxAbsScaler(), LogisticRegression()], False,
     False),
    (WIDE, [StandardScaler(), QuadraticDiscriminantAnalysis()], True, True),
    (NEGATIVE, [StandardScaler(), QuadraticDiscriminantAnalysis()], False, False),
    (np.abs(WIDE), [Bypass(), NMF(max_iter=20), LogisticRegression()], True, False),
    (NEGATIVE, [MinMaxScaler(clip=True), NMF(max_iter=20), LogisticRegression()], False,
     False),
])
def test_steps_that_cannot_take_the_data_are_skipped(X, steps_, skipped, fails):
    y = np.arange(len(X)) % 2
    pipeline = Pipeline([(f"s{i}", step) for i, step in enumerate(steps_)])
    cv = StratifiedKFold(3, shuffle=True, random_state=0)
    facts = fitness.DataFacts(X, list(cv.split(X, y)), y)
    reason = fitness.unfit_reason(pipeline, facts)
    assert (reason is not None) == skipped, reason
    if skipped:
        assert reason.startswith(fitness.SKIPPED)
    assert really_fails(pipeline, X, y, cv) == fails


def really_fails(pipeline, X, y, cv):
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            scores = cross_val_score(pipeline, X, y, cv=cv, error_score=np.nan)
        except ValueError:  # every fold failed
            return True
    return bool(np.isnan(scores).any())


def test_negative_data_skips_before_fitting(steps, tmp_path):
    log = str(tmp_path / "fits.log")

    class_ = type("LoggedNB", (MultinomialNB,), {})  # a step that needs non-negative input
    X, y = gunpoint_like()
    stages = [[("skip", Bypass()), ("scaled", StandardScaler())],
              [("nb", class_()), ("logged", steps.LoggedMajority(log=log))]]
    engine = AutoClassification(stages=stages, n_jobs=1, **GENEROUS)
    engine.search(X, y)
    outcome = {tuple(n for n, _ in p.steps): e for p, e in zip(engine.explored_estimator,
                                                               engine.explored_error)}
    assert len(outcome) == 4
    for path, error in outcome.items():
        if path[1] == "nb":
            assert error.startswith("skipped before fitting: Negative values")
        else:
            assert error is None
    assert len([row for row in steps.read_log(log) if row[3] == "begin"]) == 2 * 3


def test_string_labels_reach_xgboost_and_predictions_come_back_as_strings():
    X, y = gunpoint_like()
    engine = AutoClassification(
        stages=[[("xgbclassifier", XGBClassifier(n_estimators=10, n_jobs=1))]], n_jobs=1,
        **GENEROUS)
    engine.fit(X, y)
    assert engine.explored_error == [None]
    assert list(engine.classes_) == ["1", "2"]
    predicted = engine.predict(X)
    assert predicted.dtype.kind == "U" and set(predicted) <= {"1", "2"}
    assert np.mean(predicted == y) > 0.9
    assert engine.predict_proba(X).shape == (50, 2)


def test_few_candidates_of_a_fixed_plan_sample_fail_on_gunpoint_sized_data():
    """A fixed sample of the default plan's paths, checked before fitting: the candidates left
    to run are ones that take the data. Scored in full (no budget cuts them)."""
    X, y = gunpoint_like()
    engine = AutoClassification(max_paths=16, n_jobs=2, **GENEROUS)
    engine.search(X, y)
    ran = [e for e in engine.explored_error if not (e or "").startswith(fitness.SKIPPED)]
    failed = [e for e in ran if e is not None]
    assert ran and len(failed) < len(ran) / 4, failed
    # the sample is drawn with the search's fixed seed and checked on fixed data, so its
    # outcome is fixed too: 16 paths drawn, 7 skipped before fitting, 9 run, none failed
    assert engine.number_of_combinations == len(engine.explored_error) == 16
    assert (len(engine.explored_error) - len(ran), len(ran), len(failed)) == (7, 9, 0), failed
