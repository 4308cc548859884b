"""Message-backed data classes and module archives.

* `to_proto`, `from_proto`, `to_dict` and `to_json` of a `Vector` data object whose repeated
  field holds N doubles (default 100 000) beside protobuf's `json_format.MessageToDict` and
  `MessageToJson` of the same message;
* `ModuleBase.as_bytes` of a module whose `save` writes M MB (default 100) of artifacts beside
  `shutil.make_archive` of the same directory.

Ratios are taken within one run. Usage: python bench/bench_data_model.py [--n N] [--mb M]
"""

import argparse
import os
import shutil
import tempfile
import time

import numpy as np
from google.protobuf import json_format

from quilta_ts_libs.deps.belcar_core.data_model import protobufs
from quilta_ts_libs.deps.belcar_core.data_model.base import DataBase
from quilta_ts_libs.deps.belcar_core.module import ModuleBase, ModuleSaver
from _quick import parse_args


class Vector(DataBase):
    _proto_class = protobufs.Vector


def best_of(repeat, fn):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - start)
    return best, out


def conversions(n, repeat):
    values = np.random.default_rng(0).normal(size=n).tolist()
    obj = Vector(data=values)
    message = obj.to_proto()
    rows = [
        ("Vector.to_proto", lambda: obj.to_proto()),
        ("Vector.from_proto", lambda: Vector.from_proto(message)),
        ("Vector.to_dict", lambda: obj.to_dict()),
        ("Vector.to_json", lambda: obj.to_json()),
        ("json_format.MessageToDict", lambda: json_format.MessageToDict(message)),
        ("json_format.MessageToJson", lambda: json_format.MessageToJson(message)),
    ]
    times = {name: best_of(repeat, fn)[0] for name, fn in rows}
    print(f"conversions of a repeated field of {n} doubles")
    for name, seconds in times.items():
        peer = "json_format.MessageToJson" if name.endswith(("to_json", "MessageToJson")) else "json_format.MessageToDict"
        print(f"  {name:<30} {seconds * 1e3:9.2f} ms  {seconds / times[peer]:7.2f}x {peer}")


class Blob(ModuleBase):
    def __init__(self, payload):
        self.payload = payload

    def save(self, model_path):
        with ModuleSaver(model_path, "bench", "1.0") as saver:
            _, folder = saver.add_dir("artifacts")
            for i, part in enumerate(self.payload):
                with open(os.path.join(folder, f"part{i}.bin"), "wb") as f:
                    f.write(part)
            saver.update_config({"block_id": "blob"})


def archives(megabytes, repeat):
    rng = np.random.default_rng(1)
    size = int(megabytes * 1e6)
    # Half random (incompressible), half repetitive, in 10 MB files.
    chunk = min(size, 10_000_000)
    payload = [rng.bytes(chunk // 2) + bytes(chunk - chunk // 2) for _ in range(max(1, size // chunk))]
    module = Blob(payload)
    with tempfile.TemporaryDirectory() as folder:
        saved = os.path.join(folder, "saved")
        module.save(saved)

        def peer():
            return os.path.getsize(shutil.make_archive(os.path.join(folder, "peer"), "zip", root_dir=saved))

        t_ours, data = best_of(repeat, module.as_bytes)
        t_peer, peer_size = best_of(repeat, peer)
    total = sum(len(p) for p in payload) / 1e6
    print(f"archive of a {total:.0f} MB module directory")
    print(f"  {'ModuleBase.as_bytes (save + zip)':<34} {t_ours:8.2f} s  {len(data) / 1e6:8.1f} MB  {t_ours / t_peer:6.2f}x")
    print(f"  {'shutil.make_archive (zip only)':<34} {t_peer:8.2f} s  {peer_size / 1e6:8.1f} MB  {1.0:6.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=100_000)
    parser.add_argument("--mb", type=float, default=100.0)
    parser.add_argument("--repeat", type=int, default=3)
    args = parse_args(parser, n=2_000, mb=2.0, repeat=1)
    conversions(args.n, args.repeat)
    archives(args.mb, args.repeat)


if __name__ == "__main__":
    main()
