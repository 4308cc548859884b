"""Removal of features whose spread is small beside their own range."""

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.feature_selection import SelectorMixin
from sklearn.utils.validation import check_is_fitted, validate_data


class LowVarianceFeatureElimination(SelectorMixin, BaseEstimator):
    """Keep the features whose variance, measured on the feature scaled to [0, 1] by its
    range in the training data, exceeds ``threshold``.

    Measured so, the criterion does not depend on the unit of a feature, unlike a threshold on
    the raw variance. Constant features always go. When no feature passes, the one of largest
    scaled variance stays, so the selector never returns an empty matrix.

    Attributes: ``variances_`` (the scaled variance of every input feature) and
    ``n_features_in_``.
    """

    def __init__(self, threshold=0.01):
        self.threshold = threshold

    def fit(self, X, y=None):
        if not np.isfinite(self.threshold) or self.threshold < 0:
            raise ValueError(f"threshold must be a finite number >= 0, got {self.threshold!r}.")
        X = validate_data(self, X, dtype=np.float64, ensure_all_finite=True)
        spread = X.max(axis=0) - X.min(axis=0)
        scaled = (X - X.min(axis=0)) / np.where(spread > 0, spread, 1.0)
        self.variances_ = np.where(spread > 0, scaled.var(axis=0), 0.0)
        return self

    def _get_support_mask(self):
        check_is_fitted(self, "variances_")
        mask = self.variances_ > self.threshold
        if not mask.any():
            mask[int(np.argmax(self.variances_))] = True
        return mask

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = False
        return tags
