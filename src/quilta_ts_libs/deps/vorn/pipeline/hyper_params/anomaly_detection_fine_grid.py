"""Parameter grid of anomaly detection pipelines (scikit-learn outlier detectors)."""

PARAM_GRID = {
    "isolationforest__n_estimators": [50, 100, 200],
    "isolationforest__max_samples": ["auto", 0.5, 1.0],
    "isolationforest__contamination": ["auto", 0.01, 0.05, 0.1],
    "localoutlierfactor__n_neighbors": [10, 20, 35],
    "localoutlierfactor__contamination": ["auto", 0.05, 0.1],
    "localoutlierfactor__novelty": [True],
    "oneclasssvm__nu": [0.01, 0.05, 0.1, 0.5],
    "oneclasssvm__gamma": ["scale", "auto"],
    "ellipticenvelope__contamination": [0.01, 0.05, 0.1],
    "ellipticenvelope__support_fraction": [None, 0.75, 0.9],
}
