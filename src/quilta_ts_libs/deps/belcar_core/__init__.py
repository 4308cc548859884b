"""The block framework's core: lazy data streams, message-backed data classes, the module base
of blocks and workflows, the toolkit (channel logger, coded errors, configuration, quality
evaluation, web client), the load coordinator and the augmentor base."""

import os

from .toolkit import confobj

# Library configuration. `load_path`: a directory in which `load` looks for a relative module
# path that does not exist as given (None: paths are taken as given); `artifact_path`: the
# artifact server's base URL that the library's catalogs list. Both start from the
# environment variables BELCAR_CORE_LOAD_PATH and BELCAR_CORE_ARTIFACT_PATH and may be
# assigned at run time.
lib_config = confobj.Config({
    "load_path": os.environ.get("BELCAR_CORE_LOAD_PATH") or None,
    "artifact_path": os.environ.get("BELCAR_CORE_ARTIFACT_PATH") or None,
})

_coordinator = None


def get_load_coordinator():
    """The library's `LoadCoordinator`, made on first use with `lib_config.artifact_path` and
    catalogs of models, resources and workflows for this library version. An artifact path
    assigned to `lib_config` later is taken over by the coordinator (with new catalogs) at the
    next call; its singleton cache stays."""
    global _coordinator
    path = lib_config.artifact_path
    if _coordinator is None or _coordinator.artifact_path != path:
        from quilta_ts_libs import __version__
        from .config.catalog.model import ModelCatalog
        from .config.catalog.resource import ResourceCatalog
        from .config.catalog.workflow import WorkflowCatalog
        from .load_coordinator import LoadCoordinator
        catalogs = (ModelCatalog({}, __version__, path), ResourceCatalog({}, __version__, path),
                    WorkflowCatalog({}, __version__, path))
        if _coordinator is None:
            _coordinator = LoadCoordinator(path, *catalogs)
        else:
            _coordinator.artifact_path = path
            _coordinator.model_catalog, _coordinator.resource_catalog, _coordinator.workflow_catalog = catalogs
    return _coordinator


def load(model_path, *args, **kwargs):
    """Loads a saved module (a directory, a zip archive path, a `BytesIO` or the archive's
    bytes) through the library's load coordinator: reads its "config.yml" and calls `load` of
    the class registered under the configuration's module id in
    `load_coordinator.MODULE_REGISTRY`. The first further argument is `load_singleton`.

    Only registered classes are ever loaded (the configuration names an identifier, never an
    import path). A module directory or archive is still trusted input: the class's loading
    code reads its artifacts, and serializers that pickle run code while they read."""
    return get_load_coordinator().load(model_path, *args, **kwargs)


# Names offered by the package that live in its modules; loaded on first access, since those
# modules import this package themselves.
_LAZY_NAMES = {
    "ModuleBase": ("quilta_ts_libs.deps.belcar_core.module", "ModuleBase"),
    "ModuleConfig": ("quilta_ts_libs.deps.belcar_core.module", "ModuleConfig"),
    "block": ("quilta_ts_libs.deps.belcar_core.declarations", "block"),
    "workflow": ("quilta_ts_libs.deps.belcar_core.declarations", "workflow"),
    "MODULE_REGISTRY": ("quilta_ts_libs.deps.belcar_core.load_coordinator", "MODULE_REGISTRY"),
}


def __getattr__(name):
    target = _LAZY_NAMES.get(name)
    if target is None:
        raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))
    import importlib

    return getattr(importlib.import_module(target[0]), target[1])
