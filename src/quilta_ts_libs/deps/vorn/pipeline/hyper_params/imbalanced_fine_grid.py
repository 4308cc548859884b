"""Parameter grid of classification pipelines on imbalanced classes: class weights first."""

PARAM_GRID = {
    "logisticregression__C": [0.01, 0.1, 1.0, 10.0],
    "logisticregression__class_weight": [None, "balanced"],
    "decisiontreeclassifier__max_depth": [3, 5, 10, None],
    "decisiontreeclassifier__class_weight": [None, "balanced"],
    "randomforestclassifier__n_estimators": [100, 200],
    "randomforestclassifier__class_weight": [None, "balanced", "balanced_subsample"],
    "extratreesclassifier__n_estimators": [100, 200],
    "extratreesclassifier__class_weight": [None, "balanced", "balanced_subsample"],
    "svc__C": [0.1, 1.0, 10.0],
    "svc__class_weight": [None, "balanced"],
    "xgbclassifier__n_estimators": [100, 200],
    "xgbclassifier__max_depth": [3, 6],
    "xgbclassifier__scale_pos_weight": [1, 5, 10, 25],
    "lgbmclassifier__n_estimators": [100, 200],
    "lgbmclassifier__num_leaves": [15, 31],
    "lgbmclassifier__class_weight": [None, "balanced"],
}
