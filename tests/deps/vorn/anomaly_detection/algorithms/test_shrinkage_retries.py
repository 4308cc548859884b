"""Shrinkage retries of both precision estimators after a numerical breakdown of their solve."""

import numpy as np
import pytest
from sklearn.covariance import empirical_covariance, shrunk_covariance

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import newton_precision as npm
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import sparsity_projection as spm

# (module, name of the solve that fit calls, estimator factory)
_ESTIMATORS = [
    (npm, "graph_quic", lambda: npm.GraphQUIC(max_iter=5)),
    (spm, "homotopy_wrapper", lambda: spm.GraphPgscps(sparsity=8, outer_maxiter=5)),
]


def _shrinkages():
    values, s = [], 0.1
    while s < 1.0:
        values.append(s)
        s = s + 0.1
    return values


def _data():
    rng = np.random.default_rng(0)
    return rng.normal(size=(100, 4)) + np.array([0.0, 1.0, 2.0, 3.0])


def _spy(monkeypatch, module, name, failures):
    calls = []
    real = getattr(module, name)

    def solve(cov, **kwargs):
        calls.append(np.array(cov))
        if len(calls) <= failures:
            raise FloatingPointError(f"breakdown {len(calls)}")
        return real(cov, **kwargs)

    monkeypatch.setattr(module, name, solve)
    return calls


def test_shrinkage_sequence_has_ten_values_below_one():
    values = _shrinkages()
    assert len(values) == 10 and values[-1] == 1.0 - 2.0**-53


@pytest.mark.parametrize("module, name, make", _ESTIMATORS)
@pytest.mark.parametrize("failures", [1, 3])
def test_retry_uses_the_shrunk_covariance(monkeypatch, module, name, make, failures):
    X = _data()
    calls = _spy(monkeypatch, module, name, failures)
    est = make().fit(X)
    S = empirical_covariance(X)
    assert len(calls) == failures + 1
    np.testing.assert_array_equal(calls[0], S)
    for call, shrinkage in zip(calls[1:], _shrinkages()):
        np.testing.assert_allclose(call, shrunk_covariance(S, shrinkage=shrinkage), rtol=1e-15)
    reference = make()
    monkeypatch.undo()
    expected = reference.fit(X).precision_  # same data, unshrunk: must differ from the retry
    assert est.precision_.shape == (4, 4) and not np.allclose(est.precision_, expected)
    np.testing.assert_allclose(est.location_, X.mean(axis=0))


@pytest.mark.parametrize("module, name, make", _ESTIMATORS)
def test_all_retries_failing_raises(monkeypatch, module, name, make):
    calls = _spy(monkeypatch, module, name, failures=100)
    est = make()
    with pytest.raises(FloatingPointError, match="10 shrunk covariances") as info:
        est.fit(_data())
    assert len(calls) == 11
    assert "breakdown 11" in str(info.value)
    assert not hasattr(est, "precision_")


@pytest.mark.parametrize("module, name, make", _ESTIMATORS)
def test_other_errors_are_not_retried(monkeypatch, module, name, make):
    def broken(cov, **kwargs):
        raise KeyError("not numerical")

    monkeypatch.setattr(module, name, broken)
    with pytest.raises(KeyError):
        make().fit(_data())


@pytest.mark.parametrize("failures, expected_calls", [(0, 1), (4, 5)])
def test_a_failure_already_seen_starts_the_retries_at_the_first_shrinkage(failures, expected_calls):
    """A caller whose own unshrunk attempt failed hands that error over: the helper never
    solves the unshrunk covariance again and walks the same shrinkage sequence."""
    from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._shrinkage_retries import (
        solve_with_shrinkage_retries,
    )

    S = empirical_covariance(_data())
    calls = []

    def solve(cov):
        calls.append(np.array(cov))
        if len(calls) <= failures:
            raise FloatingPointError(f"breakdown {len(calls)}")
        return "solved"

    result = solve_with_shrinkage_retries(solve, S, "Model", first_error=FloatingPointError("seen"))
    assert result == "solved" and len(calls) == expected_calls
    for call, shrinkage in zip(calls, _shrinkages()):
        np.testing.assert_array_equal(call, shrunk_covariance(S, shrinkage=shrinkage))

    calls.clear()
    failures = 100
    with pytest.raises(FloatingPointError, match=r"Model failed .* 10 shrunk covariances"):
        solve_with_shrinkage_retries(solve, S, "Model", first_error=FloatingPointError("seen"))
    assert len(calls) == 10
