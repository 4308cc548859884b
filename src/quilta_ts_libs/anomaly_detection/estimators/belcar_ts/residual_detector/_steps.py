"""Builders of the steps that the ready-made forecast-residual pipelines put in their default
step lists. Each call builds new objects."""

from sklearn.ensemble import BaggingRegressor, RandomForestRegressor
from xgboost import XGBRegressor

from quilta_ts_libs.deps.belcar_ts.blocks.transformers import Flatten, TSStandardScaler

RANDOM_STATE = 42


def xgboost_regressor():
    """The gradient-boosted regressor of the "xgboost" step."""
    return XGBRegressor(
        random_state=RANDOM_STATE,
        n_estimators=100,
        learning_rate=0.01,
        booster="gbtree",
        tree_method="auto",
    )


def random_forest():
    """The forest of the "randomforest" step; every split considers all features."""
    return RandomForestRegressor(
        random_state=RANDOM_STATE,
        max_depth=None,
        max_features=1.0,
        max_samples=None,
        min_samples_leaf=1,
        min_samples_split=2,
        bootstrap=True,
        n_estimators=100,
    )


def bagged_forests():
    """The "blackforest" step: two bagged forests, each seeing a random half of the inputs."""
    return BaggingRegressor(
        estimator=random_forest(),
        n_estimators=2,
        max_features=0.5,
        bootstrap_features=False,
        max_samples=1.0,
        random_state=RANDOM_STATE,
    )


def scaled_windows(last_name, last_step):
    """The list "ts", "flatten", then (`last_name`, `last_step`)."""
    return [("ts", TSStandardScaler()), ("flatten", Flatten()), (last_name, last_step)]
