"""The pass-through step that lets a candidate pipeline skip an optional stage."""

from sklearn.base import BaseEstimator, TransformerMixin

from quilta_ts_libs.utils.column_checks import column_count


class Bypass(TransformerMixin, BaseEstimator):
    """Pipeline step that leaves its input unchanged in fitting and in transforming.

    `fit` records the column count as `n_features_in_` (as scikit-learn's steps do); inputs of
    any layout, NaN and infinity included, still pass through unchanged, so that the next step
    sees them as if this stage were absent.
    """

    def fit(self, X, y=None, **fit_params):
        try:
            self.n_features_in_ = column_count(X)
        except ValueError:  # not a rectangular table (rows of unequal length): nothing to count
            self.__dict__.pop("n_features_in_", None)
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
