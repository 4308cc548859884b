"""Cross-validation of imputers.

The splitters hide known cells of a table fold by fold. A fold, in the data form, is the
pair (training member, test member): a floating-point copy of X whose hidden cells hold the
missing-value marker, and an untouched copy of X. In the index form both members are one list
of the hidden (row, column) positions. `split` is a generator: the checks and the first draw
happen when the first fold is requested. Each sequence draws from a `random.Random` of its
own seeded with `random_state`; the process-wide `random` generator is left alone.

`cross_validate_impute` fits a fresh clone of the imputer on each training member (through
joblib, results in fold order) and scores it against the test member. Scorers given by name
score the imputation on the hidden cells only: the imputer's `transform` of the training
member against the true values, with the named metric.
"""

import math
import numbers
import random
import time
import traceback
import warnings

import numpy as np
import scipy.sparse as sp
from joblib import Parallel, delayed, logger
from sklearn.base import clone, is_classifier
from sklearn.exceptions import FitFailedWarning
from sklearn.metrics import check_scoring, get_scorer
from sklearn.model_selection import check_cv
from sklearn.model_selection._split import _BaseKFold
from sklearn.utils import _safe_indexing, indexable
from sklearn.utils.validation import _is_arraylike, _num_samples


def _index_param_value(X, v, indices):
    """The part of the fit parameter `v` selected by `indices` when `v` holds one entry per
    sample of X; any other value unchanged."""
    if not _is_arraylike(v) or _num_samples(v) != _num_samples(X):
        return v
    if sp.issparse(v):
        v = v.tocsr()
    return _safe_indexing(v, indices)


def _aggregate_score_dicts(scores):
    """Per-fold score maps to one map of arrays, keyed as the first map."""
    return {key: np.asarray([score[key] for score in scores]) for key in scores[0]}


def _as_number(score):
    if hasattr(score, "item"):
        try:
            score = score.item()
        except ValueError:
            pass
    return score


def _not_a_number(score, scorer_text):
    return ValueError("scoring must return a number, got {0} ({1}) instead. (scorer={2})"
                      .format(score, type(score), scorer_text))


def _call_scorer(scorer, estimator, X_test, y_test):
    if y_test is None:
        return _as_number(scorer(estimator, X_test))
    return _as_number(scorer(estimator, X_test, y_test))


def _multimetric_score(estimator, X_test, y_test, scorers):
    scores = {}
    for name, scorer in scorers.items():
        score = _call_scorer(scorer, estimator, X_test, y_test)
        if not isinstance(score, numbers.Number):
            raise _not_a_number(score, name)
        scores[name] = score
    return scores


def _score(estimator, X_test, y_test, scorer, is_multimetric=False):
    if is_multimetric:
        return _multimetric_score(estimator, X_test, y_test, scorer)
    score = _call_scorer(scorer, estimator, X_test, y_test)
    if not isinstance(score, numbers.Number):
        raise _not_a_number(score, repr(scorer))
    return score


class _HiddenCellScorer:
    """A named scikit-learn metric applied to the cells that a fold hid: those where the
    training member (the masked table) differs from the test member (the complete table).
    The imputer fills the masked table with `transform`; its copied-back known cells do not
    count."""

    def __init__(self, name):
        scorer = get_scorer(name)
        self.name = name
        self._metric = scorer._score_func
        self._sign = scorer._sign
        self._kwargs = scorer._kwargs

    def __call__(self, estimator, X_test, y_test=None):
        masked = np.asarray(X_test, dtype=float)
        truth = np.asarray(y_test, dtype=float)
        hidden = ~((masked == truth) | (np.isnan(masked) & np.isnan(truth)))
        filled = np.asarray(estimator.transform(X_test), dtype=float)
        return self._sign * self._metric(truth[hidden], filled[hidden], **self._kwargs)

    def __repr__(self):
        return "hidden-cell scorer({0!r})".format(self.name)


def _check_scoring(estimator, scoring):
    # scikit-learn's named scorers call `predict`, which imputers lack
    if isinstance(scoring, str):
        return _HiddenCellScorer(scoring)
    return check_scoring(estimator, scoring=scoring)


def _check_multimetric_scoring(estimator, scoring=None):
    """(map of scorer name to scorer, whether several metrics were asked for)."""
    if callable(scoring) or scoring is None or isinstance(scoring, str):
        return {"score": _check_scoring(estimator, scoring)}, False
    general = ("scoring should either be a single string or callable for single metric "
               "evaluation or a list/tuple of strings or a dict of scorer name mapped to the "
               "callable for multiple metric evaluation. Got {0!r} of type {1}"
               .format(scoring, type(scoring)))
    if isinstance(scoring, (list, tuple, set)):
        err_msg = "The list/tuple elements must be unique strings of predefined scorers. "
        shown = repr(repr(scoring))
        try:
            keys = set(scoring)
        except TypeError:
            raise ValueError(err_msg)
        if len(keys) != len(scoring):
            raise ValueError(err_msg + "Duplicate elements were found in the given list. "
                             + shown)
        if not keys:
            raise ValueError(err_msg + "Empty list was given. " + shown)
        if not all(isinstance(k, str) for k in keys):
            if any(callable(k) for k in keys):
                raise ValueError(err_msg + "One or more of the elements were callables. Use a "
                                 "dict of score name mapped to the scorer callable. Got " + shown)
            raise ValueError(err_msg + "Non-string types were found in the given list. Got "
                             + shown)
        return {name: _check_scoring(estimator, name) for name in scoring}, True
    if isinstance(scoring, dict):
        shown = repr(repr(scoring))
        if not all(isinstance(k, str) for k in scoring):
            raise ValueError("Non-string types were found in the keys of the given dict. "
                             "scoring=" + shown)
        if not scoring:
            raise ValueError("An empty dict was passed. " + shown)
        return {name: _check_scoring(estimator, value) for name, value in scoring.items()}, True
    raise ValueError(general)


def _known_cells(data, missing_value):
    """Mask of the cells that are neither NaN nor `missing_value`."""
    known = ~np.isnan(data) if data.dtype.kind in "fc" else np.ones(data.shape, dtype=bool)
    if not (isinstance(missing_value, float) and math.isnan(missing_value)):
        known &= data != missing_value
    return known


def _hidden_positions(data, missing_value, rows_out, columns_to_ignore):
    """Row-major (row, column) positions of the known cells that may be hidden."""
    known = _known_cells(data, missing_value)
    if rows_out:
        known[rows_out, :] = False
    if columns_to_ignore:
        known[:, list(columns_to_ignore)] = False
    return np.argwhere(known)


def _draw(rng, positions, impute_size):
    if isinstance(impute_size, numbers.Integral):
        k = int(impute_size)
    else:
        k = int(math.ceil(impute_size * len(positions)))
    picks = rng.sample(range(len(positions)), k)
    return [tuple(int(i) for i in positions[p]) for p in picks]


def _fold(data, sampled, missing_value, return_index):
    if return_index:
        return sampled, sampled
    masked = data.astype(float)
    if sampled:
        rows, cols = np.asarray(sampled).T
        masked[rows, cols] = missing_value
    return masked, data


class ImputationKFold(_BaseKFold):
    """Hides `impute_size` known cells per fold, uniformly at random.

    An integral `impute_size` is a count of cells, any other number a fraction of the
    eligible cells (rounded up). Row 0 and the last row are protected unless `first_nullable`
    / `last_nullable`; columns in `columns_to_ignore` are never hidden; cells already missing
    (NaN or `missing_value`) are never hidden. `enable_debug` writes progress to standard
    output.
    """

    def __init__(self, n_iteration=10, random_state=None, impute_size=0.1, missing_value=np.nan,
                 first_nullable=False, last_nullable=False, enable_debug=False,
                 return_index=False, columns_to_ignore=None):
        self.impute_size = impute_size
        self.missing_value = missing_value
        self.random_state = random_state
        self.n_splits = n_iteration
        self.first_nullable = first_nullable
        self.last_nullable = last_nullable
        self.enable_debug = enable_debug
        self.return_index = return_index
        self.columns_to_ignore = columns_to_ignore
        if enable_debug:
            for value in (impute_size, missing_value, random_state, n_iteration,
                          first_nullable, last_nullable):
                print(value)

    def split(self, X, y=None, groups=None):
        X = np.asarray(X)
        if X.ndim != 2 or X.shape[1] < 1:
            raise ValueError("Expects a matrix as an input")
        impute_size, missing_value = self.impute_size, self.missing_value
        n_splits = self.n_splits
        first_nullable, last_nullable = self.first_nullable, self.last_nullable
        rng = random.Random(self.random_state)
        for _ in range(n_splits):
            data = X.copy()
            length = data.shape[0]
            removed_idx_list = []
            if first_nullable == False:  # noqa: E712 - None allows the row as well
                removed_idx_list.append(0)
            if last_nullable == False:  # noqa: E712
                removed_idx_list.append(length - 1)
            removed_idx_list = [r for r in removed_idx_list if 0 <= r < length]
            idx = _hidden_positions(data, missing_value, removed_idx_list,
                                    self.columns_to_ignore)
            if self.enable_debug:
                eligible = np.argwhere(_known_cells(data, missing_value))
                xy = (eligible[:, 0], eligible[:, 1])
                print("data:\n", data)
                print("removed index list: \n", removed_idx_list)
                print("xy:\n", xy)
                print("xy[0]:\n", xy[0])
                print("xy[1]:\n", xy[1])
                print("init_idx:\n", [tuple(int(i) for i in p) for p in eligible])
            sampled_idx = _draw(rng, idx, impute_size)
            if self.enable_debug:
                print(sampled_idx)
                print(length)
            yield _fold(data, sampled_idx, missing_value, self.return_index)


class MCARImputationKFold(_BaseKFold):
    """Missing completely at random: hides `impute_size` known cells per fold, every known
    cell of every row equally likely; columns in `columns_to_ignore` are never hidden."""

    def __init__(self, n_iteration=10, random_state=None, impute_size=0.1, missing_value=np.nan,
                 return_index=False, columns_to_ignore=None):
        self.impute_size = impute_size
        self.missing_value = missing_value
        self.random_state = random_state
        self.n_splits = n_iteration
        self.return_index = return_index
        self.columns_to_ignore = columns_to_ignore

    def split(self, X, y=None, groups=None):
        rng = random.Random(self.random_state)
        X = np.asarray(X)
        for _ in range(self.n_splits):
            data = X.copy()
            missing_value = self.missing_value
            idx = _hidden_positions(data, missing_value, [], self.columns_to_ignore)
            sampled_idx = _draw(rng, idx, self.impute_size)
            yield _fold(data, sampled_idx, missing_value, self.return_index)


def _fit_and_score_impute(estimator, X, y, scorer, trainX, testX, verbose, parameters,
                          fit_params, return_train_score=False, return_parameters=False,
                          return_n_test_samples=False, return_times=False,
                          return_estimator=False, error_score="raise-deprecating"):
    """Fits `estimator` on the fold's training member and scores it against the test member.

    Returns [fold scores, (fit_time, score_time), (parameters), (estimator)], the bracketed
    items as requested. A failed fit re-raises (`error_score` "raise"; "raise-deprecating"
    after a FutureWarning) or scores `error_score` with a FitFailedWarning.
    """
    if return_train_score or return_n_test_samples:
        raise ValueError("True value is not supported for return_train_score and "
                         "return_n_test_samples")
    # a fold holds every row of X: per-sample fit parameters keep all their rows
    every_row = np.arange(_num_samples(X))
    fit_params = {k: _index_param_value(X, v, every_row) for k, v in (fit_params or {}).items()}
    if parameters is not None:
        estimator.set_params(**parameters)
    start_time = time.time()
    is_multimetric = not callable(scorer)
    try:
        estimator.fit(trainX, **fit_params)
    except Exception as e:
        fit_time = time.time() - start_time
        score_time = 0.0
        if isinstance(error_score, str) and error_score == "raise":
            raise
        if isinstance(error_score, str) and error_score == "raise-deprecating":
            warnings.warn("From version 0.22, errors during fit will result in a cross "
                          "validation score of NaN by default. Use error_score='raise' if you "
                          "want an exception raised or error_score=np.nan to adopt the "
                          "behavior from version 0.22.", FutureWarning)
            raise
        if isinstance(error_score, numbers.Number) and not isinstance(error_score, bool):
            test_scores = {name: error_score for name in scorer} if is_multimetric \
                else error_score
            warnings.warn("Estimator fit failed. The score on this train-test partition for "
                          "these parameters will be set to %f. Details: \n%s"
                          % (error_score, traceback.format_exception_only(type(e), e)[0]),
                          FitFailedWarning)
        else:
            raise ValueError("error_score must be the string 'raise' or a numeric value. "
                             "(Hint: if using 'raise', please make sure that it has been "
                             "spelled correctly.)") from e
    else:
        fit_time = time.time() - start_time
        test_scores = _score(estimator, trainX, testX, scorer, is_multimetric)
        score_time = time.time() - start_time - fit_time
    msg = ""
    if verbose > 2:
        if is_multimetric:
            for name, score in test_scores.items():
                msg += ", " + str(name) + "=" + str(score)
        else:
            msg += ", score=%s" % (test_scores,)
    if verbose > 1:
        end_msg = msg + ", total=" + logger.short_format_time(score_time + fit_time)
        print("[CV] " + "." * max(0, 64 - len(end_msg)) + " " + end_msg)
    result = [test_scores]
    if return_times:
        result += [fit_time, score_time]
    if return_parameters:
        result.append(parameters)
    if return_estimator:
        result.append(estimator)
    return result


def _data_folds(cv, X, y, groups):
    """The splitter's folds, each checked to be in the data form: two tables of X's shape
    (index arrays of a row splitter, or an index-form fold, would be fitted as tables)."""
    shape = np.shape(X)
    for fold in cv.split(X, y, groups):
        train, test = fold
        if np.ndim(train) != 2 or np.shape(train) != shape or np.shape(test) != shape:
            raise ValueError(
                "cv must yield folds in the data form of an imputation splitter (a masked copy "
                "and a complete copy of X, of shape {0}); got members of shapes {1} and {2}."
                .format(shape, np.shape(train), np.shape(test)))
        yield train, test


def cross_validate_impute(estimator, X, y=None, groups=None, scoring=None, cv="warn",
                          n_jobs=None, verbose=0, fit_params=None, pre_dispatch="2*n_jobs",
                          return_train_score=False, return_estimator=False,
                          error_score="raise-deprecating"):
    """Cross-validates an imputer over the folds of an imputation splitter.

    Returns a dict with "fit_time", "score_time", "estimator" (when `return_estimator`) and
    one "test_<name>" array per scorer, each in fold order.
    """
    X, y, groups = indexable(X, y, groups)
    cv = check_cv(cv, y, classifier=is_classifier(estimator))
    scorers, _ = _check_multimetric_scoring(estimator, scoring=scoring)
    parallel = Parallel(n_jobs=n_jobs, verbose=verbose, pre_dispatch=pre_dispatch)
    results = parallel(
        delayed(_fit_and_score_impute)(
            clone(estimator), X, y, scorers, train, test, verbose, None, fit_params,
            return_train_score=return_train_score, return_times=True,
            return_estimator=return_estimator, error_score=error_score)
        for train, test in _data_folds(cv, X, y, groups))
    if not results:
        raise ValueError("The splitter yielded no fold.")
    columns = list(zip(*results))
    if return_estimator:
        fitted = columns.pop()
    test_scores, fit_times, score_times = columns
    test_scores = _aggregate_score_dicts(test_scores)
    ret = {"fit_time": np.array(fit_times), "score_time": np.array(score_times)}
    if return_estimator:
        ret["estimator"] = fitted
    for name in scorers:
        ret["test_%s" % name] = np.array(test_scores[name])
    return ret


def cross_val_score_impute(estimator, X, y=None, groups=None, scoring=None, cv="warn",
                           n_jobs=None, verbose=0, fit_params=None, pre_dispatch="2*n_jobs",
                           error_score="raise-deprecating"):
    """Per-fold test scores of one scorer (see `cross_validate_impute`)."""
    scorer = _check_scoring(estimator, scoring)
    cv_results = cross_validate_impute(
        estimator=estimator, X=X, y=y, groups=groups, scoring={"score": scorer}, cv=cv,
        n_jobs=n_jobs, verbose=verbose, fit_params=fit_params, pre_dispatch=pre_dispatch,
        return_train_score=False, error_score=error_score)
    return cv_results["test_score"]
