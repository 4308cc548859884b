"""Active learner: density-weighted exploration, then uncertainty batches."""

import random

import numpy as np
import pytest
from sklearn.datasets import make_classification
from sklearn.linear_model import LogisticRegression

from quilta_ts_libs.deps.vorn.label_querying.LabelQuerying import (
    ImbActiveLearner,
    LabelOracle,
    LabelQueryStrategy,
)


class FixedProbabilities:
    """A fitted classifier stand-in whose positive-class probabilities are given."""

    def __init__(self, positive, classes=(0, 1)):
        self.positive = np.asarray(positive, dtype=float)
        self.classes_ = np.asarray(classes)

    def predict_proba(self, X):
        by_class = {1: self.positive, 0: 1.0 - self.positive, 2: np.zeros_like(self.positive)}
        return np.column_stack([by_class[c] for c in self.classes_])


class CountingOracle(LabelOracle):
    def get_labels(self, ixs):
        self.asked = getattr(self, "asked", []) + list(ixs)
        return super().get_labels(ixs)


@pytest.fixture(scope="module")
def rare():
    """2000 rows, about 1 % positives."""
    X, y = make_classification(n_samples=2000, n_features=4, n_informative=2, n_redundant=0,
                               weights=[0.99], flip_y=0, class_sep=1.5, random_state=3)
    return X, y


def learner(X, y, seed=0, yinit=None):
    strategy = LabelQueryStrategy(CountingOracle(X, y))
    return ImbActiveLearner(LogisticRegression(), X, strategy, yinit, random_state=seed)


def test_oracle_and_length_checks():
    oracle = LabelOracle(np.zeros((4, 2)), np.array([5, 6, 7, 8]))
    assert oracle.get_labels([3, 0, 3]).tolist() == [8, 5, 8]
    with pytest.raises(ValueError, match=r"^Xtrain.shape\[0\] is not equal to yvals.shape\[0\]\.$"):
        LabelOracle(np.zeros((4, 2)), np.zeros(3))
    with pytest.raises(ValueError, match=r"^Xtrain.shape\[0\] is not equal to yinit.shape\[0\]\.$"):
        ImbActiveLearner(LogisticRegression(), np.zeros((4, 2)), yinit=np.zeros(5))


# positive-class probabilities of 8 rows: distance from 0.5 ranks them 3, 5, 0, 6, 1, 7, 2, 4
PROBS = [0.3, 0.8, 0.05, 0.52, 0.99, 0.45, 0.7, 0.1]


@pytest.mark.parametrize("step, labeled, ignored, pool", [
    (1, [], [], {3}),
    (4, [], [], {3, 5, 0, 6}),  # a pool of floor(4.8) = 4: the four most uncertain
    (2, [3], [5], {0, 6}),
    (None, [], [], set(range(8))),  # the default step, with fewer rows than it asks
])
def test_uncertainty_pool(step, labeled, ignored, pool):
    oracle = CountingOracle(np.zeros((8, 1)), np.arange(8) * 10)
    strategy = LabelQueryStrategy(oracle, default_step_size=6 if step is None else 50,
                                  random_state=1)
    labeled_ix = np.isin(np.arange(8), labeled)
    chosen, labels = strategy.get_new_labels(FixedProbabilities(PROBS), np.zeros((8, 1)),
                                             labeled_ix, step, np.isin(np.arange(8), ignored))
    assert len(chosen) == (6 if step is None else step) and len(set(chosen)) == len(chosen)
    assert set(chosen) <= pool
    assert labels.tolist() == [10 * i for i in chosen] and oracle.asked == chosen


def test_uncertainty_reads_the_class_1_column_and_refuses_what_it_cannot_do():
    oracle = CountingOracle(np.zeros((8, 1)), np.zeros(8))
    strategy = LabelQueryStrategy(oracle)
    none_labeled = np.zeros(8, dtype=bool)
    reordered = FixedProbabilities(PROBS, classes=(1, 0))
    assert strategy.get_new_labels(reordered, None, none_labeled, 1)[0] == [3]
    with pytest.raises(ValueError, match="no class 1"):
        strategy.get_new_labels(FixedProbabilities(PROBS, classes=(0, 2)), None, none_labeled, 1)
    with pytest.raises(ValueError, match="column"):
        strategy.get_new_labels(FixedProbabilities(PROBS, classes=(0,)), None, none_labeled, 1)
    with pytest.raises(ValueError, match="Only 2 rows are left"):
        strategy.get_new_labels(FixedProbabilities(PROBS), None, np.arange(8) > 1, 3)
    assert oracle.asked == [3]  # the refused requests asked nothing


def test_exploration_then_uncertainty_batches(rare):
    X, y = rare
    yinit = np.full(len(y), -1)
    random.seed(11)
    expected_shared = random.random()
    random.seed(11)
    active = learner(X, y, yinit=yinit)
    drawn, avoid = active.get_init_labels(0.01)
    # whole passes of 20 draws; only the last one found a positive
    assert len(drawn) % 20 == 0 and y[drawn[:-20]].sum() == 0 and y[drawn[-20:]].sum() >= 1
    assert avoid[drawn].all() and not avoid.all()
    assert active.n_queried == len(set(drawn)) == active.queried_ix.sum()
    np.testing.assert_array_equal(active.ytrain[drawn], y[drawn])
    assert active.update_model(None, None) is active.base_estimator
    asked = set(drawn)
    for _ in range(2):
        new, labels = active.query_labels(30)
        assert len(new) == 30 and asked.isdisjoint(new)  # no row is asked twice
        np.testing.assert_array_equal(labels, y[new])
        asked |= set(new)
        active.update_model(None, None)
    assert active.n_queried == len(asked) and active.sampling_history[0] is drawn
    assert len(active.sampling_history) == 3
    assert (yinit == -1).all()  # the caller's array is not written
    assert random.random() == expected_shared  # the shared generator is left alone
    refit = LogisticRegression().fit(X[active.queried_ix], y[active.queried_ix])
    np.testing.assert_allclose(active.base_estimator.coef_, refit.coef_)


def test_exploration_is_seeded_and_scale_free(rare):
    X, y = rare
    first = learner(X, y, seed=5).get_init_labels(0.01)[0]
    assert learner(X, y, seed=5).get_init_labels(0.5)[0] == first  # the ratio changes nothing
    # weights and neighbourhoods follow the data's scale: the same draws at any unit
    for factor in (1e-3, 1e4):
        scaled = learner(X * factor, y, seed=5)
        assert scaled.get_init_labels(0.01)[0] == first


def test_exploration_without_positive_runs_out_of_rows():
    X = np.random.default_rng(0).normal(size=(60, 2))
    active = learner(X, np.zeros(60, dtype=int))
    with pytest.raises(ValueError, match="before a positive label"):
        active.get_init_labels(0.01)
    assert active.sampling_history == [] and active.n_queried == 0
