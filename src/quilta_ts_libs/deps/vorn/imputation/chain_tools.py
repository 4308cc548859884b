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

import logging
import math
import numbers
import random
import time
import traceback
import warnings

import numpy as np
import pandas as pd
import scipy.sparse as sp
from joblib import Parallel, delayed, logger
from sklearn.base import clone, is_classifier
from sklearn.exceptions import FitFailedWarning
from sklearn.metrics import check_scoring, get_scorer
from sklearn.model_selection import check_cv
from sklearn.model_selection._split import _BaseKFold
from sklearn.utils import _safe_indexing, indexable
from sklearn.utils.validation import _is_arraylike, _num_samples

LOGGER = logging.getLogger(__name__)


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


def _row_list(rows, shown=10):
    """The row numbers as text, the first `shown` of them and a count of the others."""
    text = ", ".join(str(int(r)) for r in rows[:shown])
    if len(rows) > shown:
        text += " and {0} more".format(len(rows) - shown)
    return text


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
        empty = np.isnan(filled[hidden])
        if empty.any():
            # an interpolator cannot fill a hidden cell before the first or after the last
            # known value of its column; the metric would only say that its input holds NaN
            rows = np.unique(np.nonzero(hidden)[0][empty])
            raise ValueError(
                "{0} left {1} of the {2} hidden cells empty (rows {3}), so {4!r} cannot score "
                "the fold; hide no cells that this imputer cannot fill (ImputationKFold keeps "
                "the first and last rows known) or use an imputer that fills them."
                .format(type(estimator).__name__, int(empty.sum()), int(hidden.sum()),
                        _row_list(rows), self.name))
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
    """Flat row-major indices of the known cells that may be hidden."""
    known = _known_cells(data, missing_value)
    if rows_out:
        known[rows_out, :] = False
    if columns_to_ignore:
        known[:, list(columns_to_ignore)] = False
    return np.flatnonzero(known)


def _draw(rng, positions, impute_size):
    """k distinct entries of `positions`, in the order drawn."""
    if isinstance(impute_size, numbers.Integral):
        k = int(impute_size)
    else:
        k = int(math.ceil(impute_size * len(positions)))
    return positions[rng.sample(range(len(positions)), k)]


def _fold(data, rows, cols, missing_value, return_index):
    """The fold that hides the cells (rows[i], cols[i])."""
    if return_index:
        sampled_idx = [(int(r), int(c)) for r, c in zip(rows, cols)]
        return sampled_idx, sampled_idx
    masked = data.astype(float)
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
            rows, cols = np.divmod(_draw(rng, idx, impute_size), data.shape[1])
            if self.enable_debug:
                print([(int(r), int(c)) for r, c in zip(rows, cols)])
                print(length)
            yield _fold(data, rows, cols, missing_value, self.return_index)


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
            rows, cols = np.divmod(_draw(rng, idx, self.impute_size), data.shape[1])
            yield _fold(data, rows, cols, missing_value, self.return_index)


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


# Folds of the default splitter: scikit-learn's default number of folds.
_DEFAULT_FOLDS = 5


def cross_validate_impute(estimator, X, y=None, groups=None, scoring=None, cv=None,
                          n_jobs=None, verbose=0, fit_params=None, pre_dispatch="2*n_jobs",
                          return_train_score=False, return_estimator=False,
                          error_score="raise-deprecating"):
    """Cross-validates an imputer over the folds of an imputation splitter.

    `cv` is an imputation splitter in its data form; None takes five folds of
    `ImputationKFold` seeded with 0 (scikit-learn's default of five folds, made of hidden
    cells).

    Returns a dict with "fit_time", "score_time", "estimator" (when `return_estimator`) and
    one "test_<name>" array per scorer, each in fold order.
    """
    X, y, groups = indexable(X, y, groups)
    if cv is None:
        cv = ImputationKFold(n_iteration=_DEFAULT_FOLDS, random_state=0)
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


def cross_val_score_impute(estimator, X, y=None, groups=None, scoring=None, cv=None,
                           n_jobs=None, verbose=0, fit_params=None, pre_dispatch="2*n_jobs",
                           error_score="raise-deprecating"):
    """Per-fold test scores of one scorer (see `cross_validate_impute`)."""
    scorer = _check_scoring(estimator, scoring)
    cv_results = cross_validate_impute(
        estimator=estimator, X=X, y=y, groups=groups, scoring={"score": scorer}, cv=cv,
        n_jobs=n_jobs, verbose=verbose, fit_params=fit_params, pre_dispatch=pre_dispatch,
        return_train_score=False, error_score=error_score)
    return cv_results["test_score"]


class _RankBandKFold(_BaseKFold):
    """Shared frame of the dependent-missingness splitters: per column, the known cells of
    a band of consecutive ranks of a ranking column are hidden.

    A non-integral `impute_size` is the share of a column's known cells hidden (0.1: a
    tenth, rounded down), an integral one their number. Columns in `columns_to_ignore` are
    never hidden (they may still rank others); cells already missing are never hidden again.
    The band start is drawn uniformly over every position at which the band fits, the top
    ranks included. The index form of a fold is the 0/1 mask of the hidden cells.
    """

    def __init__(self, n_iteration=10, random_state=None, impute_size=0.1, missing_value=np.nan,
                 return_index=False, columns_to_ignore=None):
        self.n_splits = n_iteration
        self.random_state = random_state
        self.impute_size = impute_size
        self.missing_value = missing_value
        self.return_index = return_index
        self.columns_to_ignore = columns_to_ignore

    def _ranking_column(self, rng, col_affected, n_columns):
        raise NotImplementedError

    def _band_mask(self, X, rng, size, columns_to_ignore=None):
        X = np.asarray(X)
        n_rows, n_columns = X.shape
        mask = np.zeros((n_rows, n_columns))
        known = ~np.isnan(X) if X.dtype.kind in "fc" else np.ones(X.shape, dtype=bool)
        ignored = set(columns_to_ignore or ())
        for col_affected in range(n_columns):
            depends_on_col = self._ranking_column(rng, col_affected, n_columns)
            rows = np.flatnonzero(known[:, col_affected])
            if isinstance(size, numbers.Integral):
                n_values_to_discard = int(size)
            else:
                n_values_to_discard = int(size * len(rows))
            if n_values_to_discard > len(rows) or n_values_to_discard < 0:
                raise ValueError(
                    "Cannot hide {0} cells of column {1}, which has {2} known cells."
                    .format(n_values_to_discard, col_affected, len(rows)))
            discard_lower_start = 0
            if n_values_to_discard < len(rows):
                discard_lower_start = rng.randint(0, len(rows) - n_values_to_discard)
            if col_affected in ignored:
                continue
            ranked = rows[np.argsort(X[rows, depends_on_col], kind="stable")]
            values_to_discard = ranked[discard_lower_start:discard_lower_start
                                       + n_values_to_discard]
            mask[values_to_discard, col_affected] = 1.0
        return mask

    def split(self, X, y=None, groups=None):
        rng = random.Random(self.random_state)
        for _ in range(self.n_splits):
            data = np.array(X, copy=True)
            if data.ndim != 2:
                raise ValueError("Expects a matrix as an input")
            sampled_idx = self._band_mask(data, rng, self.impute_size, self.columns_to_ignore)
            if self.return_index:
                yield sampled_idx, sampled_idx
                continue
            p_data = data.astype(float)
            p_data[sampled_idx == 1.0] = self.missing_value
            yield p_data, data


class MARImputationKFold(_RankBandKFold):
    """Missing at random: in every column, the cells of the rows whose values in another,
    randomly drawn column fall into a band of consecutive ranks are hidden."""

    def _ranking_column(self, rng, col_affected, n_columns):
        others = [c for c in range(n_columns) if c != col_affected]
        if not others:
            raise ValueError("MARImputationKFold needs at least two columns: a column is "
                             "ranked by another one.")
        return rng.choice(others)

    def _generate_missing_mask_MAR(self, X, percent_missing=10):
        """0/1 mask hiding `percent_missing` percent of every column's known cells."""
        return self._band_mask(X, random.Random(self.random_state), percent_missing / 100)


class MNARImputationKFold(_RankBandKFold):
    """Missing not at random: in every column, the cells whose own values fall into a band of
    consecutive ranks are hidden."""

    def _ranking_column(self, rng, col_affected, n_columns):
        return col_affected

    def _generate_missing_mask_MNAR(self, X, percent_missing=10):
        """0/1 mask hiding `percent_missing` percent of every column's known cells."""
        return self._band_mask(X, random.Random(self.random_state), percent_missing / 100)


def _start_rows_removed(length, first_nullable, last_nullable, tail):
    removed = []
    if first_nullable == False:  # noqa: E712 - None allows the row
        removed.append(0)
    if last_nullable == False:  # noqa: E712
        removed.extend(range(length - 1, length - 1 - tail, -1))
    return [r for r in removed if 0 <= r < length]


def _runs_fold(data, missing_value, rows, cols, last_nullable, return_index):
    """Cuts the run cells at the row bound and builds the fold."""
    length = data.shape[0]
    bound = length - 1 if last_nullable == False else length  # noqa: E712
    keep = rows < bound
    return _fold(data, rows[keep], cols[keep], missing_value, return_index)


class TsIIDConsecutiveKFold(_BaseKFold):
    """Hides runs of `n_consecutive` consecutive cells of one column, from run starts drawn
    uniformly among the known cells.

    An integral `impute_size` is a count of cells (rounded up to whole runs), any other number
    a fraction of the candidate starts. Row 0 and the last `n_consecutive` rows start no run
    unless `first_nullable` / `last_nullable`; no run reaches the last row unless
    `last_nullable`. Columns in `columns_to_ignore` are never hidden. The index form lists
    the starts, then the cells one row below them, two rows below, and so on.
    """

    def __init__(self, n_iteration=10, random_state=None, impute_size=0.1, missing_value=np.nan,
                 n_consecutive=2, first_nullable=False, last_nullable=False, enable_debug=False,
                 return_index=False, columns_to_ignore=None):
        self.impute_size = impute_size
        self.missing_value = missing_value
        self.random_state = random_state
        self.n_splits = n_iteration
        self.n_consecutive = n_consecutive
        self.first_nullable = first_nullable
        self.last_nullable = last_nullable
        self.return_index = return_index
        self.columns_to_ignore = columns_to_ignore
        if enable_debug:
            for value in (self.impute_size, self.missing_value, self.random_state, self.n_splits,
                          self.n_consecutive, self.first_nullable, self.last_nullable):
                print(value)

    def split(self, X, y=None, groups=None):
        impute_size, missing_value = self.impute_size, self.missing_value
        n_splits, n_consecutive = self.n_splits, self.n_consecutive
        first_nullable, last_nullable = self.first_nullable, self.last_nullable
        if n_consecutive < 2:
            raise ValueError("Expect the consecutive length at least 2")
        rng = random.Random(self.random_state)
        X = np.asarray(X)
        for _ in range(n_splits):
            data = X.copy()
            removed = _start_rows_removed(data.shape[0], first_nullable, last_nullable,
                                          n_consecutive)
            idx = _hidden_positions(data, missing_value, removed, self.columns_to_ignore)
            if isinstance(impute_size, numbers.Integral):
                n_samples = int(math.ceil(float(impute_size) / n_consecutive))
            else:
                n_samples = int(math.ceil(impute_size * len(idx) / n_consecutive))
            start_rows, start_cols = np.divmod(idx[rng.sample(range(len(idx)), n_samples)],
                                               data.shape[1])
            offsets = np.arange(n_consecutive)[:, None]
            rows = (start_rows[None, :] + offsets).ravel()
            cols = np.broadcast_to(start_cols[None, :], (n_consecutive, n_samples)).ravel()
            yield _runs_fold(data, missing_value, rows, cols, last_nullable,
                             self.return_index)


def _missing_pattern_zipf_trunc(power_decay_rate, max_miss_duration):
    """Gap-length table ("length", "percentage") of the truncated Zipf law: length L in
    1 .. max_miss_duration has probability L**-s / sum(l**-s)."""
    lengths = np.arange(1, max(int(max_miss_duration), 0) + 1)
    weights = 1.0 / lengths.astype(float) ** power_decay_rate
    total = weights.sum()
    return pd.DataFrame({"length": lengths,
                         "percentage": weights / total if len(lengths) else weights}
                        ).sort_values("length")


class TsVariableConsecutiveKFold(_BaseKFold):
    """Hides gaps of one series whose lengths follow `consecutive_dist` (a table of "length"
    and "percentage"; by default the truncated Zipf law of exponent 1.5 over 1 to 3).

    Gap starts are drawn uniformly among the known cells; an integral `impute_size` is a count
    of cells, any other number a fraction of the candidate starts, either converted to gaps by
    the mean gap length. Row 0 and the last row start no gap unless `first_nullable` /
    `last_nullable`; no gap reaches the last row unless `last_nullable`. Gap lengths come from
    a numpy generator seeded with `random_state` once per `split`: the folds of a sequence
    draw different lengths, and a new sequence repeats them. The index form lists the starts,
    then each gap's further cells, gap by gap.
    """

    def __init__(self, n_iteration=10, random_state=None, impute_size=0.1, missing_value=np.nan,
                 consecutive_dist=None, first_nullable=False, last_nullable=False,
                 enable_debug=False, return_index=False, columns_to_ignore=None):
        self.impute_size = impute_size
        self.missing_value = missing_value
        self.random_state = random_state
        self.n_splits = n_iteration
        self.first_nullable = first_nullable
        self.last_nullable = last_nullable
        self.return_index = return_index
        self.columns_to_ignore = columns_to_ignore
        self.consecutive_dist = (_missing_pattern_zipf_trunc(1.5, 3) if consecutive_dist is None
                                 else consecutive_dist)
        if enable_debug:
            for value in (self.impute_size, self.missing_value, self.random_state, self.n_splits,
                          self.consecutive_dist, self.first_nullable, self.last_nullable):
                print(value)

    def split(self, X, y=None, groups=None):
        impute_size, missing_value = self.impute_size, self.missing_value
        n_splits, dist = self.n_splits, self.consecutive_dist
        first_nullable, last_nullable = self.first_nullable, self.last_nullable
        X = np.asarray(X)
        if X.ndim != 2 or X.shape[1] != 1:
            raise ValueError("timeseries KFold expects a single-column matrix as an input")
        rng = random.Random(self.random_state)
        length_rng = np.random.default_rng(self.random_state)
        lengths_table = np.asarray(dist["length"])
        probabilities = np.asarray(dist["percentage"], dtype=float)
        avg_length = float((lengths_table * probabilities).sum())
        for _ in range(n_splits):
            data = X.copy()
            removed = _start_rows_removed(data.shape[0], first_nullable, last_nullable, 1)
            idx = _hidden_positions(data, missing_value, removed, None)
            if isinstance(impute_size, numbers.Integral):
                n_samples = int(math.ceil(float(impute_size) / avg_length))
            else:
                n_samples = int(math.ceil(impute_size * len(idx) / avg_length))
            start_rows = idx[rng.sample(range(len(idx)), n_samples)]
            lengths = length_rng.choice(lengths_table, size=n_samples, p=probabilities)
            if isinstance(impute_size, numbers.Integral):
                for no, (start, gap) in enumerate(zip(start_rows, lengths)):
                    LOGGER.debug("number: %d [%d 0] %d", no, start, gap)
            further = np.maximum(lengths.astype(np.intp) - 1, 0)
            first_of_gap = np.repeat(np.cumsum(further) - further, further)
            offsets = np.arange(further.sum()) - first_of_gap + 1
            rows = np.concatenate([start_rows, np.repeat(start_rows, further) + offsets])
            cols = np.zeros(len(rows), dtype=np.intp)
            yield _runs_fold(data, missing_value, rows, cols, last_nullable,
                             self.return_index)
