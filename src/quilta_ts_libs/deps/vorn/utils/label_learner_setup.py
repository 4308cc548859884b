"""Preparation of an automatic classification engine from a classification mode.

Mode "1" gives an ``AutoClassification`` searching ``auto_label_stage_plan``; mode "2" gives an
``AutoImbalancedClassification`` searching ``auto_imbalanced_label_stage_plan``. The default
search spaces are handed on uncopied: every engine built with a default search space holds the
same shared object.
"""

from quilta_ts_libs.deps.vorn.auto.auto_classification import AutoClassification
from quilta_ts_libs.deps.vorn.auto.auto_imbalanced_classification import (
    AutoImbalancedClassification,
)
from quilta_ts_libs.deps.vorn.utils.label_stage_plan import (
    auto_label_stage_plan,
    auto_imbalanced_label_stage_plan,
)


def _mode_text(mode):
    """ "1" or "2" for the modes given as those texts or as the integers 1 and 2; else None."""
    if isinstance(mode, str):
        return mode if mode in ("1", "2") else None
    if isinstance(mode, int) and not isinstance(mode, bool) and mode in (1, 2):
        return str(mode)
    return None


def prepare_classifier(mode="1", **params):
    """A new, unfitted automatic classification engine for ``mode``.

    ``mode`` is "1" (plain classification) or "2" (imbalanced classification); the integers
    1 and 2 mean the same. Every keyword option reaches the engine's constructor unchanged;
    ``stages``, when missing or None, becomes the mode's default search space.
    """
    mode = _mode_text(mode)
    if mode is None:
        raise NotImplementedError("multi-class prediction is not supported")
    stages = params.get("stages")
    if mode == "1":
        if stages is None:
            params["stages"] = auto_label_stage_plan
        return AutoClassification(**params)
    if stages is None:
        params["stages"] = auto_imbalanced_label_stage_plan
    return AutoImbalancedClassification(**params)
