"""Extended isolation forest: isolation trees split by random hyperplanes.

Each of ``n_estimators`` trees is grown on ``max_samples`` rows drawn without replacement. A node
splits its rows by a hyperplane through a point drawn uniformly in their bounding box; the normal
has ``extension_level + 1`` nonzero standard normal coordinates (the others zero). Level 0 gives
the axis-parallel splits of the original isolation forest; the default, the number of columns
less one, gives hyperplanes of any orientation, which removes the axis-aligned artefacts of the
original score. A row's path length in a tree is the depth of its leaf plus the average path
length ``c(m) = 2 H(m - 1) - 2 (m - 1) / m`` of the m training rows left there, and its score
is ``2 ** (-mean path length / c(max_samples))``: close to 1 for rows isolated at once, near
0.5 or below for ordinary rows.

Growing and scoring run in C++ (``quilta_ts_libs._kernels.anomaly``) with the GIL released.
"""

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils import check_array, check_random_state
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs._kernels import anomaly as _kernels
from quilta_ts_libs.utils.column_checks import check_n_features

__all__ = ["ExtendedIsolationForest"]


# Layout version of the fitted state kept in a pickle.
_STATE_VERSION = 1
_FOREST_ATTRIBUTES = ("normals_", "offsets_", "left_", "right_", "sizes_", "roots_")


class ExtendedIsolationForest(BaseEstimator):
    """Extended isolation forest outlier detector; ``anomaly_score`` is higher for outliers.

    Parameters
    ----------
    n_estimators : int, default 100
        Number of trees.
    max_samples : int, default 256
        Rows drawn (without replacement) to grow each tree; all rows when the data has fewer.
    extension_level : int or None, default None
        Number of coordinates of each split normal beyond the first that are nonzero, between 0
        (axis-parallel splits) and the number of columns less one. None takes the largest level
        the data allows (fully extended hyperplanes).
    max_depth : int or None, default None
        Depth limit of the trees; None takes ``ceil(log2(subsample size))``.
    random_state : int, RandomState or None, default None
        Seed of the subsamples and splits. The same seed on the same data gives the same forest.

    Fitted attributes
    -----------------
    n_features_in_, sample_size_ (rows per tree), extension_level_ (the level used), and the node
    arrays of the trees (``normals_``, ``offsets_``, ``left_``, ``right_``, ``sizes_``,
    ``roots_``).
    """

    def __init__(
        self, n_estimators=100, max_samples=256, extension_level=None, max_depth=None, random_state=None
    ):
        self.n_estimators = n_estimators
        self.max_samples = max_samples
        self.extension_level = extension_level
        self.max_depth = max_depth
        self.random_state = random_state

    @staticmethod
    def _positive_int(value, name, allow_none=False):
        if value is None and allow_none:
            return None
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)) or value < 1:
            raise ValueError(f"{name} must be a positive integer, got {value!r}")
        return int(value)

    def fit(self, X, y=None):
        """Grow the forest on the rows of X.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Training rows, finite values only.
        y : ignored

        Returns
        -------
        ExtendedIsolationForest
            The fitted forest.

        Raises
        ------
        ValueError
            When X holds NaN or infinity, `n_estimators`, `max_samples` or `max_depth` is not a
            positive integer, or `extension_level` is not an integer from 0 to the number of
            columns less one.
        """
        X = np.ascontiguousarray(check_array(X, dtype=np.float64), dtype=np.float64)
        n_trees = self._positive_int(self.n_estimators, "n_estimators")
        sample_size = self._positive_int(self.max_samples, "max_samples")
        max_depth = self._positive_int(self.max_depth, "max_depth", allow_none=True)
        d = X.shape[1]
        level = d - 1 if self.extension_level is None else self.extension_level
        if (
            isinstance(level, (bool, np.bool_))
            or not isinstance(level, (int, np.integer))
            or not 0 <= level <= d - 1
        ):
            raise ValueError(
                f"extension_level must be an integer between 0 and {d - 1} (columns less one), "
                f"got {self.extension_level!r}"
            )
        seed = int(check_random_state(self.random_state).randint(0, np.iinfo(np.int32).max))
        normals, offsets, left, right, sizes, roots, psi = _kernels.eif_fit(
            X, n_trees, sample_size, int(level), -1 if max_depth is None else max_depth, seed
        )
        self.normals_, self.offsets_ = normals, offsets
        self.left_, self.right_, self.sizes_, self.roots_ = left, right, sizes, roots
        self.sample_size_ = int(psi)
        self.extension_level_ = int(level)
        self.n_features_in_ = d
        return self

    def _kernel_args(self, X):
        check_is_fitted(self, "roots_")
        X = np.ascontiguousarray(
            check_array(X, dtype=np.float64, ensure_min_samples=0), dtype=np.float64
        )
        check_n_features(self, X)
        forest = [getattr(self, a) for a in _FOREST_ATTRIBUTES]
        return (*forest, self.sample_size_, X)

    def anomaly_score(self, X):
        """Isolation score of each row of X.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Rows to score, with the training rows' columns.

        Returns
        -------
        ndarray of shape (n_samples,)
            ``2 ** (-mean path length / c(sample_size_))`` in (0, 1]: near 1 for rows isolated
            quickly (outliers), about 0.5 and below for ordinary rows.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        ValueError
            When X has another number of columns than the training rows.
        """
        return _kernels.eif_score(*self._kernel_args(X), False)

    def predict(self, X):
        """-1 for rows whose isolation score is above 0.5 (outliers), +1 otherwise: the cut of
        the original isolation forest (scikit-learn's ``contamination="auto"``)."""
        return np.where(self.anomaly_score(X) > 0.5, -1, 1).astype(np.int64)

    def path_length(self, X):
        """Mean path length of each row of X over the trees (shorter for outliers)."""
        return _kernels.eif_score(*self._kernel_args(X), True)

    def __getstate__(self):
        state = self.__dict__.copy()
        state["_state_version"] = _STATE_VERSION
        return state

    def __setstate__(self, state):
        state = dict(state)
        version = state.pop("_state_version", None)
        if version != _STATE_VERSION:
            raise ValueError(
                f"cannot restore ExtendedIsolationForest state of layout version {version!r}; "
                f"this version reads layout {_STATE_VERSION}"
            )
        self.__dict__.update(state)
