"""Automatic classification of data in which some classes are much rarer than others."""

from quilta_ts_libs.deps.vorn.auto._label_search import LabelSearch


class AutoImbalancedClassification(LabelSearch):
    """Searches ``stages`` (by default the module-level imbalanced-classification search space
    ``auto_imbalanced_label_stage_plan``, whose last stage pairs under-samplers with
    classifiers) for the pipeline of best cross-validated ``scoring`` (balanced accuracy
    unless given) and refits it on all rows in ``fit``."""

    DEFAULT_SCORING = "balanced_accuracy"

    def _default_stages(self):
        from quilta_ts_libs.deps.vorn.utils.label_stage_plan import (
            auto_imbalanced_label_stage_plan,
        )

        return auto_imbalanced_label_stage_plan
