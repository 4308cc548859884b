"""Classifier preparation and the automatic classification engines it builds."""

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.datasets import make_classification
from sklearn.decomposition import NMF
from sklearn.dummy import DummyClassifier
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import balanced_accuracy_score
from sklearn.model_selection import StratifiedKFold, cross_val_score
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler
from threadpoolctl import threadpool_limits

from quilta_ts_libs.deps.vorn.auto import search_state
from quilta_ts_libs.deps.vorn.auto.auto_classification import AutoClassification
from quilta_ts_libs.deps.vorn.auto.auto_imbalanced_classification import (
    AutoImbalancedClassification,
)
from quilta_ts_libs.deps.vorn.utils import label_learner_setup as setup
from quilta_ts_libs.deps.vorn.utils import label_stage_plan as lsp
from quilta_ts_libs.deps.vorn.utils.bypass import Bypass
from quilta_ts_libs.vorn.joint_optimizers.auto import random_pipeline_search as rps
from quilta_ts_libs.vorn.joint_optimizers.auto.search_state import VORNAutoPipeline


class Recorder:
    """Stands in for an engine class and records how it was constructed."""

    def __init__(self, *args, **kwargs):
        self.args, self.kwargs = args, kwargs


@pytest.fixture
def recorded(monkeypatch):
    monkeypatch.setattr(setup, "AutoClassification", type("A", (Recorder,), {}))
    monkeypatch.setattr(setup, "AutoImbalancedClassification", type("B", (Recorder,), {}))
    return setup


@pytest.mark.parametrize("call, engine, plan", [
    (lambda p: p(), "A", "auto_label_stage_plan"),
    (lambda p: p("1"), "A", "auto_label_stage_plan"),
    (lambda p: p(1), "A", "auto_label_stage_plan"),
    (lambda p: p("2"), "B", "auto_imbalanced_label_stage_plan"),
    (lambda p: p(mode="2"), "B", "auto_imbalanced_label_stage_plan"),
    (lambda p: p(2, stages=None), "B", "auto_imbalanced_label_stage_plan"),
])
def test_modes_build_their_engine_with_the_shared_default_space(recorded, call, engine, plan):
    first, second = call(recorded.prepare_classifier), call(recorded.prepare_classifier)
    assert type(first).__name__ == engine and first is not second
    assert first.args == () and list(first.kwargs) == ["stages"]
    assert first.kwargs["stages"] is second.kwargs["stages"] is getattr(lsp, plan)


@pytest.mark.parametrize("mode", ["0", "3", "", " 1", "01", "1.0", None, 0, 3, 1.0, True])
def test_other_modes_are_refused_before_anything_is_built(recorded, mode):
    with pytest.raises(NotImplementedError, match="^multi-class prediction is not supported$"):
        recorded.prepare_classifier(mode, stages=[])


@pytest.mark.parametrize("mode", ["1", "2"])
def test_options_pass_through_and_the_callers_map_is_untouched(recorded, mode):
    options = {"cv": 3, "scoring": "f1", "total_execution_time": 0.5}
    engine = recorded.prepare_classifier(mode, **options)
    assert "stages" not in options
    assert {k: v for k, v in engine.kwargs.items() if k != "stages"} == options
    empty = []
    assert recorded.prepare_classifier(mode, stages=empty).kwargs["stages"] is empty


def test_real_engines_and_the_reexported_search_state():
    assert search_state.VORNAutoPipeline is VORNAutoPipeline
    engine = setup.prepare_classifier("2", total_execution_time=1, max_paths=3)
    assert type(engine) is AutoImbalancedClassification and isinstance(engine, VORNAutoPipeline)
    assert engine.stages is lsp.auto_imbalanced_label_stage_plan
    assert clone(engine).get_params()["max_paths"] == 3
    with pytest.raises(TypeError):
        setup.prepare_classifier(not_an_option=1)


# -- the search ----------------------------------------------------------------------

@pytest.fixture(scope="module")
def imbalanced():
    X, y = make_classification(n_samples=160, n_features=5, n_informative=3, n_redundant=0,
                               weights=[0.85], class_sep=1.5, random_state=4)
    return X[:100], y[:100], X[100:], y[100:]


# Budgets (minutes) far beyond the work, which the number of candidates (paths, one option each)
# bounds: every candidate is scored on any machine.
GUARD = dict(total_execution_time=60, execution_time_per_pipeline=60, cv=3,
             num_options_per_pipeline_for_random_search=1)


def fitted(engine, X, y):
    # The search caps its candidates' threads, the refit of the best pipeline does not: on a
    # busy machine an XGBoost refit with a thread per core can take minutes for 100 rows.
    with threadpool_limits(limits=1):
        return engine.fit(X, y)


@pytest.mark.parametrize("mode", ["1", "2"])
def test_engines_search_their_default_space_and_beat_the_majority_class(imbalanced, mode):
    X, y, X_test, y_test = imbalanced
    engine = fitted(setup.prepare_classifier(mode, max_paths=4, **GUARD), X, y)
    assert len(engine.explored_score) == 4 == len(engine.explored_error)
    scored = [s for s, e in zip(engine.explored_score, engine.explored_error) if e is None]
    assert engine.best_score_so_far == max(scored)
    assert all(np.isnan(s) for s, e in zip(engine.explored_score, engine.explored_error) if e)
    steps = engine.best_path_info["steps"]
    assert [name for name, _ in engine.best_estimator_so_far.steps] == steps
    majority = balanced_accuracy_score(y_test, DummyClassifier().fit(X, y).predict(X_test))
    assert balanced_accuracy_score(y_test, engine.predict(X_test)) > majority + 0.15
    assert engine.predict_proba(X_test).shape == (len(y_test), 2)


def test_scores_are_stratified_cross_validation_and_failures_are_recorded(imbalanced):
    X, y, _, _ = imbalanced
    stages = [[("skipscaling", Bypass()), ("standardscaler", StandardScaler())],
              [("skipnmf", Bypass()), ("nmf", NMF())],   # NMF refuses negative inputs
              [("logisticregression", LogisticRegression())]]
    engine = fitted(AutoImbalancedClassification(stages=stages, **GUARD), X, y)
    assert engine.number_of_combinations == 4 and len(engine.explored_score) == 4
    failed = [e for e in engine.explored_error if e is not None]
    assert len(failed) == 2 and all("Negative values" in e for e in failed)
    best = Pipeline([("standardscaler", StandardScaler()),
                     ("skipnmf", Bypass()), ("logisticregression", LogisticRegression())])
    cv = StratifiedKFold(3, shuffle=True, random_state=42)
    reference = {
        name: cross_val_score(p, X, y, cv=cv, scoring="balanced_accuracy").mean()
        for name, p in (("scaled", best), ("raw", Pipeline(best.steps[1:])))}
    assert engine.best_score_so_far == pytest.approx(max(reference.values()), abs=1e-12)
    assert hasattr(engine.best_estimator_so_far[-1], "coef_")  # refitted on all rows
    everything_fails = AutoClassification(stages=[[("nmf", NMF())], stages[2]], **GUARD)
    with pytest.raises(Exception):
        everything_fails.fit(X - 10, y)
    assert everything_fails.explored_error and all(everything_fails.explored_error)


def test_path_sample_of_a_large_plan_is_distinct_and_decoded():
    stages = [[(f"a{i}", Bypass()) for i in range(6)], [(f"b{i}", Bypass()) for i in range(7)],
              [(f"c{i}", Bypass()) for i in range(5)]]
    paths = rps.enumerate_paths(stages)
    drawn = rps.draw_candidates(stages, 1, None, np.random.RandomState(0), max_paths=20)
    assert len(drawn) == 20 and len({c.path_id for c in drawn}) == 20
    for candidate in drawn:
        expected = tuple(stages[i][p][0] for i, p in enumerate(paths[candidate.path_id]))
        assert candidate.step_names == expected
    assert rps.count_paths(lsp.auto_imbalanced_label_stage_plan) == 6 * 7 * 18 * 19 * 37
    # a plan no larger than the cap is searched whole, in the order the cap-less draw gives
    whole = rps.draw_candidates(stages, 1, None, np.random.RandomState(0), max_paths=210)
    plain = rps.draw_candidates(stages, 1, None, np.random.RandomState(0))
    assert [c.path_id for c in whole] == [c.path_id for c in plain] and len(plain) == 210
