"""The pass-through step that lets a candidate pipeline skip an optional stage."""

from sklearn.base import BaseEstimator, TransformerMixin


class Bypass(TransformerMixin, BaseEstimator):
    """Pipeline step that leaves its input unchanged in fitting and in transforming."""

    def fit(self, X, y=None, **fit_params):
        return self

    def transform(self, X):
        return X

    def inverse_transform(self, X):
        return X

    def __sklearn_tags__(self):
        # Stateless: usable without fitting, also as the last step of a pipeline.
        tags = super().__sklearn_tags__()
        tags.requires_fit = False
        return tags
