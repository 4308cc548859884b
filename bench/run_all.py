"""Run every bench/bench_*.py script in turn with this interpreter; exit non-zero on a failure.

    python bench/run_all.py [--quick] [--only NAME ...] [--timeout SECONDS] [--jobs N]

`--quick` runs each script at its smallest size (a smoke run of every comparison, a few
minutes in all); `--only` keeps the scripts whose name contains one of the words; `--jobs`
runs that many scripts at once (their timings then disturb each other: use it for smoke
runs, not for numbers). Each script's output is printed when it ends, with its wall time,
and the closing table lists every script.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

from _quick import ENV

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
    scripts = sorted(pathlib.Path(__file__).resolve().parent.glob("bench_*.py"))
    if args.only:
        scripts = [s for s in scripts if any(word in s.name for word in args.only)]
    env = dict(os.environ)
    if args.quick:
        env[ENV] = "1"
    command = [sys.executable]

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

    failed, times = [], []

    def report(result):
        script, code, output, elapsed = result
        if args.jobs > 1:
            print(f"=== {script.name}\n{output}", end="" if output.endswith("\n") else "\n")
        times.append((script.name, elapsed, code))
        print(f"--- {script.name}: {elapsed:.1f} s" + ("" if code == 0 else f", exit {code}"),
              flush=True)
        if code != 0:
            failed.append(script.name)

    if args.jobs == 1:
        for script in scripts:
            print(f"=== {script.name}", flush=True)
            report(run(script))
    else:
        # The long scripts are started first; the outputs are printed in name order.
        order = sorted(scripts, key=lambda s: LONG_FIRST.index(s.name) if s.name in LONG_FIRST
                       else len(LONG_FIRST))
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = {script: pool.submit(run, script) for script in order}
            for script in scripts:
                report(futures[script].result())
    print("\n=== wall time per script")
    for name, elapsed, code in sorted(times, key=lambda t: -t[1]):
        print(f"{elapsed:8.1f} s  {name}" + ("" if code == 0 else "  FAILED"))
    print(f"{sum(t[1] for t in times):8.1f} s  in all, {len(scripts)} scripts")
    if failed:
        print("failed: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
