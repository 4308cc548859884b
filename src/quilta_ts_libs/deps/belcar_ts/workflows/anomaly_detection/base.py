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

Loading reads `config.yml` and the model file it names inside the directory only; the model
file is unpickled, which runs code: load only directories from trusted sources.
"""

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
