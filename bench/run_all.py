"""Run every bench/bench_*.py script in turn with this interpreter; exit non-zero on a failure.

    python bench/run_all.py [--quick] [--only NAME ...] [--timeout SECONDS] [--jobs N]

`--quick` runs each script at its smallest size (a smoke run of every comparison, a few
minutes in all); `--only` keeps the scripts whose name contains one of the words; `--jobs`
runs that many scripts at once (their timings then disturb each other: use it for smoke
runs, not for numbers). Each script's output is printed when it ends, with its wall time,
and the closing table lists every script.

A quick run imports the libraries that most scripts load (numpy, pandas, SciPy, scikit-learn,
statsmodels) once, and runs each script as `__main__` in a process forked from this one: at
the quick sizes those imports were a large part of every script's time. Libraries that read
their settings when they load (TensorFlow, PyTorch, numba, Spark, Ray) are left for each
script to import. A full run starts a fresh interpreter per script.
"""

import argparse
import atexit
import os
import pathlib
import runpy
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from concurrent.futures import ThreadPoolExecutor

from _quick import ENV

BENCH = pathlib.Path(__file__).resolve().parent

# Imported by the runner of a quick run before it forks a process per script.
SHARED_IMPORTS = (
    "numpy", "pandas", "scipy.stats", "scipy.linalg", "scipy.optimize", "scipy.signal",
    "sklearn.base", "sklearn.metrics", "sklearn.linear_model", "sklearn.ensemble", "sklearn.pipeline",
    "sklearn.preprocessing", "sklearn.model_selection", "statsmodels.api", "quilta_ts_libs._native",
)

# Scripts that take far longer than the rest (local Spark and Ray clusters, TensorFlow in
# child processes): side by side, they start first, so that none of them is left to run
# alone at the end.
LONG_FIRST = (
    "bench_toolkit_forecasters.py",
    "bench_bottleneck_trainer.py",
    "bench_sequence_autoencoder.py",
    "bench_forecast_spaces.py",
    "bench_model_search.py",
    "bench_attention_maps.py",
)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="every script at its smallest size")
    parser.add_argument("--only", nargs="+", default=None, help="scripts whose name contains a word")
    parser.add_argument("--timeout", type=float, default=None,
                        help="seconds one script may take before it counts as failed "
                             "(default: none, 1800 with --quick)")
    parser.add_argument("--jobs", type=int, default=1, help="scripts run at once (default 1)")
    args = parser.parse_args(argv)
    if args.jobs < 1:
        parser.error("--jobs must be at least 1")
    timeout = args.timeout if args.timeout is not None else (1800.0 if args.quick else None)
    scripts = sorted(BENCH.glob("bench_*.py"))
    if args.only:
        scripts = [s for s in scripts if any(word in s.name for word in args.only)]
    env = dict(os.environ)
    if args.quick:
        env[ENV] = "1"
    command = [sys.executable]
    if args.quick and hasattr(os, "fork"):
        return report_all(scripts, run_forked(scripts, args.jobs, timeout), captured=True)

    def run(script):
        start = time.perf_counter()
        # One script alone writes straight to the terminal; scripts run side by side hand
        # their output back whole, so that it is not interleaved.
        streams = (dict(stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                   if args.jobs > 1 else {})
        try:
            done = subprocess.run(command + [str(script)], env=env, timeout=timeout, **streams)
            code, output = done.returncode, getattr(done, "stdout", None) or ""
        except subprocess.TimeoutExpired as exc:
            code = "timeout"
            output = exc.stdout.decode(errors="replace") if isinstance(exc.stdout, bytes) else (
                exc.stdout or "")
            output += f"--- {script.name} did not finish within {timeout:.0f} s\n"
        return script, code, output, time.perf_counter() - start

    if args.jobs == 1:
        def results():
            for script in scripts:
                print(f"=== {script.name}", flush=True)
                yield run(script)
        return report_all(scripts, results(), captured=False)
    # The long scripts are started first; the outputs are printed in name order.
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = {script: pool.submit(run, script) for script in long_first(scripts)}
        return report_all(scripts, (futures[script].result() for script in scripts), captured=True)


def long_first(scripts):
    """`scripts` with the long ones first."""
    return sorted(scripts, key=lambda s: LONG_FIRST.index(s.name) if s.name in LONG_FIRST else len(LONG_FIRST))


def report_all(scripts, results, captured):
    """Prints each result (script, exit code, output, seconds) as it comes (the output too when
    it was `captured` rather than written to the terminal), then the table; returns the exit
    code of the whole run."""
    failed, times = [], []
    for script, code, output, elapsed in results:
        if captured:
            print(f"=== {script.name}\n{output}", end="" if output.endswith("\n") else "\n")
        times.append((script.name, elapsed, code))
        print(f"--- {script.name}: {elapsed:.1f} s" + ("" if code == 0 else f", exit {code}"),
              flush=True)
        if code != 0:
            failed.append(script.name)
    print("\n=== wall time per script")
    for name, elapsed, code in sorted(times, key=lambda t: -t[1]):
        print(f"{elapsed:8.1f} s  {name}" + ("" if code == 0 else "  FAILED"))
    print(f"{sum(t[1] for t in times):8.1f} s  in all, {len(scripts)} scripts")
    if failed:
        print("failed: " + ", ".join(failed))
        return 1
    return 0


def run_forked(scripts, jobs, timeout):
    """Runs every script as `__main__` in a process forked from this one after the shared
    imports, `jobs` at a time, each in a process group of its own (a timeout stops its
    children too); yields (script, exit code, output, seconds) in name order."""
    os.environ[ENV] = "1"
    for name in SHARED_IMPORTS:
        try:
            __import__(name)
        except ImportError:
            pass
    pending, running, done = long_first(scripts), {}, {}
    try:
        for script in scripts:
            while script not in done:
                while pending and len(running) < jobs:
                    started = pending.pop(0)
                    output = tempfile.TemporaryFile()
                    sys.stdout.flush()
                    sys.stderr.flush()
                    pid = os.fork()
                    if pid == 0:
                        _run_script_here(started, output)
                    try:
                        os.setpgid(pid, pid)  # also done by the child: whichever comes first
                    except OSError:
                        pass
                    running[pid] = (started, output, time.perf_counter())
                _reap(running, done, timeout)
            yield done.pop(script)
    finally:
        for pid in running:
            _stop_group(pid)


def _reap(running, done, timeout):
    """Waits a little for a forked script to end; moves the ended (and the timed-out, whose
    group is stopped) from `running` to `done`."""
    pid, status = os.waitpid(-1, os.WNOHANG)
    if pid == 0:
        time.sleep(0.05)
        now = time.perf_counter()
        for pid, (script, output, start) in list(running.items()):
            if timeout is not None and now - start > timeout:
                _stop_group(pid)
                os.waitpid(pid, 0)
                del running[pid]
                done[script] = (script, "timeout", _read(output) + f"--- {script.name} did not finish within "
                                                                  f"{timeout:.0f} s\n", now - start)
        return
    if pid not in running:
        return
    script, output, start = running.pop(pid)
    code = os.waitstatus_to_exitcode(status)
    done[script] = (script, code, _read(output), time.perf_counter() - start)


def _read(output):
    output.seek(0)
    text = output.read().decode(errors="replace")
    output.close()
    return text


def _stop_group(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def _run_script_here(script, output):
    """In the forked process: runs `script` as `__main__` with its output in `output`, then
    ends the process with the script's exit code (exit handlers run first)."""
    code = 1
    try:
        try:
            os.setpgid(0, 0)
        except OSError:
            pass
        os.dup2(output.fileno(), 1)
        os.dup2(output.fileno(), 2)
        # The runner's streams may not be the process's own (under a test's capture).
        sys.stdout = open(1, "w", closefd=False, errors="backslashreplace")
        sys.stderr = open(2, "w", buffering=1, closefd=False, errors="backslashreplace")
        sys.argv = [str(script)]
        sys.path[0] = str(script.parent)
        runpy.run_path(str(script), run_name="__main__")
        code = 0
    except SystemExit as exc:
        if exc.code is None or isinstance(exc.code, int):
            code = exc.code or 0
        else:
            print(exc.code, file=sys.stderr)
    except BaseException:  # noqa: BLE001 - whatever the script raised is its failure
        traceback.print_exc()
    finally:
        # The interpreter's own exit, which this process must not take (the runner's code
        # would go on in it): its threads' exit hooks (process pools stop their workers) and
        # non-daemon threads, then the exit handlers.
        try:
            threading._shutdown()
            atexit._run_exitfuncs()
            sys.stdout.flush()
            sys.stderr.flush()
        finally:
            os._exit(code)

if __name__ == "__main__":
    sys.exit(main())
