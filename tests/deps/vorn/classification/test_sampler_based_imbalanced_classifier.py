"""The resampling classifier against imbalanced-learn's own sampler pipeline."""

import numpy as np
import pytest
from imblearn.pipeline import Pipeline as ImbPipeline
from imblearn.under_sampling import NearMiss, RandomUnderSampler, TomekLinks
from sklearn.base import clone
from sklearn.datasets import make_classification
from sklearn.linear_model import LogisticRegression
from sklearn.neighbors import KNeighborsClassifier
from sklearn.svm import LinearSVC

from quilta_ts_libs.deps.vorn.classification.sampler_based_imbalanced_classifier import (
    ImbalancedClassifier,
)


@pytest.fixture(scope="module")
def data():
    return make_classification(n_samples=200, n_features=5, weights=[0.9], random_state=1)


@pytest.mark.parametrize("sampler, model", [
    (RandomUnderSampler(random_state=3), LogisticRegression()),
    (NearMiss(), KNeighborsClassifier()),
    (TomekLinks(), LogisticRegression()),
])
def test_matches_the_sampler_pipeline_of_imbalanced_learn(data, sampler, model):
    X, y = data
    ours = ImbalancedClassifier(base_sampler=sampler, base_model=model).fit(X, y)
    reference = ImbPipeline([("s", clone(sampler)), ("m", clone(model))]).fit(X, y)
    np.testing.assert_array_equal(ours.predict(X), reference.predict(X))
    np.testing.assert_allclose(ours.predict_proba(X), reference.predict_proba(X))
    np.testing.assert_array_equal(ours.classes_, [0, 1])
    # resampling happens in fit only: every row is predicted
    assert ours.predict(X[:7]).shape == (7,)


def test_shared_sampler_and_model_stay_unfitted(data):
    X, y = data
    sampler, model = RandomUnderSampler(random_state=0), LogisticRegression()
    first = ImbalancedClassifier(base_sampler=sampler, base_model=model)
    second = ImbalancedClassifier(base_sampler=sampler, base_model=model)
    first.fit(X, y)
    assert not hasattr(model, "coef_") and not hasattr(sampler, "sampling_strategy_")
    assert first.model_ is not model and first.sampler_ is not sampler
    model.set_params(C=1e-6)  # a change to the shared model reaches the next fit of either
    second.fit(X, y)
    assert np.abs(second.model_.coef_).max() < np.abs(first.model_.coef_).max()
    # the resampled training set is balanced for the random under-sampler
    assert np.bincount(first.sampler_.fit_resample(X, y)[1]).tolist() == [y.sum()] * 2


def test_methods_follow_the_model(data):
    X, y = data
    clf = ImbalancedClassifier(base_sampler=RandomUnderSampler(), base_model=LinearSVC())
    assert not hasattr(clf, "predict_proba") and hasattr(clf, "decision_function")
    assert clf.fit(X, y).decision_function(X).shape == (len(y),)
    assert clone(clf).get_params()["base_model"] is not clf.base_model
    with pytest.raises(ValueError):
        ImbalancedClassifier(base_model=LinearSVC()).fit(X, y)
