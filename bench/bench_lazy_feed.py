"""Lazy data streams: a map -> filter -> zip pipeline and the incremental JSON-array source.

* items per second through `LazyFeed.map` -> `filter` -> `zip` over N integers (default
  1 000 000) beside the same pipeline as generator expressions and as built-in map/filter
  counted by `more_itertools.ilen` (both zips check the lengths, as `LazyFeed.zip` does);
* `LazyFeed.from_json_array` in MB/s over a JSON array of M MB (default 50) beside `json.load`
  of the whole file, with the peak of traced Python memory of each.

Ratios are taken within one run. Usage: python bench/bench_lazy_feed.py [--items N] [--mb M]
"""

import argparse
import json
import os
import tempfile
import time
import tracemalloc

import more_itertools

from quilta_ts_libs.deps.belcar_core.data_model.streams.lazy_feed import LazyFeed
from _quick import parse_args


def best_of(repeat, fn):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - start)
    return best, out


def double(x):
    return 2 * x


def shift(x):
    return x + 3


def kept(y):
    return y % 3 != 0


def run_pipelines(n, repeat):
    # Both branches keep the items whose source value is not a multiple of 3: equal lengths.
    def lazy():
        source = LazyFeed.from_iterable(range(n))
        a = source.map(double).filter(kept)
        b = source.map(shift).filter(kept)
        return sum(1 for _ in a.zip(b))

    def genexpr():
        a = (y for y in (double(x) for x in range(n)) if kept(y))
        b = (y for y in (shift(x) for x in range(n)) if kept(y))
        return sum(1 for _ in zip(a, b, strict=True))

    def mit():
        a = filter(kept, map(double, range(n)))
        b = filter(kept, map(shift, range(n)))
        return more_itertools.ilen(zip(a, b, strict=True))

    rows = []
    for name, fn in (("LazyFeed map/filter/zip", lazy), ("generator expressions + zip", genexpr),
                     ("map/filter + more_itertools.ilen", mit)):
        seconds, count = best_of(repeat, fn)
        rows.append((name, seconds, count))
    assert len({count for _, _, count in rows}) == 1
    base = rows[1][1]
    print(f"map -> filter -> zip over {n} items ({rows[0][2]} pairs)")
    for name, seconds, _ in rows:
        print(f"  {name:<40} {n / seconds / 1e6:8.2f} M items/s  {seconds / base:6.2f}x gen.expr")


def write_array(path, megabytes):
    row = json.dumps({"id": 1234567, "name": "sensor-α", "values": [0.125, 2.5, -3.75, 1e-3], "ok": True})
    count = max(1, int(megabytes * 1e6 / (len(row) + 1)))
    with open(path, "w", encoding="utf-8") as f:
        f.write("[")
        f.write(",".join([row] * count))
        f.write("]")
    return count


def run_json(megabytes, repeat):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "array.json")
        count = write_array(path, megabytes)
        size = os.path.getsize(path) / 1e6

        def stream():
            return sum(1 for _ in LazyFeed.from_json_array(path))

        def whole():
            with open(path, "rb") as f:
                return len(json.load(f))

        print(f"JSON array of {count} objects, {size:.1f} MB")
        rows = []
        for name, fn in (("LazyFeed.from_json_array (ijson)", stream), ("json.load (whole file)", whole)):
            seconds, n = best_of(repeat, fn)
            assert n == count
            tracemalloc.start()
            fn()
            peak = tracemalloc.get_traced_memory()[1] / 1e6
            tracemalloc.stop()
            rows.append((name, seconds, peak))
        for name, seconds, peak in rows:
            print(f"  {name:<40} {size / seconds:8.1f} MB/s  {seconds / rows[1][1]:6.2f}x json.load"
                  f"  peak traced memory {peak:8.2f} MB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--items", type=int, default=1_000_000)
    parser.add_argument("--mb", type=float, default=50.0)
    parser.add_argument("--repeat", type=int, default=3)
    args = parse_args(parser, items=20_000, mb=1.0, repeat=1)
    run_pipelines(args.items, args.repeat)
    run_json(args.mb, args.repeat)


if __name__ == "__main__":
    main()
