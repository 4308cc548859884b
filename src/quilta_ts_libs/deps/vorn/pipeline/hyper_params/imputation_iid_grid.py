"""Parameter grid of imputation pipelines on independent rows (scikit-learn imputers)."""

PARAM_GRID = {
    "simpleimputer__strategy": ["mean", "median", "most_frequent"],
    "knnimputer__n_neighbors": [3, 5, 10],
    "knnimputer__weights": ["uniform", "distance"],
    "iterativeimputer__max_iter": [10, 20],
    "iterativeimputer__initial_strategy": ["mean", "median"],
    "iterativeimputer__random_state": [42],
}
