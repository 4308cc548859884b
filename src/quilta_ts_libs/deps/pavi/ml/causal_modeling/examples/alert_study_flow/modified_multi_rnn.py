"""Stacked recurrent cell of the incident pipeline's sequence autoencoder.

``MultiRNNCell`` stacks recurrent cells with tuple states (one LSTM state pair per layer, in
layer order) on tf-keras's legacy v1 cell, so that TensorFlow's ``static_rnn``, the decoder loop
of recurrent_bottleneck and a deep copy accept it. Its one addition is the keyword
``output_is_tuple``: when true, the cell's output at a step is the concatenation, along the last
axis, of the outputs of all layers (bottom layer first) instead of the top layer's output alone,
so that a consumer sees every layer; the state is the same either way.

Loading this module loads tflearn (see ``_tflearn_shims``): load it in a process of its own.
"""

import tensorflow as tf

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import _tflearn_shims


class MultiRNNCell(_tflearn_shims.MultiRNNCell):
    """RNN cell composed sequentially of multiple cells (tuple states only)."""

    def __init__(self, cells, state_is_tuple=True, output_is_tuple=False):
        if not state_is_tuple:
            raise ValueError("MultiRNNCell keeps one state per layer: state_is_tuple must be true")
        super().__init__(list(cells), state_is_tuple=True)
        self._output_is_tuple = bool(output_is_tuple)

    @property
    def output_is_tuple(self):
        return self._output_is_tuple

    @property
    def output_size(self):
        if self._output_is_tuple:
            return sum(int(cell.output_size) for cell in self._cells)
        return self._cells[-1].output_size

    def call(self, inputs, state):
        if not tf.nest.is_nested(state) or len(state) != len(self._cells):
            raise ValueError("Expected a state tuple of length %d, but received: %s" % (len(self._cells), state))
        cur_inp = inputs
        new_states = []
        layer_outputs = []
        for i, cell in enumerate(self._cells):
            with tf.compat.v1.variable_scope("cell_%d" % i):
                cur_inp, new_state = cell(cur_inp, state[i])
                new_states.append(new_state)
                layer_outputs.append(cur_inp)
        output = tf.concat(layer_outputs, axis=-1) if self._output_is_tuple else cur_inp
        return output, tuple(new_states)
