"""Scorers that a search is given by scikit-learn's name.

scikit-learn's scorer for a name is called as ``scorer(estimator, X, y)`` and reads the true
values from y. The window pipelines of the time-series searches (`Forecaster`, `Classifier`
and their subclasses) read their true values from the target columns of X, so a search hands
their candidates the name's metric on the windows instead (`window_scorer`): the forecasts
against the horizons of the target columns, the windows' labels against the labels the
windowing step takes out of X, as the searches' default scorers do.

`check_named_scoring` runs before the first candidate: a name that cannot score this search's
candidates (a metric of another task, one that the data's values or labels do not allow, one
that reads a method the last steps do not offer, or any name when there are no true values at
all) is refused with a ``ValueError`` that names the scorers that can.
"""

import numbers
import warnings

import numpy as np

from quilta_ts_libs.deps.vorn.time_series.utils import scorer as ts_scorer


def _scikit_learn_names():
    from sklearn.metrics import get_scorer_names

    return set(get_scorer_names())


def is_named_scorer(scoring):
    """Whether `scoring` is the name of one of scikit-learn's scorers."""
    return isinstance(scoring, str) and scoring in _scikit_learn_names()


def candidate_scoring(scoring, pipeline_type):
    """What the search back-ends score the candidates with: for scikit-learn's scorer name
    on window pipelines the name's metric on the windows, otherwise `scoring` itself."""
    if not is_named_scorer(scoring):
        return scoring
    scorer = ts_scorer.window_scorer(scoring, pipeline_type)
    return scoring if scorer is None else scorer


def _window_types():
    from quilta_ts_libs.deps.vorn.time_series.pipeline import Classifier, Forecaster

    return Forecaster, Classifier


def _columns(X, columns):
    values = np.asarray(X)
    if values.ndim != 2 or not columns:
        return None
    if not all(isinstance(c, numbers.Integral) for c in columns):
        return None
    return values[:, list(columns)]


def _horizon_values(X, y, settings):
    """A few rows standing for the true horizons of the search's data: the shape of the
    horizons (`pred_win` steps of every target column) and, in each column, the least and the
    largest value of its target column, which is all a regression metric's refusal turns on
    (several outputs, values out of its domain). None when they cannot be told here. The cost
    is one pass over the target columns, not the horizons of the whole series."""
    pred_win = settings.get("pred_win")
    if not isinstance(pred_win, numbers.Integral) or pred_win < 1:
        return None
    source = y if y is not None else _columns(X, settings.get("target_columns"))
    if source is None:
        return None
    try:
        values = np.asarray(source, dtype=np.float64)
    except (TypeError, ValueError):
        return None
    if values.ndim == 1:
        values = values[:, None]
    if values.ndim != 2 or values.shape[0] < pred_win or values.shape[1] == 0:
        return None
    if not (~np.isnan(values)).any(axis=0).all():
        return None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        low, high = np.nanmin(values, axis=0), np.nanmax(values, axis=0)
    rows = np.vstack([low, high, (low + high) / 2.0])
    return np.tile(rows, (1, int(pred_win)))  # step-major, as the horizons


def _class_labels(X, y, settings):
    """The distinct class labels of the search's data as the windows' labels hold them (text
    labels as their codes 0, 1, ...); None when they cannot be told here."""
    source = y if y is not None else _columns(X, settings.get("target_columns"))
    if source is None:
        return None
    values = np.asarray(source)
    if values.dtype.kind in "biuf":
        values = values.ravel().astype(np.float64, copy=False)
        labels = np.unique(values[~np.isnan(values)])
        return labels if labels.size else None
    values = values.astype(object).ravel()
    try:
        numbers_ = values.astype(np.float64)
        numbers_ = numbers_[~np.isnan(numbers_)]
        labels = np.unique(numbers_)
    except (TypeError, ValueError):
        present = [v for v in values if v is not None and v == v]
        labels = np.arange(len(set(map(str, present))), dtype=np.float64)
    return labels if labels.size else None


def _regression_problem(name, truth):
    """Why the metric of `name` cannot score forecasts of these horizons, or None."""
    scorer = ts_scorer._named(name)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            scorer._score_func(truth, truth.copy(), **scorer._kwargs)
    except Exception as exc:  # noqa: BLE001 - the metric's own refusal is the reason
        return "%s: %s" % (type(exc).__name__, exc)
    return None


def _classification_problem(name, labels, last_steps):
    """Why scorer `name` cannot score these labels with these last steps, or None."""
    from sklearn.dummy import DummyClassifier

    methods = ts_scorer.response_methods(name)
    for path_name, step in last_steps:
        if not any(hasattr(step, method) for method in methods):
            return "the last step of path %s offers no %s" % (path_name, " or ".join(methods))
    rows = np.repeat(labels, 2)
    zeros = np.zeros((rows.size, 1))
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model = DummyClassifier(strategy="stratified", random_state=0).fit(zeros, rows)
            ts_scorer._named(name)(model, zeros, rows)
    except Exception as exc:  # noqa: BLE001 - the scorer's own refusal is the reason
        return "%s: %s" % (type(exc).__name__, exc)
    return None


def _refuse(name, search, reason, working, advice=""):
    if working:
        names = "the scorers that can: %s" % ", ".join(working)
    else:
        names = "no scorer named by scikit-learn can"
    raise ValueError(
        "set_scoring(%r) cannot score the candidates of this %s (%s); %s.%s Leave the "
        "scoring unset for the search's own default, or give a callable scorer(estimator, X, y)."
        % (name, type(search).__name__, reason, names, advice)
    )


def check_named_scoring(search, X, y):
    """Refuse, before the first candidate, scikit-learn's scorer name held by `search` when
    it cannot score the candidates; anything else passes unchecked.

    The window pipelines' true values come from X: a `Forecaster` search takes the regression
    scorers whose metric allows the horizons of the target columns; a `Classifier` search the
    classification scorers that take the labels of the target columns and read a method every
    path's last step offers. Any other pipeline type reads the true values from y, so with y
    None no name can score it (`search._label_free_scorings()` lists what can).
    """
    name = search.scoring
    if not is_named_scorer(name):
        return
    pipeline_type = search._pipeline_type
    settings = dict(search._pipeline_init_param or {})
    forecaster, classifier = _window_types()
    if isinstance(pipeline_type, type) and issubclass(pipeline_type, forecaster):
        candidates = ts_scorer.scorer_names("regression")
        if name not in candidates or ts_scorer.response_methods(name) != ("predict",):
            _refuse(name, search, "the forecasts of a %s are values, scored by the regression "
                    "scorers" % pipeline_type.__name__, candidates)
        truth = _horizon_values(X, y, settings)
        if truth is None:
            return
        reason = _regression_problem(name, truth)
        if reason is not None:
            working = [n for n in candidates if _regression_problem(n, truth) is None]
            _refuse(name, search, "on the horizons of the target columns: %s" % reason, working)
        return
    if isinstance(pipeline_type, type) and issubclass(pipeline_type, classifier):
        candidates = ts_scorer.scorer_names("classification")
        if name not in candidates:
            _refuse(name, search, "the predictions of a %s are class labels, scored by the "
                    "classification scorers" % pipeline_type.__name__, candidates)
        pred_win = settings.get("pred_win")
        targets = settings.get("target_columns")
        per_window = (pred_win if isinstance(pred_win, numbers.Integral) else 1) * (
            len(targets) if isinstance(targets, (list, tuple)) and targets else 1)
        if per_window > 1 and name != "accuracy":
            _refuse(name, search, "each window holds %d labels, pred_win steps of the target "
                    "columns, which scikit-learn's other scorers would read as the labels of "
                    "several tasks; accuracy counts a window right when all its labels are, as "
                    "the default" % per_window, ["accuracy"])
        labels = _class_labels(X, y, settings)
        if labels is None:
            return
        last_steps = [(" -> ".join(str(s[0]) for s in path), path[-1][1])
                      for path in search.paths if path]
        reason = _classification_problem(name, labels, last_steps)
        if reason is not None:
            working = [n for n in candidates
                       if _classification_problem(n, labels, last_steps) is None]
            _refuse(name, search, "with the class labels %s: %s"
                    % (", ".join("%g" % v for v in labels[:6]), reason), working)
        return
    if y is None:
        _refuse(name, search, "its candidates are scored against true values y, and the "
                "search has none", search._label_free_scorings(),
                " Pass y to execute, or name the target column with "
                "add_input_meta_data(label_column=...).")
