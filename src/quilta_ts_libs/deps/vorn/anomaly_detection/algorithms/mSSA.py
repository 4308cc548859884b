"""Multivariate singular spectrum analysis (mSSA) outlier detector.

Each column is a series. The standardised series (column means and standard deviations) are
cut into consecutive non-overlapping segments of ``window`` rows and stacked side by side as
the columns of one page matrix (Agarwal, Alomar and Shah 2022). The page matrix is split by
principal component pursuit into a low-rank part, the shapes the series share, and a sparse
part, the gross deviations (robust mSSA: spikes in the training rows would otherwise be
learnt as shapes of their own). The left singular vectors of the low-rank part span the
model. Scoring rebuilds the page matrix of the rows given and projects it onto that span; a
row's score is the root mean square, over its columns, of the difference between the
standardised values and their reconstruction. Page matrices, the pursuit and the projections
are computed in C++.

The cut ``threshold_`` is set on errors of rows the subspace did not see: the training
segments are split into up to five consecutive blocks, and each block is scored by a subspace
fitted, as above, on the other blocks. Errors of the rows a subspace was fitted on are
smaller than those of new rows of the same process (the subspace has absorbed part of their
noise), so a cut on them would flag far more than the contamination share of new rows.
"""

import logging
import math

import numpy as np

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import _outlier_kernels as kernels
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._outlier_base import (
    ThresholdedDetector,
    standard_location_scale,
)

__all__ = ["Mssa"]

_log = logging.getLogger(__name__)
_RANK_TOLERANCE = 1e-3
_CALIBRATION_BLOCKS = 5


class Mssa(ThresholdedDetector):
    """mSSA reconstruction-error detector; ``anomaly_score`` and ``decision_function`` (the
    score less the cut ``threshold_``) are higher for outliers; ``predict`` gives -1 for outliers
    and +1 for the other rows. Rows are time steps in order; columns are series.

    Parameters
    ----------
    window : int or None, default None
        Rows of the page matrix (segment length); None takes ``max(2, floor(sqrt(n * d)))``
        capped at n, for n training rows of d series.
    rank : int or None, default None
        Singular vectors kept; None keeps those of the low-rank part above 1e-3 of its largest
        singular value.
    contamination : float, default 0.1
        Share of new rows of the training process that `predict` flags: the cut is the
        ``1 - contamination`` quantile of the held-out errors of the training rows (see the
        module). A series of a single segment has no held-out rows; its cut is taken from the
        training rows' own errors.

    Attributes
    ----------
    window_, rank_ : int
    basis_ : ndarray of shape (window_, r)
        Left singular vectors of the low-rank part of the training page matrix.
    singular_values_ : ndarray
        Its singular values.
    center_, scale_, threshold_
    """

    def __init__(self, window=None, rank=None, contamination=0.1):
        self.window = window
        self.rank = rank
        self.contamination = contamination

    def fit(self, X, y=None):
        """Learns the subspace on the rows of X and sets the cut ``threshold_`` on held-out
        errors of those rows; y is ignored.

        Returns
        -------
        self
        """
        super().fit(X, y)
        held_out = self._held_out_scores(self._check_fit_input(X))
        if held_out is not None:
            self.threshold_ = float(np.quantile(held_out, 1.0 - float(self.contamination)))
        return self

    def _subspace(self, page, rank=None):
        """(basis, singular values, rank) of the low-rank part of a page matrix; ``rank``
        None applies the class's rule."""
        low_rank, _, iterations, converged = kernels.robust_pca(page, -1.0, 1e-7, 1000)
        if not converged:
            _log.warning("Mssa: the pursuit did not converge in %d iterations", iterations)
        basis, sv, _ = np.linalg.svd(low_rank, full_matrices=False)
        if rank is None:
            rank = int(np.sum(sv > _RANK_TOLERANCE * sv[0])) if sv.size and sv[0] > 0 else 0
        return basis, sv, min(int(rank), sv.size)

    def _held_out_scores(self, X):
        """Scores of the rows of X, each from a subspace fitted without the block of
        segments that holds it; None when X is a single segment."""
        n, d = X.shape
        window = self.window_
        segments = -(-n // window)
        if segments < 2:
            return None
        Z = (X - self.center_) / self.scale_
        page = kernels.page_matrix(Z, window)
        edges = np.linspace(0, segments, min(_CALIBRATION_BLOCKS, segments) + 1).round().astype(int)
        scores = np.empty(n)
        for first, last in zip(edges[:-1], edges[1:]):
            kept = np.ones(segments, dtype=bool)
            kept[first:last] = False
            columns = np.concatenate([j * segments + np.flatnonzero(kept) for j in range(d)])
            basis, _, rank = self._subspace(np.ascontiguousarray(page[:, columns]), self.rank_)
            rows = slice(first * window, min(last * window, n))
            R = Z[rows] - kernels.page_reconstruct(Z[rows], basis, rank)
            scores[rows] = np.sqrt(np.mean(R * R, axis=1))
        return scores

    def _fit(self, X):
        n, d = X.shape
        if self.window is None:
            window = min(n, max(2, int(math.isqrt(n * d))))
        elif isinstance(self.window, bool) or not isinstance(self.window, (int, np.integer)) or self.window < 1:
            raise ValueError(f"window must be None or a positive integer, got {self.window!r}")
        else:
            window = int(self.window)
        self.center_, self.scale_ = standard_location_scale(X)
        Z = (X - self.center_) / self.scale_
        if self.rank is not None:
            if isinstance(self.rank, bool) or not isinstance(self.rank, (int, np.integer)) or self.rank < 1:
                raise ValueError(f"rank must be None or a positive integer, got {self.rank!r}")
        basis, sv, rank = self._subspace(kernels.page_matrix(Z, window), self.rank)
        self.window_, self.rank_ = window, rank
        self.basis_, self.singular_values_ = basis, sv

    def reconstruct(self, X):
        """The rows of X rebuilt from the kept page-matrix subspace, in X's units."""
        X = self._check_score_input(X)
        Z = (X - self.center_) / self.scale_
        return kernels.page_reconstruct(Z, self.basis_, self.rank_) * self.scale_ + self.center_

    def _score(self, X):
        Z = (X - self.center_) / self.scale_
        R = Z - kernels.page_reconstruct(Z, self.basis_, self.rank_)
        return np.sqrt(np.mean(R * R, axis=1))
