"""Cell-masking splitters, scorer checks and the imputation cross-validation driver."""

import random
import warnings

import numpy as np
import pytest
from joblib import parallel_config
import sklearn.model_selection._validation as sk_validation
from sklearn.exceptions import FitFailedWarning
from sklearn.experimental import enable_iterative_imputer  # noqa: F401
from sklearn.impute import IterativeImputer, SimpleImputer
from sklearn.metrics import mean_absolute_error
from sklearn.model_selection import KFold

from quilta_ts_libs.deps.vorn.imputation.chain_tools import (
    ImputationKFold,
    MARImputationKFold,
    MCARImputationKFold,
    MNARImputationKFold,
    _aggregate_score_dicts,
    _check_multimetric_scoring,
    _index_param_value,
    _score,
    cross_val_score_impute,
    cross_validate_impute,
)
from quilta_ts_libs.vorn.imputers.interpolators import InterpolateImputer, LinearImputer


def hidden(train, test):
    """Positions where the masked member differs from the complete one."""
    return {tuple(p) for p in np.argwhere(~((train == test) | (np.isnan(train) & np.isnan(test))))}


TABLE = np.arange(30.0).reshape(10, 3) + 1.0


@pytest.mark.parametrize("kwargs, X, count, allowed_rows", [
    ({}, TABLE, 3, range(1, 9)),
    ({"impute_size": 5}, TABLE, 5, range(1, 9)),
    ({"impute_size": 1.0}, TABLE, 24, range(1, 9)),
    ({"impute_size": 0.0}, TABLE, 0, ()),
    ({"first_nullable": True, "last_nullable": None, "impute_size": 1.0}, TABLE, 30, range(10)),
    ({"columns_to_ignore": [0], "impute_size": 1.0}, TABLE, 16, range(1, 9)),
    ({"columns_to_ignore": [], "impute_size": 1.0}, TABLE, 24, range(1, 9)),
    ({"impute_size": 1.0}, np.where(TABLE % 4 == 0, np.nan, TABLE), 18, range(1, 9)),
    ({"impute_size": 1.0, "missing_value": -1}, np.where(TABLE % 4 == 0, -1, TABLE), 18, range(1, 9)),
    ({"impute_size": 2}, np.arange(30).reshape(10, 3), 2, range(1, 9)),
])
def test_cell_masking_folds(kwargs, X, count, allowed_rows):
    before = X.copy()
    folds = list(ImputationKFold(4, random_state=0, **kwargs).split(X))
    assert len(folds) == 4
    marker = kwargs.get("missing_value", np.nan)
    for train, test in folds:
        assert train.dtype == float and test.dtype == X.dtype
        np.testing.assert_array_equal(test, X)
        cells = hidden(train, test.astype(float))
        assert len(cells) == count and {r for r, _ in cells} <= set(allowed_rows)
        for r, c in cells:
            assert np.isnan(train[r, c]) if marker != marker else train[r, c] == marker
            assert c not in (kwargs.get("columns_to_ignore") or [])
    np.testing.assert_array_equal(X, before)  # X is never written


def test_cell_masking_edges():
    with pytest.raises(ValueError, match="sample larger than population|Sample larger"):
        next(ImputationKFold(impute_size=25).split(TABLE))
    for X in (np.zeros(5), np.zeros((4, 0))):
        sequence = ImputationKFold(0).split(X)  # returns at once; the check runs first
        with pytest.raises(ValueError, match="^Expects a matrix as an input$"):
            next(sequence)
    (train, test), = ImputationKFold(1).split(np.ones((1, 2)))  # one row, both protected
    np.testing.assert_array_equal(train, test)
    fold = next(ImputationKFold(random_state=1, return_index=True).split(TABLE))
    assert fold[0] is fold[1] and len(fold[0]) == 3 and all(len(p) == 2 for p in fold[0])


def test_masking_is_seeded_and_leaves_the_shared_generator_alone():
    random.seed(5)
    expected = [random.random() for _ in range(2)]
    random.seed(5)
    splitter = ImputationKFold(3, random_state=9, return_index=True)
    sequence = splitter.split(TABLE)
    first = [next(sequence)[0]]
    seen = [random.random()]  # a draw elsewhere between two folds
    first += [fold[0] for fold in sequence]
    seen.append(random.random())
    assert seen == expected
    assert first == [fold[0] for fold in splitter.split(TABLE, np.zeros(10))]


def test_mcar_hides_in_every_row():
    folds = list(MCARImputationKFold(3, random_state=0, impute_size=1.0).split(TABLE))
    assert all(len(hidden(train, test)) == 30 for train, test in folds)
    (train, test), = MCARImputationKFold(1, random_state=0).split(TABLE)
    assert len(hidden(train, test)) == 3


@pytest.mark.parametrize("scoring, message", [
    (["r2", "r2"], r"^The list/tuple elements must be unique strings of predefined scorers\. "
                   r"Duplicate elements were found in the given list\. \"\['r2', 'r2'\]\"$"),
    ([], r"Empty list was given\. '\[\]'$"),
    (["r2", len], "One or more of the elements were callables"),
    (["r2", 3], "Non-string types were found in the given list"),
    ([["r2"]], r"^The list/tuple elements must be unique strings of predefined scorers\. $"),
    ({"a": "r2", 1: "r2"}, "^Non-string types were found in the keys of the given dict"),
    ({}, r"^An empty dict was passed\. '\{\}'$"),
    (3, "^scoring should either be a single string or callable"),
])
def test_scoring_checks(scoring, message):
    with pytest.raises(ValueError, match=message):
        _check_multimetric_scoring(SimpleImputer(), scoring=scoring)


def test_scoring_maps_and_helpers():
    scorers, multi = _check_multimetric_scoring(SimpleImputer(), "r2")
    assert list(scorers) == ["score"] and multi is False
    scorers, multi = _check_multimetric_scoring(SimpleImputer(), ("r2", "neg_max_error"))
    assert list(scorers) == ["r2", "neg_max_error"] and multi is True
    agg = _aggregate_score_dicts([{"a": 1, "b": 2}, {"a": 3, "b": 4, "c": 5}])
    assert list(agg) == ["a", "b"] and agg["a"].tolist() == [1, 3] and agg["b"].tolist() == [2, 4]
    assert _score(None, None, None, lambda est, X: np.array([0.5])) == 0.5
    with pytest.raises(ValueError, match="^scoring must return a number, got"):
        _score(None, None, None, lambda est, X: np.array([0.5, 1.0]))
    X = np.zeros((4, 2))
    weights = np.arange(4.0)
    assert _index_param_value(X, 7, [0]) == 7
    assert _index_param_value(X, weights[:3], [0]) is not None
    np.testing.assert_array_equal(_index_param_value(X, weights, [1, 3]), [1.0, 3.0])
    # loading the module does not rewrite scikit-learn's own validation module
    assert getattr(sk_validation, "_index_param_value", None) is not _index_param_value


def seasonal(n=120):
    t = np.arange(n)
    return np.column_stack([np.sin(2 * np.pi * t / 24), np.cos(2 * np.pi * t / 24) + 0.1 * t / n])


def test_driver_scores_hidden_cells_like_a_direct_computation():
    X = seasonal()
    cv = ImputationKFold(3, random_state=2, impute_size=10)
    result = cross_validate_impute(LinearImputer(), X, cv=cv, return_estimator=True,
                                   scoring={"mae": "neg_mean_absolute_error", "r2": "r2"})
    assert list(result) == ["fit_time", "score_time", "estimator", "test_mae", "test_r2"]
    assert len(result["estimator"]) == 3 and all(e is not None for e in result["estimator"])
    for score, (train, test) in zip(result["test_mae"], cv.split(X)):
        cells = tuple(np.array(sorted(hidden(train, test))).T)
        filled = LinearImputer().fit(train).transform(train)
        assert score == pytest.approx(-mean_absolute_error(test[cells], filled[cells]))
    # interpolation beats the column mean on a smooth series; one worker or two, same scores
    linear = cross_val_score_impute(LinearImputer(), X, scoring="neg_mean_absolute_error", cv=cv)
    with parallel_config(backend="threading"):  # two workers, no process start-up
        two_workers = cross_val_score_impute(LinearImputer(), X, scoring="neg_mean_absolute_error",
                                             cv=cv, n_jobs=2)
    mean = cross_val_score_impute(SimpleImputer(), X, scoring="neg_mean_absolute_error", cv=cv)
    np.testing.assert_allclose(linear, result["test_mae"])
    np.testing.assert_array_equal(two_workers, linear)
    assert (linear > mean).all()


def test_driver_with_an_iterative_imputer_on_a_correlated_table():
    rng = np.random.default_rng(0)
    base = rng.normal(size=(80, 1))
    X = np.hstack([base, 2 * base + 0.05 * rng.normal(size=(80, 1)), rng.normal(size=(80, 1))])
    cv = MCARImputationKFold(3, random_state=0, impute_size=12, columns_to_ignore=[2])
    iterative = cross_val_score_impute(IterativeImputer(random_state=0), X, cv=cv,
                                       scoring="neg_mean_absolute_error")
    mean = cross_val_score_impute(SimpleImputer(), X, cv=cv, scoring="neg_mean_absolute_error")
    assert (iterative > 2 * mean).all()  # negated errors: the regression fill is far closer


class FailsOnSecondColumnNaN(SimpleImputer):
    def fit(self, X, y=None):
        if np.isnan(X[:, 1]).any():
            raise RuntimeError("cannot fit this fold")
        return super().fit(X, y)


@pytest.mark.parametrize("error_score", [np.nan, 0])
def test_failed_fits_score_error_score(error_score):
    cv = ImputationKFold(4, random_state=0, impute_size=1, columns_to_ignore=[2])
    failing = [bool(np.isnan(train[:, 1]).any()) for train, _ in cv.split(TABLE)]
    assert any(failing) and not all(failing)
    with pytest.warns(FitFailedWarning) as caught:
        result = cross_validate_impute(FailsOnSecondColumnNaN(), TABLE, cv=cv,
                                       scoring=["neg_mean_absolute_error", "neg_max_error"],
                                       error_score=error_score)
    shown = "nan" if error_score != error_score else "0.000000"
    caught = [w for w in caught if w.category is FitFailedWarning]
    assert len(caught) == sum(failing) and str(caught[0].message).endswith(
        "set to %s. Details: \nRuntimeError: cannot fit this fold\n" % shown)
    for name in ("test_neg_mean_absolute_error", "test_neg_max_error"):
        got = result[name][failing]
        assert (np.isnan(got) if error_score != error_score else got == 0).all()
        assert np.isfinite(result[name][~np.array(failing)]).all()
    assert (result["score_time"][failing] == 0.0).all()


def test_failed_fit_raises_by_error_score():
    cv = ImputationKFold(2, random_state=0, impute_size=1.0)
    with pytest.raises(RuntimeError, match="cannot fit"):
        cross_validate_impute(FailsOnSecondColumnNaN(), TABLE, cv=cv, scoring="r2",
                              error_score="raise")
    with pytest.warns(FutureWarning, match="From version 0.22"):
        with pytest.raises(RuntimeError, match="cannot fit"):
            cross_validate_impute(FailsOnSecondColumnNaN(), TABLE, cv=cv, scoring="r2")
    with pytest.raises(ValueError, match="^error_score must be the string 'raise'"):
        cross_validate_impute(FailsOnSecondColumnNaN(), TABLE, cv=cv, scoring="r2",
                              error_score="nan")
    with pytest.raises(ValueError, match="True value is not supported"):
        cross_validate_impute(SimpleImputer(), TABLE, cv=cv, scoring="r2", return_train_score=True)


@pytest.mark.parametrize("cv, message", [
    (KFold(3), "data form"), (ImputationKFold(2, return_index=True), "data form"),
    ("warn", "Expected `cv`"),  # scikit-learn's former default, which its check now refuses
], ids=["row splitter", "index form", "former default"])
def test_driver_refuses_folds_that_are_not_tables(cv, message):
    with pytest.raises(ValueError, match=message):
        cross_validate_impute(SimpleImputer(), TABLE, scoring="r2", cv=cv)


def test_driver_default_splitter_is_five_seeded_cell_folds():
    X = seasonal()
    explicit = cross_val_score_impute(LinearImputer(), X, scoring="neg_mean_absolute_error",
                                      cv=ImputationKFold(5, random_state=0))
    default = cross_val_score_impute(LinearImputer(), X, scoring="neg_mean_absolute_error")
    assert default.shape == (5,)
    np.testing.assert_array_equal(default, explicit)
    result = cross_validate_impute(LinearImputer(), X, scoring="r2")
    assert len(result["test_score"]) == 5 and np.all(result["test_score"] > 0.9)


@pytest.mark.parametrize("splitter", [
    MCARImputationKFold(4, random_state=0, impute_size=0.3),
    MARImputationKFold(4, random_state=0, impute_size=0.3),
    MNARImputationKFold(4, random_state=0, impute_size=0.3),
], ids=lambda s: type(s).__name__)
def test_hidden_cells_an_imputer_leaves_empty_are_named(splitter):
    # nearest-value interpolation cannot fill a hidden cell in front of a column's first known
    # value (or after its last); these splitters may hide row 0 and the last row
    X = seasonal(40)
    imputer = InterpolateImputer(method="nearest")
    for train, test in splitter.split(X):
        cells = tuple(np.array(sorted(hidden(train, test))).T)
        left = int(np.isnan(InterpolateImputer(method="nearest").fit(train).transform(train)[cells]).sum())
        if left:
            break
    else:
        pytest.fail("no fold hides a cell that nearest-value interpolation leaves empty")
    message = r"^InterpolateImputer left {0} of the {1} hidden cells empty \(rows .*\), so " \
              r"'neg_mean_absolute_error' cannot score the fold".format(left, len(cells[0]))
    with pytest.raises(ValueError, match=message):
        cross_val_score_impute(imputer, X, scoring="neg_mean_absolute_error", cv=splitter)


@pytest.mark.parametrize("verbose, lines, with_score", [(1, 0, False), (2, 2, False), (3, 2, True)])
def test_progress_lines(verbose, lines, with_score, capsys):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cross_val_score_impute(SimpleImputer(), TABLE, scoring="r2", verbose=verbose,
                               cv=ImputationKFold(2, random_state=0))
    out = [line for line in capsys.readouterr().out.splitlines() if line.startswith("[CV] ")]
    assert len(out) == lines
    for line in out:
        assert len(line) == 70 and (", score=" in line) is with_score and ", total=" in line
