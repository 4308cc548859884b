"""Retry a precision solve on more and more strongly shrunk covariances."""

from sklearn.covariance import shrunk_covariance


def solve_with_shrinkage_retries(solve, emp_cov, name, first_error=None):
    """``solve(emp_cov)``; on ``FloatingPointError`` the same on ``shrunk_covariance`` of
    ``emp_cov`` with shrinkage 0.1, 0.1 + 0.1, ... while it stays below 1.0 (ten retries, each
    value the double-precision sum of the previous one and 0.1). Returns the first result that
    succeeds. When every attempt fails the last ``FloatingPointError`` is raised again, wrapped in
    one that says so, instead of returning without an estimate. Other exceptions propagate.

    A caller whose own first attempt on the unshrunk problem already failed passes that error
    as `first_error`: the retries then start at once with shrinkage 0.1.
    """
    last = first_error
    if last is None:
        try:
            return solve(emp_cov)
        except FloatingPointError as first:
            last = first
    shrinkage = 0.1
    tried = []
    while shrinkage < 1.0:
        try:
            return solve(shrunk_covariance(emp_cov, shrinkage=shrinkage))
        except FloatingPointError as exc:
            last = exc
            tried.append(shrinkage)
            shrinkage = shrinkage + 0.1
    raise FloatingPointError(
        f"{name} failed numerically on the empirical covariance and on {len(tried)} shrunk "
        f"covariances (shrinkage {tried[0]:.1f} to {tried[-1]:.1f}); last error: {last}"
    ) from last
