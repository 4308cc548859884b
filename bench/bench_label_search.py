"""Automatic classification: load and build cost of the search spaces, and what the search
finds within a time budget.

- seconds to import `label_stage_plan` and `outlier_stage_plan` in a fresh interpreter (their
  search spaces are built at load), and seconds per call of the two classification builders;
- `AutoClassification` and `AutoImbalancedClassification` on an imbalanced set: for each total
  budget (minutes) the candidates scored, the best cross-validated score and the held-out
  balanced accuracy of the refitted best pipeline, beside a default `RandomForestClassifier`
  (held-out balanced accuracy and fit seconds).

    PYTHONPATH=src python bench/bench_label_search.py [--rows 2000] [--budgets 0.25 1] [--threads N] [--quick]
"""

import argparse
import logging
import os
import subprocess
import sys
import time
import warnings

from sklearn.datasets import make_classification
from sklearn.ensemble import RandomForestClassifier
from sklearn.metrics import balanced_accuracy_score
from threadpoolctl import threadpool_limits

from _quick import parse_args

MODULES = ("quilta_ts_libs.deps.vorn.utils.label_stage_plan",
           "quilta_ts_libs.deps.vorn.utils.outlier_stage_plan")


def import_seconds(module):
    code = ("import time; t = time.perf_counter(); import " + module +
            "; print(time.perf_counter() - t)")
    env = dict(os.environ)
    src = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src")
    env["PYTHONPATH"] = os.pathsep.join(p for p in (src, env.get("PYTHONPATH")) if p)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                         check=True)
    return float(out.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--budgets", type=float, nargs="+", default=[0.25, 1.0])
    parser.add_argument("--max-paths", type=int, default=500)
    parser.add_argument("--threads", type=int, default=None,
                        help="cap of native threads (BLAS, OpenMP, XGBoost) for the fits; the "
                             "search caps its candidates anyway, this caps the refit too")
    # A quick run keeps to a few paths under a budget far beyond them, so that it ends when they
    # are done rather than when the clock runs out, whatever the machine's speed.
    args = parse_args(parser, rows=200, budgets=[1.0], max_paths=4, threads=1)
    warnings.simplefilter("ignore")
    logging.basicConfig(level=logging.WARNING)

    print("import (fresh interpreter), seconds")
    for module in MODULES:
        print(f"  {module.rsplit('.', 1)[-1]:<22} {import_seconds(module):8.2f}")
    from quilta_ts_libs.deps.vorn.utils import label_stage_plan as lsp

    for builder in (lsp.get_ac_dag, lsp.get_aic_dag):
        start = time.perf_counter()
        for _ in range(3):
            builder()
        print(f"  {builder.__name__}() per call, ms {1e3 * (time.perf_counter() - start) / 3:8.2f}")

    from quilta_ts_libs.deps.vorn.auto.auto_classification import AutoClassification
    from quilta_ts_libs.deps.vorn.auto.auto_imbalanced_classification import (
        AutoImbalancedClassification,
    )

    X, y = make_classification(n_samples=args.rows, n_features=10, n_informative=5,
                               weights=[0.9], flip_y=0.02, random_state=0)
    half = len(y) * 2 // 3
    X_train, y_train, X_test, y_test = X[:half], y[:half], X[half:], y[half:]
    start = time.perf_counter()
    forest = RandomForestClassifier().fit(X_train, y_train)
    forest_seconds = time.perf_counter() - start
    forest_score = balanced_accuracy_score(y_test, forest.predict(X_test))
    print(f"\n{args.rows} rows x 10 features, minority share {y.mean():.2f}; held-out "
          f"balanced accuracy of a default RandomForestClassifier {forest_score:.3f} "
          f"(fit {forest_seconds:.2f} s)")
    print(f"{'engine':<30}{'budget min':>11}{'scored':>8}{'tried':>7}{'best cv':>9}"
          f"{'held-out':>10}{'seconds':>9}")
    for engine_class in (AutoClassification, AutoImbalancedClassification):
        for budget in args.budgets:
            engine = engine_class(total_execution_time=budget,
                                  execution_time_per_pipeline=budget, cv=3,
                                  num_options_per_pipeline_for_random_search=1,
                                  max_paths=args.max_paths)
            start = time.perf_counter()
            with threadpool_limits(limits=args.threads):
                engine.fit(X_train, y_train)
            seconds = time.perf_counter() - start
            scored = sum(e is None for e in engine.explored_error)
            held_out = balanced_accuracy_score(y_test, engine.predict(X_test))
            print(f"{engine_class.__name__:<30}{budget:>11.2f}{scored:>8}"
                  f"{len(engine.explored_error):>7}{engine.best_score_so_far:>9.3f}"
                  f"{held_out:>10.3f}{seconds:>9.1f}")


if __name__ == "__main__":
    main()
