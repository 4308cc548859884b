"""Pipeline search: `ModelSearch` beside scikit-learn's own searches.

12 paths (3 preprocessors x 4 regressors) x 8 grid points x 5 folds on a 1e4 x 20 regression
problem (--quick: 1 grid point, 2 folds, 200 rows, one job):

- exhaustive search beside `GridSearchCV` over the same candidates and folds, with 1 job
  and with every core: time ratio and best score (equal);
- random search (4 settings per path, fewer on a smaller grid) beside `RandomizedSearchCV`
  with as many candidates;
- hyperband (Optuna's `HyperbandPruner`, one fold per rung) beside `HalvingRandomSearchCV`;
- overhead of the child process of `execute_async` and of a local Spark master over the
  in-process search, on a small problem.

    PYTHONPATH=src python bench/bench_model_search.py [--rows 10000] [--points 8] [--folds 5]
"""

import argparse
import os
import time
import warnings

from sklearn.datasets import make_regression
from sklearn.decomposition import PCA
from sklearn.experimental import enable_halving_search_cv  # noqa: F401
from sklearn.linear_model import ElasticNet, Lasso, Ridge, SGDRegressor
from sklearn.model_selection import (
    GridSearchCV,
    HalvingRandomSearchCV,
    KFold,
    RandomizedSearchCV,
)
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import MinMaxScaler, StandardScaler

from quilta_ts_libs.deps.vorn.pipeline.execution_types import _spark_context
from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
from quilta_ts_libs.deps.vorn.pipeline.option_space import OptionSpace
from _quick import parse_args

ALPHAS = [1e-4, 1e-3, 1e-2, 0.03, 0.1, 0.3, 1.0, 3.0]
PRE = [("standardscaler", StandardScaler()), ("minmaxscaler", MinMaxScaler()),
       ("pca", PCA(n_components=10))]
EST = [("ridge", Ridge()), ("lasso", Lasso(max_iter=2000)), ("elasticnet", ElasticNet()),
       ("sgdregressor", SGDRegressor(random_state=0))]


def grid_points(points):
    """`points` of the alphas, spread over their range (all of them, in order, at full size)."""
    if not 1 <= points <= len(ALPHAS):
        raise ValueError(f"points must be between 1 and {len(ALPHAS)}, got {points}")
    return [ALPHAS[round(i * (len(ALPHAS) - 1) / max(points - 1, 1))] for i in range(points)]


def model_search(cv):
    search = ModelSearch()
    search.set_stages([[step for _, step in PRE], [step for _, step in EST]])
    search.set_cross_validation(cv)
    return search


def option_space(alphas):
    grid = OptionSpace()
    grid.set_param_grid({"%s__alpha" % name: alphas for name, _ in EST})
    return grid


def sklearn_grid(alphas):
    return [
        {"pre": [pre], "est": [est], "est__alpha": alphas}
        for _, pre in PRE
        for _, est in EST
    ]


def timed(function):
    started = time.perf_counter()
    result = function()
    return time.perf_counter() - started, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--jobs", type=int, nargs="+", default=[1, os.cpu_count() or 1],
                        help="job counts of the searches")
    parser.add_argument("--points", type=int, default=len(ALPHAS),
                        help=f"grid points per path, spread over {len(ALPHAS)} alphas")
    parser.add_argument("--folds", type=int, default=5)
    args = parse_args(parser, rows=200, jobs=[1], points=1, folds=2)
    if not 1 <= args.points <= len(ALPHAS):
        parser.error(f"--points must be between 1 and {len(ALPHAS)}")
    if args.folds < 2:
        parser.error("--folds must be at least 2")
    warnings.filterwarnings("ignore")
    alphas = grid_points(args.points)
    cv = KFold(n_splits=args.folds, shuffle=True, random_state=0)
    candidates = len(PRE) * len(EST) * args.points
    per_path = min(4, args.points)  # settings per path of the random searches
    X, y = make_regression(n_samples=args.rows, n_features=20, noise=5.0, random_state=0)
    template = Pipeline([("pre", StandardScaler()), ("est", Ridge())])
    print(f"12 paths x {args.points} points x {args.folds} folds, X {args.rows} x 20")
    for jobs in args.jobs:
        ours, (_, ours_best) = timed(
            lambda: model_search(cv).execute(X, y, param_grid=option_space(alphas), n_jobs=jobs,
                                             total_execution_time=-1)
        )
        theirs, grid = timed(
            lambda: GridSearchCV(template, sklearn_grid(alphas), cv=cv, n_jobs=jobs).fit(X, y)
        )
        print("exhaustive, %2d job(s): ModelSearch %.2f s, GridSearchCV %.2f s, ratio %.2f; "
              "best score %.6f vs %.6f" % (jobs, ours, theirs, theirs / ours, ours_best,
                                            grid.best_score_))

        ours, (_, ours_best) = timed(
            lambda: model_search(cv).execute(X, y, exectype="single_node_random_search",
                                             param_grid=option_space(alphas), n_jobs=jobs,
                                             num_option_per_pipeline=per_path, random_state=0,
                                             total_execution_time=-1)
        )
        theirs, rand = timed(
            lambda: RandomizedSearchCV(template, sklearn_grid(alphas), n_iter=12 * per_path, cv=cv,
                                       n_jobs=jobs, random_state=0).fit(X, y)
        )
        print("random,     %2d job(s): ModelSearch %.2f s, RandomizedSearchCV %.2f s, ratio "
              "%.2f; best score %.6f vs %.6f" % (jobs, ours, theirs, theirs / ours, ours_best,
                                                 rand.best_score_))

    ours, (_, ours_best) = timed(
        lambda: model_search(cv).execute(X, y, exectype="hyperband_search",
                                         param_grid=option_space(alphas),
                                         num_option_per_pipeline=args.points, random_state=0)
    )
    theirs, halving = timed(
        lambda: HalvingRandomSearchCV(template, sklearn_grid(alphas), cv=cv, random_state=0,
                                      n_candidates=candidates).fit(X, y)
    )
    print("hyperband: ModelSearch %.2f s, HalvingRandomSearchCV %.2f s, ratio %.2f; best score "
          "%.6f vs %.6f" % (ours, theirs, theirs / ours, ours_best, halving.best_score_))

    small_X, small_y = X[:500], y[:500]
    base, _ = timed(lambda: model_search(cv).execute(small_X, small_y, param_grid=option_space(alphas)))

    def run_async():
        search = model_search(cv)
        search.execute_async(small_X, small_y, param_grid=option_space(alphas))
        result = search.get_result(block=True)
        while not (isinstance(result, tuple) and len(result) == 2):
            result = search.get_result(block=True)
        return result

    child, _ = timed(run_async)
    print("small problem (%d rows): in-process %.2f s, child process %.2f s (overhead %.2f s)"
          % (len(small_y), base, child, child - base))
    reason = _spark_context.missing_spark_reason()
    if reason is not None:
        print("local Spark: skipped (%s)" % reason)
        return
    first, _ = timed(lambda: model_search(cv).execute(small_X, small_y,
                                                     exectype="spark_node_complete_search",
                                                     param_grid=option_space(alphas)))
    if args.quick:
        print("local Spark: one search %.2f s (context start included)" % first)
        return
    second, _ = timed(lambda: model_search(cv).execute(small_X, small_y,
                                                      exectype="spark_node_complete_search",
                                                      param_grid=option_space(alphas)))
    print("local Spark: first search %.2f s (context start included), next %.2f s; "
          "overhead over in-process %.2f s" % (first, second, second - base))


if __name__ == "__main__":
    main()
