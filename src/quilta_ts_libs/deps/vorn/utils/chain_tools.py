"""Helpers of the pipeline search: graph kinds and the shape check of stage lists."""

from enum import Enum


class GraphType(Enum):
    """Kind of stage graph.

    ``Default``: layered stages, a candidate pipeline takes one option of every stage.
    ``Functional``: every stage is one chain of callables and one candidate pipeline.
    """

    Default = 1
    Functional = 2


def check_model_search_stages(stages):
    """Check that `stages` is a list of stages, each an iterable of options.

    Raises ``TypeError`` naming the offending position when `stages` itself, or one of its
    stages, is not an iterable collection (a string or a mapping counts as neither), since
    such a value would otherwise be taken apart character by character or key by key.
    Returns True when the list passes.
    """
    if not _is_collection(stages):
        raise TypeError(
            "stages must be a list of stages, each a list of options; got %s"
            % type(stages).__name__
        )
    if iter(stages) is stages:
        # A one-pass iterator is left whole for the validation that follows.
        return True
    for position, stage in enumerate(stages):
        if not _is_collection(stage):
            raise TypeError(
                "stage %d must be a list of options; got %s"
                % (position, type(stage).__name__)
            )
    return True


def _is_collection(value):
    if isinstance(value, (str, bytes, dict)):
        return False
    try:
        iter(value)
    except TypeError:
        return False
    return True
