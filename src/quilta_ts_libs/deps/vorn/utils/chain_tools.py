"""Helpers of the pipeline search: graph kinds, stage-list checks, identifiers, listings, grids."""

import logging
import uuid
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


# --- Search helpers ---------------------------------------------------------------------------

LOGGER = logging.getLogger(__name__)

# Verbosity text of a search -> `verbose` level handed to base learners.
_VERBOSE_LEVELS = {"low": 0, "medium": 1, "high": 2}


def create_pipeline_id():
    """A new identifier of a search object: 32 hexadecimal digits, unique per call."""
    return uuid.uuid4().hex


def verbosity_to_verbose_mapping(verbosity):
    """The `verbose` level for the verbosity text: "low" 0, "medium" 1, "high" 2, else 0."""
    return _VERBOSE_LEVELS.get(verbosity, 0) if isinstance(verbosity, str) else 0


def _step_text(step):
    if isinstance(step, tuple) and len(step) == 2:
        return "%s: %r" % (step[0], step[1])
    return repr(step)


def print_paths(paths):
    """Log every candidate path, one line each, as its step names; the list is left as it is."""
    for position, path in enumerate(paths):
        names = [step[0] if isinstance(step, tuple) else repr(step) for step in path]
        LOGGER.info("path %d: %s", position, " -> ".join(str(name) for name in names))


def print_estimators_and_scores(best_estimators, best_scores):
    """Log each best estimator of a search with its score (NaN shown as nan)."""
    for position, (estimator, score) in enumerate(zip(best_estimators or [], best_scores or [])):
        LOGGER.info("path %d: score %s: %s", position, score, get_pipeline_str(estimator))


def get_pipeline_str(estimator):
    """Readable text of a pipeline's steps, "name: Step(...) -> name: Step(...)"."""
    steps = getattr(estimator, "steps", None)
    if isinstance(steps, list):
        return " -> ".join(_step_text(step) for step in steps)
    return repr(estimator)


def _grid_map(param_grid):
    if param_grid is None:
        return {}
    if hasattr(param_grid, "get_param_grid"):
        return param_grid.get_param_grid() or {}
    return dict(param_grid)


def _values(values):
    if hasattr(values, "rvs"):  # a distribution, sampled by random searches
        return values
    if isinstance(values, (str, bytes)) or not hasattr(values, "__iter__"):
        return [values]
    return list(values)


def gen_pipeline_and_grid(paths, param_grid):
    """Per path, its step names and the part of the grid that reaches its steps.

    Returns (step names of each path, grid of each path). Grid keys have the pipeline form
    "<step name>__<parameter>"; a path's grid holds the keys whose step name is on the path,
    each with a list of candidate values (a single value becomes a one-value list; a
    distribution with ``rvs`` is kept for sampled searches).
    """
    grid = _grid_map(param_grid)
    names_of_paths, grids = [], []
    for path in paths:
        names = [step[0] for step in path]
        names_of_paths.append(names)
        on_path = set(names)
        grids.append(
            {
                key: _values(values)
                for key, values in grid.items()
                if isinstance(key, str) and key.split("__", 1)[0] in on_path and "__" in key
            }
        )
    return names_of_paths, grids


def _unseeded_parameters(estimator, prefix):
    """Names of the `random_state` parameters left None in `estimator`, nested ones included."""
    get_params = getattr(estimator, "get_params", None)
    if not callable(get_params):
        return []
    try:
        params = get_params(deep=True)
    except TypeError:
        params = get_params()
    return [
        prefix + "__" + key
        for key, value in params.items()
        if (key == "random_state" or key.endswith("__random_state")) and value is None
    ]


def check_custom_stage_random_state(stages):
    """Check the stage lists of a search before it runs and report unseeded options.

    The stages must pass `check_model_search_stages`. Every option that is a (name, estimator)
    pair whose estimator has a `random_state` parameter (its own or a nested step's) left None
    is named in one INFO message, since such a candidate is not reproducible from the search's
    seed. Nothing in the stages is changed. Returns the list of those parameter keys, in the form
    "<option name>__random_state" (or the nested form), in stage order.
    """
    check_model_search_stages(stages)
    unseeded = []
    for stage in stages:
        for option in stage:
            if isinstance(option, tuple) and len(option) == 2 and isinstance(option[0], str):
                unseeded.extend(_unseeded_parameters(option[1], option[0]))
    if unseeded:
        LOGGER.info(
            "Options whose random_state is not set (not reproducible across searches): %s",
            ", ".join(unseeded),
        )
    return unseeded
