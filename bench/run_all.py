"""Run every bench/bench_*.py script in turn with this interpreter; exit non-zero on a failure.

    python bench/run_all.py [--quick] [--only NAME ...] [--timeout SECONDS]

`--quick` runs each script at its smallest size (a smoke run of every comparison, a few
minutes in all); `--only` keeps the scripts whose name contains one of the words. Each
script's wall time is printed after it and in the closing table.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import time

from _quick import ENV


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="every script at its smallest size")
    parser.add_argument("--only", nargs="+", default=None, help="scripts whose name contains a word")
    parser.add_argument("--timeout", type=float, default=None,
                        help="seconds one script may take before it counts as failed "
                             "(default: none, 1800 with --quick)")
    args = parser.parse_args(argv)
    timeout = args.timeout if args.timeout is not None else (1800.0 if args.quick else None)
    scripts = sorted(pathlib.Path(__file__).resolve().parent.glob("bench_*.py"))
    if args.only:
        scripts = [s for s in scripts if any(word in s.name for word in args.only)]
    env = dict(os.environ)
    if args.quick:
        env[ENV] = "1"
    command = [sys.executable]
    failed, times = [], []
    for script in scripts:
        print(f"=== {script.name}", flush=True)
        start = time.perf_counter()
        try:
            code = subprocess.run(command + [str(script)], env=env, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            print(f"--- {script.name} did not finish within {timeout:.0f} s", flush=True)
            code = "timeout"
        elapsed = time.perf_counter() - start
        times.append((script.name, elapsed, code))
        print(f"--- {script.name}: {elapsed:.1f} s" + ("" if code == 0 else f", exit {code}"), flush=True)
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


if __name__ == "__main__":
    sys.exit(main())
