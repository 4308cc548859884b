"""Fast Lomb-Scargle periodogram and the 24 harmonic features of one light curve.

For each series length N (default 1 000 and 10 000; unevenly sampled noisy periodic signal)
three jobs run, each in a fresh process so that its peak memory is its own (with --quick, at
N = 300, the jobs of one library share a process, its peak restarted before each job):

* periodogram: the power at all 300 N frequencies of the default grid (oversampling 6,
  highest frequency 100 times the average Nyquist frequency), quilta's __fasper__ beside
  astropy's LombScargle.power(method="fast") on the same frequencies;
* period_ls: the period feature, which keeps only the peak of the periodogram (quilta only);
* 24 harmonic features: quilta's freq{1,2,3}_harmonics_{amplitude,rel_phase}_{0..3}, one
  periodogram-and-fit run shared by all 24, beside the same pipeline built from astropy
  (three rounds of a fast periodogram, four single-harmonic least-squares models each and
  pre-whitening).

Printed per job: wall time, peak memory above the process's resident size before the job
(MB), the astropy/quilta time ratio, and how far the results agree. astropy is optional
(the astropy columns are skipped when it is not importable).

Usage: python bench/bench_paired_features.py [--sizes 1000 10000]
"""

import argparse
import importlib
import json
import math
import resource
import subprocess
import sys
import time

import numpy as np
from _quick import parse_args

OFAC, HIFAC = 6.0, 100.0


def light_curve(n, seed=0):
    rng = np.random.default_rng(seed)
    t = np.sort(rng.uniform(0.0, 1000.0, n))
    m = (
        15.0
        + 0.8 * np.sin(2 * np.pi * t / 7.3 + 0.2)
        + 0.3 * np.sin(4 * np.pi * t / 7.3 - 0.7)
        + 0.4 * np.sin(2 * np.pi * t / 2.9)
        + 0.3 * rng.normal(size=n)
    )
    return m, t


def frequency_grid(t, n):
    df = 1.0 / ((t.max() - t.min()) * OFAC)
    return df * np.arange(1, int(0.5 * OFAC * HIFAC * n) + 1)


def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize() / 2**20


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def restart_peak():
    """Restarts the peak resident size (VmHWM) of this process where Linux allows it, so that
    a job after others in the same process measures its own peak; returns the peak reader."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        return peak_mb

    def hwm_mb():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return peak_mb()

    return hwm_mb


# ------------------------------------------------------------------ jobs (child process)


def quilta_periodogram(m, t):
    from quilta_ts_libs.vorn.transformers.feature_engineering.timeseries import paired_features

    fx, fy, nout, jmax, prob = paired_features.__fasper__(t, m, OFAC, HIFAC)
    return {"power": fy}


def quilta_period(m, t):
    from quilta_ts_libs.vorn.transformers.feature_engineering.timeseries import paired_features

    return {"period": float(paired_features.period_ls(m, t))}


HARMONIC_NAMES = [
    f"freq{k}_harmonics_{kind}_{j}"
    for kind in ("amplitude", "rel_phase")
    for k in (1, 2, 3)
    for j in range(4)
]


def quilta_harmonics(m, t):
    from quilta_ts_libs.vorn.transformers.feature_engineering.timeseries import paired_features

    start = time.perf_counter()
    values = [float(getattr(paired_features, HARMONIC_NAMES[0])(m, t))]
    first = time.perf_counter() - start  # the shared fit: what every feature would cost alone
    values += [float(getattr(paired_features, name)(m, t)) for name in HARMONIC_NAMES[1:]]
    return {"amplitudes": values[:12], "first_seconds": first}


def astropy_periodogram(m, t):
    from astropy.timeseries import LombScargle

    ls = LombScargle(t, m, fit_mean=False, center_data=True, normalization="psd")
    power = ls.power(frequency_grid(t, len(t)), method="fast", assume_regular_frequency=True)
    return {"power": power / np.var(m, ddof=1)}


def astropy_harmonics(m, t):
    from astropy.timeseries import LombScargle

    t = t - t.min()
    x = m.astype(float)
    freq = frequency_grid(t, len(t))
    amplitudes = []
    for _ in range(3):
        ls = LombScargle(t, x, fit_mean=False, center_data=True, normalization="psd")
        f = freq[np.argmax(ls.power(freq, method="fast", assume_regular_frequency=True))]
        fitted = []
        for h in range(1, 5):
            model = LombScargle(t, x, fit_mean=True, center_data=False)
            offset, a, b = model.model_parameters(h * f)
            amplitudes.append(math.hypot(a, b))
            fitted.append(model.model(t, h * f))
        x = x - np.sum(fitted, axis=0)
    return {"amplitudes": amplitudes}


JOBS = {
    ("periodogram", "quilta"): quilta_periodogram,
    ("periodogram", "astropy"): astropy_periodogram,
    ("period_ls", "quilta"): quilta_period,
    ("24 harmonic features", "quilta"): quilta_harmonics,
    ("24 harmonic features", "astropy"): astropy_harmonics,
}


def child(tasks, lib, n):
    """Runs the jobs `tasks` (names joined by commas) of `lib` one after the other, printing
    one line of results per job."""
    m, t = light_curve(n)
    # Import before measuring, so that the job's peak memory excludes the libraries' load.
    importlib.import_module(
        "quilta_ts_libs.vorn.transformers.feature_engineering.timeseries.paired_features"
        if lib == "quilta"
        else "astropy.timeseries"
    )
    names = tasks.split(",")
    for task in names:
        fn = JOBS[(task, lib)]
        peak = restart_peak() if len(names) > 1 else peak_mb
        before = rss_mb()
        start = time.perf_counter()
        result = fn(m, t)
        seconds = time.perf_counter() - start
        out = {"seconds": seconds, "peak_mb": max(0.0, peak() - before)}
        if "power" in result:
            p = result["power"]
            out["pmax"] = float(np.max(p))
            out["sample"] = p[:: max(1, len(p) // 2000)].tolist()
        else:
            out.update({k: v for k, v in result.items()})
        print(json.dumps(out), flush=True)


# ------------------------------------------------------------------ driver


def run_child(task, lib, n):
    return run_children([task], lib, n)[0]


def run_children(tasks, lib, n):
    """The results of the jobs `tasks` of `lib`, all run in one fresh process (None each when
    astropy is not importable)."""
    cmd = [sys.executable, __file__, "--child", ",".join(tasks), lib, str(n)]
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        if lib == "astropy" and "ModuleNotFoundError" in done.stderr:
            return [None] * len(tasks)
        raise RuntimeError(f"{', '.join(tasks)} / {lib} / {n} failed:\n{done.stderr}")
    return [json.loads(line) for line in done.stdout.strip().splitlines()[-len(tasks):]]


def agreement(task, q, a):
    if a is None:
        return ""
    if "sample" in q:
        diff = np.max(np.abs(np.subtract(q["sample"], a["sample"]))) / q["pmax"]
        return f"max |diff| / peak {diff:.1e}"
    if "amplitudes" in q:
        diff = np.max(np.abs(np.subtract(q["amplitudes"], a["amplitudes"])))
        return f"max |amplitude diff| {diff:.1e}"
    return ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    args = parse_args(parser, sizes=[300])
    if args.child:
        tasks, lib, n = args.child
        child(tasks, lib, int(n))
        return 0

    header = (
        f"{'N':>6}  {'job':<22}{'quilta s':>9}{'quilta MB':>11}{'astropy s':>11}"
        f"{'astropy MB':>12}{'ratio':>8}  agreement"
    )
    print(header)
    print("-" * len(header))
    tasks = ("periodogram", "period_ls", "24 harmonic features")
    for n in args.sizes:
        done = {}
        if args.quick:
            # A quick run is a smoke run: each library's jobs share one process, whose peak
            # memory is restarted before each job (where Linux allows it).
            for lib in ("quilta", "astropy"):
                mine = [task for task in tasks if (task, lib) in JOBS]
                done.update(zip(((task, lib) for task in mine), run_children(mine, lib, n)))
        for task in tasks:
            q = done[(task, "quilta")] if done else run_child(task, "quilta", n)
            a = ((done[(task, "astropy")] if done else run_child(task, "astropy", n))
                 if (task, "astropy") in JOBS else None)
            if a:
                ratio = a["seconds"] / q["seconds"]
                a_s = f"{a['seconds']:11.3f}{a['peak_mb']:12.1f}{ratio:8.2f}"
            else:
                a_s = f"{'-':>11}{'-':>12}{'-':>8}"
            print(
                f"{n:>6}  {task:<22}{q['seconds']:9.3f}{q['peak_mb']:11.1f}{a_s}  "
                f"{agreement(task, q, a)}",
                flush=True,
            )
            if "first_seconds" in q:
                print(
                    f"{'':>8}(one fit shared by the 24 features; without sharing about "
                    f"{24 * q['first_seconds']:.1f} s)"
                )
    print("ratio: astropy time / quilta time; MB: peak resident memory above the job's start.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
