"""Attention layers and attention maps: cost of `LSTMAttention` beside Keras's own additive
attention, and seconds per map of the event-sequence and multivariate readouts.

Default size: forward and backward passes on a (256, 100, 64) batch; the all-in-one event
readout on 1 000 and 10 000 sequences (one training epoch each); the temporal map of 5 series
with 2 000 windows of 24 steps (one epoch). Columns:
  layer      seconds per forward and per forward+backward pass of `LSTMAttention` (additive
             scores per step, masked softmax, weighted sum) and of `keras.layers.AdditiveAttention`
             used as self-attention on the same batch (its scores are per query and key, so it
             does steps x more work); ratio ours / Keras
  event map  seconds per `get_predictions_with_highest_attention_states` (vocabulary, encoding,
             one epoch of training, prediction and readout)
  temporal   seconds per `get_mts_temporal_attention`

    PYTHONPATH=src python bench/bench_attention_maps.py [--batch 256] [--steps 100] [--width 64]
"""

import argparse
import os
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")

import numpy as np  # noqa: E402

from _quick import parse_args  # noqa: E402


def best_of(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def bench_layer(batch, steps, width, repeat):
    import keras
    import tensorflow as tf

    from quilta_ts_libs.deps.pavi.ml.dl.attention import LSTMAttention

    x = tf.constant(np.random.default_rng(0).normal(size=(batch, steps, width)).astype("float32"))
    ours = LSTMAttention(units=width)
    peer = keras.layers.AdditiveAttention()

    def forward_ours():
        return ours(x)[0]

    def forward_peer():
        return peer([x, x])

    def backward(layer_call, layer):
        @tf.function
        def step():
            with tf.GradientTape() as tape:
                tape.watch(x)
                loss = tf.reduce_sum(layer_call())
            return tape.gradient(loss, [x] + layer.trainable_weights)
        return step

    forward = {"ours": tf.function(forward_ours), "keras": tf.function(forward_peer)}
    both = {"ours": backward(forward_ours, ours), "keras": backward(forward_peer, peer)}
    results = {}
    for name in ("ours", "keras"):
        forward[name]()  # traces the graph
        both[name]()
        results[name] = (best_of(forward[name], repeat), best_of(both[name], repeat))
    (f_ours, b_ours), (f_keras, b_keras) = results["ours"], results["keras"]
    print(f"layer    ({batch}, {steps}, {width}): LSTMAttention forward {f_ours * 1e3:.2f} ms, "
          f"forward+backward {b_ours * 1e3:.2f} ms; AdditiveAttention {f_keras * 1e3:.2f} ms, "
          f"{b_keras * 1e3:.2f} ms; ratio {f_ours / f_keras:.2f}, {b_ours / b_keras:.2f}")


def bench_event_map(count):
    from quilta_ts_libs.deps.pavi.ml.dl.config import Config
    from quilta_ts_libs.deps.pavi.ml.dl.event_focus import EventFocus

    rng = np.random.default_rng(1)
    sequences = [list(rng.integers(0, 50, size=rng.integers(5, 30))) for _ in range(count)]
    labels = [int(50 // 2 in s) for s in sequences]
    config = Config()
    config.from_json_dict({"layers": [{"type": "LSTM", "units": 16}], "prediction_type": "value",
                           "attention_units": 16, "embedding_output_dim": 16})
    seconds = best_of(lambda: EventFocus().get_predictions_with_highest_attention_states(
        config, sequences, labels, 3, batch_size=32, epochs=1), 1)
    print(f"event    {count} sequences: {seconds:.2f} s per map")


def bench_temporal(series, windows, timesteps):
    import quilta_ts_libs.deps.pavi as pavi
    from quilta_ts_libs.deps.pavi.ml.dl.config import Config
    from quilta_ts_libs.deps.pavi.ml.dl.multivariate_focus import MTSAttention

    n = windows + timesteps
    t = np.arange(n)
    rng = np.random.default_rng(2)
    mts = pavi.multi_time_series({k: pavi.observations(t, np.sin(t / (k + 3.0)) + 0.1 * rng.normal(size=n))
                                  .to_time_series() for k in range(series)})
    config = Config()
    config.from_json_dict({"layers": [{"type": "LSTM", "units": 32}], "prediction_type": "attention",
                           "attention_units": 20})
    focus = MTSAttention(mts, timesteps, 1, config)
    seconds = best_of(lambda: focus.get_mts_temporal_attention(batch_size=64, epochs=1), 1)
    print(f"temporal K = {series}, n = {windows}, T = {timesteps}: "
          f"{seconds:.2f} s per map")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--batch", type=int, default=256)
    parser.add_argument("--steps", type=int, default=100)
    parser.add_argument("--width", type=int, default=64)
    parser.add_argument("--repeat", type=int, default=20)
    parser.add_argument("--sequences", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--series", type=int, default=5)
    parser.add_argument("--windows", type=int, default=2000)
    parser.add_argument("--timesteps", type=int, default=24)
    args = parse_args(parser, argv, batch=8, steps=10, width=4, repeat=1, sequences=[20], windows=20,
                      timesteps=8)
    bench_layer(args.batch, args.steps, args.width, args.repeat)
    for count in args.sequences:
        bench_event_map(count)
    bench_temporal(args.series, args.windows, args.timesteps)


if __name__ == "__main__":
    main()
