"""Draining a host queue without losing items: a malformed item stops the batch, the items
taken before it are delivered, the error is raised by the next poll, and the items after it
are kept for the next drain."""

import queue as _queue


def _take_all(py_queue):
    """Every item the queue holds now, in its order. A ``queue.Queue`` (or a subclass with the
    standard ``get``) is emptied under its lock in one go, not item by item: one ``get`` costs
    about as much as the rest of the item's way through the engine. Producers waiting on a
    full queue are woken as ``get`` wakes them."""
    # Only where `get` is the standard one: a subclass that overrides it is asked item by item.
    standard = isinstance(py_queue, _queue.Queue) and type(py_queue).get is _queue.Queue.get
    mutex = getattr(py_queue, "mutex", None) if standard else None
    if mutex is None:
        items = []
        for _ in range(py_queue.qsize()):
            try:
                items.append(py_queue.get(block=False))
            except _queue.Empty:
                break
        return items
    with mutex:
        n = py_queue._qsize()
        if not n:
            return []
        if type(py_queue) is _queue.Queue:
            items = list(py_queue.queue)
            py_queue.queue.clear()
        else:
            get = py_queue._get
            items = [get() for _ in range(n)]
        py_queue.not_full.notify_all()
    return items


class QueueDrain:
    __slots__ = ("_error", "_pending")

    def __init__(self):
        self._error = None
        self._pending = []

    def drain(self, py_queue, convert):
        error, self._error = self._error, None
        if error is not None:
            raise error
        items, self._pending = self._pending, []
        items = items + _take_all(py_queue) if items else _take_all(py_queue)
        try:
            return [convert(item) for item in items]
        except Exception:  # noqa: BLE001 - found again below, item by item
            pass
        out = []
        for i, item in enumerate(items):
            try:
                out.append(convert(item))
            except Exception as exc:  # raised at the next poll, after the good items went out
                self._pending = items[i + 1:]
                if not out:
                    raise
                self._error = exc
                break
        return out
