"""Parameter grid of forecasting pipelines (the library's windowed ensemble forecasters)."""

PARAM_GRID = {
    "unrolledblender__data_transformation_scheme": [
        None, "auto", "mean_division", "mean_substraction",
    ],
    "unrolledblender__ensemble_type": ["voting", "stack"],
    "unrolledblender__n_leaders_for_ensemble": [3, 5],
    "differenceunrolledblender__ensemble_type": ["voting", "stack"],
    "differenceunrolledblender__n_leaders_for_ensemble": [3, 5],
    "localizedunrolledblender__ensemble_type": ["voting", "stack"],
    "localizedunrolledblender__n_leaders_for_ensemble": [3, 5],
}
