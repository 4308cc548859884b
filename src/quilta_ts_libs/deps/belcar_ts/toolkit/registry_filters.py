"""Which registered time-series modules are kept out of the runtime.

`get_excluded_modules` reads the module registry when it is called (so call it after the library
has been loaded) and returns the ids of the time-series blocks and workflows matched by id, task
or class-path prefix, or of those not matched. `EXCLUDE_TASK` and `EXCLUDE_PREFIX` are ready-made
criteria for callers to pass in; nothing is applied by default.
"""

from quilta_ts_libs.deps import belcar_core, belcar_ts  # noqa: F401  (belcar_ts: its blocks register)

EXCLUDE_TASK = ["clustering", "augmentors"]

EXCLUDE_PREFIX = [
    "belcar_ts.blocks.anomaly_detection.vorn_",
    "belcar_ts.blocks.forecasting.dwen",
    "belcar_ts.blocks.transformers.dwen.ForwardDiff",
    "belcar_ts.blocks.transformers.ColumnSelector",
    "belcar_ts.blocks.transformers.dwen.NullDropper",
    "belcar_ts.blocks.transformers.logarithm_step.Log",
    "belcar_ts.blocks.transformers.trend_remover.DataStationarizer",
    "belcar_ts.blocks.transformers.delta_lag_window.DifferenceFlatten",
    "belcar_ts.blocks.transformers.lag_window.Flatten",
    "belcar_ts.blocks.transformers.vorn_localized_flatten.LocalizedFlatten",
    "belcar_ts.workflows.forecasting.dwen_pipeline.DWENPipeline",
    "belcar_ts.workflows.forecasting.dwen_pipeline_factory_task.FeatureBasedForecastPipelineFactory",
]

_PACKAGE_WORD = "belcar_ts"


def _class_path(module_class, attribute):
    """The class path under `attribute` when it names a time-series module, else None (an
    attribute that cannot be read counts as absent)."""
    try:
        path = getattr(module_class, attribute)
    except Exception:  # pylint: disable=broad-except
        return None
    return path if _PACKAGE_WORD in path else None


def get_excluded_modules(exclude_id=None, exclude_prefix=None, exclude_task=None, complement=False,
                         return_detail=False):
    """Ids of the registered time-series modules matched by any given criterion.

    Parameters
    ----------
    exclude_id, exclude_prefix, exclude_task : list of str, optional
        Module ids, class-path prefixes and task names (the third component of the class
        path) to match; None takes no part, an empty list matches nothing.
    complement : bool
        Return the modules that do not match instead.
    return_detail : bool
        Return (module id, task, class path, module name) records instead of ids.

    Returns
    -------
    list, in registry order.
    """

    def get_task(module_class):
        return module_class.split(".")[2]

    classes = list(belcar_core.MODULE_REGISTRY.values())
    ts_modules = []
    for module_class in classes:
        path = _class_path(module_class, "BLOCK_CLASS") or _class_path(module_class, "WORKFLOW_CLASS")
        if path is not None:
            ts_modules.append((module_class.MODULE_ID, get_task(path), path, module_class.MODULE_NAME))

    excluded_id_list = []
    for module_id, task, path, _ in ts_modules:
        if (
            (exclude_id is not None and module_id in exclude_id)
            or (exclude_task is not None and task in exclude_task)
            or (exclude_prefix is not None and any([path.startswith(prefix) for prefix in exclude_prefix]))
        ):
            excluded_id_list.append(module_id)
    if complement:
        matched = set(excluded_id_list)
        excluded_id_list = [record[0] for record in ts_modules if record[0] not in matched]
    if return_detail:
        chosen = set(excluded_id_list)
        return [record for record in ts_modules if record[0] in chosen]
    return excluded_id_list
