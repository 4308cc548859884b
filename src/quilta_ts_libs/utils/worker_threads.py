"""Worker threads of the searches: daemon threads that never hold up the program's end and
never touch process-wide settings.

A search runs its candidates in worker threads and may abandon one that is stuck inside a
fold (a thread cannot be stopped). Such a thread must neither keep the program from ending
(the interpreter joins the workers of `concurrent.futures` at exit) nor leave its mark on
the caller once the search has returned. So each call submitted here runs in a daemon thread
of its own, marked as a worker: in it, the process-wide quieting of `quilta_ts_libs.utils.quiet`
(the warning filters) is left to the thread that runs the search, which holds it for the
whole search and gives the caller back its own settings when the search returns.
"""

import threading
from concurrent.futures import Future

__all__ = ["WorkerThreads", "in_worker_thread"]

_MARK = threading.local()


def in_worker_thread():
    """Whether the current thread is a search worker started by `WorkerThreads`."""
    return getattr(_MARK, "worker", False)


class WorkerThreads:
    """Runs every submitted call in a daemon thread of its own, as a search worker.

    The interface is the part of `concurrent.futures.ThreadPoolExecutor` the searches use
    (`submit`, `shutdown`); how many calls run side by side is up to the caller, which
    submits one only when a worker is free. `shutdown(wait=False)` leaves running calls to
    end on their own; the program does not wait for them at exit.
    """

    def __init__(self, name="search-worker"):
        self._name = name
        self._lock = threading.Lock()
        self._threads = []
        self._count = 0

    def submit(self, function, *args, **kwargs):
        future = Future()

        def run():
            if not future.set_running_or_notify_cancel():
                return
            _MARK.worker = True
            try:
                result = function(*args, **kwargs)
            except BaseException as exc:  # handed to the waiting thread, as an executor does
                future.set_exception(exc)
            else:
                future.set_result(result)

        with self._lock:
            self._count += 1
            thread = threading.Thread(target=run, name="%s-%d" % (self._name, self._count),
                                      daemon=True)
            self._threads = [t for t in self._threads if t.is_alive()] + [thread]
        thread.start()
        return future

    def shutdown(self, wait=True, cancel_futures=False):
        """With `wait`, wait for the running calls to end; every call has started already,
        so `cancel_futures` has nothing to cancel."""
        if not wait:
            return
        with self._lock:
            threads = list(self._threads)
        for thread in threads:
            thread.join()
