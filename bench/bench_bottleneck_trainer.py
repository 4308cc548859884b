"""The autoencoder trainer's seconds per epoch beside a same-size Keras 3 LSTM autoencoder.

Ours: `bottleneck_trainer` as a program (its own process, tflearn graph mode) on a feature file
of `--windows` random windows (`--steps` steps, `--segments` segments of `--vocab` codes) for
1 + `--epochs` epochs; seconds per epoch from tflearn's own epoch clock (its "time:" display,
which also covers the per-epoch validation pass and checkpoint save), first epoch left out.
Peer: a Keras 3 model of the same size
in its own process (one-hot inputs per segment, an LSTM encoder of `--cell` units whose final
state starts an LSTM decoder fed the targets, one softmax head per segment), seconds per epoch
from its epoch times after the first.

    PYTHONPATH=src python bench/bench_bottleneck_trainer.py [--windows 20000] [--epochs 2]
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np

from _quick import parse_args

TRAINER = "quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.bottleneck_trainer"

KERAS = textwrap.dedent("""
    import json, sys, time
    import h5py, numpy as np, keras
    path, cell, batch, epochs, first = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    with h5py.File(path) as f:
        X = f["X_train"][()]
        descr = json.loads(f["X_train_descr"][()])
    onehot = [np.eye(size, dtype="float32")[X[:, :, s]] for s, (_, size) in enumerate(descr)]
    enc_in = [keras.Input(shape=o.shape[1:]) for o in onehot]
    dec_in = [keras.Input(shape=o.shape[1:]) for o in onehot]
    _, h, c = keras.layers.LSTM(cell, return_state=True)(keras.layers.Concatenate()(enc_in))
    seq = keras.layers.LSTM(cell, return_sequences=True)(keras.layers.Concatenate()(dec_in), initial_state=[h, c])
    heads = [keras.layers.Dense(o.shape[-1], activation="softmax")(seq) for o in onehot]
    model = keras.Model(enc_in + dec_in, heads)
    model.compile(optimizer="adam", loss="categorical_crossentropy")
    times = []
    class Clock(keras.callbacks.Callback):
        def on_epoch_begin(self, epoch, logs=None):
            self.t = time.perf_counter()
        def on_epoch_end(self, epoch, logs=None):
            times.append(time.perf_counter() - self.t)
    model.fit(onehot + onehot, onehot, batch_size=batch, epochs=epochs + first, shuffle=False, verbose=0,
              callbacks=[Clock()])
    print(json.dumps(times))
""")


def feature_file(path, windows, steps, segments, vocab, rng):
    import h5py

    X = rng.integers(0, vocab, size=(windows, steps, segments))
    dev = rng.integers(0, vocab, size=(max(windows // 10, 1), steps, segments))
    with h5py.File(path, "w") as f:
        f["X_train"], f["Y_train"], f["X_dev"], f["Y_dev"] = X, X, dev, dev
        f.create_dataset("X_train_descr", data=json.dumps([["discrete", vocab]] * segments),
                         dtype=h5py.string_dtype("utf-8"))


def epoch_times(out):
    """Last "time:" of each epoch in tflearn's progress display (the clock restarts every epoch)."""
    times = [float(t) for t in re.findall(r"Training Step: \d+\s+\| total loss: .*?\| time: ([0-9.]+)s", out)]
    ends = [t for t, after in zip(times, times[1:] + [0.0]) if after < t]
    return ends


def run(argv, cwd):
    env = dict(os.environ)
    src = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src")
    env["PYTHONPATH"] = src + os.pathsep + env.get("PYTHONPATH", "")
    start = time.perf_counter()
    done = subprocess.run([sys.executable, *argv], cwd=cwd, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(done.stderr[-2000:])
    return time.perf_counter() - start, done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows", type=int, default=20_000)
    parser.add_argument("--steps", type=int, default=20)
    parser.add_argument("--segments", type=int, default=4)
    parser.add_argument("--vocab", type=int, default=30)
    parser.add_argument("--cell", type=int, default=32)
    parser.add_argument("--batch", type=int, default=64)
    parser.add_argument("--epochs", type=int, default=2)
    args = parse_args(parser, windows=100, steps=4, segments=2, vocab=10, cell=8, epochs=1)
    # A quick run is a smoke run: one epoch on each side, the first, timed as it comes.
    first = 0 if args.quick else 1  # epochs run before the timed ones
    with tempfile.TemporaryDirectory() as tmp:
        feature_file(os.path.join(tmp, "f.h5"), args.windows, args.steps, args.segments, args.vocab,
                     np.random.default_rng(0))
        common = ["-m", TRAINER, "-i", "f.h5", "-ld", "logs", "-nl", "1", "-H", str(args.cell), "-B", str(args.batch)]
        t_all, out = run(common + ["-rd", "models", "-e", str(first + args.epochs)], tmp)
        ours = float(np.mean(epoch_times(out)[first:]))
        _, out = run(["-c", KERAS, "f.h5", str(args.cell), str(args.batch), str(args.epochs), str(first)], tmp)
        peer = float(np.mean(json.loads(out.strip().splitlines()[-1])[first:]))
    print(f"windows={args.windows} steps={args.steps} segments={args.segments}x{args.vocab} cell={args.cell} "
          f"batch={args.batch}" + ("; the first epoch is timed too" if not first else ""))
    print(f"bottleneck_trainer (tflearn)  {ours:8.3f} s/epoch   (whole run {t_all:.1f} s)")
    print(f"Keras 3 LSTM autoencoder      {peer:8.3f} s/epoch")
    print(f"ratio ours/peer               {ours / peer:8.2f}")


if __name__ == "__main__":
    main()
