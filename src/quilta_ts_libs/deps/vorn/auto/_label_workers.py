"""Worker processes of the classification search, each under a memory bound.

Every candidate pipeline is cross-validated in a worker process of its own search, a fresh
interpreter fed through pipes of its own (a script that starts a search needs no main-module
guard, and the worker's output cannot disturb what it sends back). A worker
caps its address space (``RLIMIT_AS``) at what it holds after start-up plus its share of the
machine's memory, so a candidate that allocates past that fails with ``MemoryError`` in its
worker, is recorded as failed with the reason, and leaves the machine and the other
candidates alone. No candidate starts once the total budget is spent; a candidate still
running ``GRACE_SECONDS`` after it, or one stuck inside a fold past its path's budget, has its
worker ended (a worker started anew takes its place while candidates wait), so the search
returns with the best candidates scored within the budget.
"""

import logging
import os
import subprocess
import sys
import time
from collections import deque
from multiprocessing.connection import wait as wait_for

LOGGER = logging.getLogger(__name__)

# Share of the machine's memory that the workers of one search may hold together.
MEMORY_SHARE = 0.75
# Seconds a running candidate may go on after the total budget is spent before its worker is
# ended; also the slack after a path's budget before a candidate stuck in a fold is ended.
GRACE_SECONDS = 5.0
# Seconds between checks of the budgets while candidates run.
_POLL_SECONDS = 0.2
_MIB = 1024 * 1024

BUDGET_SPENT = "the time budget of the search is spent"
PATH_BUDGET_SPENT = "the time budget of one pipeline is spent"

# The wall clock of a search: read by the search and handed to its workers, so that both see
# the same deadline.
wall_clock = time.time


def machine_memory():
    """Bytes of physical memory of the machine, or None when the system does not tell."""
    try:
        return int(os.sysconf("SC_PAGE_SIZE")) * int(os.sysconf("SC_PHYS_PAGES"))
    except (ValueError, OSError, AttributeError):
        return None


def worker_memory_bound(workers):
    """Bytes one of ``workers`` worker processes may allocate beyond what it holds after
    start-up: an equal part of ``MEMORY_SHARE`` of the machine's memory; None (no bound)
    when the machine's memory is unknown."""
    total = machine_memory()
    if total is None:
        return None
    return int(MEMORY_SHARE * total / max(1, int(workers)))


def _address_space():
    """Bytes of address space this process holds now (Linux), or None."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def _limit_memory(bound):
    """Cap this process's address space at its present size plus ``bound`` bytes; returns the
    cap, or None when no cap could be set."""
    if bound is None:
        return None
    try:
        import resource
    except ImportError:  # not a POSIX system: the candidates run without a bound
        return None
    held = _address_space()
    if held is None:
        return None
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    cap = held + int(bound)
    if hard != resource.RLIM_INFINITY:
        cap = min(cap, hard)
    try:
        resource.setrlimit(resource.RLIMIT_AS, (cap, hard))
    except (ValueError, OSError):
        return None
    return cap


class _Clocked:
    """Stands in for the `time` module of the scoring code in a worker: its wall clock is the
    search's, everything else is the real module's."""

    def __init__(self, clock):
        self._clock = clock

    def time(self):
        return self._clock()

    def __getattr__(self, name):
        return getattr(time, name)


def _is_memory_failure(error):
    text = str(error)
    return text.startswith("MemoryError") or "bad_alloc" in text or "Unable to allocate" in text


# Started in a fresh interpreter: reads the import path the search runs with, then serves.
_BOOT = (
    "import sys\n"
    "from multiprocessing.connection import Connection\n"
    "tasks, results = Connection(int(sys.argv[1]), writable=False), "
    "Connection(int(sys.argv[2]), readable=False)\n"
    "sys.path[:0] = [p for p in tasks.recv() if p not in sys.path]\n"
    "from quilta_ts_libs.deps.vorn.auto._label_workers import _serve\n"
    "_serve(tasks, results)\n"
)


def _serve(tasks, results):
    """Body of a worker process: cap the memory, then score the candidates received on
    ``tasks`` until None comes or the search goes away."""
    try:
        data, bound, clock = tasks.recv()
        from threadpoolctl import threadpool_limits

        from quilta_ts_libs.vorn.joint_optimizers.auto import random_pipeline_search as rps

        if clock is not None:
            rps.time = _Clocked(clock)
        X, y, splits, scorer, threads = data
        cap = _limit_memory(bound)
        threadpool_limits(limits=threads)
    except (EOFError, OSError):
        return
    except BaseException as exc:  # reported as the failure of the candidate it was given
        results.send(("failed", f"the worker process could not start ({type(exc).__name__}: "
                                f"{exc})"))
        return
    bound_text = "" if cap is None else f" of its worker ({bound // _MIB} MiB)"
    while True:
        try:
            task = tasks.recv()
        except (EOFError, OSError, KeyboardInterrupt):
            return
        if task is None:
            return
        number, pipeline, limit, deadline = task
        try:
            score, seconds, error = rps.evaluate_candidate(
                pipeline, X, y, splits, scorer, threads=threads, limit=limit, deadline=deadline,
            )
        except MemoryError as exc:
            score, seconds, error = float("nan"), 0.0, f"MemoryError: {exc}"
        if error is not None and _is_memory_failure(error):
            error = f"{error}: the candidate passed the memory bound{bound_text}"
        try:
            results.send(("done", number, score, seconds, error))
        except (OSError, BrokenPipeError):
            return


class _Worker:
    """A worker process in a fresh interpreter, fed through two pipes of its own (so neither
    the caller's main module nor its standard streams are involved)."""

    def __init__(self, data, bound, clock):
        from multiprocessing.connection import Connection

        task_read, task_write = os.pipe()
        result_read, result_write = os.pipe()
        try:
            self.process = subprocess.Popen(
                [sys.executable, "-c", _BOOT, str(task_read), str(result_write)],
                pass_fds=(task_read, result_write), stdin=subprocess.DEVNULL,
            )
        except BaseException:
            for fd in (task_read, task_write, result_read, result_write):
                os.close(fd)
            raise
        os.close(task_read)
        os.close(result_write)
        self.tasks = Connection(task_write, readable=False)
        self.conn = Connection(result_read, writable=False)
        self.task = None  # (number, candidate, started on the performance counter)
        self.tasks.send(list(sys.path))
        self.tasks.send((data, bound, clock))

    def send(self, number, candidate, limit, deadline):
        self.tasks.send((number, candidate.pipeline, limit, deadline))
        self.task = (number, candidate, time.perf_counter())

    def alive(self):
        return self.process.poll() is None

    def exitcode(self):
        return self.process.poll()

    def end(self):
        """End the process at once (its candidate, if any, is given up)."""
        if self.alive():
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for conn in (self.tasks, self.conn):
            try:
                conn.close()
            except OSError:
                pass

    def close(self):
        """Let an idle worker leave on its own, else end it."""
        try:
            self.tasks.send(None)
            self.process.wait(1)
        except (OSError, ValueError, subprocess.TimeoutExpired):
            pass
        self.end()


def run_in_workers(candidates, X, y, splits, scorer, workers, total_seconds, per_path_seconds):
    """Cross-validate ``candidates`` in ``workers`` worker processes.

    ``total_seconds`` (None: no limit) counts from this call; ``per_path_seconds`` (None: no
    limit) is the time the options of one path may spend together. Returns {candidate index:
    (score, seconds, error)} for the candidates that started; the others never did, because
    the budget was spent.
    """
    from quilta_ts_libs.utils.cores import usable_cpu_count

    clock = wall_clock
    started = clock()
    deadline = None if total_seconds is None else started + float(total_seconds)
    workers = max(1, min(int(workers), len(candidates)))
    threads = max(1, usable_cpu_count() // workers)
    bound = worker_memory_bound(workers)
    data = (X, y, splits, scorer, threads)
    handed_clock = None if clock is time.time else clock
    queue = deque(enumerate(candidates))
    spent = {}
    records = {}
    pool = []
    idle = deque()
    number = 0

    def start_worker():
        worker = _Worker(data, bound, handed_clock)
        pool.append(worker)
        idle.append(worker)

    def finish(worker, score, seconds, error):
        index, candidate, _ = worker.task
        records[index] = (score, seconds, error)
        spent[candidate.path_id] = spent.get(candidate.path_id, 0.0) + seconds
        worker.task = None
        if error is not None:
            LOGGER.debug("Candidate %s was not scored: %s", candidate.step_names, error)

    def replace(worker, error):
        finish(worker, float("nan"), time.perf_counter() - worker.task[2], error)
        worker.end()
        pool.remove(worker)

    def past_deadline():
        return deadline is not None and clock() >= deadline

    try:
        for _ in range(workers):
            start_worker()
        while True:
            while idle and queue and not past_deadline():
                index, candidate = queue.popleft()
                if per_path_seconds is not None and (
                        spent.get(candidate.path_id, 0.0) >= per_path_seconds):
                    continue
                worker = idle.popleft()
                limit = None
                if per_path_seconds is not None:
                    limit = per_path_seconds - spent.get(candidate.path_id, 0.0)
                try:
                    worker.send(index, candidate, limit, deadline)
                except Exception as exc:  # a candidate that cannot be sent fails alone
                    worker.task = (index, candidate, time.perf_counter())
                    finish(worker, float("nan"), 0.0, f"{type(exc).__name__}: {exc}")
                    idle.appendleft(worker)
                    continue
                number += 1
            busy = [w for w in pool if w.task is not None]
            if not busy:
                if not queue or past_deadline() or not pool:
                    break
                continue
            ready = wait_for([w.conn for w in busy], timeout=_POLL_SECONDS)
            for worker in busy:
                if worker.conn in ready:
                    try:
                        message = worker.conn.recv() if worker.conn.poll() else None
                    except (EOFError, OSError):
                        message = None
                    if message is not None and message[0] == "done":
                        _, _, score, seconds, error = message
                        finish(worker, score, seconds, error)
                        idle.append(worker)
                    elif message is not None:  # the worker could not start
                        replace(worker, message[1])
                    else:
                        try:
                            worker.process.wait(2)
                        except subprocess.TimeoutExpired:
                            pass
                        replace(worker, (
                            f"the worker process ended with exit code {worker.exitcode()} "
                            "while scoring the candidate (out of memory or a crash)"))
                    if worker not in pool and queue and not past_deadline():
                        start_worker()
            now = time.perf_counter()
            late = deadline is not None and clock() >= deadline + GRACE_SECONDS
            for worker in [w for w in pool if w.task is not None]:
                index, candidate, begun = worker.task
                if late:
                    replace(worker, f"stopped inside a fold: {BUDGET_SPENT}")
                elif per_path_seconds is not None and now - begun >= (
                        per_path_seconds - spent.get(candidate.path_id, 0.0) + GRACE_SECONDS):
                    replace(worker, f"stopped inside a fold: {PATH_BUDGET_SPENT}")
                    if queue and not past_deadline():
                        start_worker()
    finally:
        for worker in pool:
            if worker.task is None:
                worker.close()
            else:
                worker.end()
    LOGGER.info(
        "The classification search scored %d of %d candidates (%d started) in %.1f s.",
        sum(error is None for _, _, error in records.values()), len(candidates), number,
        clock() - started,
    )
    return records
