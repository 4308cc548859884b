"""The block framework's core: lazy data streams, message-backed data classes, the module base
of blocks and workflows, the toolkit (channel logger, coded errors, configuration, quality
evaluation, web client) and the augmentor base."""


def load(model_path, *args, **kwargs):
    """Loads the saved module in the directory `model_path`: reads its "config.yml" and calls
    `load` of the class registered under the configuration's `module_id` in
    `load_coordinator.MODULE_REGISTRY`, with `model_path` and the further arguments.

    Only registered classes are ever loaded (the configuration names an identifier, never an
    import path). A module directory is still trusted input: the class's loading code reads
    its artifacts, and serializers that pickle run code while they read."""
    from .load_coordinator import MODULE_REGISTRY
    from .module import ModuleConfig

    config = ModuleConfig.load(model_path)
    module_class = MODULE_REGISTRY.get(config.module_id)
    if module_class is None:
        raise ValueError("No module class is registered under `{}`".format(config.module_id))
    return module_class.load(model_path, *args, **kwargs)
