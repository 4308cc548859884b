"""Window anomaly estimators: a series is cut into flattened lookback windows and one outlier
detector scores every window.

`SpanNeighborDensity` scores a window by its local outlier factor among the training windows,
`SpanSubspaceFit` by its principal-components reconstruction error, `SpanProximity` by its
distance to the nearest training window, and `SpanOutlierTrees` by a seeded isolation forest.
Each is a `Base` pipeline with its own defaults and default steps; the steps are cloned at
every `fit`, so an instance never fits the step objects it was given.

Every score is larger for a more anomalous window, and a window's score belongs to its last
row. Labels are +1 (normal) and -1 (anomalous).
"""

import sys

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.ensemble import IsolationForest
from sklearn.neighbors import LocalOutlierFactor

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts._pipeline_base import cloned_steps
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.span_detector._base import Base
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.anomaly_pca import AnomalyPCA
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.closest_point import (
    ClosestPointAnomalyModel,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.density_score import (
    ExtendedLocalOutlierFactor,
    sig,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten

__all__ = ["SpanNeighborDensity", "SpanOutlierTrees", "SpanProximity", "SpanSubspaceFit"]

SLIDING = "sliding"
RANDOM_STATE = 42

_OPTIONS_DOC = """
    steps : list of (name, estimator) or None, default None
        Windowing steps, then the detector (an adapter whose scores are larger for more
        anomalous windows). None: the class's default steps, built anew at every `fit`.
    feature_columns : list of int or None, default None
        Columns that make up a window; None: every column.
    target_columns : list of int or None, default None
        Handed to the windowing steps; None: column 0.
    lookback_win : int{lookback_none}
        Rows per window.
    pred_win : int
        Kept for the interface only: a window always ends at the row it scores (horizon 0),
        so a value is judged by the window that holds it last.
    time_column : int, str or None, default None
        Handed to the windowing steps, which take rows in the order given.
    store_lookback_history : bool, default True
        Keep the last `lookback_win` - 1 training rows to complete the windows of the first
        new rows, so that "sliding" scores every row of new data.
    distance_metric : str, default "mse"
        Stored only.
    observation_window : int, default 10
        Window of the sliding scoring schemes ("Sliding-Window", "Q-Score", ...).
    scoring_method : str{scoring}
        How scores become labels: a threshold rule (a name holding "_label", such as
        "otsu_label") learnt from the training and new scores, or a scoring scheme.
    scoring_threshold : number, default 2
        Parameter of the threshold rule or scheme (its unit is the rule's).
    aggregate_ad_labels : bool{aggregate}
        Vote the threshold-rule labels over `lookback_win` rows: from the first flagged row on,
        a row is anomalous when at least half of the window of rows starting at it is flagged.
    aggregate_ad_score : bool, default False
        Replace each new score by the mean of the scores of the `lookback_win` rows starting
        at it before a threshold rule judges it.
    remove_past_ad_score : bool, default True
        Threshold rules judge each new row against a threshold learnt from the training scores
        and the new scores up to it; when set, the scores of earlier new rows already flagged
        are left out of that reference, so one anomaly does not raise the bar for the next.
    reverse_windowing : bool, default False
        Before a threshold rule learns its threshold, replace every reference score by the mean
        of the `lookback_win` scores starting at it (the first column only), which spreads a
        window's score back over the rows it covers.
    scoring_noise_adjustment : number or None, default None
        A threshold rule flags nothing unless some new score is strictly above this value.
"""


_BLOCKS = "quilta_ts_libs.deps.belcar_ts.wrapper_foundation"


def _is_block(step):
    """Whether `step` is an estimator block (a block exists only once its module is loaded)."""
    foundation = sys.modules.get(_BLOCKS)
    return foundation is not None and isinstance(step, foundation.SKLearnEstimatorWrapper)


def _plain(step):
    """The estimator inside a block step, with a block learner of an adapter replaced by the
    estimator inside it: the pipeline works on arrays, and the plain estimators offer what it
    reads (an adapter's training scores among them), which the blocks do not all forward."""
    if _is_block(step):
        step = step._wrapped_model
    learner = getattr(step, "base_learner", None)
    if _is_block(learner):
        step.base_learner = learner._wrapped_model
    return step


def _declared_window(steps):
    """Window length of the first step that declares one (1 when none does)."""
    for _, step in steps:
        value = step.get_params(deep=False).get("lookback_win")
        if value is not None:
            return value
    return 1


class _WindowEstimator(Base):
    """The window handling that the four estimators share."""

    def _default_steps(self):
        raise NotImplementedError

    def _pipeline_steps(self):
        steps = self.steps if self.steps is not None else self._default_steps()
        return [(name, _plain(step)) for name, step in cloned_steps(steps, pred_win=0)]

    def _new_pipeline(self, X):
        del X
        steps = self._pipeline_steps()
        lookback_win = self.lookback_win
        if lookback_win is None:
            lookback_win = _declared_window(steps)
        return self._PIPELINE(
            steps,
            feature_columns=self.feature_columns,
            target_columns=self.target_columns,
            lookback_win=lookback_win,
            pred_win=self.pred_win,
            time_column=self.time_column,
            store_lookback_history=self.store_lookback_history,
            distance_metric=self.distance_metric,
            observation_window=self.observation_window,
            scoring_method=self.scoring_method,
            scoring_threshold=self.scoring_threshold,
            scoring_noise_adjustment=self.scoring_noise_adjustment,
            reverse_windowing=self.reverse_windowing,
            aggregate_ad_score=self.aggregate_ad_score,
            aggregate_ad_labels=self.aggregate_ad_labels,
            remove_past_ad_score=self.remove_past_ad_score,
        )

    def predict(self, X=None, prediction_type=SLIDING):
        """Labels of the rows of X: +1 normal, -1 anomalous.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns)
            New rows, after the training rows in time.
        prediction_type : {"sliding", "batch"}, default "sliding"
            "sliding": one label per row of X, the kept training rows completing the first
            windows; "batch": X windowed on its own, rows without a whole window normal.

        Returns
        -------
        ndarray of shape (n_rows, 1)
        """
        return super().predict(X, prediction_type=prediction_type)

    def anomaly_score(self, X, prediction_type=SLIDING, return_threshold=False):
        """Scores of the rows of X, larger for more anomalous rows.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns) or None
            New rows; None gives the training scores.
        prediction_type : {"sliding", "batch"}, default "sliding"
            As for `predict`; "batch" scores are NaN for the first `lookback_win` - 1 rows.
        return_threshold : bool, default False
            Also return the thresholds of a scoring scheme.

        Returns
        -------
        ndarray of shape (n_rows, 1)
        """
        return super().anomaly_score(X, return_threshold=return_threshold,
                                     prediction_type=prediction_type)


class _TrainingWindowDensity(BaseEstimator):
    """A local-outlier-factor adapter step that scores new windows against the training windows.

    The adapter's own scoring call, `fit_predict_score`, refits the detector on whatever it
    scores, which makes the scores of new windows relative to their batch and fails for a
    batch shorter than the neighbourhood (a single sliding window). Here the detector is fitted
    once on the training windows: their scores are its negative outlier factors, and a new
    window's score is its local outlier factor among the training windows (what scikit-learn's
    novelty mode computes), both through the adapter's sign and the detector's normalisation.
    """

    def __init__(self, adapter):
        self.adapter = adapter

    def _sign(self):
        return getattr(self.adapter, "score_sign", -1)

    def _finish(self, negative_factors):
        if getattr(self.adapter.base_learner, "normalize_score", False):
            negative_factors = sig(negative_factors)
        return self._sign() * negative_factors

    def fit(self, X, y=None):
        self.adapter.fit(X, y)
        lof = self.adapter.base_learner
        # the k-distances and reachability densities of the training windows, as the fit left
        # them (worked out again when the detector does not keep them)
        distances = getattr(lof, "_distances_fit_X_", None)
        densities = getattr(lof, "_lrd", None)
        if distances is None or densities is None:
            distances, neighbours = lof.kneighbors(n_neighbors=lof.n_neighbors_)
            reach = np.maximum(distances, distances[:, -1][neighbours])
            densities = 1.0 / (np.mean(reach, axis=1) + 1e-10)
        self._k_distance = distances[:, -1]
        self._lrd = densities
        self.training_scores_ = self._finish(np.asarray(lof.negative_outlier_factor_))
        return self

    def get_training_error(self):
        return self.training_scores_

    def anomaly_score(self, X, y=None):
        values = np.asarray(X, dtype=np.float64)
        scores = np.full(values.shape[0], np.nan)
        complete = ~np.isnan(values).any(axis=1)
        if complete.any():
            lof = self.adapter.base_learner
            distances, neighbours = lof.kneighbors(values[complete], n_neighbors=lof.n_neighbors_)
            reach = np.maximum(distances, self._k_distance[neighbours])
            lrd = 1.0 / (np.mean(reach, axis=1) + 1e-10)
            negative_factors = -np.mean(self._lrd[neighbours] / lrd[:, None], axis=1)
            scores[complete] = self._finish(negative_factors)
        return scores

    def decision_function(self, X):
        return self.anomaly_score(X)

    def predict(self, X, y=None):
        return self.anomaly_score(X).reshape(-1, 1)


class SpanNeighborDensity(_WindowEstimator):
    __doc__ = """Window anomaly estimator scoring each lookback window by its local outlier
    factor among the training windows.

    Default steps: `Flatten`, then ("LocalOutlierFactor", a `DetectorAdapter` over
    `ExtendedLocalOutlierFactor(n_neighbors=20)` scoring through `fit_predict_score` with sign
    -1). When the last step is such an adapter, new windows are scored against the training
    windows (the detector is not refitted on the scored data), so one new row scores as it
    would inside a longer batch.

    Parameters
    ----------""" + _OPTIONS_DOC.format(
        lookback_none=", default 100", scoring=', default "otsu_global_label"',
        aggregate=", default True")

    def __init__(
        self,
        *,
        steps=None,
        feature_columns=None,
        target_columns=None,
        lookback_win=100,
        pred_win=0,
        time_column=None,
        store_lookback_history=True,
        distance_metric="mse",
        observation_window=10,
        scoring_method="otsu_global_label",
        scoring_threshold=2,
        aggregate_ad_labels=True,
        aggregate_ad_score=False,
        remove_past_ad_score=True,
        reverse_windowing=False,
        scoring_noise_adjustment=None,
    ):
        super().__init__(
            steps=steps, feature_columns=feature_columns, target_columns=target_columns,
            lookback_win=lookback_win, pred_win=pred_win, time_column=time_column,
            store_lookback_history=store_lookback_history, distance_metric=distance_metric,
            observation_window=observation_window, scoring_method=scoring_method,
            scoring_threshold=scoring_threshold,
            scoring_noise_adjustment=scoring_noise_adjustment,
            reverse_windowing=reverse_windowing, aggregate_ad_score=aggregate_ad_score,
            aggregate_ad_labels=aggregate_ad_labels, remove_past_ad_score=remove_past_ad_score,
        )

    def _default_steps(self):
        return [
            ("Flatten", Flatten()),
            ("LocalOutlierFactor", DetectorAdapter(
                base_learner=ExtendedLocalOutlierFactor(n_neighbors=20, algorithm="auto",
                                                        leaf_size=30, metric="minkowski", p=2),
                fit_function="fit", predict_function="fit_predict_score", score_sign=-1)),
        ]

    def _pipeline_steps(self):
        steps = super()._pipeline_steps()
        name, adapter = steps[-1]
        learner = getattr(adapter, "base_learner", None)
        if (getattr(adapter, "predict_function", None) == "fit_predict_score"
                and isinstance(learner, LocalOutlierFactor)):
            steps[-1] = (name, _TrainingWindowDensity(adapter))
        return steps


class SpanSubspaceFit(_WindowEstimator):
    __doc__ = """Window anomaly estimator scoring each lookback window by its
    principal-components reconstruction error.

    Default steps: `Flatten`, then ("PCA", a `DetectorAdapter` over
    `AnomalyPCA(random_state=42, anomaly_score_option="reconstruction", n_components=0.9)`
    scoring through `decision_function` with sign +1).

    Parameters
    ----------""" + _OPTIONS_DOC.format(
        lookback_none=", default 150", scoring=', default "otsu_label"',
        aggregate=", default False")

    def __init__(
        self,
        *,
        steps=None,
        feature_columns=None,
        target_columns=None,
        lookback_win=150,
        pred_win=1,
        time_column=None,
        store_lookback_history=True,
        distance_metric="mse",
        observation_window=10,
        scoring_method="otsu_label",
        scoring_threshold=2,
        aggregate_ad_labels=False,
        aggregate_ad_score=False,
        remove_past_ad_score=True,
        reverse_windowing=False,
        scoring_noise_adjustment=None,
    ):
        super().__init__(
            steps=steps, feature_columns=feature_columns, target_columns=target_columns,
            lookback_win=lookback_win, pred_win=pred_win, time_column=time_column,
            store_lookback_history=store_lookback_history, distance_metric=distance_metric,
            observation_window=observation_window, scoring_method=scoring_method,
            scoring_threshold=scoring_threshold,
            scoring_noise_adjustment=scoring_noise_adjustment,
            reverse_windowing=reverse_windowing, aggregate_ad_score=aggregate_ad_score,
            aggregate_ad_labels=aggregate_ad_labels, remove_past_ad_score=remove_past_ad_score,
        )

    def _default_steps(self):
        return [
            ("Flatten", Flatten()),
            ("PCA", DetectorAdapter(
                base_learner=AnomalyPCA(random_state=RANDOM_STATE,
                                        anomaly_score_option="reconstruction", n_components=0.9),
                fit_function="fit", predict_function="decision_function", score_sign=1)),
        ]


class SpanProximity(_WindowEstimator):
    __doc__ = """Window anomaly estimator scoring each lookback window by the log of its
    distance to the nearest training window.

    Default steps: `Flatten`, then ("NN", a `DetectorAdapter` over
    `ClosestPointAnomalyModel(n_neighbors=1, mode="efficient")` scoring through
    `decision_function` with sign +1).

    Parameters
    ----------""" + _OPTIONS_DOC.format(
        lookback_none=", default 10", scoring=', default "otsu_label"',
        aggregate=", default False")

    def __init__(
        self,
        *,
        steps=None,
        feature_columns=None,
        target_columns=None,
        lookback_win=10,
        pred_win=1,
        time_column=None,
        store_lookback_history=True,
        distance_metric="mse",
        observation_window=10,
        scoring_method="otsu_label",
        scoring_threshold=2,
        aggregate_ad_labels=False,
        aggregate_ad_score=False,
        remove_past_ad_score=True,
        reverse_windowing=False,
        scoring_noise_adjustment=None,
    ):
        super().__init__(
            steps=steps, feature_columns=feature_columns, target_columns=target_columns,
            lookback_win=lookback_win, pred_win=pred_win, time_column=time_column,
            store_lookback_history=store_lookback_history, distance_metric=distance_metric,
            observation_window=observation_window, scoring_method=scoring_method,
            scoring_threshold=scoring_threshold,
            scoring_noise_adjustment=scoring_noise_adjustment,
            reverse_windowing=reverse_windowing, aggregate_ad_score=aggregate_ad_score,
            aggregate_ad_labels=aggregate_ad_labels, remove_past_ad_score=remove_past_ad_score,
        )

    def _default_steps(self):
        return [
            ("Flatten", Flatten()),
            ("NN", DetectorAdapter(
                base_learner=ClosestPointAnomalyModel(n_neighbors=1, mode="efficient"),
                fit_function="fit", predict_function="decision_function", score_sign=1)),
        ]


class SpanOutlierTrees(_WindowEstimator):
    __doc__ = """Window anomaly estimator scoring each lookback window by a seeded isolation
    forest (the negated `decision_function` of scikit-learn's `IsolationForest`).

    Default steps: `Flatten`, then ("IsolationForest", a `DetectorAdapter` over
    `IsolationForest(random_state=42)` scoring through `decision_function` with sign -1).

    Parameters
    ----------""" + _OPTIONS_DOC.format(
        lookback_none=" or None, default None (the windowing step's own length, 1 for a "
                      "default `Flatten`)",
        scoring=', default "otsu_label"', aggregate=", default False")

    def __init__(
        self,
        *,
        steps=None,
        feature_columns=None,
        target_columns=None,
        lookback_win=None,
        pred_win=0,
        time_column=None,
        store_lookback_history=True,
        distance_metric="mse",
        observation_window=10,
        scoring_method="otsu_label",
        scoring_threshold=2,
        aggregate_ad_labels=False,
        aggregate_ad_score=False,
        remove_past_ad_score=True,
        reverse_windowing=False,
        scoring_noise_adjustment=None,
    ):
        super().__init__(
            steps=steps, feature_columns=feature_columns, target_columns=target_columns,
            lookback_win=lookback_win, pred_win=pred_win, time_column=time_column,
            store_lookback_history=store_lookback_history, distance_metric=distance_metric,
            observation_window=observation_window, scoring_method=scoring_method,
            scoring_threshold=scoring_threshold,
            scoring_noise_adjustment=scoring_noise_adjustment,
            reverse_windowing=reverse_windowing, aggregate_ad_score=aggregate_ad_score,
            aggregate_ad_labels=aggregate_ad_labels, remove_past_ad_score=remove_past_ad_score,
        )

    def _default_steps(self):
        return [
            ("Flatten", Flatten()),
            ("IsolationForest", DetectorAdapter(
                base_learner=IsolationForest(random_state=RANDOM_STATE),
                fit_function="fit", predict_function="decision_function", score_sign=-1)),
        ]
