"""Every path of every regression search space, built as a scikit-learn pipeline, fits a small
data set and predicts it."""

import itertools
import warnings

import numpy as np
from sklearn.pipeline import Pipeline
from threadpoolctl import threadpool_limits

import quilta_ts_libs.vorn.joint_optimizers.utils.numeric_stage_plan as plans

# 40 rows of three inputs; the multi-target spaces get two target columns.
_RNG = np.random.RandomState(3)
X = _RNG.uniform(-1.0, 1.0, size=(40, 3))
Y2 = np.column_stack([X @ [1.0, -2.0, 0.5] + 0.1 * _RNG.normal(size=40),
                      np.sin(2.0 * X[:, 0]) + X[:, 2] ** 2])
Y1 = Y2[:, 0]

# builder -> number of target columns. Builders, not the shared constants: every job builds its
# own plan, so no two paths (and no two workers) touch the same estimator.
SPACES = {
    "get_tiny_dag": 1,
    "get_flat_dag": 1,
    "get_xgb_dag": 1,
    "get_lgbm_dag": 1,
    "get_multi_output_flat_dag": 2,
    "get_multi_output_tiny_dag": 2,
    "get_regression_chain_flat_dag": 2,
    "get_regression_chain_tiny_dag": 2,
    "get_MIMO_flat_dag": 2,
    "get_MIMO_complete_flat_dag": 2,
    "get_xgboost_multi_dag": 2,
    "get_lgbm_multi_dag": 2,
    "get_optimised_multi_output_flat_dag": 2,
}


def _cheap(pipeline):
    """Shrinks the ensembles and the iterations of the network and of the stochastic-gradient
    regressor (classes and their order stay) and keeps every step on one thread."""
    params = pipeline.get_params(deep=True)
    small = {}
    for key, value in params.items():
        owner, _, leaf = key.rpartition("__")
        kind = type(params.get(owner)).__name__
        if leaf == "n_estimators":
            small[key] = 3
        elif leaf == "n_jobs":
            small[key] = 1
        elif leaf == "max_iter" and kind in ("MLPRegressor", "SGDRegressor"):
            small[key] = 30
        if type(value).__name__ == "LGBMRegressor":
            # quiet, and leaves small enough that 40 rows can split
            small.update({key + "__verbose": -1, key + "__min_child_samples": 5})
    return pipeline.set_params(**small)


def _fit_path(builder, choice, n_targets):
    warnings.simplefilter("ignore")
    stages = getattr(plans, builder)()
    steps = [stage[i] for stage, i in zip(stages, choice)]
    label = builder + ":" + "/".join(name for name, _ in steps)
    y = Y1 if n_targets == 1 else Y2
    try:
        prediction = np.asarray(_cheap(Pipeline(steps)).fit(X, y).predict(X[:7]), dtype=float)
    except Exception as error:  # reported with the path that raised it
        return label, repr(error)[:300]
    if prediction.shape != ((7,) if n_targets == 1 else (7, 2)) or not np.isfinite(prediction).all():
        return label, "prediction of shape %s: %r" % (prediction.shape, prediction)
    return label, None


def test_every_path_of_every_regression_space_fits_and_predicts():
    jobs = []
    for builder, n_targets in SPACES.items():
        sizes = [len(stage) for stage in getattr(plans, builder)()]
        jobs += [(builder, choice, n_targets)
                 for choice in itertools.product(*(range(n) for n in sizes))]
    assert len(jobs) == 3 * 336 + 10 + 3 * 6 + 2 * 16 + 4 + 8
    # in this process, one thread each: on 40 rows the fits are short, and worker processes
    # (each loading scikit-learn and the boosters) or thread teams would cost more than they save
    with warnings.catch_warnings(), threadpool_limits(limits=1):
        results = [_fit_path(*job) for job in jobs]
    failures = [(label, error) for label, error in results if error is not None]
    assert failures == []
