"""Loads and saves of a small module directory, alone and beside each other.

Prints (1) the median time of a load, and of a save, of a small module (seven entries) in an
ordinary folder, each alone; (2) with N processes loading it back to back, how long each of a
series of saves waits and moves in (median and longest) and how many loads returned a module
mixed of two saves; (3) the same with one saver and one reader racing on the folder; (4) the
median time of a failing load of a path never saved in a folder of 100 000 files. Runs on
any library version that has `belcar_core.load` and `ModuleSaver`, so that the same script
measures two versions (`PYTHONPATH` selects the one to time).

Usage: python bench/bench_loads_beside_saves.py [--loads N] [--saves N] [--readers 8 60] [--quick]
"""

import argparse
import json
import logging
import os
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

from _quick import parse_args

MODULE = textwrap.dedent('''
    import os
    from quilta_ts_libs.deps import belcar_core
    from quilta_ts_libs.deps.belcar_core import load_coordinator, module

    ENTRIES = ("artifacts/model.bin", "e0/part", "e1/part", "e1/more", "e2/part", "notes")
    PAYLOAD = bytes(range(256)) * 16

    class Tagged(module.ModuleBase):
        MODULE_ID = "bench-tagged"

        def __init__(self, tag, whole=True):
            self.tag, self.whole = tag, whole

        def save(self, model_path):
            with module.ModuleSaver(model_path, "quilta", "1") as saver:
                for relative in ENTRIES:
                    _, folder = saver.add_dir(os.path.dirname(relative) or ".")
                    with open(os.path.join(folder, os.path.basename(relative)), "wb") as f:
                        f.write(self.tag.encode() + b"\\n" + PAYLOAD)
                saver.update_config({"block_id": self.MODULE_ID, "tag": self.tag})

        @classmethod
        def load(cls, model_path):
            config = module.ModuleConfig.load(model_path)
            whole = True
            for relative in ENTRIES:
                with open(os.path.join(model_path, relative), "rb") as f:
                    whole = whole and f.read() == config.tag.encode() + b"\\n" + PAYLOAD
            return cls(config.tag, whole)

    load_coordinator.MODULE_REGISTRY.setdefault(Tagged.MODULE_ID, Tagged)
''')

READER = MODULE + textwrap.dedent('''
    import json, sys
    target, stop = sys.argv[1], sys.argv[2]
    loads = mixed = 0
    while not os.path.exists(stop):
        loaded = belcar_core.load(target)
        loads += 1
        mixed += not loaded.whole
    print(json.dumps([loads, mixed]))
''')

SAVER = MODULE + textwrap.dedent('''
    import json, sys, time
    target, saves, ready = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    while not os.path.exists(ready):
        time.sleep(0.001)
    time.sleep(0.2)
    took = []
    for n in range(saves):
        began = time.perf_counter()
        Tagged("s%d" % n).save(target)
        took.append(time.perf_counter() - began)
    print(json.dumps(took))
''')


def alone(folder, loads, saves):
    """Median seconds of a load and of a save of the module, each alone, in this process."""
    namespace = {}
    exec(MODULE, namespace)  # noqa: S102 - our own module definition
    target = os.path.join(folder, "alone")
    namespace["Tagged"]("a").save(target)
    load = namespace["belcar_core"].load
    for _ in range(20):
        load(target)
    timed = []
    for _ in range(loads):
        began = time.perf_counter()
        load(target)
        timed.append(time.perf_counter() - began)
    saved = []
    for n in range(saves):
        began = time.perf_counter()
        namespace["Tagged"]("s%d" % n).save(target)
        saved.append(time.perf_counter() - began)
    return statistics.median(timed), statistics.median(saved)


def missing(folder, files, loads):
    """Median seconds of a load of a path never saved (it fails) in a folder of `files` files."""
    namespace = {}
    exec(MODULE, namespace)  # noqa: S102 - our own module definition
    crowd = os.path.join(folder, "crowd")
    os.mkdir(crowd)
    for n in range(files):
        os.close(os.open(os.path.join(crowd, "file-%06d.bin" % n), os.O_WRONLY | os.O_CREAT, 0o644))
    load, target, timed = namespace["belcar_core"].load, os.path.join(crowd, "never-saved"), []
    logging.disable(logging.CRITICAL)  # (each failing load says so: not timed here)
    for n in range(loads + 5):
        began = time.perf_counter()
        try:
            load(target)
        except Exception:  # noqa: BLE001 - it fails, as it must: the time is what counts
            pass
        if n >= 5:
            timed.append(time.perf_counter() - began)
    logging.disable(logging.NOTSET)
    return statistics.median(timed)


def beside(folder, readers, saves, timeout):
    """One saver beside `readers` processes loading back to back: the saves' times (None when
    they did not end within `timeout` seconds), loads and mixed loads."""
    target = os.path.join(folder, "beside-%d" % readers)
    exec(MODULE, {})  # (checks the module definition imports on this version)
    subprocess.run([sys.executable, "-c", MODULE + "Tagged('a').save(%r)" % target], check=True)
    stop, ready = os.path.join(folder, "stop-%d" % readers), os.path.join(folder, "ready-%d" % readers)
    reading = [subprocess.Popen([sys.executable, "-c", READER, target, stop], stdout=subprocess.PIPE, text=True)
               for _ in range(readers)]
    saver = subprocess.Popen([sys.executable, "-c", SAVER, target, str(saves), ready], stdout=subprocess.PIPE,
                             text=True)
    time.sleep(0.5 + readers * 0.05)  # the readers under way
    open(ready, "w").close()
    try:
        out, _ = saver.communicate(timeout=timeout)
        took = json.loads(out)
    except subprocess.TimeoutExpired:
        saver.kill()
        saver.communicate()
        took = None
    open(stop, "w").close()
    counts = [json.loads(r.communicate()[0]) for r in reading]
    return took, sum(c[0] for c in counts), sum(c[1] for c in counts)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--loads", type=int, default=2000)
    parser.add_argument("--saves", type=int, default=300)
    parser.add_argument("--series", type=int, default=20, help="saves beside the readers")
    parser.add_argument("--readers", type=int, nargs="+", default=[1, 8, 60])
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds a series of saves may take")
    parser.add_argument("--files", type=int, default=100000, help="files in the folder of the missing path")
    parser.add_argument("--missing-loads", type=int, default=200, help="failing loads of the missing path")
    args = parse_args(parser, argv, loads=50, saves=10, series=3, readers=[1, 8], timeout=60.0, missing_loads=20)
    with tempfile.TemporaryDirectory() as folder:
        load, save = alone(folder, args.loads, args.saves)
        print("small module, ordinary folder, alone: load median {:.3f} ms, save median {:.3f} ms".format(
            load * 1e3, save * 1e3))
        for readers in args.readers:
            took, loads, mixed = beside(folder, readers, args.series, args.timeout)
            if took is None:
                print("{:>2} readers: the {} saves did not end within {:.0f} s; {} loads, {} mixed".format(
                    readers, args.series, args.timeout, loads, mixed))
            else:
                print("{:>2} readers: {} saves, median {:.1f} ms, longest {:.1f} ms; {} loads, {} mixed".format(
                    readers, len(took), statistics.median(took) * 1e3, max(took) * 1e3, loads, mixed))
        print("path never saved, folder of {} files: failing load median {:.3f} ms".format(
            args.files, missing(folder, args.files, args.missing_loads) * 1e3))


if __name__ == "__main__":
    main()
