"""Family bases of the anomaly workflows.

A workflow wraps an anomaly pipeline as a block wraps an estimator (the wrapper foundation
builds the pipeline from `_WRAPPED_CLASS` and the workflow's arguments, or takes a ready one as
`model`), and has the same life cycle: class-level `train`, `fit`, `run`/`predict`, `save` and
`load`. A saved workflow directory records its id as `workflow_id`.

`VORNAnomalyMixin` declares that a data-model series reaches the pipeline as one series (every
value column, for a pipeline whose column parameters the workflow does not name), and
unwraps a `steps` argument before the pipeline is built: blocks and workflows given as steps
are replaced by the estimators they wrap. For the window workflows it also hands the
pipeline's horizon `pred_win` to the windowing steps at `fit`, as the ready-made window
pipelines do; the pipeline hands on the window length and columns itself. The step unwrapping is looked up on the class
(`_unwrap_steps`), so that a workflow whose steps are not (name, step) pairs can override it.

A workflow without column parameters of its own (the residual, ensemble, coupling and
reconstruction workflows) hands its pipeline a frame or data-model series as the array of its
value columns, in the fitted order; the pipeline's column parameters (`feature_columns`,
`target_columns`, `time_column`, `look_ahead_columns`, `id_column`, those of each member of an
ensemble too) may name those columns by label: for the call they hold the columns' positions in
that array, and get the caller's labels back after it. A parameter is read one way throughout:
where every column it names is a label of the series, by labels, otherwise by positions, each
checked to be a position there; a column named twice in one parameter is refused.

Loading reads `config.yml` and the model file it names inside the directory only; the model
file is unpickled, which runs code: load only directories from trusted sources.
"""

import contextlib
import numbers
import os

from quilta_ts_libs.deps.belcar_core.module import ModuleBase, ModuleSaver
from quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection.base import ValueColumnsMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorBlockWrapper, value_labels_config
from quilta_ts_libs.deps.belcar_ts.config import lib_config
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType
from quilta_ts_libs.deps.belcar_ts.wrapper_foundation import (
    SKLearnEstimatorBaseMixin,
    SKLearnPredictorBaseMixin,
    _series_call,
)

_STEPS = "steps"
# The pipeline parameters that name columns of the series.
_COLUMN_PARAMS = ("feature_columns", "target_columns", "time_column", "look_ahead_columns",
                  "id_column")


def _is_position(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def _label_position(labels, value):
    """The position of the column labelled `value` among `labels`, or None. A text matches a
    label of the same text, any other value an equal label of its own kind."""
    for position, label in enumerate(labels):
        if isinstance(value, str):
            if isinstance(label, str) and label == value:
                return position
        elif not isinstance(label, str) and type(label) is type(value) and label == value:
            return position
    if _is_position(value):
        for position, label in enumerate(labels):
            if _is_position(label) and label == value:
                return position
    return None


def _as_positions(owner, name, value, labels):
    """The column parameter `name` of `owner` read one way throughout: where each of its columns
    is a label among `labels`, their positions there; otherwise they are all positions, each
    checked to be one. Two entries naming the same column are refused."""
    items = list(value) if isinstance(value, (list, tuple)) else [value]
    named = [item for item in items if item is not None]
    found = [_label_position(labels, item) for item in named]
    if all(position is not None for position in found):
        mapped = iter(found)
        items = [None if item is None else next(mapped) for item in items]
        positions = found
    else:
        for item in named:
            if not _is_position(item) or not -len(labels) <= item < len(labels):
                raise ValueError(
                    "{}={!r} of {} names the column {!r}, which the series does not hold: "
                    "either every entry is a label of its value columns {} or every entry is a "
                    "position among them (0 to {}); name the columns one way".format(
                        name, value, type(owner).__name__, item, labels, len(labels) - 1))
        positions = [item % len(labels) for item in named]
    if len(set(positions)) < len(positions):
        raise ValueError(
            "{}={!r} of {} names the same column twice among the value columns {}; name each "
            "column once".format(name, value, type(owner).__name__, labels))
    if isinstance(value, (list, tuple)):
        return type(value)(items)
    return items[0]


def _column_holders(pipeline):
    """The pipeline, and the member pipelines of an ensemble (its steps, and the fitted clones
    that score), each of which reads columns by its own parameters."""
    holders = [pipeline]
    steps = getattr(pipeline, "steps", None) or []
    members = [step for step in steps if not isinstance(step, tuple)]
    for member in members + list(getattr(pipeline, "estimators_", None) or []):
        if hasattr(member, "get_params") and all(member is not held for held in holders):
            holders.append(member)
    return holders


def hand_window_horizon_to_steps(pipeline):
    """Set the window pipeline's horizon `pred_win` on each of its steps that declares one, as
    the ready-made window pipelines do: the pipeline hands its steps the window length and
    columns itself, but not the horizon, and a windowing step left at its own horizon makes
    one window fewer than the rows it scores."""
    horizon, steps = getattr(pipeline, "pred_win", None), getattr(pipeline, "steps", None)
    if horizon is None or not steps:
        return
    for _, step in steps:
        if "pred_win" in step.get_params(deep=False):
            step.set_params(pred_win=horizon)


class WorkflowSaver(ModuleSaver):
    """`ModuleSaver` for one workflow: its "config.yml" names the workflow (`workflow_id`)."""

    def __init__(self, workflow, model_path, library_name, library_version):
        super().__init__(model_path, library_name, library_version)
        self.workflow = workflow
        self.config["workflow_id"] = getattr(workflow, "MODULE_ID", None) or type(workflow).__name__


class VORNAnomalyMixin(ValueColumnsMixin):
    """First base of the anomaly workflows."""

    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    # Window workflows set it: their pipeline's horizon reaches the windowing steps at `fit`.
    _HANDS_HORIZON_TO_STEPS = False

    def __init__(self, *args, **kwargs):
        cls = type(self)
        if kwargs.get("model") is None:
            if _STEPS in kwargs:
                kwargs[_STEPS] = cls._unwrap_steps(kwargs[_STEPS])
            elif args:
                args = (cls._unwrap_steps(args[0]),) + tuple(args[1:])
        super().__init__(*args, **kwargs)

    def fit(self, X, *args, **kwargs):
        """Fit the pipeline on `X`; a window workflow (`_HANDS_HORIZON_TO_STEPS`) first hands
        its pipeline's horizon `pred_win` to the steps that declare one. Returns the
        workflow."""
        if type(self)._HANDS_HORIZON_TO_STEPS:
            hand_window_horizon_to_steps(self._wrapped_model)
        return super().fit(X, *args, **kwargs)

    @contextlib.contextmanager
    def _value_columns_call(self, labels):
        """For the call, the pipeline's column parameters that name columns by label hold their
        positions among `labels`, the value columns of the array handed on; the caller's values
        come back after it, however it ends."""
        changed = []
        for holder in _column_holders(self._wrapped_model):
            params = holder.get_params(deep=False)
            update = {}
            for name in _COLUMN_PARAMS:
                if name in params and params[name] is not None:
                    mapped = _as_positions(holder, name, params[name], labels)
                    if mapped != params[name] or type(mapped) is not type(params[name]):
                        update[name] = mapped
            if update:
                changed.append((holder, {name: params[name] for name in update}, update))
        try:
            for holder, _, update in changed:
                holder.set_params(**update)
            yield
        finally:
            for holder, previous, _ in changed:
                holder.set_params(**previous)

    @classmethod
    def _unwrap_steps(cls, steps):
        """A new list of the (name, step) pairs of `steps` with each step unwrapped; an element
        that is not a pair is unwrapped itself."""
        unwrapped = []
        for element in steps:
            if isinstance(element, tuple) and len(element) == 2:
                unwrapped.append((element[0], cls._unwrap_object(element[1])))
            else:
                unwrapped.append(cls._unwrap_object(element))
        return unwrapped


class SKLearnAnomalyDetectorWorkflowMixin(
    SKLearnEstimatorBaseMixin, SKLearnPredictorBaseMixin, SKLearnEstimatorBlockWrapper, ModuleBase
):
    """Second base of the anomaly workflows: construction, training, running, saving and loading."""

    @_series_call
    def anomaly_score(self, X, *args, **kwargs):
        """The wrapped pipeline's `anomaly_score` of `X`."""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (series, call_kwargs):
            return self._wrapped_model.anomaly_score(series, *args, **call_kwargs)

    def save(self, model_path: str):
        """Write the workflow into the module directory `model_path` ("config.yml" with its
        `workflow_id` and the pipeline file); a failed save removes what it added."""
        if isinstance(model_path, os.PathLike) and isinstance(os.fspath(model_path), str):
            model_path = os.fspath(model_path)
        if type(model_path) is not str:  # pylint: disable=unidiomatic-typecheck
            raise TypeError("model_path must be a str or os.PathLike, got {}".format(type(model_path).__name__))
        saver = WorkflowSaver(
            self, model_path=model_path, library_name=lib_config.library_name,
            library_version=lib_config.library_version,
        )
        with saver:
            rel_dir, abs_dir = saver.add_dir(self._ARTIFACTS_DIR)
            self._save_artifacts(os.path.join(abs_dir, self._MODEL_FILE))
            saver.update_config({self._MODEL_BIN_KEY: os.path.join(rel_dir, self._MODEL_FILE),
                                 **value_labels_config(self)})
