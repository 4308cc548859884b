"""Parameter grid of survival pipelines: XGBoost's accelerated failure time regression.

Targets are survival times; the distributions are those of XGBoost's AFT objective.
"""

PARAM_GRID = {
    "xgbregressor__objective": ["survival:aft"],
    "xgbregressor__aft_loss_distribution": ["normal", "logistic", "extreme"],
    "xgbregressor__aft_loss_distribution_scale": [0.5, 1.0, 2.0],
    "xgbregressor__n_estimators": [100, 200, 400],
    "xgbregressor__max_depth": [3, 6],
    "xgbregressor__learning_rate": [0.03, 0.1],
}
