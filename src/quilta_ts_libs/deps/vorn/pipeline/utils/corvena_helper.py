"""Preparation of stage lists for the serverless search executor."""

from quilta_ts_libs.deps.vorn.utils.deep_clone import deeper_copy


def replace_vorn_classes(stages):
    """A new stage list whose steps the serverless executor can run in its worker processes.

    The local executor runs every picklable step as it is, so each step is replaced by an
    independent copy of itself under the same name; the caller's objects are never shipped
    or changed.
    """
    replaced = []
    for stage in stages:
        new_stage = []
        for step in stage:
            if isinstance(step, tuple) and len(step) == 2:
                new_stage.append((step[0], deeper_copy(step[1])))
            else:
                new_stage.append(deeper_copy(step))
        replaced.append(new_stage)
    return replaced
