"""Worker threads of the searches: daemon threads that never hold up the program's end and
never touch process-wide settings.

A search runs its candidates in worker threads and may abandon one that is stuck inside a
fold (a thread cannot be stopped). Such a thread must neither keep the program from ending
(the interpreter joins the workers of `concurrent.futures` at exit) nor leave its mark on
the caller once the search has returned. So each call submitted here runs in a daemon thread,
marked as a worker and reused for later calls once it is free: in it, the process-wide quieting of `quilta_ts_libs.utils.quiet`
(the warning filters) is left to the thread that runs the search, which holds it for the
whole search and gives the caller back its own settings when the search returns.
"""

import queue
import threading
from concurrent.futures import Future
from concurrent.futures import wait as _wait_futures

__all__ = ["WorkerThreads", "in_worker_thread"]

_MARK = threading.local()

# Seconds an idle worker thread waits for a call before it ends.
_IDLE_SECONDS = 60.0


def in_worker_thread():
    """Whether the current thread is a search worker started by `WorkerThreads`."""
    return getattr(_MARK, "worker", False)


class _Workers:
    """The daemon worker threads shared by every `WorkerThreads`: a call goes to an idle worker
    when there is one, and a new thread is started only when none is idle (every worker runs a
    call, or one was abandoned inside its call); a worker idle for `_IDLE_SECONDS` ends."""

    def __init__(self):
        self._lock = threading.Lock()
        self._calls = queue.SimpleQueue()
        self._idle = 0  # idle workers less the calls waiting for one
        self._count = 0

    def run(self, name, call):
        with self._lock:
            if self._idle > 0:
                self._idle -= 1
                thread = None
            else:
                self._count += 1
                thread = threading.Thread(target=self._work, name="%s-%d" % (name, self._count),
                                          daemon=True)
            self._calls.put(call)
        if thread is not None:
            thread.start()

    def _work(self):
        _MARK.worker = True
        while True:
            try:
                call = self._calls.get(timeout=_IDLE_SECONDS)
            except queue.Empty:
                with self._lock:
                    if self._calls.empty():
                        self._idle -= 1
                        return
                continue
            call()
            del call
            with self._lock:
                self._idle += 1


_WORKERS = _Workers()


class WorkerThreads:
    """Runs every submitted call in a daemon worker thread, as a search worker.

    The interface is the part of `concurrent.futures.ThreadPoolExecutor` the searches use
    (`submit`, `shutdown`); how many calls run side by side is up to the caller, which
    submits one only when a worker is free. The threads are shared by all searches and
    reused: a call runs at once, in an idle worker or else in a new one, so a call abandoned
    inside a worker never delays another. `shutdown(wait=False)` leaves running calls to end
    on their own; the program does not wait for them at exit.
    """

    def __init__(self, name="search-worker"):
        self._name = name
        self._lock = threading.Lock()
        self._futures = []

    def submit(self, function, *args, **kwargs):
        future = Future()

        def run():
            if not future.set_running_or_notify_cancel():
                return
            try:
                result = function(*args, **kwargs)
            except BaseException as exc:  # handed to the waiting thread, as an executor does
                future.set_exception(exc)
            else:
                future.set_result(result)

        with self._lock:
            self._futures = [f for f in self._futures if not f.done()] + [future]
        _WORKERS.run(self._name, run)
        return future

    def shutdown(self, wait=True, cancel_futures=False):
        """With `wait`, wait for the running calls to end; every call has started already,
        so `cancel_futures` has nothing to cancel."""
        if not wait:
            return
        with self._lock:
            futures = list(self._futures)
        _wait_futures(futures)
