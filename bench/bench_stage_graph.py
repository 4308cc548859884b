"""Stage graph: building layered candidate lists against scikit-learn's ParameterGrid.

For layered graphs of 6 stages x 5 options (15 625 paths) and 8 stages x 4 options
(65 536 paths): time and peak traced memory of `VORNGraph.set_stages` (validation, copies,
node graph, every path), beside listing the same candidates, in the same order, with
scikit-learn's `ParameterGrid` over a pipeline's steps. Then the time to render a picture of
40 option nodes through Graphviz.

    PYTHONPATH=src python bench/bench_stage_graph.py [--repeats 3]
"""

import argparse
import gc
import os
import shutil
import time
import tracemalloc

from sklearn.model_selection import ParameterGrid
from sklearn.preprocessing import FunctionTransformer

from quilta_ts_libs.deps.vorn.pipeline.graph import VORNGraph
from _quick import parse_args


def make_stages(n_stages, n_options):
    return [
        [("s%do%d" % (s, o), FunctionTransformer()) for o in range(n_options)]
        for s in range(n_stages)
    ]


def graph_candidates(stages):
    graph = VORNGraph()
    graph.set_stages(stages)
    return graph.paths


def grid_candidates(stages):
    # one grid entry per pipeline step, its values the step's options; keys sort like stages
    grid = {"step%02d" % s: options for s, options in enumerate(stages)}
    return [[point[key] for key in sorted(point)] for point in ParameterGrid(grid)]


def measure(fn, repeats):
    best = float("inf")
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
        del result
    gc.collect()
    tracemalloc.start()
    result = fn()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return best, peak, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    args = parse_args(parser, repeats=1)

    # A quick run is a smoke run: graphs of 625 and 1024 paths.
    for n_stages, n_options in ((4, 5), (5, 4)) if args.quick else ((6, 5), (8, 4)):
        stages = make_stages(n_stages, n_options)
        ours, our_peak, paths = measure(lambda: graph_candidates(stages), args.repeats)
        ref, ref_peak, points = measure(lambda: grid_candidates(stages), args.repeats)
        assert len(paths) == len(points) == n_options**n_stages
        assert [[n for n, _ in p] for p in paths[:50]] == [[n for n, _ in p] for p in points[:50]]
        assert [n for n, _ in paths[-1]] == [n for n, _ in points[-1]]
        print(f"layered graph {n_stages} stages x {n_options} options -> {len(paths)} paths")
        print(f"  VORNGraph.set_stages : {ours:8.3f} s, peak {our_peak / 2**20:7.1f} MiB")
        print(f"  ParameterGrid list   : {ref:8.3f} s, peak {ref_peak / 2**20:7.1f} MiB")
        print(f"  time ratio (ours / ParameterGrid): {ours / ref:6.2f}")

    if shutil.which("dot") is None:
        print("Graphviz dot not found: picture not timed")
        return
    per_stage = 5 if args.quick else 20
    graph = VORNGraph()
    graph.set_stages([[("a%d" % i, FunctionTransformer()) for i in range(per_stage)],
                      [("b%d" % i, FunctionTransformer()) for i in range(per_stage)]])
    start = time.perf_counter()
    image = graph.asimage(num_nodes=2 * per_stage)
    elapsed = time.perf_counter() - start
    print(f"picture of {2 * per_stage} option nodes, {graph.number_of_edges} edges: {elapsed:.3f} s")
    os.remove(image)


if __name__ == "__main__":
    main()
