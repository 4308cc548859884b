"""Active learning of a two-class classifier when labels are costly and class 1 is rare.

Labels: 1 is the rare positive class, 0 the negative class, -1 a label not obtained yet.

`ImbActiveLearner` chooses the rows to send to a `LabelOracle` in two phases:

1. exploration (`get_init_labels`): passes of 20 density-weighted draws with replacement in a
   PCA projection of the rows (95 % of the variance), favouring rows in sparse regions and
   excluding the neighbourhood of every drawn row, until a positive label has arrived;
2. exploitation (`query_labels`, through `LabelQueryStrategy.get_new_labels`): a uniform
   draw of the batch from the slightly larger pool of unlabelled rows whose positive-class
   probability is closest to 0.5.

The caller refits the classifier (`update_model`) after each phase. Draws come from a
generator of the learner's own, seeded by `random_state`; the process-wide `random`
generator is left alone.
"""

import math
import random

import numpy as np
from sklearn.decomposition import PCA
from sklearn.neighbors import KDTree


def _n_rows(data):
    shape = getattr(data, "shape", None)
    return shape[0] if shape is not None and len(shape) else len(data)


def _positive_column(estimator, probs):
    """Column of `probs` that holds the probability of class 1."""
    if probs.ndim != 2 or probs.shape[1] < 2:
        raise ValueError(
            "predict_proba gave {0} column(s): the estimator must be fitted on both classes "
            "0 and 1.".format(probs.shape[1] if probs.ndim == 2 else 1))
    classes = getattr(estimator, "classes_", None)
    if classes is None:
        return 1
    hits = np.flatnonzero(np.asarray(classes) == 1)
    if hits.size == 0:
        raise ValueError("The estimator knows no class 1 (its classes are {0}).".format(
            list(classes)))
    return int(hits[0])


class LabelQueryStrategy:
    """Uncertainty sampling: asks `oracle` for the labels of rows whose predicted
    positive-class probability is closest to 0.5.

    `random_state` seeds the generator that draws a batch from its pool when the caller
    hands none to `get_new_labels`.
    """

    def __init__(self, oracle, default_step_size=50, random_state=None):
        self.default_step_size = default_step_size
        self.oracle = oracle
        self.random_state = random_state
        self._rng = random.Random(random_state)

    def query_oracle(self, ixs):
        return self.oracle.get_labels(ixs)

    def get_new_labels(self, estimator, Xtrain, labeled_ix, n_new_labels=None,
                       ignore_indices=None, rng=None):
        """Chooses `n_new_labels` rows (`default_step_size` when None) among those neither
        labelled nor ignored and returns (their positions in draw order, their labels).

        The pool is the floor(1.2 * n_new_labels) such rows whose positive-class probability
        under the fitted `estimator` is closest to 0.5; the batch is drawn from it uniformly
        without replacement with `rng` (a `random.Random`; the strategy's own when None).
        """
        step_size = self.default_step_size if n_new_labels is None else n_new_labels
        labeled = np.asarray(labeled_ix, dtype=bool)
        avoid = labeled.copy() if ignore_indices is None else (
            np.asarray(ignore_indices, dtype=bool) | labeled)
        probs = np.asarray(estimator.predict_proba(Xtrain))
        pdf = probs[:, _positive_column(estimator, probs)] - 0.5
        order = np.argsort(np.abs(pdf))
        pool = order[~avoid[order]][:(6 * step_size) // 5]
        if len(pool) < step_size:
            raise ValueError("Only {0} rows are left to ask, fewer than the {1} requested."
                             .format(len(pool), step_size))
        chosen = (self._rng if rng is None else rng).sample(pool.tolist(), step_size)
        return chosen, self.query_oracle(chosen)


class LabelOracle:
    """The teacher: knows the true label of every training row."""

    def __init__(self, Xtrain, yvals):
        if _n_rows(Xtrain) != _n_rows(yvals):
            raise ValueError("Xtrain.shape[0] is not equal to yvals.shape[0].")
        self.Xtrain = Xtrain
        self.train_labels = yvals

    def get_labels(self, ixs):
        """Labels of the rows at positions `ixs`, in that order, repeats included."""
        return np.asarray(self.train_labels)[np.asarray(ixs, dtype=np.intp)]


class ImbActiveLearner:
    """Active learner for a two-class problem whose positive class is rare.

    `yinit`, when given, is copied into `ytrain`; its labels take no part in fitting until
    their rows are queried, when the oracle's labels replace them. `random_state` seeds the
    learner's own generator, which serves both the exploration draws and the querier's
    batch draws, so a seeded run repeats exactly.
    """

    _draws_per_pass = 20

    def __init__(self, base_estimator, Xtrain, querier=None, yinit=None, *args,
                 random_state=None, **kwargs):
        self.base_estimator = base_estimator
        self.querier = querier
        self.Xtrain = Xtrain
        n_rows = _n_rows(Xtrain)
        if yinit is not None:
            if _n_rows(yinit) != n_rows:
                raise ValueError("Xtrain.shape[0] is not equal to yinit.shape[0].")
            self.ytrain = np.array(yinit, copy=True)
        else:
            self.ytrain = np.full(n_rows, -1, dtype=int)
        self.n_queried = 0
        self.queried_ix = np.zeros(n_rows, dtype=bool)
        self.sampling_history = []
        self.args = args
        self.kwargs = kwargs
        self.random_state = random_state
        self._rng = random.Random(random_state)

    _density_references = 1000

    @classmethod
    def _log_density(cls, projected):
        """Log of the Gaussian kernel density at every row of the projection.

        The estimate is taken against at most `_density_references` rows spread evenly over
        the row order (a KD-tree on them, leaf size 20), so that its cost grows linearly with
        the rows; the bandwidth follows Scott's rule for that many rows and the mean variance
        of the components, so that it scales with the data. Logs, because the densities
        themselves underflow for widely spread data.
        """
        n_rows, n_dims = projected.shape
        references = projected[np.unique(np.linspace(
            0, n_rows - 1, min(n_rows, cls._density_references)).astype(np.intp))]
        spread = math.sqrt(float(projected.var(axis=0).mean())) if n_dims else 0.0
        bandwidth = (spread if spread > 0.0 else 1.0) * len(references) ** (-1.0 / (n_dims + 4))
        return KDTree(references, leaf_size=20).kernel_density(
            projected, h=bandwidth, return_log=True, rtol=1e-3)

    @staticmethod
    def _exclusion_radius(projected, tree):
        """Median distance from a row to its ceil(n / 1000)-th nearest neighbour (over at most
        256 rows spread evenly over the row order): one excluded neighbourhood then holds
        about a thousandth of the rows whatever the scale and dimension of the data."""
        n_rows = projected.shape[0]
        k = min(n_rows - 1, -(-n_rows // 1000))
        if k < 1:
            return 0.0
        probes = np.unique(np.linspace(0, n_rows - 1, min(n_rows, 256)).astype(np.intp))
        distances, _ = tree.query(projected[probes], k=k + 1)
        return float(np.median(distances[:, k]))

    def get_init_labels(self, est_class_ratio):
        """Exploration: labels density-weighted draws until a positive label has arrived.

        `est_class_ratio` (the caller's guess of the positive ratio) does not change the
        choice. Returns (the drawn positions in draw order, repeats included; the boolean
        mask of every row drawn or excluded).
        """
        if self.querier is None:
            raise ValueError("The learner has no querier to ask for labels.")
        X = np.asarray(self.Xtrain, dtype=float)
        avoid = np.zeros(X.shape[0], dtype=bool)
        projected = PCA(n_components=0.95).fit_transform(X)
        tree = KDTree(projected, leaf_size=20)
        radius = self._exclusion_radius(projected, tree)
        log_density = self._log_density(projected)
        yinit = self.ytrain
        labeled_ix = []
        while yinit[labeled_ix].sum() < 1:
            candidates = np.flatnonzero(~avoid)
            if candidates.size == 0:
                raise ValueError("Every row was drawn or excluded before a positive label "
                                 "was found.")
            # weights 1 / density, scaled so that the largest is 1
            logs = log_density[candidates]
            cumulative = np.cumsum(np.exp(logs.min() - logs))
            targets = np.array([self._rng.random() for _ in range(self._draws_per_pass)])
            picks = np.searchsorted(cumulative, targets * cumulative[-1], side="right")
            drawn = candidates[np.minimum(picks, candidates.size - 1)]
            yinit[drawn] = self.querier.query_oracle(drawn.tolist())
            labeled_ix.extend(drawn.tolist())
            avoid[drawn] = True
            avoid[np.concatenate(tree.query_radius(projected[drawn], r=radius))] = True
        self._update_label_info(labeled_ix, yinit[labeled_ix])
        return labeled_ix, avoid

    def query_labels(self, n_new_labels):
        """One exploitation iteration: returns (new positions, their labels)."""
        if self.querier is None:
            raise ValueError("The learner has no querier to ask for labels.")
        new_train_ix, yvals = self.querier.get_new_labels(
            self.base_estimator, self.Xtrain, self.queried_ix, n_new_labels, rng=self._rng)
        self._update_label_info(new_train_ix, yvals)
        return new_train_ix, yvals

    def update_model(self, new_train_ix, yvals):
        """Refits `base_estimator` on every row labelled so far, in row order, and returns
        it; the arguments do not change the fit."""
        rows = self.queried_ix
        X = self.Xtrain.iloc[rows] if hasattr(self.Xtrain, "iloc") else np.asarray(self.Xtrain)[rows]
        self.base_estimator.fit(X, self.ytrain[rows])
        return self.base_estimator

    def _update_label_info(self, new_label_ix, yvals):
        self.sampling_history.append(new_label_ix)
        positions = np.asarray(new_label_ix, dtype=np.intp)
        self.queried_ix[positions] = True
        self.ytrain[positions] = yvals
        self.n_queried = int(np.count_nonzero(self.queried_ix))
