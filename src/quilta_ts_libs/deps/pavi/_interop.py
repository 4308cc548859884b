"""Decorators through which host classes implement engine interfaces.

``JImplements(name)`` marks a class as an implementation of the engine interface of that
full name, ``JOverride`` marks a method as implementing an interface method, and
``JClass(name)`` returns the engine class of a full name. Names must exist in the engine's
package table; a class must define every method of the interfaces it implements.
"""

from quilta_ts_libs.deps.pavi._engine.packages import resolve_class_name


def JClass(name):  # noqa: N802 (engine naming)
    """The engine class of a full class name."""
    return resolve_class_name(name)


def JImplements(*interfaces):  # noqa: N802
    """Class decorator: the class implements the named engine interfaces."""
    resolved = []
    for name in interfaces:
        target = resolve_class_name(name)
        if not hasattr(target, "interface_methods"):
            raise TypeError(f"JImplements: '{name}' is not an engine interface")
        resolved.append((name, target))

    def decorate(cls):
        for name, target in resolved:
            missing = [m for m in target.interface_methods if not callable(getattr(cls, m, None))]
            if missing:
                raise TypeError(f"{cls.__name__} implements {name} but lacks {', '.join(missing)}")
        cls.__engine_interfaces__ = tuple(name for name, _ in resolved)
        return cls

    return decorate


def JOverride(function=None, **_options):  # noqa: N802
    """Method decorator: the method implements an engine interface method."""

    def mark(f):
        f.__engine_override__ = True
        return f

    return mark(function) if function is not None else mark
