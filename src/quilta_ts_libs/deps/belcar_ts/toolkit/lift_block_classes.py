"""Lifting of the block and workflow classes of a type package's submodules into the package."""

from types import ModuleType

from quilta_ts_libs.deps.belcar_core.module import ModuleBase


def lift_block_classes(current_globals):
    """Bind in `current_globals` every subclass of `ModuleBase` (itself included) that a module
    bound there binds, under the module's name for it.

    One level deep: only modules that are values of `current_globals` are searched. A class
    found later under a name already found wins; the namespace is updated once, after the walk,
    so a failure leaves it unchanged. Returns None.
    """
    if not isinstance(current_globals, dict):
        raise TypeError("current_globals must be a dict, not {}".format(type(current_globals).__name__))
    new_globals = {}
    for value in list(current_globals.values()):
        if not isinstance(value, ModuleType):
            continue
        for name, member in list(vars(value).items()):
            if isinstance(member, type) and issubclass(member, ModuleBase):
                new_globals[name] = member
    current_globals.update(new_globals)
