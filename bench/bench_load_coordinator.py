"""Loading saved modules, fetching them by name, and building catalogs.

* `LoadCoordinator.load` of a module with M MB of artifacts (default 10, 100 and 500) from its
  directory, from its zip archive on disk and from the archive's bytes, beside `zipfile`
  extraction of the same archive alone;
* `download_and_load` cold (listings, download, unpacking, load) and warm (the directory is
  there) against an artifact server on 127.0.0.1;
* `ModelCatalog.alias_filter_models` and `ResourceCatalog.alias_filter_resources` on N names
  (default 10 000).

Ratios are taken within one run. Usage: python bench/bench_load_coordinator.py [--mb M ...] [--names N]
"""

import argparse
import datetime
import os
import pathlib
import random
import sys
import tempfile
import threading
import time
import zipfile

from quilta_ts_libs.deps.belcar_core import load_coordinator
from quilta_ts_libs.deps.belcar_core.config.catalog.model import ModelCatalog
from quilta_ts_libs.deps.belcar_core.config.catalog.resource import ResourceCatalog
from quilta_ts_libs.deps.belcar_core.config.catalog.workflow import WorkflowCatalog
from quilta_ts_libs.deps.belcar_core.load_coordinator import LoadCoordinator
from quilta_ts_libs.deps.belcar_core.module import ModuleBase, ModuleLoader, ModuleSaver
from _quick import parse_args

# The artifact server of the tests.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "deps" / "belcar_core"))
from conftest import ART_PASSWORD, ART_USER, ArtifactServer  # noqa: E402


class Blob(ModuleBase):
    """A saved block whose artifact is one file of random bytes; `load` reads it whole."""

    def __init__(self, size):
        self.size = size

    def save(self, model_path):
        with ModuleSaver(model_path, "bench", "0.1.0") as saver:
            _, path = saver.add_dir("artifacts")
            with open(os.path.join(path, "blob.bin"), "wb") as f:
                block = os.urandom(1 << 20)
                for _ in range(self.size // len(block)):
                    f.write(block)
                f.write(block[: self.size % len(block)])
            saver.update_config({"block_id": "bench_blob"})

    @classmethod
    def load(cls, model_path):
        loader = ModuleLoader(model_path)
        total = 0
        with open(os.path.join(loader.model_path, "artifacts", "blob.bin"), "rb") as f:
            while chunk := f.read(1 << 20):
                total += len(chunk)
        return cls(total)


def timed(fn, repeat=1):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - start)
    return best, out


def loading(mb, work):
    size = mb * 1000 * 1000
    folder = os.path.join(work, "m{}".format(mb))
    Blob(size).save(folder)
    archive = os.path.join(work, "m{}.zip".format(mb))
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as zf:
        for root, _, files in os.walk(folder):
            for name in files:
                path = os.path.join(root, name)
                zf.write(path, os.path.relpath(path, folder))
    lc = LoadCoordinator(None, None, None, None)
    t_dir, m = timed(lambda: lc.load(folder))
    assert m.size == size
    t_zip, _ = timed(lambda: lc.load(archive))
    data = open(archive, "rb").read()
    t_bytes, _ = timed(lambda: lc.load(data))

    def extract_only():
        with tempfile.TemporaryDirectory() as d, zipfile.ZipFile(archive) as zf:
            zf.extractall(d)
    t_x, _ = timed(extract_only)
    print("{:>6} MB  dir {:7.3f} s  archive {:7.3f} s  bytes {:7.3f} s  zipfile extract {:7.3f} s"
          "  archive/extract {:5.2f}  bytes/extract {:5.2f}".format(
              mb, t_dir, t_zip, t_bytes, t_x, t_zip / t_x, t_bytes / t_x))
    os.remove(archive)


def fetching(mb, work):
    root = os.path.join(work, "served")
    os.makedirs(root)
    server = ArtifactServer(root)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    try:
        name = "bench_blob_v0-1-0_lang_en_big_2024-01-01-00-00-00"
        Blob(mb * 1000 * 1000).save(os.path.join(work, "src"))
        server.put_file("repo/a/blocks/{}.zip".format(name), _zip_dir(os.path.join(work, "src")))
        art = server.url + "/artifactory/repo/a"
        lc = LoadCoordinator(art, ModelCatalog({}, "0.1.0", art), ResourceCatalog({}, "0.1.0", art),
                             WorkflowCatalog({}, "0.1.0", art))
        parent = os.path.join(work, "parent")
        os.makedirs(parent)
        cold, _ = timed(lambda: lc.download_and_load(name, ART_USER, ART_PASSWORD, parent))
        warm, _ = timed(lambda: lc.download_and_load(name, ART_USER, ART_PASSWORD, parent), repeat=3)
        print("download_and_load of {} MB: cold {:.3f} s  warm {:.4f} s  cold/warm {:.0f}".format(
            mb, cold, warm, cold / warm))
    finally:
        server.shutdown()
        server.server_close()


def _zip_dir(folder):
    import io
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as zf:
        for root, _, files in os.walk(folder):
            for name in files:
                path = os.path.join(root, name)
                zf.write(path, os.path.relpath(path, folder))
    return buf.getvalue()


def catalogs(n):
    rng = random.Random(0)
    t0 = datetime.datetime(2024, 1, 1)
    models, resources = {}, {}
    for i in range(n):
        stamp = (t0 + datetime.timedelta(minutes=i)).strftime("%Y-%m-%d-%H-%M-%S")
        ver = "v0-{}-{}".format(rng.randint(0, 12), rng.randint(0, 9))
        m = "type{}_short{}_{}_lang_en_desc{}_{}".format(i % 7, i % 13, ver, i % 5, stamp)
        r = "file_res{}_{}_type{}_short{}_desc{}_{}".format(i % 11, ver, i % 7, i % 3, i % 5, stamp)
        models[m] = "https://a.example/artifactory/r/blocks/" + m + ".zip"
        resources[r] = "https://a.example/artifactory/r/resources/" + r + ".zip"
    t_m, out_m = timed(lambda: ModelCatalog({}, "0.10.0", "x").alias_filter_models(models), repeat=3)
    t_r, out_r = timed(lambda: ResourceCatalog({}, "0.10.0", "x").alias_filter_resources(resources), repeat=3)
    print("catalogs of {} names: models {:.3f} s ({} entries, {:.1f} us/name)  resources {:.3f} s"
          " ({} entries, {:.1f} us/name)".format(n, t_m, len(out_m), 1e6 * t_m / n, t_r, len(out_r), 1e6 * t_r / n))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mb", type=int, nargs="+", default=[10, 100, 500])
    parser.add_argument("--names", type=int, default=10000)
    args = parse_args(parser, argv, mb=[1], names=500)
    load_coordinator.MODULE_REGISTRY["bench_blob"] = Blob
    for mb in args.mb:
        with tempfile.TemporaryDirectory() as work:
            loading(mb, work)
    with tempfile.TemporaryDirectory() as work:
        fetching(min(args.mb), work)
    catalogs(args.names)


if __name__ == "__main__":
    main()
