"""Bases of the transformers: the estimator protocol and the target-transformer marker."""

from sklearn.base import BaseEstimator, TransformerMixin


class DataTransformer(TransformerMixin, BaseEstimator):
    """Base of the data transformers.

    Gives the scikit-learn parameter protocol (``get_params``/``set_params`` over the
    constructor's parameter names, which subclasses store under their own names), pickling of
    the whole attribute mapping (``__getstate__``/``__setstate__``; ``__setstate__`` puts the
    saved mapping back onto the object), and ``fit_transform``.
    """

    def fit_transform(self, X, y=None):
        """Fit with X and y, then return the transform of X alone."""
        return self.fit(X, y).transform(X)


class TargetTransformer:
    """Marker base of transformers whose ``transform`` returns the pair (X, y) and whose
    ``inverse_transform`` maps predictions back to the scale of the series."""
