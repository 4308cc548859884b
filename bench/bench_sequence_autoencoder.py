"""The incident pipeline's sequence autoencoder: one-hot feed, embedding queries, graph builds.

1. One-hot feed list: `create_input_feed_list` (C++ kernel) of `--windows` x `--steps` x 4 codes
   beside numpy's `np.eye` indexing and scikit-learn's `OneHotEncoder` (same arrays).
2. `SlidingEmbedder.get_embeddings` on `--alerts` alerts (encode, grid, windows, one-hot, encoder
   run; untrained weights, cell 32, T 10) beside a same-size Keras 3 LSTM encoder predicting the
   same number of windows. Each runs in a process of its own: tflearn switches TensorFlow's v2
   behaviour off for its whole process.
3. `get_model_graph` build time at T 10, 50 and 100 (the networks are unrolled while building).

Parts 2 and 3 need the `incident` extra. A quick run builds the graph at T 10 only and times
each query once, without warming it up.

    PYTHONPATH=src python bench/bench_sequence_autoencoder.py [--windows 20000] [--steps 30] [--alerts 10000]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

from _quick import parse_args

CELL = 32
T_EMBED = 10
CARDS = [21, 11, 11, 11]  # encoder cardinalities of the alerts below (dictionary sizes + 1)


def timed(fn, repeat=3):
    best, out = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - start)
    return best, out


def bench_one_hot(windows, steps):
    from sklearn.preprocessing import OneHotEncoder

    from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow._one_hot import create_input_feed_list

    rng = np.random.default_rng(0)
    cards = [5, 17, 40, 9]
    X = np.stack([rng.integers(0, k, (windows, steps)) for k in cards], axis=-1)
    descr = [("discrete", k) for k in cards]
    t_ours, ours = timed(lambda: create_input_feed_list(descr, X))
    t_eye, eye = timed(lambda: [np.eye(k)[X[..., s]] for s, k in enumerate(cards)])
    enc = OneHotEncoder(categories=[np.arange(k) for k in cards], sparse_output=False, dtype=np.float64)

    def sklearn_feed():
        flat = enc.fit_transform(X.reshape(-1, len(cards)))
        bounds = np.cumsum([0] + cards)
        return [flat[:, a:b].reshape(windows, steps, b - a) for a, b in zip(bounds[:-1], bounds[1:])]

    t_skl, skl = timed(sklearn_feed)
    assert all(np.array_equal(a, b) and np.array_equal(a, c) for a, b, c in zip(ours, eye, skl))
    print(f"one-hot feed {windows} x {steps} x {len(cards)} (widths {cards}):")
    print(f"  ours (C++)          {t_ours * 1e3:9.1f} ms")
    print(f"  numpy np.eye        {t_eye * 1e3:9.1f} ms   ours/numpy {t_ours / t_eye:.2f}")
    print(f"  sklearn OneHotEnc.  {t_skl * 1e3:9.1f} ms   ours/sklearn {t_skl and t_ours / t_skl:.2f}")


def _alerts(n, rng):
    events = [f"ev{i}" for i in range(20)]
    parts = [f"p{i}" for i in range(10)]
    steps = np.cumsum(rng.choice([1, 1, 1, 2, 5], size=n))
    return [{"id": f"a{i}", "event": events[rng.integers(0, 20)],
             "resource": ".".join(parts[j] for j in rng.integers(0, 10, 3)),
             "createTime": {"epoch_time": float(60 * s)}} for i, s in enumerate(steps)]


def _dicts():
    return {"event": {f"ev{i}": i for i in range(20)},
            "resource": [{f"p{i}": i for i in range(10)}, {f"p{i}": i for i in range(10)},
                         {f"p{i}": i for i in range(10)}, {}, {}]}


def child_tflearn(alerts_n, tmp, quick=False):
    import quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow  # noqa: F401
    import contextlib
    import io

    import recurrent_bottleneck as rb
    import sliding_embedder as se

    out = {"build": {}}
    descr = [["discrete", c + 1] for c in CARDS]
    for T in (10,) if quick else (10, 50, 100):
        start = time.perf_counter()
        rb.recurrent_bottleneck(T, descr).get_model_graph(mode="predict", cell_size=CELL,
                                                          tensorboard_dir="/dev/null", checkpoint_path="/dev/null")
        out["build"][T] = time.perf_counter() - start
    model, _ = rb.recurrent_bottleneck(T_EMBED, descr).get_model_graph(
        mode="train", cell_size=CELL, tensorboard_dir="/dev/null", checkpoint_path="/dev/null")
    model.save(os.path.join(tmp, "s2s"))
    with open(os.path.join(tmp, "dicts.json"), "w") as f:
        json.dump(_dicts(), f)
    with contextlib.redirect_stdout(io.StringIO()):
        emb = se.SlidingEmbedder(os.path.join(tmp, "s2s"), 1, CELL, T_EMBED, 0.0, 4, descr,
                                 os.path.join(tmp, "dicts.json"), 60, verbose=False, encoder_version="v3")
    alerts = _alerts(alerts_n, np.random.default_rng(1))
    repeat = 1 if quick else 3
    if not quick:
        emb.get_embeddings(alerts[:100])  # warm-up
    t_all, (E, _, _) = timed(lambda: emb.get_embeddings(alerts), repeat)
    feed = emb._get_feed(emb._json_to_vec(alerts)[0])
    t_model, _ = timed(lambda: emb._get_embeddings(feed), repeat)
    out.update(windows=int(len(E)), total=t_all, model=t_model)
    print(json.dumps(out))


def child_keras(windows, quick=False):
    os.environ.setdefault("KERAS_BACKEND", "tensorflow")
    import keras

    width = sum(c + 1 for c in CARDS)
    inp = keras.Input((T_EMBED, width))
    model = keras.Model(inp, keras.layers.LSTM(CELL)(inp))
    rng = np.random.default_rng(2)
    X = np.eye(width, dtype=np.float32)[rng.integers(0, width, (windows, T_EMBED))]
    if not quick:
        model.predict(X[:100], verbose=0)  # warm-up
    t, _ = timed(lambda: model.predict(X, batch_size=len(X), verbose=0), 1 if quick else 3)
    print(json.dumps({"model": t}))


def _run_child(*args):
    env = dict(os.environ, TF_CPP_MIN_LOG_LEVEL="3", CUDA_VISIBLE_DEVICES="")
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), *args], env=env, capture_output=True, text=True,
                          check=False)
    if proc.returncode != 0:
        raise RuntimeError(proc.stderr[-3000:])
    return json.loads(proc.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows", type=int, default=20000)
    parser.add_argument("--steps", type=int, default=30)
    parser.add_argument("--alerts", type=int, default=10000)
    parser.add_argument("--child", choices=["tflearn", "keras"], help=argparse.SUPPRESS)
    parser.add_argument("--arg", default="", help=argparse.SUPPRESS)
    args = parse_args(parser, windows=2000, steps=10, alerts=100)
    if args.child == "tflearn":
        return child_tflearn(args.alerts, args.arg, args.quick)
    if args.child == "keras":
        return child_keras(int(args.arg), args.quick)
    bench_one_hot(args.windows, args.steps)
    quick = ["--quick"] if args.quick else []
    with tempfile.TemporaryDirectory() as tmp:
        ours = _run_child("--child", "tflearn", "--alerts", str(args.alerts), "--arg", tmp, *quick)
    keras_run = _run_child("--child", "keras", "--arg", str(ours["windows"]), *quick)
    print(f"get_embeddings on {args.alerts} alerts -> {ours['windows']} windows (T {T_EMBED}, cell {CELL}):")
    print(f"  ours, whole query    {ours['total'] * 1e3:9.1f} ms  {args.alerts / ours['total']:10.0f} alerts/s")
    print(f"  ours, encoder run    {ours['model'] * 1e3:9.1f} ms  {ours['windows'] / ours['model']:10.0f} windows/s")
    print(f"  Keras 3 LSTM encoder {keras_run['model'] * 1e3:9.1f} ms  "
          f"{ours['windows'] / keras_run['model']:10.0f} windows/s   ours/keras {ours['model'] / keras_run['model']:.2f}")
    print("get_model_graph build time (predict mode, cell 32, 4 segments):")
    for T, seconds in ours["build"].items():
        print(f"  T {T:>4}  {seconds:7.2f} s")
    return None


if __name__ == "__main__":
    main()
