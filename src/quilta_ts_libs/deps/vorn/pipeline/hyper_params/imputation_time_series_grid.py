"""Parameter grid of imputation pipelines on time-ordered rows.

The interpolation imputers of the library (``InterpolateImputer`` and its fixed-method kinds,
of which ``PolynomialImputer`` and ``SplineImputer`` take an order), and scikit-learn's
nearest-neighbour imputer over lag rows.
"""

PARAM_GRID = {
    "interpolateimputer__method": [
        "linear", "nearest", "zero", "slinear", "quadratic", "cubic", "akima",
    ],
    "polynomialimputer__order": [1, 2, 3],
    "splineimputer__order": [1, 2, 3],
    "knnimputer__n_neighbors": [3, 5, 10],
    "knnimputer__weights": ["uniform", "distance"],
}
