"""Declaration of block and workflow classes to the module registry.

A block module declares its class while it loads::

    @block("36c9b8bd-7c8c-4c59-9629-1d961f7359e3", "My block", "0.0.1")
    class MyBlock(...):
        ...

The class is entered in `load_coordinator.MODULE_REGISTRY` (and `BLOCK_REGISTRY`) under its id,
so that loading a saved module directory finds it, and carries `MODULE_ID`, `MODULE_NAME`,
`MODULE_VERSION` and `BLOCK_CLASS`, its class path from the time-series package on
("belcar_ts.blocks.<task>.<module>.<class>"). `workflow` does the same for workflow classes
(`WORKFLOW_REGISTRY`, `WORKFLOW_CLASS`, "belcar_ts.workflows.<task>.<module>.<class>").
"""

from quilta_ts_libs.deps.belcar_core.toolkit import chanlog
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter

log = chanlog.use_channel("MODULE")
error = fault_reporter.get(log)

# Leading part of a module path that the recorded class paths leave out.
_PACKAGE_ROOT = "quilta_ts_libs.deps."


def _class_path(cls):
    module = cls.__module__
    if module.startswith(_PACKAGE_ROOT):
        module = module[len(_PACKAGE_ROOT):]
    return "{}.{}".format(module, cls.__name__)


def _declare(kind, registry_name, class_attr, module_id, name, version):
    from quilta_ts_libs.deps.belcar_core import load_coordinator

    for label, value in (("id", module_id), ("name", name), ("version", version)):
        error.value_check(
            "<COR62039514E>", isinstance(value, str), "the {} {} must be a string, got {!r}", kind, label, value
        )

    def register(cls):
        path = _class_path(cls)
        known = load_coordinator.MODULE_REGISTRY.get(module_id)
        error.value_check(
            "<COR62039515E>",
            known is None or getattr(known, class_attr, None) == path,
            "{} id {} is already declared by {}",
            kind,
            module_id,
            getattr(known, class_attr, known),
        )
        cls.MODULE_ID = module_id
        cls.MODULE_NAME = name
        cls.MODULE_VERSION = version
        setattr(cls, class_attr, path)
        load_coordinator.MODULE_REGISTRY[module_id] = cls
        getattr(load_coordinator, registry_name)[module_id] = cls
        log.debug2("Declared %s %s as %s", kind, module_id, path)
        return cls

    return register


def workflow(workflow_id, name, version):
    """Decorator that registers a workflow class under `workflow_id` and returns the class
    itself; the same rules as `block`."""
    return _declare("workflow", "WORKFLOW_REGISTRY", "WORKFLOW_CLASS", workflow_id, name, version)


def block(block_id, name, version):
    """Decorator that registers a block class under `block_id` and returns the class itself.

    Declaring a second, different class under an id already taken is refused with a coded
    `ValueError`; declaring the same class path again (a module loaded anew) replaces the entry.
    """
    from quilta_ts_libs.deps.belcar_core import load_coordinator

    for label, value in (("block id", block_id), ("block name", name), ("block version", version)):
        error.value_check("<COR62039514E>", isinstance(value, str), "the {} must be a string, got {!r}", label, value)

    def register(cls):
        path = _class_path(cls)
        known = load_coordinator.MODULE_REGISTRY.get(block_id)
        error.value_check(
            "<COR62039515E>",
            known is None or getattr(known, "BLOCK_CLASS", None) == path,
            "block id {} is already declared by {}",
            block_id,
            getattr(known, "BLOCK_CLASS", known),
        )
        cls.MODULE_ID = block_id
        cls.MODULE_NAME = name
        cls.MODULE_VERSION = version
        cls.BLOCK_CLASS = path
        load_coordinator.MODULE_REGISTRY[block_id] = cls
        load_coordinator.BLOCK_REGISTRY[block_id] = cls
        log.debug2("Declared block %s as %s", block_id, path)
        return cls

    return register
