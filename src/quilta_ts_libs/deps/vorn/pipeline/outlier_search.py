"""Search over anomaly-detector pipelines, with learned score thresholds.

`OutlierSearch` is a `ModelSearch` whose candidate pipelines end in an anomaly detector: their
`predict` returns anomaly scores, higher for more anomalous rows. It chooses the best pipeline
either without labels (label-free cross-validation of the training rows) or against labelled
validation rows, keeps score thresholds (one per score column, or one for every column) and
labels new rows -1 (anomalous) or 1 (normal) by them.

The threshold rules (`_std_threshold`, `_contamination_threshold`, `_otsu_threshold`, the
Grubbs steps, ...) read no state of the search, so a default-constructed search serves callers
that only need a rule. The iterated Grubbs test and Otsu's split run in C++.
"""

import logging
import warnings

import numpy as np
import pandas as pd
from scipy import special, stats
from sklearn.cluster import KMeans
from sklearn.exceptions import NotFittedError
from sklearn.model_selection import PredefinedSplit

from quilta_ts_libs._kernels import anomaly as _anomaly
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_grading import AnomalyScoreEvaluator
from quilta_ts_libs.deps.vorn.anomaly_detection.quantile_calibration import get_ad_threshold
from quilta_ts_libs.deps.vorn.anomaly_detection.unsupervised_detector_grading import (
    unsupervised_anomaly_cross_val_score,
)
from quilta_ts_libs.deps.vorn.pipeline.model_search import _DEFAULT_N_JOBS, ModelSearch
from quilta_ts_libs.deps.vorn.utils.chain_tools import check_custom_stage_random_state

LOGGER = logging.getLogger(__name__)

__all__ = ["OutlierSearch", "custom_loss_func"]

_SCORING_DOCS = "https://scikit-learn.org/stable/modules/model_evaluation.html"
_THRESHOLD_TYPE_ERROR = "best_threshold should be None or numpy.ndarray of int/float"
_CONTAMINATION_ERROR = "The value of contamination should be between 0. to 0.5, excluding 0"
_NOT_TRAINED = "Train the model first by calling execute/fit method."
# Execution types of the label-free search: its grading runs in this process or on Spark.
_LABEL_FREE_TYPES = (
    "single_node_complete_search",
    "single_node",
    "single_node_random_search",
    "spark_node_random_search",
    "spark_node_complete_search",
)
# Label-free criteria that measure a volume: smaller is better, so the search maximises minus it.
_LABEL_FREE_CRITERIA = {"em_score": 1.0, "mv_score": -1.0, "al_score": -1.0}
# scikit-learn's scorer names that grade the labelled search's anomaly scores
_SCORE_MEASURES = ("average_precision", "roc_auc")
_MAD_SCALE = 0.6745


def custom_loss_func(ground_truth, predictions):
    """Mean best F-measure of the anomaly scores `predictions` against the 0/1 labels
    `ground_truth` (higher is better).

    Parameters
    ----------
    ground_truth : array-like of shape (rows,)
        1 for an anomalous row, 0 for a normal one.
    predictions : array-like of shape (rows,) or (rows, score columns)
        Anomaly scores, larger meaning more anomalous.

    Returns
    -------
    float
    """
    evaluator = AnomalyScoreEvaluator("average", "anomaly_f1", 5, 0.5)
    return evaluator.score(predictions, ground_truth)


class _AnomalyF1Scorer:
    """Scorer of a fitted candidate on held-out rows: `custom_loss_func` of their labels and
    the candidate's anomaly scores (its `predict`), larger is better.

    scikit-learn's `make_scorer` would ask a classifier (the detector wrappers are) for
    `classes_` before predicting, which anomaly detectors fitted without labels do not have;
    this scorer only predicts."""

    def __call__(self, estimator, X, y_true):
        return custom_loss_func(y_true, estimator.predict(X))

    def __repr__(self):
        return "make_scorer(custom_loss_func)"


def _anomaly_scores(estimator, X):
    """The anomaly scores, larger meaning more anomalous, of a fitted candidate on the rows of
    X, as one or more columns.

    The rows go through the steps of a scikit-learn `Pipeline` to its last step, which gives
    them: its `anomaly_score` where it has one (the project's detectors and `DetectorAdapter`),
    minus the `decision_function` (or minus `score_samples`) of scikit-learn's outlier
    detectors, which grow for inliers, else its `decision_function`, the positive class's
    `predict_proba`, or, for a wrapper without any of them, its `predict`. A window pipeline of
    the project is asked as a whole: its `decision_function` gives the scores of every row."""
    from sklearn.base import is_outlier_detector
    from sklearn.pipeline import Pipeline

    final, rows = estimator, X
    if type(estimator) is Pipeline and len(estimator.steps) > 1:
        rows = estimator[:-1].transform(X)
        final = estimator.steps[-1][1]
    elif type(estimator) is Pipeline:
        final = estimator.steps[-1][1]
    if isinstance(final, Pipeline) and hasattr(final, "decision_function"):
        scores = final.decision_function(rows)
    elif callable(getattr(final, "anomaly_score", None)):
        scores = final.anomaly_score(rows)
    elif is_outlier_detector(final) and hasattr(final, "decision_function"):
        scores = -_anomaly.float_array(final.decision_function(rows))
    elif is_outlier_detector(final) and hasattr(final, "score_samples"):
        scores = -_anomaly.float_array(final.score_samples(rows))
    elif hasattr(final, "decision_function"):
        scores = final.decision_function(rows)
    elif hasattr(final, "predict_proba"):
        scores = np.asarray(final.predict_proba(rows))[:, -1]
    else:
        scores = estimator.predict(X)
    scores = _anomaly.float_array(scores)
    return scores.reshape(len(scores), -1)


class _AnomalyScoreMetric:
    """Scorer of a fitted candidate on held-out rows by scikit-learn's threshold measure
    `name` ("roc_auc", "average_precision") of their 0/1 labels (1 anomalous) against the
    candidate's anomaly scores (`_anomaly_scores`, larger meaning more anomalous): the mean
    over the score columns, rows without a score left out. scikit-learn's own scorer of that
    name would ask the detector wrappers for `classes_`, which detectors fitted without labels
    lack, and reads the `decision_function` of its outlier detectors, which grows for inliers,
    as growing for anomalies."""

    def __init__(self, name):
        self.name = name

    def __call__(self, estimator, X, y_true):
        from sklearn.metrics import average_precision_score, roc_auc_score

        metric = {"roc_auc": roc_auc_score, "average_precision": average_precision_score}[
            self.name]
        scores = _anomaly_scores(estimator, X)
        labels = np.asarray(y_true, dtype=np.float64).ravel()
        values = []
        for column in scores.T:
            known = ~np.isnan(column)
            values.append(metric(labels[known], column[known]))
        return float(np.mean(values))

    def __repr__(self):
        return "anomaly_score_metric(%r)" % self.name


def _strict_form(thresholds):
    """The evaluator's thresholds flag a score at or above them; `predict` flags a score
    strictly above its threshold. The next float below each threshold makes both rules flag
    exactly the same scores (rows tied at the threshold, often all the anomalies of a
    detector that saturates, stay flagged)."""
    if not isinstance(thresholds, np.ndarray) or thresholds.dtype.kind != "f":
        return thresholds
    return np.nextafter(thresholds, -np.inf)


def _is_plain_number(item):
    return isinstance(item, (int, float)) and not isinstance(item, complex)


# --- Label-free grading of a fitted candidate -----------------------------------------------


class _NormalIsHigh:
    """A fitted detector pipeline seen by the label-free criteria, which read larger outputs
    as more normal: `predict` gives minus the pipeline's anomaly scores. `fit` does nothing,
    the pipeline having been fitted on the training fold already."""

    def __init__(self, estimator):
        self.estimator = estimator

    def fit(self, X, y=None):
        return self

    def predict(self, X):
        return -_anomaly.float_array(self.estimator.predict(X))


class _AllRowsHeldOut:
    """A one-fold split whose held-out part is every row (the candidate is already fitted)."""

    @staticmethod
    def split(X, y=None, groups=None):
        n = len(X)
        yield np.arange(0), np.arange(n)


class _LabelFreeFoldScorer:
    """Scorer of one cross-validation fold of the label-free search: the installed label-free
    cross-validation function grades the candidate, fitted on the training fold, on the held-out
    rows by the named criterion, with the candidate's scores turned to the criteria's reading.
    Returned so that larger is better."""

    def __init__(self, cross_val_score, criterion):
        self.cross_val_score = cross_val_score
        self.criterion = criterion

    def __call__(self, estimator, X, y=None):
        result = self.cross_val_score(
            _NormalIsHigh(estimator), X, cv=_AllRowsHeldOut(), scoring=self.criterion
        )
        return _LABEL_FREE_CRITERIA[self.criterion] * float(np.mean(result["test_score"]))


class OutlierSearch(ModelSearch):
    """Search of the best anomaly-detector pipeline, with score thresholds.

    Parameters
    ----------
    anomaly_threshold_method : str, default "default"
        Rule by which label-free learning sets the thresholds: "contamination",
        "adaptivecontamination", "qfunction", "medianabsolutedev", "otsu", "default" or "std".
    std_threshold : float, default 2.0
        Multiple of the standard deviation above the mean ("default", "std").
    contamination : float, default 0.05
        Expected share of anomalous training scores ("contamination"), in (0, 0.5].
    qfunction_threshold : float, default 0.05
        Probability that a normal score exceeds its threshold ("qfunction").
    medianabsolutedev_threshold : float, default 2.5
        Multiple of the scaled median absolute deviation above the median ("medianabsolutedev").
    adaptivecontamination_threshold : float, default 0.05
        Largest share of scores that the Grubbs test may remove ("adaptivecontamination").

    Attributes
    ----------
    execution_model : str
        "un-supervised" or "semi-supervised", set by `execute`.
    best_estimator, best_score
        The winning pipeline (refitted on the training rows) and its score.
    """

    def __init__(
        self,
        anomaly_threshold_method="default",
        std_threshold=2.0,
        contamination=0.05,
        qfunction_threshold=0.05,
        medianabsolutedev_threshold=2.5,
        adaptivecontamination_threshold=0.05,
    ):
        super().__init__()
        self.cv = None
        self.__anomaly_scorer_obj = None
        self.__best_thresholds = None
        self.contamination = contamination
        self.anomaly_threshold_method = anomaly_threshold_method
        self.std_threshold = std_threshold
        self.qfunction_threshold = qfunction_threshold
        self.medianabsolutedev_threshold = medianabsolutedev_threshold
        self.adaptivecontamination_threshold = adaptivecontamination_threshold

    # --- Configuration --------------------------------------------------------------------

    def set_scoring(
        self,
        scoring=None,
        scoring_method="average",
        scoring_metric="anomaly_f1",
        scoring_topk_param=5,
        score_validation=0.5,
    ):
        """Name a scoring for the search, or (no scoring) hold a label-based evaluator built
        from the other four settings and steer the search by `custom_loss_func`.

        Parameters
        ----------
        scoring : str or callable or None
            A scikit-learn scorer name or callable; for a label-free search also "em_score"
            (excess mass), "mv_score" (mass volume) or "al_score" (level sets).
        scoring_method, scoring_metric, scoring_topk_param, score_validation
            Settings of the `AnomalyScoreEvaluator` that grades the labelled validation rows
            and learns the thresholds (used when `scoring` is None).
        """
        if scoring:
            self.__anomaly_scorer_obj = None
            super().set_scoring(scoring)
            return
        self.__anomaly_scorer_obj = AnomalyScoreEvaluator(
            scoring_method, scoring_metric, scoring_topk_param, score_validation
        )
        super().set_scoring(_AnomalyF1Scorer())

    # --- Execution ------------------------------------------------------------------------

    def execute(
        self,
        trainX,
        validX,
        validy,
        exectype="single_node_complete_search",
        n_jobs=_DEFAULT_N_JOBS,
        pre_dispatch="2*n_jobs",
        verbosity="low",
        param_grid=None,
        max_eval_time_minute=5,
        num_option_per_pipeline=10,
        random_state=None,
        total_execution_time=10,
    ):
        """Choose the best pipeline: without labels when `validX` and `validy` are both None,
        otherwise against the labelled validation rows. Returns the search.

        The label-free search runs in this process ("single_node_complete_search", the
        default, "single_node" or "single_node_random_search") or on Spark
        ("spark_node_complete_search", "spark_node_random_search"); any other execution type
        is refused with a ``ValueError``.

        Parameters
        ----------
        trainX : DataFrame
            Training rows (assumed normal).
        validX : DataFrame or None
            Validation rows with the columns of `trainX`.
        validy : array-like or None
            0/1 label of each validation row (1 anomalous); both classes must occur, else
            ``Exception``.
        exectype, n_jobs, pre_dispatch, verbosity, param_grid, num_option_per_pipeline
            As for `ModelSearch.execute`.
        max_eval_time_minute : int or float, default 5
            Limit of one candidate's cross-validation, in minutes.
        random_state : int or None
            Seed of the search and of the steps; None is taken as 42, with a warning.
        total_execution_time : int or float, default 10
            Budget of the label-free search in minutes (-1 for none); the labelled search
            runs with `ModelSearch.execute`'s default budget.

        Returns
        -------
        OutlierSearch
            This object: the winner is refitted on `trainX` and its thresholds are learned,
            from the training scores without labels, from the validation rows with them.
        """
        check_custom_stage_random_state(self.stages)
        if random_state is None:
            warnings.warn("random_state argument not set, setting it to 42.", UserWarning,
                          stacklevel=2)
            random_state = 42
        if validX is None and validy is None:
            LOGGER.info("Running Unsupervised Anomaly Model")
            self.execution_model = "un-supervised"
            self._train_unsupervised_model(
                trainX=trainX, exectype=exectype, n_jobs=n_jobs, pre_dispatch=pre_dispatch,
                verbosity=verbosity, param_grid=param_grid,
                max_eval_time_minute=max_eval_time_minute,
                num_option_per_pipeline=num_option_per_pipeline, random_state=random_state,
                total_execution_time=total_execution_time,
            )
            return self

        LOGGER.info("Running semi-supervised Anomaly Model")
        self.execution_model = "semi-supervised"
        self.set_best_thresholds(None)
        self._check_validation_label(validy)
        if self.scoring is None:
            self.set_scoring()
        if self.cv is None:
            self._set_train_validation_cv(
                self._get_anomaly_db_label(trainX.shape[0], validX.shape[0])
            )
        table = self._get_anomaly_db(trainX, validX, validy, self.label_column)
        self.best_estimator, self.best_score = super().execute(
            X=table, y=None, exectype=exectype, n_jobs=n_jobs, pre_dispatch=pre_dispatch,
            verbosity=verbosity, param_grid=param_grid,
            max_eval_time_minute=max_eval_time_minute,
            num_option_per_pipeline=num_option_per_pipeline, random_state=random_state,
        )
        if self.best_estimator:
            self.best_estimator.fit(trainX)
            if self.__anomaly_scorer_obj:
                self.score(validX, validy)
                self.set_best_thresholds(
                    _strict_form(self.__anomaly_scorer_obj.get_best_thresholds())
                )
            else:
                LOGGER.warning(
                    "Please set threshold using set_best_thresholds() before calling predict()."
                )
        return self

    def _train_unsupervised_model(
        self, trainX, exectype, n_jobs, pre_dispatch, verbosity, param_grid,
        max_eval_time_minute, num_option_per_pipeline, random_state, total_execution_time=10,
    ):
        if exectype not in _LABEL_FREE_TYPES:
            raise ValueError(
                "training of unsupervised model is not supported for %s; the label-free search "
                "runs with exectype %s" % (exectype, ", ".join(repr(t) for t in _LABEL_FREE_TYPES))
            )
        if self.scoring is None:
            self.set_scoring("em_score")
        self.set_cross_val_score(unsupervised_anomaly_cross_val_score)
        self.best_estimator, self.best_score = super().execute(
            X=trainX, y=None, exectype=exectype, n_jobs=n_jobs, pre_dispatch=pre_dispatch,
            verbosity=verbosity, param_grid=param_grid,
            max_eval_time_minute=max_eval_time_minute,
            num_option_per_pipeline=num_option_per_pipeline, random_state=random_state,
            total_execution_time=total_execution_time,
        )
        self._generate_anomaly_threshold_for_unsupervised_modeling(trainX)

    def _label_free_scorings(self):
        return list(_LABEL_FREE_CRITERIA)

    def _candidate_scoring(self):
        # a threshold measure grades the candidates' anomaly scores
        if isinstance(self.scoring, str) and self.scoring in _SCORE_MEASURES:
            return _AnomalyScoreMetric(self.scoring)
        return super()._candidate_scoring()

    def _check_scoring(self, X, y):
        from quilta_ts_libs.deps.vorn.pipeline._named_scoring import is_named_scorer

        if y is not None and is_named_scorer(self.scoring) and (
                self.scoring not in _SCORE_MEASURES):
            raise ValueError(
                "set_scoring(%r) cannot score the candidates of this OutlierSearch (it is "
                "not a measure of anomaly scores against the 0/1 validation labels, 1 "
                "anomalous: a candidate's predict gives anomaly scores, or -1 for anomalous "
                "and 1 for normal rows, never those labels); the scorers that can: %s. Leave "
                "the scoring unset for the search's own default, or give a callable "
                "scorer(estimator, X, y)." % (self.scoring, ", ".join(_SCORE_MEASURES)))
        super()._check_scoring(X, y)

    def _label_free_fold_scorer(self):
        """The per-fold scorer that the back-end gets in place of a label-free criterion name,
        or None when the search is not graded label-free."""
        if self._cross_val_score is None or not isinstance(self.scoring, str):
            return None
        if self.scoring not in _LABEL_FREE_CRITERIA:
            return None
        return _LabelFreeFoldScorer(self._cross_val_score, self.scoring)

    def _graded(self, adapter, *args, **kwargs):
        # The back-ends cross-validate with a scorer of fitted candidates; a label-free
        # criterion name is handed to them as the fold scorer that grades through the
        # installed label-free cross-validation function. `scoring` itself keeps the name.
        fold_scorer = self._label_free_fold_scorer()
        if fold_scorer is None:
            return adapter(*args, **kwargs)
        named = self.scoring
        self.scoring = fold_scorer
        try:
            return adapter(*args, **kwargs)
        finally:
            self.scoring = named

    def _call_spark_node_search(self, *args, **kwargs):
        return self._graded(super()._call_spark_node_search, *args, **kwargs)

    def _call_vorn_single_node_search(self, *args, **kwargs):
        return self._graded(super()._call_vorn_single_node_search, *args, **kwargs)

    def _check_validation_label(self, validy):
        values = np.unique(validy)
        if len(values) != 2:
            raise Exception("validy must have some samples from positive and negative classes")
        if 0 in values and 1 in values:
            return
        raise Exception("validy must have 0 and 1 class labels")

    def _set_train_validation_cv(self, tmp_lbl):
        self.set_cross_validation(list(PredefinedSplit(tmp_lbl).split()))

    # --- Labelled validation table --------------------------------------------------------

    @staticmethod
    def _get_anomaly_db_label(X_train_row_count, X_test_row_count):
        marker = list(np.zeros(X_train_row_count) - 1)
        marker.extend(np.ones(X_test_row_count))
        return [float(v) for v in marker]

    def _get_anomaly_db(self, X_train, X_test, y_test, class_label):
        classes = len(np.unique(y_test))
        if classes < 2:
            raise ValueError(
                "The number of classes has to be greater than one; got %d class" % classes
            )
        table = pd.concat([X_train, X_test])
        labels = [0.0] * X_train.shape[0] + list(y_test)
        if class_label is not None and class_label in table.columns:
            table = table.drop(columns=class_label)
            table[class_label] = labels
            return table
        table["vorn_anomaly_label"] = labels
        self.label_column = "vorn_anomaly_label"
        return table

    # --- Threshold store ------------------------------------------------------------------

    def set_best_thresholds(self, best_thresholds):
        """Store the thresholds: None, or a non-empty numeric one-dimensional array.

        Parameters
        ----------
        best_thresholds : ndarray or None
            One threshold per score column; a score strictly above it is anomalous.

        Raises
        ------
        TypeError
            For anything but None or a non-empty array of numbers.
        """
        if best_thresholds is None:
            self.__best_thresholds = None
            return
        if not isinstance(best_thresholds, np.ndarray) or best_thresholds.ndim == 0:
            raise TypeError(_THRESHOLD_TYPE_ERROR)
        if best_thresholds.size == 0:
            raise TypeError(_THRESHOLD_TYPE_ERROR)
        if not all(_is_plain_number(item) for item in best_thresholds.tolist()):
            raise TypeError(_THRESHOLD_TYPE_ERROR)
        self.__best_thresholds = best_thresholds

    def get_best_thresholds(self):
        """The stored thresholds (one per score column), or None."""
        return self.__best_thresholds

    # --- Threshold learning ---------------------------------------------------------------

    def _train_and_score(self, trainX):
        if self.best_estimator is None:
            raise Exception("best_estimator not found. Please execute the pipeline.")
        self.best_estimator.fit(trainX)
        return self.best_estimator.predict(trainX)

    def generate_base_anomaly_score_statistics(self, trainX, robust=False):
        """Column statistics of the best pipeline's training scores (after one refit):
        (means, population deviations) with NaN skipped, or with `robust` (medians, median
        absolute deviations), one entry per score column.

        Raises ``Exception`` before a search, when the scores look like labels (at most two
        distinct values in one column) or when `trainX` has fewer than 6 rows.
        """
        scores = _anomaly.float_array(self._train_and_score(trainX))
        if scores.ndim == 1:
            scores = scores.reshape(-1, 1)
            if len(np.unique(scores)) <= 2:
                raise Exception("Seems like anomaly score is label not a real value")
        if scores.shape[0] < 6:
            raise Exception(
                "Cannot Generate Statistics for single record, requiered atleast 6 records"
            )
        if robust:
            medians = np.median(scores, axis=0)
            deviations = np.median(np.abs(scores - medians), axis=0)
            return list(medians), list(deviations)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # an all-NaN column gives NaN
            return list(np.nanmean(scores, axis=0)), list(np.nanstd(scores, axis=0))

    def _generate_anomaly_threshold_for_unsupervised_modeling(self, trainX):
        method = self.anomaly_threshold_method
        if method == "contamination":
            if not 0.0 < self.contamination <= 0.5:
                raise Exception(_CONTAMINATION_ERROR)
            scores = _anomaly.float_array(self._train_and_score(trainX))
            thresholds = [np.percentile(scores, 100 * (1 - self.contamination))]
        elif method == "adaptivecontamination":
            if not 0.0 < self.adaptivecontamination_threshold <= 0.5:
                raise Exception(_CONTAMINATION_ERROR)
            # Every score column together: one threshold over all values.
            values = _anomaly.float_vector(self._train_and_score(trainX))
            bound = int(values.shape[0] * self.adaptivecontamination_threshold)
            thresholds = [np.float64(
                self._get_anomaly_threshold_based_on_grubbs(values, 0.05, bound)
            )]
        elif method == "qfunction":
            means, stds = self.generate_base_anomaly_score_statistics(trainX, robust=False)
            self.train_mean, self.train_std = means, stds
            if not self.qfunction_threshold > 0:
                raise ValueError(
                    "qfunction_threshold must be greater than 0, got %r"
                    % (self.qfunction_threshold,)
                )
            factor = special.erfcinv(2.0 * self.qfunction_threshold) * np.sqrt(2)
            thresholds = [m + factor * s for m, s in zip(means, stds)]
        elif method == "medianabsolutedev":
            medians, deviations = self.generate_base_anomaly_score_statistics(trainX, robust=True)
            self.train_median, self.train_mad = medians, deviations
            thresholds = [self.medianabsolutedev_threshold]
            if self.medianabsolutedev_threshold > 0:
                thresholds = [
                    m + self.medianabsolutedev_threshold * d / _MAD_SCALE
                    for m, d in zip(medians, deviations)
                ]
        elif method == "otsu":
            thresholds = [self._otsu_threshold(self._train_and_score(trainX))]
        elif method in ("default", "std"):
            if not self.std_threshold > 0:
                raise Exception(
                    "std_threshold must be greater than 0, got %r" % (self.std_threshold,)
                )
            means, stds = self.generate_base_anomaly_score_statistics(trainX, robust=False)
            self.train_mean, self.train_std = means, stds
            thresholds = [m + self.std_threshold * s for m, s in zip(means, stds)]
        else:
            raise Exception("Wrong anomaly_threshold_method option")
        self.set_best_thresholds(np.array(thresholds, dtype=np.float64))

    # --- Threshold rules ------------------------------------------------------------------

    def _grubbs_stat(self, y):
        y = _anomaly.float_array(y)
        deviations = np.abs(y - np.mean(y))
        return np.max(deviations) / np.std(y), int(np.argmax(deviations))

    def _calculate_critical_value(self, size, alpha):
        t = stats.t.ppf(1 - alpha / (2 * size), size - 2)
        return (size - 1) * np.sqrt(t * t) / (np.sqrt(size) * np.sqrt(size - 2 + t * t))

    def _check_G_values(self, Gs, Gc):
        return Gs > Gc

    def _get_anomaly_threshold_based_on_grubbs(self, input_series, alpha, max_outliers):
        values = _anomaly.float_array(input_series)
        if max_outliers > 0 and values.ndim > 1 and values.shape[1] != 1:
            raise ValueError(
                "The Grubbs test takes one series or a single column; got %d columns"
                % values.shape[1]
            )
        return _anomaly.grubbs_threshold(
            np.ascontiguousarray(values.reshape(-1)), float(alpha), int(max_outliers)
        )

    def _kmean_threshold(self, x, test_length=1):
        return KMeans(n_clusters=2, random_state=0, n_init=1).fit(x).labels_

    def _conformal_anomaly_threshold(self, input_series, prob=0.99):
        return get_ad_threshold(input_series, prob=prob)

    def _otsu_threshold(self, x, is_normalized=False, bins_num=256):
        return _anomaly.otsu_threshold(_anomaly.float_vector(x), int(bins_num))

    def _max_threshold(self, x, factor=1.1):
        return np.nanmax(_anomaly.float_array(x)) * factor

    def _contamination_threshold(self, x, confidence_percentile=0.05):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # all-NaN input gives NaN
            return np.nanpercentile(_anomaly.float_array(x), (1 - confidence_percentile) * 100)

    def _adaptive_contamination_threshold(self, x, confidence_score=0.05):
        values = _anomaly.float_vector(x)
        values = values[~np.isnan(values)]
        return self._get_anomaly_threshold_based_on_grubbs(
            values, 0.05, int(np.floor(values.shape[0] * confidence_score))
        )

    def _qfunction_threshold(self, x, confidence_score=0.01):
        values = _anomaly.float_vector(x)
        values = values[~np.isnan(values)]
        if values.size == 0:
            return np.nan
        factor = special.erfcinv(2.0 * confidence_score) * np.sqrt(2)
        return np.mean(values) + factor * np.std(values)

    def _medianabsolutedev_threshold(self, x, threshold=2.5):
        values = _anomaly.float_vector(x)
        values = values[~np.isnan(values)]
        if values.size == 0:
            return np.nan
        med = np.median(values)
        return med + (threshold * stats.median_abs_deviation(values)) / _MAD_SCALE

    def _std_threshold(self, x, threshold=1.0):
        values = _anomaly.float_vector(x)
        values = values[~np.isnan(values)]
        if values.size == 0:
            return np.nan
        return np.mean(values) + threshold * np.std(values)

    # --- Prediction and scoring -----------------------------------------------------------

    def predict(self, X, **kwargs):
        """Labels of the rows of X: -1 where a score is strictly above its threshold, 1 where
        it is not, NaN where the score is NaN; one column per score column.

        Returns an ndarray of shape (rows, score columns), integer unless a score is NaN.
        Raises ``NotFittedError`` (an ``Exception``) before a search, ``Exception`` without
        thresholds, ``ValueError`` when a score table's column count differs from the number
        of thresholds.
        """
        if self.best_estimator is None:
            raise NotFittedError(_NOT_TRAINED)
        thresholds = self.get_best_thresholds()
        scores = self.best_estimator.predict(X)
        if thresholds is None:
            raise Exception("No thresholds set.")
        if isinstance(scores, pd.DataFrame):
            values = scores.to_numpy(dtype=np.float64, copy=True)
            if len(thresholds) != values.shape[1]:
                raise ValueError(
                    "%d thresholds for a score table of %d columns"
                    % (len(thresholds), values.shape[1])
                )
            columns = scores.columns
        else:
            try:
                values = np.array(scores, dtype=np.float64)  # a copy: the scores stay as given
            except Exception:
                LOGGER.exception("The anomaly scores could not be converted to labels.")
                raise
            columns = None
        limits = np.asarray(thresholds, dtype=np.float64)
        anomalous = values > limits
        normal = values <= limits
        values[anomalous] = -1
        values[normal] = 1
        table = pd.DataFrame(values if values.ndim > 1 else values.reshape(-1, 1),
                             columns=columns)
        if not np.isnan(values).any():
            table = table.astype(np.int64)
        return table.values

    def predict_proba(self, X):
        """The best pipeline's raw anomaly scores for the rows of X (larger is more
        anomalous). Raises ``NotFittedError`` (an ``Exception``) before a search."""
        if self.best_estimator is None:
            raise NotFittedError(_NOT_TRAINED)
        return self.best_estimator.predict(X)

    def score(self, X, y):
        """Grade the winner on rows X with 0/1 labels y.

        With a label-based evaluator (`set_scoring` without a name): the evaluator's score
        of the anomaly scores, which also learns its thresholds. After a label-free search:
        the named scikit-learn metric of y against the -1/1 labels of `predict` (raises
        ``Exception`` for a name that is not a scikit-learn scorer). Otherwise as
        `ModelSearch.score`.
        """
        if self.best_estimator is not None and self.__anomaly_scorer_obj:
            return self.__anomaly_scorer_obj.score(self.best_estimator.predict(X), y)
        if self.execution_model == "un-supervised":
            if self.best_estimator is None or not self.scoring:
                raise Exception("Either best_estimator is not set or scoring is not set")
            from sklearn.metrics import get_scorer, get_scorer_names

            if not isinstance(self.scoring, str) or self.scoring not in get_scorer_names():
                raise Exception("scoring should be string : " + _SCORING_DOCS)
            scorer = get_scorer(self.scoring)
            labels = self.predict(X)
            return scorer._score_func(y, labels, **scorer._kwargs)
        return super().score(X, y)

    # --- Text forms -----------------------------------------------------------------------

    def __str__(self):
        return (
            type(self).__name__
            + "(Pipeline Id=" + str(self.pipeline_id)
            + ", Stages=" + str(self.stages)
            + ", Id Column=" + str(self.id_column)
            + ", Time Column=" + str(self.time_column)
            + ", Label Column=" + str(self.label_column)
            + ", Label Prefix=" + str(self.label_prefix)
            + ", Cross Validation=" + str(self.cv)
            + ", Scoring=" + str(self.scoring)
            + ", Best Estimator=" + str(self.best_estimator)
            + ", Best Score=" + str(self.best_score)
            + ", Best Thresholds=" + str(self.__best_thresholds)
            + ")"
        )

    def __repr__(self):
        return str(self.__class__) + "(" + repr(self.__dict__) + ")"
