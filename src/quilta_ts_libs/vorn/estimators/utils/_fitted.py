"""Fitted-state test of inner estimators, for estimators whose fitted state lives in them.

scikit-learn tools (a `Pipeline`'s `predict` and `transform`, `check_is_fitted`) look for
attributes ending in "_"; estimators that keep their fitted state under other names, or in an
inner estimator, answer through ``__sklearn_is_fitted__`` with this test.
"""

from sklearn.exceptions import NotFittedError
from sklearn.utils.validation import check_is_fitted


def is_fitted(estimator):
    """True when scikit-learn's `check_is_fitted` accepts `estimator`."""
    try:
        check_is_fitted(estimator)
    except NotFittedError:
        return False
    return True
