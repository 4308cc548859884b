"""Group folds reach every back-end: a search given `set_groups` and a group splitter scores
its candidates on the splitter's folds of those groups, as scikit-learn's GridSearchCV does
with `groups`; and a search run in a child process leaves the object as `execute` does."""

import numpy as np
import pandas as pd
import pytest
from sklearn.dummy import DummyClassifier
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.model_selection import GridSearchCV, GroupKFold, KFold, LeaveOneGroupOut
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
from quilta_ts_libs.deps.vorn.pipeline.option_space import OptionSpace
from quilta_ts_libs.deps.vorn.pipeline.sequence_labeler import TimeSeriesClassificationPipeline

OPTIMISERS = ["bayesian_search", "evolutionary_search", "zindel_search", "hyperband_search"]
IN_PROCESS = ["single_node_complete_search", "single_node_random_search", "dummy_search"]
ALPHAS = [0.01, 1.0, 30.0]
GRID = {"ridge__alpha": ALPHAS, "standardscaler__with_mean": [True, False]}


def grouped_rows(seed, groups=6, per_group=12):
    """Rows whose target holds an offset of their group that the features do not show: the
    score of a fold that leaves a group out differs from one of rows mixed over groups."""
    rng = np.random.default_rng(seed)
    labels = np.repeat(rng.permutation(groups), per_group)  # groups in runs, in a random order
    X = rng.normal(size=(labels.size, 3))
    offsets = rng.normal(scale=3.0, size=groups)
    y = X @ rng.normal(size=3) + offsets[labels] + rng.normal(scale=0.5, size=labels.size)
    return X, y, labels


def _grid():
    grid = OptionSpace()
    grid.set_param_grid(GRID)
    return grid


def _search(splitter, groups):
    search = ModelSearch()
    search.set_stages([[StandardScaler()], [Ridge()]])
    search.set_groups(groups)
    search.set_cross_validation(splitter)
    return search


def _reference(X, y, groups, splitter):
    pipeline = Pipeline([("standardscaler", StandardScaler()), ("ridge", Ridge())])
    return GridSearchCV(pipeline, GRID, cv=splitter).fit(X, y, groups=groups)


SPLITTERS = {"GroupKFold": lambda: GroupKFold(n_splits=3), "LeaveOneGroupOut": LeaveOneGroupOut}


# Every optimiser tries each of the six settings (24 trials of a grid of six), so its best
# score is GridSearchCV's on the same grouped folds, to the last digit, as the in-process
# back-ends' are; the folds that ignore the groups score otherwise.
@pytest.mark.parametrize("seed", [0, 1, 2])
@pytest.mark.parametrize("splitter", list(SPLITTERS))
@pytest.mark.parametrize("exectype", OPTIMISERS + IN_PROCESS)
def test_group_folds_reach_every_search(exectype, splitter, seed):
    X, y, groups = grouped_rows(seed)
    reference = _reference(X, y, groups, SPLITTERS[splitter]())
    mixed = GridSearchCV(reference.estimator, GRID, cv=KFold(3)).fit(X, y)
    assert abs(mixed.best_score_ - reference.best_score_) > 1e-3  # the groups matter here
    search = _search(SPLITTERS[splitter](), groups)
    best, score = search.execute(X, y, exectype=exectype, param_grid=_grid(),
                                 num_option_per_pipeline=24, random_state=seed, n_jobs=2)
    assert score == pytest.approx(reference.best_score_, abs=1e-12)
    position = reference.best_index_
    assert search.best_scores_std == pytest.approx(
        [reference.cv_results_["std_test_score"][position]], abs=1e-12)
    assert {k: best.get_params()[k] for k in GRID} == reference.best_params_


# In a child process too, and the object then holds what `execute` leaves on it: the
# number of candidates and the deviation of each path's best score.
@pytest.mark.parametrize("exectype", OPTIMISERS + ["single_node_complete_search",
                                                   "serverless_search"])
def test_a_search_in_a_child_process_fills_the_object_as_execute(exectype):
    X, y, groups = grouped_rows(3)
    runs = []
    for asynchronous in (False, True):
        search = _search(GroupKFold(n_splits=3), groups)
        arguments = dict(exectype=exectype, param_grid=_grid(), num_option_per_pipeline=24,
                         random_state=0, n_jobs=2, total_execution_time=-1)
        if asynchronous:
            search.execute_async(X, y, **arguments)
            result = None
            while not (isinstance(result, tuple) and len(result) == 2):
                result = search.get_result(block=True)
        else:
            search.execute(X, y, **arguments)
        runs.append((search.best_score, list(search.best_scores), search.number_of_combinations,
                     list(search.best_scores_std)))
    assert runs[1] == runs[0]
    reference = _reference(X, y, groups, GroupKFold(n_splits=3))
    assert runs[0][0] == pytest.approx(reference.best_score_, abs=1e-12)
    assert 0 < runs[0][2] <= len(ALPHAS) * 2


def fleet(seed, n_series=6, rows=30):
    rng = np.random.default_rng(seed)
    a = rng.normal(size=n_series * rows)
    table = pd.DataFrame({"unit": np.repeat(np.arange(n_series), rows), "a": a,
                          "b": rng.normal(size=a.size)})
    labels = np.where(a + 0.5 * rng.normal(size=a.size) > 0, "high", "low")
    return table, labels


# The classification search cross-validates on folds grouped by series on its defaults: every
# optimiser gives the in-process search's scores on them.
@pytest.mark.parametrize("exectype", OPTIMISERS)
def test_the_classification_search_runs_under_every_optimiser(exectype):
    table, labels = fleet(0)
    scores = []
    for kind in ("single_node_complete_search", exectype):
        search = TimeSeriesClassificationPipeline(["a", "b"], [], id_column="unit")
        search.add_stages([[("scale", StandardScaler())],
                           [("constant", DummyClassifier()), ("logistic", LogisticRegression())]])
        search.set_groups(table["unit"].to_numpy())
        best, score = search.execute(table, labels, exectype=kind, random_state=0, n_jobs=1)
        scores.append((best.steps[-1][0], score, list(search.best_scores)))
    assert scores[1] == scores[0]
    assert scores[0][0] == "logistic"
