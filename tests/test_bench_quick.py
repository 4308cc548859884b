"""The quick switch of the benchmarks: smallest sizes on request, explicit sizes still win, and
every benchmark script takes it (CI runs them all with it)."""

import argparse
import ast
import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parents[1] / "bench"


def load(name):
    spec = importlib.util.spec_from_file_location(f"bench_{name}", BENCH / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


quick = load("_quick")


def parser():
    p = argparse.ArgumentParser()
    p.add_argument("--rows", type=int, default=1_000_000)
    p.add_argument("--sizes", type=int, nargs="+", default=[1000, 10000])
    return p


@pytest.mark.parametrize(
    "argv, env, rows, sizes, is_quick",
    [
        ([], None, 1_000_000, [1000, 10000], False),
        (["--quick"], None, 100, [10], True),
        (["--quick", "--rows", "7"], None, 7, [10], True),
        ([], "1", 100, [10], True),
        ([], "true", 100, [10], True),
        ([], "0", 1_000_000, [1000, 10000], False),
        (["--sizes", "3", "4"], "1", 100, [3, 4], True),
    ],
)
def test_quick_defaults_apply_only_on_request_and_yield_to_given_sizes(monkeypatch, argv, env, rows,
                                                                        sizes, is_quick):
    monkeypatch.delenv(quick.ENV, raising=False)
    if env is not None:
        monkeypatch.setenv(quick.ENV, env)
    args = quick.parse_args(parser(), argv, rows=100, sizes=[10])
    assert (args.rows, args.sizes, args.quick) == (rows, sizes, is_quick)


def test_quick_sizes_must_name_arguments_and_an_own_flag_is_kept(monkeypatch):
    monkeypatch.delenv(quick.ENV, raising=False)
    with pytest.raises(ValueError, match="max_rows"):
        quick.parse_args(parser(), [], max_rows=10)
    p = parser()
    p.add_argument("--quick", action="store_true", help="a script's own flag")
    assert quick.parse_args(p, ["--quick"], rows=5).rows == 5


def called_functions(path):
    tree = ast.parse(path.read_text(encoding="utf-8"))
    return {node.func.id for node in ast.walk(tree)
            if isinstance(node, ast.Call) and isinstance(node.func, ast.Name)}


@pytest.mark.parametrize("script", sorted(p.name for p in BENCH.glob("bench_*.py")))
def test_every_benchmark_takes_the_quick_switch(script):
    assert "parse_args" in called_functions(BENCH / script), f"{script} ignores --quick"


def test_a_full_run_starts_each_script_in_a_fresh_interpreter_and_counts_failures(monkeypatch):
    monkeypatch.syspath_prepend(str(BENCH))
    monkeypatch.delenv(quick.ENV, raising=False)
    run_all = load("run_all")
    calls, codes = [], iter([0, 3])

    class Finished:
        def __init__(self, code):
            self.returncode = code

    def fake_run(command, env, timeout):
        calls.append((Path(command[-1]).name, env.get(quick.ENV), timeout))
        return Finished(next(codes))

    monkeypatch.setattr(run_all.subprocess, "run", fake_run)
    assert run_all.main(["--only", "bench_fft"]) == 0
    assert calls == [("bench_fft.py", None, None)]
    calls.clear()
    assert run_all.main(["--only", "bench_windows"]) == 1
    assert calls == [("bench_windows.py", None, None)]


FORKED_SCRIPTS = {
    # Sees the quick switch and its own name as __main__, and finds _quick beside it.
    "bench_a_ok.py": "import os, sys, _quick\nif __name__ == '__main__':\n"
                     "    print('quick', os.environ.get(_quick.ENV), sys.argv[0].endswith('bench_a_ok.py'))\n",
    "bench_b_exit.py": "import sys\nprint('before exit')\nsys.exit(3)\n",
    "bench_c_raises.py": "raise RuntimeError('broken script')\n",
    # A process pool left running must not keep the script from ending.
    "bench_d_pool.py": "from concurrent.futures import ProcessPoolExecutor\n"
                       "pool = ProcessPoolExecutor(1)\nprint('pool', pool.submit(abs, -2).result())\n",
    "bench_e_hangs.py": "import time\nprint('started', flush=True)\ntime.sleep(60)\n",
}


def _quick_run(monkeypatch, folder, scripts, timeout):
    """`run_all --quick` over the given scripts alone, forked from the runner."""
    folder.mkdir()
    for name in scripts:
        (folder / name).write_text(FORKED_SCRIPTS[name])
    (folder / "_quick.py").write_text((BENCH / "_quick.py").read_text())
    run_all = load("run_all")
    monkeypatch.setattr(run_all, "BENCH", folder)
    monkeypatch.setattr(run_all, "SHARED_IMPORTS", ("json",))

    def no_subprocess(*args, **kwargs):
        raise AssertionError("a quick run forks instead of starting an interpreter")

    monkeypatch.setattr(run_all.subprocess, "run", no_subprocess)
    return run_all.main(["--quick", "--jobs", "2", "--timeout", str(timeout)])


def test_a_quick_run_forks_each_script_keeps_its_output_and_stops_one_past_the_timeout(
        monkeypatch, tmp_path, capsys):
    monkeypatch.syspath_prepend(str(BENCH))
    monkeypatch.delenv(quick.ENV, raising=False)
    # the scripts that end by themselves get a timeout no loaded machine comes near
    finishing = [name for name in FORKED_SCRIPTS if name != "bench_e_hangs.py"]
    assert _quick_run(monkeypatch, tmp_path / "finishing", finishing, timeout=600) == 1
    out = capsys.readouterr().out
    assert "quick 1 True" in out and "before exit" in out and "pool 2" in out
    assert "RuntimeError: broken script" in out
    for name, ending in [("bench_a_ok.py", ""), ("bench_b_exit.py", ", exit 3"), ("bench_c_raises.py", ", exit 1"),
                         ("bench_d_pool.py", "")]:
        assert re.search(r"^--- %s: [0-9.]+ s%s$" % (re.escape(name), re.escape(ending)), out, re.M), name
    assert "failed: bench_b_exit.py, bench_c_raises.py\n" in out + "\n"
    assert "did not finish" not in out
    # the one that sleeps for a minute, alone, past a timeout of five seconds
    assert _quick_run(monkeypatch, tmp_path / "hanging", ["bench_e_hangs.py"], timeout=5) == 1
    out = capsys.readouterr().out
    assert "started" in out and "did not finish within 5 s" in out
    assert re.search(r"^--- bench_e_hangs.py: [0-9.]+ s, exit timeout$", out, re.M), out
    assert "failed: bench_e_hangs.py" in out


@pytest.fixture(scope="module")
def model_search_bench():
    with pytest.MonkeyPatch.context() as patch:
        patch.syspath_prepend(str(BENCH))
        yield load("bench_model_search")


@pytest.mark.parametrize(
    "points, alphas",
    [
        (8, [1e-4, 1e-3, 1e-2, 0.03, 0.1, 0.3, 1.0, 3.0]),  # the full grid, as it always was
        (4, [1e-4, 1e-2, 0.3, 3.0]),
        (2, [1e-4, 3.0]),
        (1, [1e-4]),
    ],
)
def test_a_smaller_search_grid_spans_the_alphas_and_the_full_one_is_kept(model_search_bench, points,
                                                                       alphas):
    assert model_search_bench.grid_points(points) == alphas


@pytest.mark.parametrize("points", [0, 9])
def test_a_search_grid_outside_the_alphas_is_refused(model_search_bench, points):
    with pytest.raises(ValueError, match="between 1 and 8"):
        model_search_bench.grid_points(points)


def test_the_scorer_benchmark_counts_no_module_loading_as_the_scorers_memory():
    # A fresh interpreter, so that nothing the scorer loads on first use is loaded already.
    env = {k: v for k, v in os.environ.items() if k != quick.ENV}
    done = subprocess.run([sys.executable, str(BENCH / "bench_prediction_accuracy.py"), "--rows", "100"],
                          capture_output=True, text=True, env=env, check=True)
    peaks = dict(re.findall(r"(average|original): .*? peak +([0-9.]+) MB", done.stdout))
    assert set(peaks) == {"average", "original"}, done.stdout
    # 100 rows of two targets: a few kB of input, so tens of MB would be a loaded module.
    assert all(float(peak) < 5.0 for peak in peaks.values()), done.stdout
