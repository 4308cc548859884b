"""Threshold rules of the window anomaly pipeline's labels.

A scoring-method name selects one rule of `OutlierSearch`; the same names select the C++
expanding sweep (`quilta_ts_libs._kernels.anomaly.expanding_sweep`), which gives, for every new
point, the rule's threshold over its growing reference in O(log n) per point for the order and
moment rules instead of one rule call per point.
"""

import numbers

import numpy as np
from scipy import special

# scoring method -> (OutlierSearch method, whether `scoring_threshold` is its second argument)
RULES = {
    "kmean_global_label": ("_kmean_threshold", False),
    "otsu": ("_otsu_threshold", False),
    "otsu_label": ("_otsu_threshold", False),
    "otsu_oneshot_label": ("_otsu_threshold", False),
    "otsu_global_label": ("_otsu_threshold", False),
    "conformal_anomaly_label": ("_conformal_anomaly_threshold", True),
    "contamination": ("_contamination_threshold", True),
    "contamination_oneshot_label": ("_contamination_threshold", True),
    "contamination_label": ("_contamination_threshold", True),
    "adaptivecontamination": ("_adaptive_contamination_threshold", True),
    "adaptivecontamination_label": ("_adaptive_contamination_threshold", True),
    "adaptivecontamination_oneshot_label": ("_adaptive_contamination_threshold", True),
    "qfunction": ("_qfunction_threshold", True),
    "qfunction_oneshot_label": ("_qfunction_threshold", True),
    "qfunction_label": ("_qfunction_threshold", True),
    "medianabsolutedev": ("_medianabsolutedev_threshold", True),
    "medianabsolutedev_label": ("_medianabsolutedev_threshold", True),
    "medianabsolutedev_oneshot_label": ("_medianabsolutedev_threshold", True),
    "std": ("_std_threshold", True),
    "std_oneshot_label": ("_std_threshold", True),
    "std_label": ("_std_threshold", True),
    "max": ("_max_threshold", True),
    "max_oneshot_label": ("_max_threshold", True),
    "max_label": ("_max_threshold", True),
}

# Rules that read `scoring_threshold` as a fraction or probability in [0, 1].
_FRACTION_RULES = (
    "_conformal_anomaly_threshold",
    "_contamination_threshold",
    "_adaptive_contamination_threshold",
    "_qfunction_threshold",
)

# Rule codes of the C++ sweep.
_LARGEST, _MAX_FACTOR, _PERCENTILE, _MEAN_STD, _MEDIAN_MAD, _OTSU, _GRUBBS = range(7)


def check_rule_parameter(scoring_method, scoring_threshold):
    """Raise ValueError when the rule of `scoring_method` reads `scoring_threshold` as a
    fraction and it lies outside [0, 1]: the percentile rule would fail inside numpy, the
    Gaussian-tail rule would give a NaN threshold that flags nothing, the conformal and Grubbs
    rules would run with a meaningless level."""
    rule = RULES.get(scoring_method)
    if rule is None or rule[0] not in _FRACTION_RULES:
        return
    value = scoring_threshold
    if (isinstance(value, bool) or not isinstance(value, numbers.Real)
            or not 0.0 <= float(value) <= 1.0):
        raise ValueError(
            "scoring_threshold must lie between 0 and 1 for the threshold rule %r, which reads "
            "it as a fraction; got %r" % (scoring_method, value)
        )


def kmeans_boundary(search, x):
    """One threshold from the two k-means clusters of the scores `x` (one-dimensional, no NaN):
    the smallest score of the cluster that holds the largest score, so that the scores at or
    above the threshold are that cluster. With fewer than two distinct scores there is one
    cluster only, and the threshold is the largest score."""
    if np.unique(x).size < 2:
        return np.max(x)
    labels = np.asarray(search._kmean_threshold(x.reshape(-1, 1)))
    upper = labels[np.argmax(x)]
    return np.min(x[labels == upper])


def sweep_rule(scoring_method, scoring_threshold):
    """(rule code, parameter) of the C++ sweep for `scoring_method`, computed as the
    `OutlierSearch` rule computes it."""
    rule = RULES.get(scoring_method)
    name = None if rule is None else rule[0]
    if name == "_otsu_threshold":
        return _OTSU, 0.0
    if name == "_contamination_threshold":
        return _PERCENTILE, (1 - scoring_threshold) * 100
    if name == "_adaptive_contamination_threshold":
        return _GRUBBS, float(scoring_threshold)
    if name == "_qfunction_threshold":
        return _MEAN_STD, float(special.erfcinv(2.0 * scoring_threshold) * np.sqrt(2))
    if name == "_medianabsolutedev_threshold":
        return _MEDIAN_MAD, float(scoring_threshold)
    if name == "_std_threshold":
        return _MEAN_STD, float(scoring_threshold)
    if name == "_max_threshold":
        return _MAX_FACTOR, float(scoring_threshold)
    if name is None:
        return _LARGEST, 0.0
    raise ValueError(
        "the threshold rule of %r has no expanding form; use its global or training-reference "
        "name" % (scoring_method,)
    )
