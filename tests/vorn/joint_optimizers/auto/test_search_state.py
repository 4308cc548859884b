import types

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import Pipeline
from sklearn.svm import LinearSVC

from quilta_ts_libs.vorn.joint_optimizers.auto.search_state import VORNAuto, VORNAutoPipeline

SETTINGS = [
    "level", "save_prefix", "execution_platform", "cv", "scoring", "stages",
    "execution_time_per_pipeline", "num_options_per_pipeline_for_random_search",
    "num_option_per_pipeline_for_intelligent_search", "total_execution_time",
    "bayesian_paramgrid", "zindel_paramgrid", "param_grid", "execution_round",
]


class ConcreteSearch(VORNAutoPipeline):
    def __init__(self, execution_platform="single_node_random_search", **kwarg):
        values = dict.fromkeys(SETTINGS)
        values["execution_platform"] = execution_platform
        super().__init__(**values, **kwarg)
        self.execution_platform = execution_platform

    def _initialize_default_stages(self):
        return super()._initialize_default_stages()

    def fit(self, X, y):
        return super().fit(X, y)

    def predict(self, X):
        return super().predict(X)


def data():
    X = np.arange(20.0).reshape(10, 2)
    return X, X @ [1.0, -1.0] + 3.0


def test_bases_are_abstract():
    with pytest.raises(TypeError):
        VORNAuto()
    with pytest.raises(TypeError):
        VORNAutoPipeline(*range(14))
    state = ConcreteSearch()
    assert state._initialize_default_stages() is None
    assert state.explored_estimator == [] and state.explored_score == []
    assert (state._top_k_bottom_nodes, state._top_k_paths, state.estimator_id) == (3, 3, 1)
    assert (state.csv_filename, state.dill_filename, state.number_of_combinations) == ("", "", 0)
    assert state.best_score_so_far is None and state.best_path_info is None


@pytest.mark.parametrize(
    "given, stored",
    [("spark", "spark_node_random_search"), ("celery", "celery_node_random_search"),
     (None, "spark_node_random_search"), ("single_node_random_search", "single_node_random_search")],
)
def test_platform_normalisation(given, stored):
    values = dict(zip(SETTINGS, range(14)))
    values["execution_platform"] = given

    class Bare(ConcreteSearch):
        def __init__(self, **kwarg):
            VORNAutoPipeline.__init__(self, **values, **kwarg)

    state = Bare(unused="x")
    assert state.execution_platform == stored
    assert state.level == 0 and state.execution_round == 13 and state.param_grid == 12
    assert not hasattr(state, "unused")


def test_delegation_to_the_best_estimator():
    X, y = data()
    state = ConcreteSearch()
    with pytest.raises(Exception, match="QUILTATSLIBS0016E"):
        state.fit(X, y)
    assert state.predict(X) is None and state.predict_proba(X) is None

    best = LinearRegression()
    state = ConcreteSearch(best_estimator_so_far=best)
    assert state.fit(X, y) is state
    np.testing.assert_allclose(state.predict(X), y)
    assert state.best_estimator_so_far is best
    with pytest.raises(Exception, match="QUILTATSLIBS0017E"):
        state.predict_proba(X)


def test_predict_proba_prefers_probabilities_then_decision_values():
    X = np.r_[np.zeros((5, 1)), np.ones((5, 1))]
    labels = np.r_[np.zeros(5), np.ones(5)]
    logistic = LogisticRegression().fit(X, labels)
    assert ConcreteSearch(best_estimator_so_far=logistic).predict_proba(X).shape == (10, 2)
    svc = LinearSVC().fit(X, labels)
    np.testing.assert_array_equal(
        ConcreteSearch(best_estimator_so_far=svc).predict_proba(X), svc.decision_function(X)
    )


def test_params_and_clone_carry_the_best_estimator():
    state = ConcreteSearch()
    assert state.get_params(deep=False)["best_estimator_so_far"] is None
    best = LinearRegression(fit_intercept=False).fit(*data())
    state = ConcreteSearch(best_estimator_so_far=best)
    state.explored_estimator.append(best)
    copy = clone(state)
    assert isinstance(copy.best_estimator_so_far, LinearRegression)
    assert copy.best_estimator_so_far is not best
    assert copy.best_estimator_so_far.fit_intercept is False
    assert not hasattr(copy.best_estimator_so_far, "coef_")
    assert copy.explored_estimator == []


def test_one_line_text_of_a_pipeline():
    state = ConcreteSearch()
    one_step = Pipeline([("lr", LinearRegression(fit_intercept=False))])
    text = state._get_sklearn_str_repr(one_step)
    assert text == "[" + str(one_step.steps[0]).replace(" ", "").replace("\n", "") + ",]"
    assert " " not in text and "\n" not in text
    many = Pipeline([("a", LogisticRegression(C=0.5, class_weight={0: 1, 1: 2})),
                     ("b", LinearRegression())])
    expected = "[" + "".join(str(step) + "," for step in many.steps) + "]"
    assert state._get_sklearn_str_repr(many) == expected.replace(" ", "").replace("\n", "")
    assert state._get_sklearn_str_repr(types.SimpleNamespace(steps=[])) == "[]"
