"""Automatic classification: a pipeline search over the classification search space."""

from quilta_ts_libs.deps.vorn.auto._label_search import LabelSearch


class AutoClassification(LabelSearch):
    """Searches ``stages`` (by default the module-level classification search space
    ``auto_label_stage_plan``) for the pipeline of best cross-validated ``scoring``
    (accuracy unless given) and refits it on all rows in ``fit``."""

    DEFAULT_SCORING = "accuracy"

    def _default_stages(self):
        from quilta_ts_libs.deps.vorn.utils.label_stage_plan import auto_label_stage_plan

        return auto_label_stage_plan
