"""Additive attention layers over the steps of a sequence (Keras).

`LSTMAttention` scores each step of its input with tanh(h W + b) · v, normalises the scores with
a softmax over the steps and returns the pair (context, weights): the weighted sum of the steps,
one vector per sample, and the weights, one row per sample. `BiLSTMAttention` first runs a
bidirectional LSTM of its own over the input and attends over its outputs the same way.

Masked steps (padding) get a weight of exactly 0; every other step a strictly positive weight:
scores are taken relative to the largest one of their row and floored at -60 before the
exponential, so that no step's weight underflows to 0 in float32, however peaked the
attention. A row without any unmasked step gets weights all 0 and a context of 0.

The classes are defined when first looked up (Keras is imported then), so importing this module
does not load TensorFlow.
"""

_MIN_SCORE = -60.0
_classes = {}


def _keras():
    try:
        import keras
    except ImportError as exc:  # depends on the installation
        raise ImportError(
            "the attention layers need Keras on TensorFlow: install the 'dl' extra "
            "(pip install 'quilta_ts_libs[dl]')"
        ) from exc
    return keras


def _define():
    keras = _keras()
    ops = keras.ops

    def masked_softmax(scores, mask):
        """Softmax over the last axis of (batch, steps) scores, exactly 0 where `mask` is false."""
        if mask is None:
            valid = ops.ones_like(scores)
        else:
            valid = ops.cast(mask, scores.dtype)
        keep = valid > 0
        lowest = ops.min(scores) - 1.0
        top = ops.max(ops.where(keep, scores, lowest), axis=-1, keepdims=True)
        # Masked steps never reach the exponential (their scores may lie far above the top).
        shifted = ops.where(keep, ops.maximum(scores - top, _MIN_SCORE), _MIN_SCORE)
        e = ops.exp(shifted) * valid
        total = ops.sum(e, axis=-1, keepdims=True)
        return e / ops.where(total > 0, total, ops.ones_like(total))

    class _AdditiveAttention(keras.layers.Layer):
        def __init__(self, units, **kwargs):
            super().__init__(**kwargs)
            self.units = units
            self.supports_masking = True

        def _build_scores(self, width):
            self.W = self.add_weight(name="W", shape=(width, self.units), initializer="glorot_uniform")
            self.b = self.add_weight(name="b", shape=(self.units,), initializer="zeros")
            self.v = self.add_weight(name="v", shape=(self.units,), initializer="glorot_uniform")

        def _attend(self, steps, mask):
            hidden = ops.tanh(ops.matmul(steps, self.W) + self.b)
            scores = ops.sum(hidden * self.v, axis=-1)
            weights = masked_softmax(scores, mask)
            context = ops.sum(steps * ops.expand_dims(weights, -1), axis=1)
            return context, weights

        def compute_mask(self, inputs, mask=None):
            return None

    @keras.saving.register_keras_serializable(package="quilta_ts_libs")
    class LSTMAttention(_AdditiveAttention):
        """Additive attention over the steps of a (batch, steps, width) input; returns
        (context (batch, width), weights (batch, steps)).

        Parameters
        ----------
        units : int
            Width of the scoring layer.
        """

        def __init__(self, units=20, **kwargs):
            super().__init__(units, **kwargs)

        def build(self, input_shape):
            self._build_scores(input_shape[-1])

        def call(self, inputs, mask=None):
            return self._attend(inputs, mask)

        def compute_output_shape(self, input_shape):
            return (input_shape[0], input_shape[-1]), (input_shape[0], input_shape[1])

        def get_config(self):
            return {**super().get_config(), "units": self.units}

    @keras.saving.register_keras_serializable(package="quilta_ts_libs")
    class BiLSTMAttention(_AdditiveAttention):
        """A bidirectional LSTM of `lstm_units` units each way, then additive attention over its
        outputs; returns (context (batch, 2 lstm_units), weights (batch, steps)), or the context
        alone without `return_attention`.

        Parameters
        ----------
        return_attention : bool, default False
        lstm_units : int, default 64
        units : int, default 64
            Width of the scoring layer.
        """

        def __init__(self, return_attention=False, lstm_units=64, units=64, **kwargs):
            super().__init__(units, **kwargs)
            self.return_attention = return_attention
            self.lstm_units = lstm_units
            self.recurrent = keras.layers.Bidirectional(keras.layers.LSTM(lstm_units, return_sequences=True))

        def build(self, input_shape):
            self.recurrent.build(input_shape)
            self._build_scores(2 * self.lstm_units)

        def call(self, inputs, mask=None):
            steps = self.recurrent(inputs, mask=mask)
            context, weights = self._attend(steps, mask)
            return (context, weights) if self.return_attention else context

        def compute_output_shape(self, input_shape):
            context = (input_shape[0], 2 * self.lstm_units)
            return (context, (input_shape[0], input_shape[1])) if self.return_attention else context

        def get_config(self):
            return {**super().get_config(), "return_attention": self.return_attention,
                    "lstm_units": self.lstm_units, "units": self.units}

    _classes.update(LSTMAttention=LSTMAttention, BiLSTMAttention=BiLSTMAttention)


def __getattr__(name):
    if name in ("LSTMAttention", "BiLSTMAttention"):
        if not _classes:
            _define()
        return _classes[name]
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
