"""Time-series classification pipeline.

`Classifier` is a scikit-learn `Pipeline` that pushes the window parameters into its steps,
lets a transforming step return (X, y) so that transformed labels travel with the transformed
data, and scores with a scikit-learn scorer object.

Text class labels in the target columns of X that the library's window step takes its labels
from are encoded as scikit-learn's classifiers encode them: the distinct labels in sorted order
(`label_classes_`) stand for the codes 0, 1, ... that the step windows and the last step learns;
`predict` gives the labels back and `classes_` lists them in the order of the columns of
`predict_proba`. Only labels that the window step cannot read as numbers are encoded (numbers
given as text, such as '5', stay the numbers they spell), and only where the first step is the
library's window step: a step of one's own that makes labels from the target column sees the
column's values as given.
"""

import inspect
import logging
import numbers

import numpy as np
import pandas as pd
from sklearn.metrics._scorer import neg_mean_absolute_error_scorer
from sklearn.pipeline import Pipeline
from sklearn.utils.metaestimators import available_if

from quilta_ts_libs.deps.vorn.time_series.pipeline._pipeline_common import (
    check_steps_fitted,
    fit_transform_steps,
    last_step_offers,
    mark_fitted,
    push_step_parameters,
    split_result,
)

LOGGER = logging.getLogger(__name__)

_PUSHED = ("feature_columns", "target_columns", "lookback_win", "pred_win", "time_column",
           "id_column", "skip_observation")


class Classifier(Pipeline):
    """Classification over (name, estimator) steps: every step but the last transforms (and may
    return (X, y)), the last predicts labels.

    Parameters
    ----------
    steps : list of (name, estimator)
    feature_columns, target_columns : list of int
        Column indices; in an array given to `predict` or `score` these columns are made float.
    time_column, id_column, lookback_win, pred_win, skip_observation :
        Pushed into every step that declares them.
    scoring : scikit-learn scorer object or name
        Used by `score` (a name: scikit-learn's scorer of that name on the windows' labels).
    """

    def __init__(
        self,
        steps,
        *,
        feature_columns=None,
        target_columns=None,
        time_column=None,
        id_column=None,
        lookback_win=None,
        pred_win=None,
        skip_observation=0,
        scoring=neg_mean_absolute_error_scorer,
    ):
        self.steps = steps
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.time_column = time_column
        self.id_column = id_column
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.skip_observation = skip_observation
        self.scoring = scoring

    def set_scoring(self, scoring):
        self.scoring = scoring

    def _set_steps_for_fit(self):
        push_step_parameters(self, _PUSHED)

    def _forward_fit_data_transformation(self, X, y=None):
        return fit_transform_steps(self.steps, X, y)

    def _forward_data_transformation(self, X, y=None):
        """Apply the transforming steps as fitted (they are not fitted again on new data)."""
        Xt, yt = X, y
        for _, step in self.steps[:-1]:
            declared = inspect.signature(step.transform).parameters
            result = step.transform(Xt, yt) if "y" in declared else step.transform(Xt)
            Xt, yt = split_result(result, yt)
        return Xt, yt

    def _check_X(self, X):
        X = self._coded_labels(X)
        if not isinstance(X, (np.ndarray, np.generic)):
            return X
        if np.ndim(X) != 2:
            raise ValueError("X must be a two-dimensional array, got %d dimensions" % np.ndim(X))
        data = np.copy(X)
        if data.dtype != object:
            data = data.astype(object)
        columns = list(set(self.feature_columns + self.target_columns))
        data[:, columns] = data[:, columns].astype(float)
        return data

    def _target_positions(self, X):
        """The target columns that are positions of X's columns (the windowing steps take
        positions), each once."""
        if np.ndim(X) != 2 or self.target_columns is None or len(self.target_columns) == 0:
            return []
        width = np.shape(X)[1]
        return [c for c in dict.fromkeys(self.target_columns)
                if isinstance(c, numbers.Integral) and -width <= c < width]

    def _takes_window_labels(self):
        """Whether the first step is the library's window step, which takes the labels from
        the target columns (where a step of one's own may make its labels itself)."""
        from quilta_ts_libs.deps.vorn.preprocessing import window_shapers

        if len(self.steps) < 2:
            return False
        return isinstance(self.steps[0][1], (window_shapers.Flatten,
                                             window_shapers._LibraryWindows))

    def _learn_labels(self, X):
        """`label_classes_`: the sorted distinct text labels of the target columns of X that
        the window step could not read as numbers, or None (numbers, numbers given as text, or
        no library window step first). Refuses a target column that mixes numbers and such
        text, and such text labels in a column that is also a feature column."""
        self.label_classes_ = None
        if not self._takes_window_labels():
            return
        texts = []
        for c in self._target_positions(X):
            values = _maybe_text_column(X, c)
            if values is None or _reads_as_numbers(values):
                continue
            known = values[~pd.isna(values)]
            is_text = _is_text(known).astype(bool)
            text = known[is_text]
            if not text.size:
                continue
            if not is_text.all():
                numbers_seen = known[~is_text][:3]
                raise ValueError(
                    "target column %r holds both text class labels (%s) and numbers (%s): give "
                    "every label as text, or every label as a number"
                    % (c, _some(text), ", ".join(repr(v) for v in numbers_seen)))
            if self.feature_columns is not None and any(
                    c == f for f in self.feature_columns):
                raise ValueError(
                    "target column %r holds text class labels (%s) and is a feature column too: "
                    "a model input must be a number, so leave it out of feature_columns"
                    % (c, _some(text)))
            texts.append(text)
        if texts:
            self.label_classes_ = np.unique(np.concatenate(texts).astype(object))

    def _coded_labels(self, X):
        """X with the text labels of its target columns replaced by their codes (float: the
        position in `label_classes_`; NaN for a missing label, -1 for a label not seen in
        fit, which no window predicts); X itself when the labels are not encoded."""
        classes = getattr(self, "label_classes_", None)
        if classes is None:
            return X
        positions = self._target_positions(X)
        if not positions:
            return X
        lookup = {label: float(code) for code, label in enumerate(classes)}
        data = X.copy() if isinstance(X, pd.DataFrame) else np.array(X, dtype=object)
        for c in positions:
            values = pd.Series(_column(X, c), dtype=object)
            codes = values.map(lookup).to_numpy(dtype=np.float64)
            codes[np.isnan(codes) & ~values.isna().to_numpy()] = -1.0
            if isinstance(data, pd.DataFrame):
                data.isetitem(c if c >= 0 else data.shape[1] + c, codes)
            else:
                data[:, c] = codes
        return data

    def _labels_of(self, codes):
        """The class labels of the last step's predictions (codes) where the labels are text;
        the predictions themselves otherwise."""
        classes = getattr(self, "label_classes_", None)
        if classes is None:
            return codes
        codes = np.asarray(codes)
        whole = np.rint(codes.astype(np.float64))
        if codes.size and (np.any(whole != codes) or whole.min() < 0
                           or whole.max() >= len(classes)):
            raise ValueError(
                "the last step predicted values that are no class codes (0 to %d for the labels "
                "%s): a classifier learnt on text labels predicts one of them"
                % (len(classes) - 1, _some(classes)))
        return classes[whole.astype(np.int64)]

    @property
    def classes_(self):
        """The class labels in the order of the last step's classes (the columns of
        `predict_proba`): the text labels where the target columns held text."""
        classes = self.steps[-1][1].classes_
        if getattr(self, "label_classes_", None) is None:
            return classes
        if isinstance(classes, list):  # one array per output
            return [self._labels_of(c) for c in classes]
        return self._labels_of(classes)

    def fit(self, X, y=None):
        """Fit the transforming steps, then the last step on what they give.

        Parameters
        ----------
        X : ndarray or DataFrame of shape (n_rows, n_columns)
            Training rows.
        y : array-like, optional
            Labels, when the transforming steps do not derive them from X.

        Returns
        -------
        Classifier
            The fitted pipeline.

        Raises
        ------
        ValueError
            When a target column mixes text labels and numbers, or holds text labels and is a
            feature column too.
        Exception
            Whatever a step raises for X.
        """
        from quilta_ts_libs.deps.vorn.time_series.utils import scorer as ts_scorer

        ts_scorer.check_scoring_name(self.scoring, "classification", type(self).__name__)
        self._set_steps_for_fit()
        self._learn_labels(X)
        Xt, yt = self._forward_fit_data_transformation(self._coded_labels(X), y)
        self.steps[-1][1].fit(Xt, yt)
        mark_fitted(self)
        return self

    def predict(self, X):
        """Labels of X from the fitted steps (the transforming steps are not fitted again).

        Parameters
        ----------
        X : ndarray or DataFrame of shape (n_rows, n_columns)
            Rows to label; in an array the feature and target columns are made float.

        Returns
        -------
        ndarray
            The last step's predictions, one per window (the class labels where the target
            columns held text labels at `fit`).

        Raises
        ------
        ValueError
            When an array X is not two-dimensional.
        sklearn.exceptions.NotFittedError
            Before `fit`.
        """
        check_steps_fitted(self)
        Xt, _ = self._forward_data_transformation(self._check_X(X))
        return self._labels_of(self.steps[-1][1].predict(Xt))

    @available_if(last_step_offers("predict_proba"))
    def predict_proba(self, X, **params):
        """The last step's class probabilities of the windows of X, one row per window as
        `predict` gives labels, columns in the order of `classes_`. Offered when the last step
        offers it; `params` go to the last step's method."""
        return self._last_step_on_windows("predict_proba", X, params)

    @available_if(last_step_offers("predict_log_proba"))
    def predict_log_proba(self, X, **params):
        """The last step's log class probabilities of the windows of X, one row per window.
        Offered when the last step offers it."""
        return self._last_step_on_windows("predict_log_proba", X, params)

    @available_if(last_step_offers("decision_function"))
    def decision_function(self, X, **params):
        """The last step's decision values of the windows of X, one per window (a row of one
        per class where it gives several). Offered when the last step offers it."""
        return self._last_step_on_windows("decision_function", X, params)

    @available_if(last_step_offers("score_samples"))
    def score_samples(self, X):
        """The last step's `score_samples` of the windows of X, one per window. Offered when
        the last step offers it."""
        return self._last_step_on_windows("score_samples", X)

    def _last_step_on_windows(self, name, X, params=None):
        """The last step's method `name` on what the fitted transforming steps make of X (the
        windows alone: scikit-learn's `Pipeline` would hand the last step the windowing
        steps' (windows, targets) pair). Without both column lists X reaches the steps as
        given, as scikit-learn's `Pipeline` hands it on."""
        check_steps_fitted(self)
        if self.feature_columns is None or self.target_columns is None:
            X = self._coded_labels(X)
        else:
            X = self._check_X(X)
        Xt, _ = self._forward_data_transformation(X)
        return getattr(self.steps[-1][1], name)(Xt, **(params or {}))

    def score(self, X, y=None, sample_weight=None):
        """Score the predictions of X with `scoring`.

        Parameters
        ----------
        X : ndarray or DataFrame of shape (n_rows, n_columns)
            Rows to label.
        y : array-like, optional
            True labels, when the transforming steps do not derive them from X.
        sample_weight : array-like, optional
            Weights handed to the scoring function.

        Returns
        -------
        float
            The scorer's sign times its score function of the true and predicted labels
            (greater is better).

        Raises
        ------
        ValueError
            When an array X is not two-dimensional.
        sklearn.exceptions.NotFittedError
            Before `fit`.
        """
        check_steps_fitted(self)
        Xt, yt = self._forward_data_transformation(self._check_X(X), y)
        if isinstance(self.scoring, str):
            # scikit-learn's scorer of that name, on the last step and the windows' labels
            from quilta_ts_libs.deps.vorn.time_series.utils import scorer as ts_scorer

            ts_scorer.check_scoring_name(self.scoring, "classification", type(self).__name__)
            return ts_scorer._WindowLabelScorer(self.scoring)(
                self, X, y, sample_weight=sample_weight)
        y_pred = self.steps[-1][1].predict(Xt)
        sign = self.scoring._sign
        function = self.scoring._score_func
        kwargs = self.scoring._kwargs
        if sample_weight is not None:
            return sign * function(yt, y_pred, sample_weight=sample_weight, **kwargs)
        return sign * function(yt, y_pred, **kwargs)


def _column(X, c):
    """Column c (a position) of X as an object array (only that column is converted)."""
    if isinstance(X, pd.DataFrame):
        return X.iloc[:, c].to_numpy(dtype=object)
    return np.asarray(np.asarray(X)[:, c], dtype=object)


def _maybe_text_column(X, c):
    """Column c of X as an object array where its element type can hold text; None where it
    holds numbers only (a numeric or boolean array or frame column)."""
    if isinstance(X, pd.DataFrame):
        column = X.iloc[:, c]
        if pd.api.types.is_numeric_dtype(column.dtype) or pd.api.types.is_bool_dtype(column.dtype):
            return None
        return column.to_numpy(dtype=object)
    X = np.asarray(X)
    if X.dtype.kind not in "OUS":
        return None
    return X[:, c].astype(object)


def _reads_as_numbers(values):
    """Whether the window step reads `values` as numbers (its float64 conversion)."""
    try:
        np.asarray(values, dtype=np.float64)
    except (TypeError, ValueError):
        return False
    return True


_is_text = np.frompyfunc(lambda v: isinstance(v, (str, bytes)), 1, 1)


def _some(labels, at_most=5):
    labels = list(dict.fromkeys(labels))
    shown = ", ".join(repr(v) for v in labels[:at_most])
    return shown + (", ..." if len(labels) > at_most else "")
