"""Negative-sample anomaly detector: a classifier told to separate the data from uniform noise.

Synthetic rows are drawn uniformly in the bounding box of the (optionally whitened) training
rows, widened on each side by ``sample_delta`` times its width per column. A randomised forest
(extremely randomised trees) learns to tell the data (class 0) from the synthetic rows (class 1);
a row's anomaly score is the forest's probability that it is synthetic, which is high where the
data is sparse. Any scikit-learn classifier with ``predict_proba`` can take the forest's place
(``base_model``); a clone of it is fitted, never the object given.

Why whitening rather than scaling each column: lag windows of a series are strongly correlated
(the windows of a seasonal series lie close to a plane of two dimensions inside the window's
twelve or more), and the box of the columns is then a cube around a thin slab. Almost all of the
cube's volume is far from the slab, so a few hundred uniform draws leave its neighbourhood
empty, and axis-parallel trees cannot express the small steps across the slab that a spike
makes. In the principal axes scaled to unit variance the slab's thin directions are as wide as
its long ones: a spike lies many units out along them, the box fits the data's own axes, and
a fraction of a synthetic row per real row separates it. The trees draw their split points at
random rather than at the best cut: with few synthetic rows the best cut hugs the data, while
random cuts average to a smoother probability that rises steadily away from it.
"""

import numpy as np
from sklearn.base import BaseEstimator, clone
from sklearn.ensemble import ExtraTreesClassifier
from sklearn.utils import check_array, check_random_state
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.utils.column_checks import check_n_features

__all__ = ["NSA"]

# Variances below this share of the largest are floored there: directions the training rows do
# not vary in keep a finite scale, and a new row that leaves them lands far outside the box.
_RELATIVE_VARIANCE_FLOOR = 1e-12


def _whitening(Z):
    """Mean and whitening matrix W of the rows of Z: (Z - mean) @ W has identity covariance
    (up to the floor on tiny variances)."""
    mean = Z.mean(axis=0)
    centred = Z - mean
    cov = centred.T @ centred / max(len(Z), 1)
    variances, axes = np.linalg.eigh(cov)
    top = float(variances.max()) if variances.size else 0.0
    if not top > 0:
        return mean, np.eye(Z.shape[1])
    variances = np.maximum(variances, top * _RELATIVE_VARIANCE_FLOOR)
    return mean, axes / np.sqrt(variances)


def negative_samples(Z, sample_ratio, sample_delta, rng):
    """``max(1, round(sample_ratio * n))`` rows drawn uniformly in the bounding box of the rows of
    Z widened on each side by ``sample_delta`` times its width per column (a constant column by
    ``sample_delta`` itself)."""
    if not float(sample_ratio) > 0:
        raise ValueError(f"sample_ratio must be positive, got {sample_ratio!r}")
    if not float(sample_delta) >= 0:
        raise ValueError(f"sample_delta must be non-negative, got {sample_delta!r}")
    lo, hi = Z.min(axis=0), Z.max(axis=0)
    width = hi - lo
    pad = float(sample_delta) * np.where(width > 0, width, 1.0)
    m = max(1, int(round(float(sample_ratio) * Z.shape[0])))
    return rng.uniform(lo - pad, hi + pad, size=(m, Z.shape[1]))


class NSA(BaseEstimator):
    """Negative-sample anomaly detector; ``anomaly_score`` is higher for outliers.

    Parameters
    ----------
    scale : bool, default True
        Whiten the rows before drawing and classifying: centre them and rotate them onto their
        principal axes, each scaled to unit variance. Correlated columns such as lag windows
        need it for the synthetic rows to reach the neighbourhood of the data.
    sample_ratio : float, default 1.0
        Synthetic rows per training row: ``max(1, round(sample_ratio * n))`` rows are drawn.
    sample_delta : float, default 0.05
        Widening of the bounding box on each side, as a fraction of each column's range (a
        constant column is widened by ``sample_delta`` itself).
    n_estimators : int, default 100
        Trees of the forest (scikit-learn's ``ExtraTreesClassifier``).
    min_samples_leaf : int, default 5
        Rows per leaf of the trees; above 1 so that training rows are not scored by trees that
        memorised them.
    random_state : int, RandomState or None, default None
        Seed of the synthetic rows and of the forest.
    base_model : classifier or None, default None
        Classifier told the data (class 0) from the synthetic rows (class 1); a clone is fitted
        and must offer ``predict_proba``. None takes the extremely randomised trees above
        (``n_estimators``, ``min_samples_leaf``); a given model keeps its own settings.

    Attributes
    ----------
    center_ : ndarray of shape (n_features,) or None
        Mean of the training rows (None without ``scale``).
    whitening_ : ndarray of shape (n_features, n_features) or None
        Matrix taking centred rows to whitened ones (None without ``scale``).
    classifier_ : classifier
        The fitted classifier separating the data from the synthetic rows.
    """

    def __init__(
        self, scale=True, sample_ratio=1.0, sample_delta=0.05, n_estimators=100, min_samples_leaf=5,
        random_state=None, base_model=None,
    ):
        self.scale = scale
        self.sample_ratio = sample_ratio
        self.sample_delta = sample_delta
        self.n_estimators = n_estimators
        self.min_samples_leaf = min_samples_leaf
        self.random_state = random_state
        self.base_model = base_model

    def _project(self, X):
        if self.whitening_ is None:
            return X
        return (X - self.center_) @ self.whitening_

    def fit(self, X, y=None):
        """Draw the synthetic rows and fit the classifier.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Training rows, finite.
        y : ignored

        Returns
        -------
        NSA
            The fitted detector.

        Raises
        ------
        ValueError
            When X is not a finite two-dimensional array, `sample_ratio` is not positive or
            `sample_delta` is negative.
        """
        X = check_array(X, dtype=np.float64)
        rng = check_random_state(self.random_state)
        if self.scale:
            self.center_, self.whitening_ = _whitening(X)
        else:
            self.center_, self.whitening_ = None, None
        Z = self._project(X)
        synthetic = negative_samples(Z, self.sample_ratio, self.sample_delta, rng)
        m = synthetic.shape[0]
        if self.base_model is None:
            classifier = ExtraTreesClassifier(
                n_estimators=self.n_estimators,
                min_samples_leaf=self.min_samples_leaf,
                random_state=rng.randint(np.iinfo(np.int32).max),
            )
        else:
            classifier = clone(self.base_model)
        self.classifier_ = classifier.fit(np.vstack([Z, synthetic]), np.r_[np.zeros(Z.shape[0]), np.ones(m)])
        self.n_features_in_ = X.shape[1]
        return self

    def anomaly_score(self, X):
        """Probability that each row of X is synthetic.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Rows to score, with the training rows' columns.

        Returns
        -------
        ndarray of shape (n_samples,)
            Scores in [0, 1], higher for rows where the training data is sparse.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        ValueError
            When X has another number of columns than the training rows.
        """
        check_is_fitted(self, "classifier_")
        X = check_array(X, dtype=np.float64, ensure_min_samples=0)
        if X.shape[0] == 0:
            return np.empty(0)
        check_n_features(self, X)
        proba = self.classifier_.predict_proba(self._project(X))
        return proba[:, list(self.classifier_.classes_).index(1.0)]
