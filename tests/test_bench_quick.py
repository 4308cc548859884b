"""The quick switch of the benchmarks: smallest sizes on request, explicit sizes still win, and
every benchmark script takes it (CI runs them all with it)."""

import argparse
import ast
import importlib.util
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


def test_run_all_sets_the_switch_for_its_scripts_and_counts_failures(monkeypatch):
    monkeypatch.syspath_prepend(str(BENCH))
    monkeypatch.delenv(quick.ENV, raising=False)
    run_all = load("run_all")
    calls, codes = [], iter([0, 0, 3])

    class Finished:
        def __init__(self, code):
            self.returncode = code

    def fake_run(command, env, timeout):
        calls.append((Path(command[-1]).name, env.get(quick.ENV), timeout))
        return Finished(next(codes))

    monkeypatch.setattr(run_all.subprocess, "run", fake_run)
    assert run_all.main(["--quick", "--only", "bench_fft", "bench_windows"]) == 0
    assert calls == [("bench_fft.py", "1", 1800.0), ("bench_windows.py", "1", 1800.0)]
    calls.clear()
    assert run_all.main(["--only", "bench_fft"]) == 1
    assert calls == [("bench_fft.py", None, None)]
