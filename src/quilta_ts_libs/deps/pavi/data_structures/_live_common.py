"""Private helpers shared by the live series wrappers (single, keyed, observation streams)."""


def _callable(obj):
    """Whether the host object has a call operation (a failing lookup counts as no)."""
    try:
        getattr(obj, "__call__")  # noqa: B004
    except Exception:
        return False
    return True


def _interp(tsc, interp):
    return tsc.java_bridge.java_implementations.Interpolator(interp) if _callable(interp) else interp


def _default_join(left):
    def join(l, r):  # noqa: E741
        return left._tsc.java_bridge.convert_to_java_list([l, r])

    return join


def _default_interpolator():
    def interpolate(h, f, ts):
        return None

    return interpolate


def _joined(left, j_left, right, right_attr, method, join_func, interps):
    """The engine stream of `left` joined by the engine method `method` with the engine stream
    held in `right`'s attribute `right_attr`; `join_func` (None: a pair list) pairs the values
    and `interps` are the interpolators the method takes."""
    if join_func is None:
        join_func = _default_join(left)
    interps = [_interp(left._tsc, i) for i in interps]
    tsc = left._tsc
    engine_method = getattr(j_left, method)
    j_right = getattr(right, right_attr)
    j_join = tsc.java_bridge.java_implementations.BinaryMapFunction(join_func)
    return engine_method(j_right, j_join, *interps)


def _polled(stream):
    """Generator of ``next(stream)`` results until the stream raises StopIteration."""
    while True:
        try:
            yield stream.__next__()
        except StopIteration:
            return
