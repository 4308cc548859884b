"""Cross-validation of anomaly estimators on folds with injected anomalies.

scikit-learn's `cross_validate` hands a fold index arrays into one X and one y; a synthetic
anomaly generator (see `chain_tools`) hands each fold its own injected holdout and labels, so
the fold loop lives here. The result has the layout of `cross_validate`'s dictionary.
"""

import logging
import numbers
import time
import warnings

import numpy as np
from joblib import Parallel, delayed
from sklearn.base import clone
from sklearn.metrics import f1_score, get_scorer
from sklearn.model_selection import check_cv

from quilta_ts_libs.deps.vorn.anomaly_detection.chain_tools import ANOMALY, ExtremeOutlier, _AnomalyGenerator

logger = logging.getLogger(__name__)

# The error_score values that mean "raise"; the second one is an older spelling.
_RAISE = ("raise", "raise-deprecating")


def _anomaly_f1(estimator, X, y):
    """F1 score of the anomalous class (labelled `ANOMALY`) of the estimator's predictions."""
    return f1_score(y, estimator.predict(X), pos_label=ANOMALY, zero_division=0.0)


def _scorers(scoring):
    """A mapping from score name to a scorer(estimator, X, y), and whether it is a single one."""
    if scoring is None:
        return {"score": _anomaly_f1}, True
    if isinstance(scoring, str) or callable(scoring):
        return {"score": _one_scorer(scoring)}, True
    if isinstance(scoring, dict):
        return {name: _one_scorer(scorer) for name, scorer in scoring.items()}, False
    if isinstance(scoring, (list, tuple, set)):
        return {name: _one_scorer(name) for name in scoring}, False
    raise ValueError("scoring must be None, a name, a callable, a list of names or a dict, got {!r}.".format(scoring))


def _one_scorer(scorer):
    return get_scorer(scorer) if isinstance(scorer, str) else scorer


def _is_generator(cv):
    # A synthetic anomaly generator, or a cross-validator built from one.
    return isinstance(cv, _AnomalyGenerator) or isinstance(getattr(cv, "_wrapped_model", None), _AnomalyGenerator)


def _folds(X, y, groups, cv):
    """(X_train, y_train, X_test, y_test) per fold."""
    if cv is None or (isinstance(cv, str) and cv == "warn"):
        cv = ExtremeOutlier()
    elif isinstance(cv, numbers.Integral) and not isinstance(cv, bool):
        cv = ExtremeOutlier(n_iteration=cv)
    if _is_generator(cv):
        for X_train, X_test, y_test in cv.split(X, y, groups):
            yield X_train, None, X_test, y_test
        return
    # An index splitter: the caller's y labels the rows.
    if y is None:
        raise ValueError("A cross-validator that splits by indices needs the row labels y.")
    splitter = check_cv(cv)
    X_arr, y_arr = np.asarray(X), np.asarray(y)
    for train, test in splitter.split(X_arr, y_arr, groups):
        yield X_arr[train], y_arr[train], X_arr[test], y_arr[test]


def _score(scorers, estimator, X, y, error_score):
    scores = {}
    for name, scorer in scorers.items():
        try:
            scores[name] = scorer(estimator, X, y)
        except Exception:
            if error_score in _RAISE:
                raise
            warnings.warn("Scoring failed; the score of this fold is set to {}.".format(error_score))
            scores[name] = error_score
    return scores


def _fit_and_score(estimator, fold, scorers, fit_params, return_train_score, return_prediction, error_score):
    X_train, y_train, X_test, y_test = fold
    result = {}
    start = time.time()
    try:
        if y_train is None:
            estimator.fit(X_train, **fit_params)
        else:
            estimator.fit(X_train, y_train, **fit_params)
    except Exception:
        if error_score in _RAISE:
            raise
        warnings.warn("Fitting failed; the scores of this fold are set to {}.".format(error_score))
        result["fit_time"] = time.time() - start
        result["score_time"] = 0.0
        result["test"] = {name: error_score for name in scorers}
        if return_train_score:
            result["train"] = {name: error_score for name in scorers}
        if return_prediction:
            result["prediction"] = None
        result["estimator"] = estimator
        return result
    result["fit_time"] = time.time() - start
    start = time.time()
    result["test"] = _score(scorers, estimator, X_test, y_test, error_score)
    result["score_time"] = time.time() - start
    if return_train_score:
        # Training rows carry no injected anomaly: without labels they are all normal.
        labels = y_train if y_train is not None else np.ones(len(X_train), dtype=np.int64)
        result["train"] = _score(scorers, estimator, X_train, labels, error_score)
    if return_prediction:
        result["prediction"] = estimator.predict(X_test)
    result["estimator"] = estimator
    return result


def cross_validate_anomaly(
    estimator,
    X,
    y=None,
    groups=None,
    scoring=None,
    cv=None,
    n_jobs=None,
    verbose=0,
    fit_params=None,
    pre_dispatch="2*n_jobs",
    return_train_score=False,
    return_estimator=False,
    return_prediction=False,
    error_score="raise",
):
    """Cross-validate an anomaly estimator on folds with injected anomalies.

    Parameters
    ----------
    estimator : anomaly estimator
        Cloned for every fold; ``fit`` takes the training rows, ``predict`` gives 1 for a normal
        row and `ANOMALY` (-1) for an anomalous one.
    X : (train, holdout) pair, or one series array
        What the folds are made from.
    y, groups : array-like or None
        Row labels and groups; needed only by a cross-validator that splits by indices.
    scoring : None, str, callable, list of str or dict
        None scores the F1 of the anomalous class; a name is one of scikit-learn's scorers; a
        callable is called as ``scorer(estimator, X, y)``.
    cv : None, "warn", int, generator or cross-validator
        None and "warn" give an `ExtremeOutlier` generator with its defaults, an int one with
        that many repetitions; a synthetic anomaly generator injects into each fold's holdout;
        any other scikit-learn cross-validator splits X by indices with the labels y.
    n_jobs, verbose, pre_dispatch
        Passed to joblib's `Parallel`, which runs the folds.
    fit_params : dict or None
        Keywords of the estimator's ``fit``.
    return_train_score, return_estimator, return_prediction : bool
        Add "train_score", "estimator" (the fitted clones) and "predictions" (the predictions
        on each fold's holdout).
    error_score : "raise", "raise-deprecating" or number
        Whether a failing fit or score raises, or else the score it is recorded as.

    Returns
    -------
    dict
        "fit_time", "score_time", "test_score" (or "test_<name>" for several scorers) as arrays
        with one entry per fold, and the optional keys above.
    """
    fit_params = dict(fit_params or {})
    if not (error_score in _RAISE or isinstance(error_score, numbers.Number)):
        raise ValueError("error_score must be 'raise' or a number, got {!r}.".format(error_score))
    scorers, single = _scorers(scoring)
    parallel = Parallel(n_jobs=n_jobs, verbose=verbose, pre_dispatch=pre_dispatch)
    results = parallel(
        delayed(_fit_and_score)(
            clone(estimator), fold, scorers, fit_params, return_train_score, return_prediction, error_score
        )
        for fold in _folds(X, y, groups, cv)
    )
    if not results:
        raise ValueError("The cross-validator produced no fold.")
    out = {
        "fit_time": np.array([r["fit_time"] for r in results]),
        "score_time": np.array([r["score_time"] for r in results]),
    }
    for name in scorers:
        key = "score" if single else name
        out["test_" + key] = np.array([r["test"][name] for r in results])
        if return_train_score:
            out["train_" + key] = np.array([r["train"][name] for r in results])
    if return_estimator:
        out["estimator"] = [r["estimator"] for r in results]
    if return_prediction:
        out["predictions"] = [r["prediction"] for r in results]
    logger.debug("Cross-validated %s on %d folds.", type(estimator).__name__, len(results))
    return out


def cross_validate_score_anomaly(
    estimator,
    X,
    y=None,
    groups=None,
    scoring=None,
    cv=None,
    n_jobs=None,
    verbose=0,
    fit_params=None,
    pre_dispatch="2*n_jobs",
    error_score="raise",
):
    """The test scores of `cross_validate_anomaly`, one per fold, for one scorer."""
    if scoring is not None and not (isinstance(scoring, str) or callable(scoring)):
        raise ValueError("cross_validate_score_anomaly takes a single scorer.")
    result = cross_validate_anomaly(
        estimator,
        X,
        y=y,
        groups=groups,
        scoring=scoring,
        cv=cv,
        n_jobs=n_jobs,
        verbose=verbose,
        fit_params=fit_params,
        pre_dispatch=pre_dispatch,
        error_score=error_score,
    )
    return result["test_score"]
