"""Causal benchmark loaders beside a plain pandas road.

Sock Shop: 12 services x `--records` log records (20-number embeddings) each; times
`SockShopDataset` construction against `pandas.read_json(lines=True)`, and
`create_train_dataframe` + `generate_train_data` against concat, window filter, `pivot_table`
and a tensor. Velmora: a `--rows` network-event table in a bz2 pickle; times `VelmoraDataset`
(restricted unpickler, cleaning, filters) against an unrestricted `pickle.load` plus the same
pandas filters. Results are checked equal; ratios are ours / pandas from one run.

    PYTHONPATH=src python bench/bench_causal_datasets.py [--records 100000] [--rows 1000000]
"""

import argparse
import bz2
import datetime
import json
import os
import pickle
import tempfile
import time

import numpy as np
import pandas as pd

from _quick import parse_args
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.benchmark_loaders import VelmoraDataset
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.datasets import SockShopDataset

SERVICES = ["front-end", "orders", "orders-db", "payment", "user", "user-db", "catalogue",
            "carts", "carts-db", "shipping", "queue-master", "rabbitmq"]
START_MS = 1_622_541_600_000  # 2021-06-01 10:00 UTC
N_FEATURES = 20


def timed(fn, *args):
    start = time.perf_counter()
    out = fn(*args)
    return time.perf_counter() - start, out


def write_sockshop(root, records, rng):
    for i, service in enumerate(SERVICES):
        os.makedirs(os.path.join(root, "training_cv", service))
        # Times on a 1 s grid with gaps, so services share some rows and not others.
        times = START_MS + np.sort(rng.choice(records * 2, size=records, replace=False)) * 1000
        emb = np.round(rng.normal(size=(records, N_FEATURES)), 4)
        with open(os.path.join(root, "training_cv", service, "logs.json"), "w") as f:
            for t, e in zip(times.tolist(), emb.tolist()):
                f.write(json.dumps({"timestamp": t, "app": service, "embeddings": e}) + "\n")


def pandas_sockshop(root, start, end):
    frames = [pd.read_json(os.path.join(root, "training_cv", s, "logs.json"), lines=True) for s in SERVICES]
    df = pd.concat(frames, ignore_index=True)
    date = pd.to_datetime(df["timestamp"], unit="ms")
    df = df[(date > start) & (date <= end)]
    values = pd.DataFrame(df["embeddings"].tolist(), columns=[f"feature-{k}" for k in range(1, N_FEATURES + 1)])
    values["timestamp"] = df["timestamp"].to_numpy()
    values["app"] = df["app"].to_numpy()
    wide = values.pivot_table(index="timestamp", columns="app", aggfunc="last", fill_value=0.0)
    wide = wide.swaplevel(axis=1).sort_index(axis=1, level=0, sort_remaining=False)
    wide = wide.reindex(columns=pd.MultiIndex.from_product([sorted(SERVICES), values.columns[:N_FEATURES]]), fill_value=0.0)
    return wide.to_numpy(dtype=np.float32).T.copy()


def velmora_table(rows, rng):
    day_ms = 86_400_000
    first = 1_420_070_400_000 + rng.integers(-30 * day_ms, 200 * day_ms, size=rows)
    return pd.DataFrame({
        "FIRSTOCCURRENCE": first,
        "ENTITYTYPE": rng.choice(["Router", "Switch", "Host"], size=rows, p=[0.6, 0.3, 0.1]),
        "DRAVCAUSETYPE": rng.integers(0, 4, size=rows),
        "EVENTID": rng.zipf(1.6, size=rows) % 5000,
        "NODE": rng.integers(0, 300, size=rows),
    })


def pandas_velmora(path):
    with bz2.open(path) as f:
        df = pickle.load(f)
    df = df.drop_duplicates().sort_values("FIRSTOCCURRENCE")
    sec = df["FIRSTOCCURRENCE"] / 1000
    df = df[(df.ENTITYTYPE == "Router") & (df.DRAVCAUSETYPE != 0) & (sec >= 1420070400.0) & (sec <= 1435708800.0)]
    counts = df["EVENTID"].value_counts()
    return df[~df["EVENTID"].isin(counts[counts <= 10].index)].reset_index(drop=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--records", type=int, default=100_000, help="log records per service")
    parser.add_argument("--rows", type=int, default=1_000_000, help="rows of the network-event table")
    args = parse_args(parser, records=300, rows=5000)
    rng = np.random.default_rng(0)
    import torch  # noqa: F401  (loaded before the clocks run)

    start = datetime.datetime(2021, 6, 1, 10, 0)
    end = start + datetime.timedelta(seconds=args.records)  # about half of each service's records
    with tempfile.TemporaryDirectory() as root:
        write_sockshop(root, args.records, rng)
        t_load, ds = timed(SockShopDataset, root)
        t_ours, tensor = timed(lambda: (ds.create_train_dataframe(start, end), ds.generate_train_data())[1])
        t_pd, ref = timed(pandas_sockshop, root, start, end)
        assert tensor.shape == ref.shape and np.array_equal(tensor.numpy(), ref), "tables differ"
        print(f"Sock Shop, 12 services x {args.records} records -> tensor {tuple(tensor.shape)}")
        print(f"  construction (JSON Lines)            {t_load:8.3f} s")
        print(f"  train table + tensor                 {t_ours:8.3f} s")
        print(f"  pandas read_json + pivot_table road  {t_pd:8.3f} s   ratio (construction + ours) / pandas "
              f"{(t_load + t_ours) / t_pd:.2f}")

        path = os.path.join(root, "data_Velmora.pickle.bz2")
        with bz2.open(path, "wb") as f:
            pickle.dump(velmora_table(args.rows, rng), f, protocol=5)
        t_ours, velmora = timed(VelmoraDataset, root)
        t_pd, ref = timed(pandas_velmora, path)
        pd.testing.assert_frame_equal(velmora.raw_data_list[0]["dataframe"], ref)
        print(f"Velmora, {args.rows} rows -> {len(ref)} events of {len(velmora[0].get_event_type_names())} types")
        print(f"  VelmoraDataset                       {t_ours:8.3f} s")
        print(f"  pandas (plain pickle.load) road      {t_pd:8.3f} s   ratio {t_ours / t_pd:.2f}")


if __name__ == "__main__":
    main()
