"""Encoder-Decoder architecture definitions (Tensorflow) with multi-embedding input and regression output

The sequence autoencoder of the incident pipeline, built in TensorFlow graph mode with tflearn:
per-segment one-hot windows of alert codes go through a recurrent encoder, whose final state is
the window's embedding (graph collection "hidden_state"), and a teacher-forced recurrent decoder
that reproduces them under a softmax cross-entropy objective.

Warning: loading this module loads tflearn, which switches TensorFlow's v2 behaviour off for the
whole process (Keras 3 training then fails in it), and sets TensorFlow's log level to errors.
Use it in a process of its own.
"""

import logging

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import _tflearn_shims

import tflearn
import tensorflow as tf

tf.compat.v1.logging.set_verbosity(tf.compat.v1.logging.ERROR)

from copy import deepcopy  # noqa: E402
import numpy as np  # noqa: E402
from tensorflow.python.ops import array_ops  # noqa: E402,F401
from tensorflow.python.ops import nn_ops  # noqa: E402,F401
from tensorflow.python.ops import rnn  # noqa: E402
from tensorflow.python.util import nest  # noqa: E402,F401
import inspect  # noqa: E402

import modified_multi_rnn as altrnn  # noqa: E402

rnn_cell = _tflearn_shims.rnn_cell

getargspec = inspect.getfullargspec if hasattr(inspect, "getfullargspec") else inspect.getargspec

DISCRETE_KEYWORD = "discrete"

tf.compat.v1.GraphKeys.ATTENTION_MASKS = "attention_masks"
tf.compat.v1.GraphKeys.WHITEBOX_FEATURES = "whitebox_features"
tf.compat.v1.GraphKeys.HIDDEN_STATE = "hidden_state"
tf.compat.v1.GraphKeys.BOTTLENECK_FEATURES = "bottleneck_features"

_log = logging.getLogger(__name__)


def rnn_decoder(decoder_inputs, initial_state, cell, projection_dim=None, loop_function=None, use_previous_from_t=0,
                loop_fuse_range=None, scope=None, verbose=True):
    """Unrolls ``cell`` over ``decoder_inputs``; returns (outputs, states), one entry per step.

    From step ``use_previous_from_t`` on, a step's input is ``loop_function(prev, i)`` of the
    previous output, or, with ``loop_fuse_range`` (from, to), the given input with the columns
    from..to (inclusive) taken from the previous output. Outputs pass through a linear layer
    "cell_proj" of ``projection_dim`` units when it is given.
    """
    if loop_fuse_range is not None:
        inp_width = decoder_inputs[0].get_shape()[-1]
        assert len(loop_fuse_range) == 2
        assert np.max(loop_fuse_range) < inp_width
        assert np.min(loop_fuse_range) >= 0
    with tf.compat.v1.variable_scope(scope or "rnn_decoder"):
        state = initial_state
        outputs = []
        states = []
        prev = None
        for i, inp in enumerate(decoder_inputs):
            if prev is not None:
                if i >= use_previous_from_t:
                    if loop_fuse_range is None:
                        if verbose:
                            print("INFO: using previous decoder output for time slot t=%d" % i)
                        with tf.compat.v1.variable_scope("loop_function", reuse=True):
                            inp = loop_function(prev, i)
                    else:
                        if verbose:
                            print("INFO: using masked FUSION (from/to=%d/%d) of previous decoder output for time slot t=%d"
                                  % (loop_fuse_range[0], loop_fuse_range[1], i))
                        with tf.compat.v1.variable_scope("loop_function", reuse=True):
                            fuse_from, fuse_to = loop_fuse_range[0], loop_fuse_range[1]
                            inp = tf.concat(
                                [inp[..., :fuse_from], prev[..., fuse_from:fuse_to + 1], inp[..., fuse_to + 1:]], axis=-1
                            )
                elif verbose:
                    print("INFO: using decoder inputs (GT) for time slot t=%d" % i)
            if i > 0:
                tf.compat.v1.get_variable_scope().reuse_variables()
            output, state = cell(inp, state)
            if projection_dim is not None:
                output = tflearn.fully_connected(output, projection_dim, activation="linear", scope="cell_proj",
                                                 reuse=i > 0)
            outputs.append(output)
            states.append(state)
            if loop_function is not None:
                prev = output
    return outputs, states


class recurrent_bottleneck(object):  # noqa: N801  (the public name)
    """Main class for encoder-decoder regressor"""

    AVAILABLE_MODELS = ["basic_rnn", "attention_rnn", "basic_rnn_with_variances", "basic_rnn_with_vardropout"]

    def __init__(self, in_seq_len, input_descr, seq2seq_model=None, verbose=None, name=None, data_dir=None,
                 go_value=-1, l2_weight=None, num_att_heads=1, att_look_at_all_layers=False, nll_variance_mode=0,
                 hidden_state_ae_layers=None, out_seq_len=None):
        self.seq2seq_model = seq2seq_model if seq2seq_model else "basic_rnn"
        assert self.seq2seq_model in self.AVAILABLE_MODELS
        if self.seq2seq_model != "basic_rnn":
            _log.warning("model variant %r is accepted, but only 'basic_rnn' can be built", self.seq2seq_model)
        self.in_seq_len = in_seq_len
        self.out_seq_len = out_seq_len if out_seq_len is not None else self.in_seq_len
        self.out_seq_dim = None
        self.dec_inp_dim = self.out_seq_dim
        self.verbose = verbose if verbose else 0
        self.input_descr = input_descr
        assert isinstance(self.input_descr, list) and len(self.input_descr) > 0
        self.model_instance = None
        self.name = name
        self.data_dir = data_dir
        self.go_value = go_value
        self.initializer = None
        if l2_weight is None:
            self.l2_weight = None
        elif isinstance(l2_weight, float):
            self.l2_weight = l2_weight
        else:
            self.l2_weight = float(l2_weight)
        self.regularizer = None
        if self.l2_weight and self.l2_weight > 0.0:
            self.regularizer = _tflearn_shims.l2(l=0.5 * self.l2_weight)
        self.graph = None
        self.num_att_heads = num_att_heads
        self.att_look_at_all_layers = att_look_at_all_layers
        self.nll_variance_mode = nll_variance_mode
        self.hidden_state_ae = hidden_state_ae_layers
        if self.verbose and self.in_seq_len != self.out_seq_len:
            print("WARN: AE re-configured for prediction!")

    # ----------------------------------------------------------------- element losses

    @staticmethod
    def _mean_square_loss(targets, preds):
        with tf.compat.v1.name_scope("MeanSquare"):
            return tf.reduce_mean(input_tensor=tf.square(preds - targets))

    @staticmethod
    def _cross_entropy(targets, preds):
        with tf.compat.v1.name_scope("CE"):
            return tf.reduce_mean(input_tensor=tf.nn.softmax_cross_entropy_with_logits(labels=targets, logits=preds))

    @staticmethod
    def _mean_loglikelihood_loss(targets, preds, lvariance):
        with tf.compat.v1.name_scope("NegLogLikelihood"):
            sq = tf.square(preds - targets)
            return tf.reduce_mean(input_tensor=tf.divide(sq, tf.exp(lvariance)) + lvariance)

    @staticmethod
    def _mean_loglikelihood_loss_no_variance(targets, preds, lvariance):
        with tf.compat.v1.name_scope("NegLogLikelihood"):
            return tf.reduce_mean(input_tensor=tf.square(preds - targets))

    # ----------------------------------------------------------------- step-wise sequence losses

    @staticmethod
    def _seq_loss_by_example(logits, targets, average_across_timesteps=True, loss_function=_mean_square_loss,
                             name=None, normfactor=1.0):
        """Calculates loss sample-wise

        ``normfactor`` is used to descale multi-segment one-hot encodings.
        """
        if len(targets) != len(logits):
            raise ValueError("Lengths of logits, and targets must be the same %d, %d." % (len(logits), len(targets)))
        with tf.compat.v1.name_scope(name, "sequence_loss_by_example", list(logits) + list(targets)):
            L = []
            for logit, target in zip(logits, targets):
                L.append(loss_function(tf.divide(target, normfactor), logit))
            if average_across_timesteps:
                L = tf.reduce_mean(input_tensor=L)
        return L

    @staticmethod
    def _seq_loss_with_variance_by_example(logits, targets, average_across_timesteps=True,
                                           loss_function=_mean_loglikelihood_loss, name=None):
        """Calculates likelihood loss sample-wise"""
        if len(targets) != len(logits):
            raise ValueError("Lengths of logits, and targets must be the same %d, %d." % (len(logits), len(targets)))
        targsdim = int(targets[0].get_shape()[-1])
        assert 2 * targsdim == logits[0].get_shape()[-1]
        with tf.compat.v1.name_scope(name, "sequence_likelihood_loss_by_example", list(logits) + list(targets)):
            L = []
            for logit, target in zip(logits, targets):
                L.append(loss_function(target, logit[..., :targsdim], logit[..., targsdim:]))
            if average_across_timesteps:
                L = tf.reduce_mean(input_tensor=L)
        return L

    # ----------------------------------------------------------------- loop functions

    @staticmethod
    def _direct_loop_function(prev, _):
        return prev

    @staticmethod
    def _direct_loop_function_with_variances(prev, _):
        assert prev.get_shape()[-1] % 2 == 0
        h = int(int(prev.get_shape()[-1]) / 2)
        return prev[..., :h]

    # ----------------------------------------------------------------- sequence losses

    def _add_l2(self, cost):
        reg_losses = None
        if self.graph is not None:
            reg_losses = self.graph.get_collection(tf.compat.v1.GraphKeys.REGULARIZATION_LOSSES)
        if isinstance(reg_losses, list) and len(reg_losses) > 0:
            l2_loss = tf.reduce_sum(input_tensor=reg_losses, name="acc_L2_loss")
            cost = cost + l2_loss
        return cost

    def _sequence_loss(self, y_pred, y_true):
        """Entry point for sequence loss"""
        if self.verbose > 2:
            print("my_sequence_loss y_pred=" + str(y_pred) + ", y_true=" + str(y_true))
        logits = tf.unstack(y_pred, axis=1)
        targets = tf.unstack(y_true, axis=1)
        with tf.name_scope(name="sequence_loss"):
            cost = tf.reduce_sum(
                input_tensor=self._seq_loss_by_example(logits, targets, loss_function=self._mean_square_loss)
            )
            return self._add_l2(cost)

    def _sequence_ae_loss_ce(self, y_pred, y_true):
        """Entry point for sequence loss"""
        if self.verbose > 2:
            print("my_sequence_loss y_pred=%s" % (y_pred,))
        logits = tf.unstack(y_pred, axis=1)
        targets = self.outputs
        normfactor = float(len(self.input_descr))
        with tf.name_scope(name="sequence_ae_loss_ce"):
            cost = tf.reduce_sum(
                input_tensor=self._seq_loss_by_example(logits, targets, loss_function=self._cross_entropy,
                                                       normfactor=normfactor)
            )
            return self._add_l2(cost)

    def _sequence_loss_with_variances(self, y_pred, y_true):
        """Entry point for sequence loss"""
        if self.verbose > 2:
            print("_sequence_likelihood_loss y_pred=" + str(y_pred) + ", y_true=" + str(y_true))
        logits = tf.unstack(y_pred, axis=1)
        targets = tf.unstack(y_true, axis=1)
        which_loss_fct = self._mean_loglikelihood_loss
        if self.nll_variance_mode == 2:
            which_loss_fct = self._mean_loglikelihood_loss_no_variance
        with tf.name_scope(name="sequence_likelihood_loss"):
            cost = tf.reduce_sum(
                input_tensor=self._seq_loss_with_variance_by_example(logits, targets, loss_function=which_loss_fct)
            )
            return self._add_l2(cost)

    @staticmethod
    def rectify_tf2_tflearn_issues():
        """Turns the lazily evaluated regularisation losses of the default graph into tensors (in place)."""
        return _tflearn_shims.rectify_tf2_tflearn_issues()

    # ----------------------------------------------------------------- input feeds

    @staticmethod
    def create_input_feed_list(input_descr, X):
        """generates a list from X according to descr that is consumable by TF placeholders

        One float64 array (samples, time steps, cardinality) per segment of ``input_descr``, one-hot
        at the code of every step; codes are truncated toward zero to int32 first.
        """
        from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import _one_hot

        return _one_hot.create_input_feed_list(input_descr, X, DISCRETE_KEYWORD)

    # ----------------------------------------------------------------- the model graph

    def get_model_graph(self, mode="train", num_layers=1, cell_size=32, cell_type="BasicLSTMCell", learning_rate=0.0001,
                        tensorboard_verbose=0, tensorboard_dir="/tmp/tensorboard_log", checkpoint_path=None,
                        max_checkpoints=0, use_previous_from_t=0, dec_fuse_previous_from_to=None, input_keep_prob=1.0,
                        output_keep_prob=1.0, state_keep_prob=1.0, apply_encoder_dropout=False):
        """Builds a new graph in "train" or "predict" mode; returns (tflearn DNN, graph).

        The keep probabilities and ``apply_encoder_dropout`` are accepted and do not change the
        graph (a warning is logged when they ask for dropout).
        """
        assert mode in ("train", "predict")
        if not checkpoint_path:
            checkpoint_path = (str(self.data_dir) if self.data_dir else "") + ("/" if self.data_dir else "") + \
                "s2s_checkpoint.tfl"
        if apply_encoder_dropout or any(p != 1.0 for p in (input_keep_prob, output_keep_prob, state_keep_prob)):
            _log.warning("dropout is not built: the keep probabilities and apply_encoder_dropout leave the graph unchanged")

        GO_VALUE = self.go_value
        self.graph = tf.Graph()
        oh_inputs, oh_outputs, oh_decinputs = [], [], []
        keys = tf.compat.v1.GraphKeys

        def _get_a_cell(cell_size):
            return getattr(rnn_cell, cell_type)(cell_size, state_is_tuple=True)

        with self.graph.as_default():
            c = 0
            for kwd, cardinality in self.input_descr:
                if kwd != DISCRETE_KEYWORD:
                    raise RuntimeError("This implementation does not allow vector input.")
                ph = tf.compat.v1.placeholder(tf.float32, shape=[None, self.in_seq_len, cardinality],
                                              name="seg%d_inputoh" % c)
                tf.compat.v1.add_to_collection(keys.INPUTS, ph)
                oh_inputs.append(ph)
                c += 1
            c = 0
            for kwd, cardinality in self.input_descr:
                ph = tf.compat.v1.placeholder(tf.float32, shape=[None, self.out_seq_len, cardinality],
                                              name="seg%d_decinoh" % c)
                tf.compat.v1.add_to_collection(keys.INPUTS, ph)
                oh_decinputs.append(ph)
                c += 1
            c = 0
            for kwd, cardinality in self.input_descr:
                ph = tf.compat.v1.placeholder(tf.float32, shape=[None, self.out_seq_len, cardinality],
                                              name="seg%d_outputoh" % c)
                tf.compat.v1.add_to_collection(keys.INPUTS, ph)
                oh_outputs.append(ph)
                c += 1

            encoder_inputs = tf.concat(oh_inputs, axis=2)
            self.dec_inp_dim = int(encoder_inputs.get_shape()[-1])
            self.out_seq_dim = self.dec_inp_dim
            encoder_inputs = tf.unstack(encoder_inputs, axis=1)
            decoder_inputs = tf.unstack(tf.concat(oh_decinputs, axis=2), axis=1)
            go_input = tf.multiply(tf.ones_like(decoder_inputs[0], dtype=tf.float32), GO_VALUE)
            decoder_inputs = [go_input] + decoder_inputs[:self.out_seq_len - 1]
            decoder_outputs = tf.unstack(tf.concat(oh_outputs, axis=2), axis=1)
            self.inputs = decoder_inputs
            self.outputs = decoder_outputs

            if num_layers == 1:
                dec_cell = _get_a_cell(cell_size)
            elif self.att_look_at_all_layers:
                if "output_is_tuple" not in getargspec(altrnn.MultiRNNCell).args:
                    raise RuntimeError(
                        "ERROR: attention from all layers was requested, but the installed multi-layer cell "
                        'does not support it: the module "rnn_cell_impl" needs a MultiRNNCell that accepts '
                        "output_is_tuple."
                    )
                dec_cell = altrnn.MultiRNNCell([_get_a_cell(cell_size) for _ in range(num_layers)],
                                               output_is_tuple=self.att_look_at_all_layers)
            else:
                dec_cell = altrnn.MultiRNNCell([_get_a_cell(cell_size) for _ in range(num_layers)])

            which_loss_function = self._sequence_ae_loss_ce

            if self.seq2seq_model != "basic_rnn":
                raise NotImplementedError("Unknown seq2seq model requested %s" % self.seq2seq_model)
            with tf.compat.v1.variable_scope("basic_rnn_seq2seq", regularizer=self.regularizer):
                enc_cell = deepcopy(dec_cell)
                _, enc_state = rnn.static_rnn(enc_cell, encoder_inputs, dtype=tf.float32)
                tf.compat.v1.add_to_collection(keys.HIDDEN_STATE, enc_state)
                if self.hidden_state_ae is not None:
                    enc_state = self._hidden_state_autoencoder(enc_state, num_layers, cell_size)
                loop_function = None if mode == "train" else recurrent_bottleneck._direct_loop_function
                model_outputs, states = rnn_decoder(
                    decoder_inputs, enc_state, dec_cell, projection_dim=self.out_seq_dim, loop_function=loop_function,
                    use_previous_from_t=use_previous_from_t, loop_fuse_range=dec_fuse_previous_from_to,
                    verbose=self.verbose,
                )
                tf.compat.v1.add_to_collection(keys.WHITEBOX_FEATURES, states)
            tf.compat.v1.add_to_collection(keys.LAYER_VARIABLES + "/" + "seq2seq_model", model_outputs)
            network = tf.stack(model_outputs, axis=1)
            if self.verbose > 3:
                all_vars = tf.compat.v1.get_collection(keys.VARIABLES)
                print("INFO: all_vars = %s" % (all_vars,))
            network = tflearn.regression(network, placeholder=None, optimizer="adam", learning_rate=learning_rate,
                                         loss=which_loss_function, metric=None, name="Y", trainable_vars=None)
            recurrent_bottleneck.rectify_tf2_tflearn_issues()
            model = tflearn.DNN(network, tensorboard_verbose=tensorboard_verbose, tensorboard_dir=tensorboard_dir,
                                checkpoint_path=checkpoint_path, max_checkpoints=max_checkpoints)
        return model, self.graph

    def _hidden_state_autoencoder(self, enc_state, num_layers, cell_size):
        """The encoder state through a linear bottleneck and back, per decoder layer and per branch (c, h)."""
        assert isinstance(self.hidden_state_ae, list)
        init_state = []
        for l in range(num_layers):  # noqa: E741
            if num_layers == 1:
                fields = enc_state._asdict()
                net_h, net_c = fields["h"], fields["c"]
            else:
                net_h = tf.concat([enc_state[j]._asdict()["h"] for j in range(len(enc_state))], axis=-1)
                net_c = tf.concat([enc_state[j]._asdict()["c"] for j in range(len(enc_state))], axis=-1)
            bottleneck_id = np.argmin(self.hidden_state_ae)
            i = -1
            for i, ls in enumerate(self.hidden_state_ae):
                net_h = tflearn.fully_connected(net_h, ls, activation="linear", scope="hidden_ae_h_%d_%d" % (i, l))
                net_c = tflearn.fully_connected(net_c, ls, activation="linear", scope="hidden_ae_c_%d_%d" % (i, l))
                if i == bottleneck_id:
                    tf.compat.v1.add_to_collection(tf.compat.v1.GraphKeys.BOTTLENECK_FEATURES, net_h)
            htensor = tflearn.fully_connected(net_h, cell_size, activation="linear",
                                              scope="hidden_ae_h_%d_%d" % (i + 1, l))
            ctensor = tflearn.fully_connected(net_c, cell_size, activation="linear",
                                              scope="hidden_ae_c_%d_%d" % (i + 1, l))
            init_state.append(rnn_cell.LSTMStateTuple(ctensor, htensor))
        return init_state[0] if num_layers == 1 else tuple(init_state)
