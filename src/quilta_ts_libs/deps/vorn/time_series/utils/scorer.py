"""Scorers for forecasting pipelines.

`make_ts_scorer` turns a metric such as ``mean_absolute_error`` into a scorer called as
``scorer(estimator, X, y)``. For a forecasting pipeline (a `Forecaster` or a subclass) the
scorer asks for its sliding forecasts of X: one row per forecast origin, holding the next
`pred_win` steps of every target column, step-major. The true values are built the same way
from y, or from the target columns of X when y is None.

Alignment rule: forecasts and true horizons are lined up at their ends. The last forecast is
scored against the last complete horizon of the data, the one before it against the horizon one
row earlier, and so on; true horizons in front of the first forecast (the rows a pipeline
without kept history needs as its first lookback window) are left out. More forecasts than
complete horizons cannot be lined up and raise ``ValueError``.

For any other estimator the scorer compares ``estimator.predict(X)`` with y, lined up at the
end by the same rule.
"""

import numpy as np


def _horizons(values, pred_win):
    """Row r: the `pred_win` rows of `values` from row r on, step-major."""
    values = np.asarray(values, dtype=np.float64)
    if values.ndim == 1:
        values = values[:, None]
    if values.shape[0] < pred_win:
        return np.empty((0, pred_win * values.shape[1]))
    windows = np.lib.stride_tricks.sliding_window_view(values, pred_win, axis=0)
    return windows.transpose(0, 2, 1).reshape(windows.shape[0], -1)


def _aligned(truth, predictions):
    truth = np.asarray(truth, dtype=np.float64)
    predictions = np.asarray(predictions, dtype=np.float64)
    if truth.ndim == 1:
        truth = truth[:, None]
    if predictions.size == 0:
        raise ValueError("no prediction to score")
    predictions = predictions.reshape(predictions.shape[0] if predictions.ndim else 1, -1)
    if predictions.shape[0] > truth.shape[0]:
        raise ValueError(
            "%d predictions cannot be lined up with %d true values"
            % (predictions.shape[0], truth.shape[0])
        )
    if predictions.shape[1] != truth.shape[1]:
        raise ValueError(
            "predictions have %d columns, the true values %d"
            % (predictions.shape[1], truth.shape[1])
        )
    return truth[truth.shape[0] - predictions.shape[0]:], predictions


class _TimeSeriesScorer:
    """Callable scorer(estimator, X, y): sign × metric(true values, predictions)."""

    def __init__(self, score_func, sign, kwargs):
        self._score_func = score_func
        self._sign = sign
        self._kwargs = kwargs

    def _truth_and_predictions(self, estimator, X, y):
        from quilta_ts_libs.deps.vorn.time_series.pipeline import Forecaster

        if isinstance(estimator, Forecaster):
            # the forecasts themselves, also for pipelines whose own predict gives other results
            predictions = Forecaster.predict(estimator, X, prediction_type="sliding")
            pred_win = estimator.pred_win
            source = np.asarray(X)[:, list(estimator.target_columns)] if y is None else y
            return _aligned(_horizons(source, pred_win), predictions)
        if y is None:
            raise ValueError("true values y are needed to score this estimator")
        return _aligned(y, estimator.predict(X))

    def __call__(self, estimator, X, y=None, sample_weight=None):
        truth, predictions = self._truth_and_predictions(estimator, X, y)
        keywords = dict(self._kwargs)
        if sample_weight is not None:
            keywords["sample_weight"] = np.asarray(sample_weight)[-truth.shape[0]:]
        return self._sign * self._score_func(truth, predictions, **keywords)

    def __repr__(self):
        return "make_ts_scorer(%s%s)" % (
            getattr(self._score_func, "__name__", self._score_func),
            "" if self._sign > 0 else ", greater_is_better=False",
        )


def make_ts_scorer(score_func, greater_is_better=True, **kwargs):
    """A scorer(estimator, X, y) of forecasting pipelines from a metric(y_true, y_pred).

    With `greater_is_better` false the metric is a loss and the score is its negation, so a
    larger score is always better.

    A `Forecaster` is scored on its sliding forecasts of X against the horizons its target
    columns (or y) hold, lined up at the end; any other estimator on `predict(X)` against y.

    Parameters
    ----------
    score_func : callable
        Metric ``score_func(y_true, y_pred, **kwargs)``, such as scikit-learn's
        `mean_absolute_error`.
    greater_is_better : bool, default True
        False for a loss (the score is then its negation).
    **kwargs :
        Further keywords of `score_func`.

    Returns
    -------
    callable
        ``scorer(estimator, X, y=None, sample_weight=None)`` giving sign x metric.

    Raises
    ------
    ValueError
        When called: y is missing for an estimator that is not a `Forecaster`, or the
        predictions cannot be lined up with the true values (more rows or other columns).
    """
    return _TimeSeriesScorer(score_func, 1 if greater_is_better else -1, kwargs)


# --- Scorers named by scikit-learn's names, for window pipelines ---------------------------

# The modules of scikit-learn's metrics by task: a regression scorer compares values, a
# classification scorer labels (or the class scores of `predict_proba` / `decision_function`).
_REGRESSION_MODULES = ("sklearn.metrics._regression",)
_CLASSIFICATION_MODULES = (
    "sklearn.metrics._classification",
    "sklearn.metrics._ranking",
    "sklearn.metrics._scorer",  # the likelihood ratios
    "sklearn.metrics.cluster",  # label agreement measures (adjusted_rand_score, ...)
)


def _named(name):
    from sklearn.metrics import get_scorer

    return get_scorer(name)


def scorer_task(name):
    """The task of scikit-learn's scorer `name`: "regression", "classification" or None (a
    scorer whose metric is of neither kind)."""
    module = getattr(getattr(_named(name), "_score_func", None), "__module__", "") or ""
    if module.startswith(_REGRESSION_MODULES):
        return "regression"
    if module.startswith(_CLASSIFICATION_MODULES):
        return "classification"
    return None


def response_methods(name):
    """The estimator methods scikit-learn's scorer `name` reads, as a tuple (one of them is
    enough)."""
    method = getattr(_named(name), "_response_method", "predict")
    return (method,) if isinstance(method, str) else tuple(method)


class _WindowLabelScorer:
    """Scorer(estimator, X, y=None) of scikit-learn's classification scorer `name` on the
    windows of a `Classifier`: the labels go through its fitted steps with the data (with y
    None they are the ones its steps take out of the target columns of X), and the scorer
    reads the last step on the windows, as the search's default `label_accuracy` does."""

    def __init__(self, name):
        self.name = name

    def __call__(self, estimator, X, y=None, sample_weight=None):
        from quilta_ts_libs.deps.vorn.time_series.pipeline import Classifier

        if isinstance(estimator, Classifier):
            Xt, yt = estimator._forward_data_transformation(estimator._check_X(X), y)
            final = estimator.steps[-1][1]
        else:
            Xt, yt, final = X, y, estimator
        if yt is None:
            raise ValueError(
                "the scorer %r got no labels (y=None) and the steps of %s take none from X: "
                "pass the labels as y, or begin the pipeline with a step that takes them from "
                "the target columns (a windowing step such as Flatten)"
                % (self.name, type(estimator).__name__)
            )
        yt = np.asarray(yt)
        if yt.ndim == 2 and yt.shape[1] == 1:
            yt = yt.ravel()
        if yt.ndim == 2:
            return self._whole_windows(final, Xt, yt, sample_weight)
        keywords = {} if sample_weight is None else {"sample_weight": sample_weight}
        return _named(self.name)(final, Xt, yt, **keywords)

    def _whole_windows(self, final, Xt, yt, sample_weight):
        # several labels a window: scikit-learn's scorers would read them as the labels of
        # several tasks (or of a multilabel one); accuracy counts a window right when all its
        # labels are, as the default scorer does
        if self.name != "accuracy":
            raise ValueError(
                "the scorer %r scores one label a window, and these windows hold %d (pred_win "
                "steps of the target columns): score them with 'accuracy' (a window is right "
                "when all its labels are), or leave the scoring unset" % (self.name, yt.shape[1])
            )
        predicted = np.asarray(final.predict(Xt)).reshape(yt.shape)
        right = np.all(predicted == yt, axis=1).astype(np.float64)
        return float(np.average(right, weights=sample_weight))

    def __repr__(self):
        return "window_scorer(%r)" % self.name


def window_scorer(name, pipeline_type):
    """The scorer(estimator, X, y=None) that scores the windows of pipelines of
    `pipeline_type` by scikit-learn's scorer `name`, building the windows' true values as the
    searches' default scorers do; None when `pipeline_type` takes its true values from y
    alone (scikit-learn's own scorer then applies).

    A `Forecaster` (and its subclasses) is scored by the regression scorers on its sliding
    forecasts against the horizons of its target columns (`make_ts_scorer` of the scorer's
    metric and sign); a `Classifier` by the classification scorers on its windows' labels.

    Raises
    ------
    ValueError
        When `name` is not a scorer of the pipelines' task.
    """
    from quilta_ts_libs.deps.vorn.time_series.pipeline import Classifier, Forecaster

    if not isinstance(pipeline_type, type):
        return None
    if issubclass(pipeline_type, Forecaster):
        if scorer_task(name) != "regression" or response_methods(name) != ("predict",):
            raise ValueError(
                "scoring=%r is not a regression scorer: the forecasts of a %s are scored by "
                "the regression scorers of scikit-learn (%s)"
                % (name, pipeline_type.__name__, ", ".join(scorer_names("regression")))
            )
        scorer = _named(name)
        return make_ts_scorer(scorer._score_func, scorer._sign > 0, **scorer._kwargs)
    if issubclass(pipeline_type, Classifier):
        if scorer_task(name) != "classification":
            raise ValueError(
                "scoring=%r is not a classification scorer: the labels of a %s are scored by "
                "the classification scorers of scikit-learn (%s)"
                % (name, pipeline_type.__name__, ", ".join(scorer_names("classification")))
            )
        return _WindowLabelScorer(name)
    return None


def scorer_names(task):
    """scikit-learn's scorer names of `task` ("regression" or "classification"), sorted."""
    from sklearn.metrics import get_scorer_names

    return [name for name in get_scorer_names() if scorer_task(name) == task]


def check_scoring_name(scoring, task, owner):
    """Refuse the `scoring` parameter of a pipeline of type `owner` when it is a name that is
    not one of scikit-learn's scorers of `task` ("regression": of values, read from
    `predict`; "classification": of labels or class scores); anything else passes.

    Raises
    ------
    ValueError
        Naming the parameter, its value and the scorers that apply.
    """
    if not isinstance(scoring, str):
        return
    names = scorer_names(task)
    if task == "regression":
        names = [name for name in names if response_methods(name) == ("predict",)]
    if scoring not in names:
        what = "values" if task == "regression" else "class labels"
        raise ValueError(
            "scoring=%r cannot score a %s, whose predictions are %s: give one of "
            "scikit-learn's %s scorers (%s) or a scorer object"
            % (scoring, owner, what, task, ", ".join(names))
        )
