"""A fold of the search is fitted and scored as scikit-learn's cross_validate does it, its
failures told with the same words."""

import numpy as np
import pytest
from sklearn.datasets import make_regression
from sklearn.linear_model import Ridge
from sklearn.model_selection import KFold, cross_validate
from sklearn.pipeline import Pipeline

from quilta_ts_libs.vorn.joint_optimizers.auto.random_pipeline_search import _fit_and_score_fold


def _text(est, X, y):
    return "bad"


def _pair(est, X, y):
    return [1.0, 2.0]


def _none(est, X, y):
    return None


@pytest.mark.parametrize("scorer", [_text, _pair, _none])
def test_a_scorer_returning_no_number_is_told_as_cross_validate_tells_it(scorer):
    X, y = make_regression(n_samples=30, n_features=3, random_state=0)
    pipeline = Pipeline([("ridge", Ridge())])
    split = next(KFold(3).split(X))
    with pytest.raises(ValueError) as ours:
        _fit_and_score_fold(pipeline, X, y, split, scorer)
    with pytest.raises(ValueError) as theirs:
        cross_validate(pipeline, X, y, cv=[split], scoring=scorer, error_score="raise")
    assert str(ours.value) == str(theirs.value)
    assert np.isscalar(_fit_and_score_fold(pipeline, X, y, split, None)[0])
