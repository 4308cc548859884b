"""Run every bench/bench_*.py script in turn with this interpreter; exit non-zero on a failure."""

import pathlib
import subprocess
import sys


def main():
    scripts = sorted(pathlib.Path(__file__).resolve().parent.glob("bench_*.py"))
    failed = []
    for script in scripts:
        print(f"=== {script.name}", flush=True)
        if subprocess.run([sys.executable, str(script)]).returncode != 0:
            failed.append(script.name)
    if failed:
        print("failed: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
