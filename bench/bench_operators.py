"""Cost of the operator framework: hyper-parameter checks and forwarded calls.

Default size: 2000 candidate configurations of the lag-window learner operator (its fourteen
hyper-parameters drawn at random), and a fit/predict of that learner on 5000 rows. Columns:
  construct  seconds per candidate: operator call = schema check + building the learner
  check      seconds per candidate of our schema check alone
  fastjson   seconds per candidate of fastjsonschema's compiled validator of the same schema
             (`tavoType` removed, "required" dropped, as we check only the given keys)
  bare       seconds per candidate of building the learner directly
  fit/predict  operator against the bare learner on the same data (equal forecasts checked)
Ratios are taken within one run.

    PYTHONPATH=src python bench/bench_operators.py [--candidates 2000] [--rows 5000]
"""

import argparse
import copy
import time

import numpy as np
from sklearn.linear_model import Ridge
from sklearn.pipeline import make_pipeline

from _quick import parse_args
from quilta_ts_libs._platform.tavo.schemas import check_hyperparameters
from quilta_ts_libs.sklearn.lagged_response_regressors import LaggedGoalLearner as Bare
from quilta_ts_libs.tavo import lagged_goal_learner as module


def timed(fn, repeat=1):
    start = time.perf_counter()
    for _ in range(repeat):
        result = fn()
    return (time.perf_counter() - start) / repeat, result


def candidates(count, rng):
    out = []
    for _ in range(count):
        out.append({
            "lookback_window": int(rng.integers(1, 30)),
            "prediction_horizon": int(rng.integers(1, 5)),
            "check_inverse": bool(rng.integers(0, 2)),
            "short_name": "ridge",
            "one_shot": False,
            "row_mean_center": bool(rng.integers(0, 2)),
            "estimator_prediction_type": ["forecast", "rowwise"][int(rng.integers(0, 2))],
            "random_state": int(rng.integers(0, 100)),
        })
    return out


def plain_json(schema):
    """The schema without our keyword and without the "required" list."""
    if isinstance(schema, dict):
        return {k: plain_json(v) for k, v in schema.items() if k not in ("tavoType", "required")}
    if isinstance(schema, list):
        return [plain_json(v) for v in schema]
    return schema


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--candidates", type=int, default=2000)
    parser.add_argument("--rows", type=int, default=5000)
    args = parse_args(parser, candidates=100, rows=500)

    import fastjsonschema

    rng = np.random.default_rng(0)
    configs = candidates(args.candidates, rng)
    op = module.LaggedGoalLearner
    validator = op._shared.validator
    compiled = fastjsonschema.compile(plain_json(copy.deepcopy(module._hyperparams_schema)))

    t_construct, _ = timed(lambda: [op(**c) for c in configs])
    t_check, _ = timed(lambda: [check_hyperparameters(validator, "x", c) for c in configs])
    t_fast, _ = timed(lambda: [compiled(c) for c in configs])
    t_bare, _ = timed(lambda: [Bare(**c) for c in configs])
    n = len(configs)
    print(f"{'candidates':>10} {'construct':>11} {'check':>11} {'fastjson':>11} {'bare':>11}"
          f" {'check/fast':>11} {'constr/bare':>12}")
    print(f"{n:>10} {t_construct / n:>11.2e} {t_check / n:>11.2e} {t_fast / n:>11.2e}"
          f" {t_bare / n:>11.2e} {t_check / t_fast:>11.1f} {t_construct / t_bare:>12.1f}")

    t = np.arange(args.rows)
    X = np.column_stack([np.sin(t / 7.0) + 0.01 * t, np.cos(t / 11.0)])
    settings = dict(lookback_window=12, prediction_horizon=3, row_mean_center=True)
    ridge = module.tavo.operators.make_operator(Ridge, {})
    # warm-up: the first fit pays for loading the kernels
    Bare(regressor=make_pipeline(Ridge(alpha=1.0)), **settings).fit(X, None).predict(X, "rowwise")
    op_fit, trained = timed(lambda: op(regressor=ridge(alpha=1.0), **settings).fit(X, None))
    bare_fit, direct = timed(
        lambda: Bare(regressor=make_pipeline(Ridge(alpha=1.0)), **settings).fit(X, None))
    op_pred, got = timed(lambda: trained.predict(X, "rowwise"), repeat=3)
    bare_pred, want = timed(lambda: direct.predict(X, "rowwise"), repeat=3)
    assert np.allclose(got, want), "operator and bare learner forecast differently"
    print(f"{'rows':>10} {'op fit':>11} {'bare fit':>11} {'ratio':>7} {'op pred':>11}"
          f" {'bare pred':>11} {'ratio':>7}")
    print(f"{args.rows:>10} {op_fit:>11.4f} {bare_fit:>11.4f} {op_fit / bare_fit:>7.2f}"
          f" {op_pred:>11.4f} {bare_pred:>11.4f} {op_pred / bare_pred:>7.2f}")


if __name__ == "__main__":
    main()
