"""Regressor tags for estimators whose bases list ``BaseEstimator`` before ``RegressorMixin``.

With that base order ``BaseEstimator.__sklearn_tags__`` is found first and never reaches
``RegressorMixin``'s, so scikit-learn would not see a regressor (``is_regressor`` false, and
its ensembles and model-selection tools refuse or mistreat the estimator).
"""

from sklearn.utils import RegressorTags


def as_regressor_tags(tags):
    """Mark ``tags`` as those of a regressor, as ``RegressorMixin`` does; returns them."""
    tags.estimator_type = "regressor"
    tags.regressor_tags = RegressorTags()
    tags.target_tags.required = True
    return tags
