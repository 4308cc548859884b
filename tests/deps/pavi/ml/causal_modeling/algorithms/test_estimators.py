"""The causal estimator base: both operations raise until a subclass overrides them."""

import pytest
from sklearn.base import BaseEstimator, clone

from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.estimators import CausalityEstimator


class OnlyFit(CausalityEstimator):
    def __init__(self, alpha=0.5):
        self.alpha = alpha

    def fit(self, X):
        self.fitted_ = True
        return self


@pytest.mark.parametrize("args, kwargs", [((), {}), ((1, "x"), {"k": 2})])
def test_base_ignores_arguments_and_raises(args, kwargs):
    est = CausalityEstimator(*args, **kwargs)
    assert isinstance(est, BaseEstimator) and vars(est) == {} and est.get_params() == {}
    assert repr(clone(est)) == "CausalityEstimator()"
    for op in (est.fit, est.get_weighted_causes):
        with pytest.raises(NotImplementedError) as info:
            op(*args, **kwargs)
        assert str(info.value) == ""


def test_subclass_overriding_only_fit():
    est = OnlyFit(alpha=2.0)
    assert est.fit([[1.0]]) is est and clone(est).get_params() == {"alpha": 2.0}
    with pytest.raises(NotImplementedError):
        est.get_weighted_causes()

    class Bare(CausalityEstimator):
        pass

    with pytest.raises(NotImplementedError):
        Bare().fit()
