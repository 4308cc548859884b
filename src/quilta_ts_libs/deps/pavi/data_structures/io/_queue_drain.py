"""Draining a host queue without losing items: a malformed item stops the batch, the items
taken before it are delivered, and the error is raised by the next poll."""

import queue as _queue


class QueueDrain:
    __slots__ = ("_error",)

    def __init__(self):
        self._error = None

    def drain(self, py_queue, convert):
        error, self._error = self._error, None
        if error is not None:
            raise error
        out = []
        for _ in range(py_queue.qsize()):
            try:
                item = py_queue.get(block=False)
            except _queue.Empty:
                break
            try:
                out.append(convert(item))
            except Exception as exc:  # raised at the next poll, after the good items went out
                if not out:
                    raise
                self._error = exc
                break
        return out
