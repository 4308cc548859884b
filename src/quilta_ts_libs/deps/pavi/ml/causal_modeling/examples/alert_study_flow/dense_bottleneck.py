"""
Tensorflow graph of a static autoencoder. Used only for baseline experiments.
"""

# Warning: loading this module loads tflearn and switches TensorFlow's v2 behaviour off for the
# whole process (Keras 3 training then fails in it), and sets TensorFlow's log level to errors.
# Use it in a process of its own.

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import _tflearn_shims

import tensorflow as _tf_root

tf = _tf_root.compat.v1
tf.disable_v2_behavior()
tf.logging.set_verbosity(tf.logging.ERROR)

import numpy as np  # noqa: E402
import tflearn  # noqa: E402
from tflearn.layers.core import dropout, fully_connected  # noqa: E402,F401
from tflearn.layers import normalization  # noqa: E402,F401
from tflearn.layers.estimator import regression  # noqa: E402

DISCRETE_KEYWORD = "discrete"

tf.GraphKeys.BOTTLENECK = "bottleneck"

_HIDDEN_WEIGHT_DECAY = 0.001


class static_autoencoder_oh(object):  # noqa: N801  (the public name)
    """Dense autoencoder of one alert's multi-one-hot vector; its narrowest layer is the embedding."""

    def __init__(self, input_descr):
        self.input_descr = input_descr
        self.inputs = None
        assert isinstance(input_descr, list) and len(input_descr) > 0

    @staticmethod
    def create_input_feed_list(input_descr, X):
        """One float64 one-hot array (N, V_i) per segment, from column i of the symbol array X.

        Symbols are truncated toward zero to int32; columns beyond the description are ignored.
        Segments are checked in order and the first failing one is reported.
        """
        from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import _one_hot

        return _one_hot.create_static_feed_list(input_descr, X, DISCRETE_KEYWORD)

    def _cross_entropy(self, preds, _):
        with tf.name_scope("CE"):
            labels = self.inputs / float(len(self.input_descr))
            return tf.reduce_mean(tf.nn.softmax_cross_entropy_with_logits_v2(labels=labels, logits=preds))

    def _mean_square_autoloss(self, preds, _):
        with tf.name_scope("MeanSquare"):
            return tf.reduce_mean(tf.square(preds - self.inputs))

    def get_model_graph(self, nhidden, activation="tanh", dropoutp=None, learning_rate=0.001, tensorboard_verbose=0,
                        tensorboard_dir="/tmp/tensorboard_log", checkpoint_path=None, max_checkpoints=0,
                        which_loss="CE"):
        """Builds a new graph; returns (tflearn DNN, graph). The bottleneck is the first smallest hidden layer."""
        graph = tf.Graph()
        with graph.as_default():
            seg_count = 0
            inputs = []
            if which_loss == "CE":
                loss_fct = self._cross_entropy
            elif which_loss == "mean_square":
                loss_fct = self._mean_square_autoloss
            else:
                raise ValueError("ERROR: unknown loss requested (%s)" % (which_loss,))
            for seg in self.input_descr:
                kind, cardinality = seg
                if kind != DISCRETE_KEYWORD:
                    raise RuntimeError("This implementation does not allow vector input.")
                inp = tf.placeholder(tf.float32, shape=[None, cardinality], name="seg%d_inputoh" % seg_count)
                tf.add_to_collection(tf.GraphKeys.INPUTS, inp)
                inputs.append(inp)
                seg_count += 1
            self.inputs = tf.concat(inputs, axis=-1)
            b = int(np.argmin(nhidden))
            net = self.inputs
            if dropoutp is not None:
                net = dropout(net, 1.0 - dropoutp)
            n_layers = len(nhidden)
            for layer in range(n_layers):
                net = fully_connected(net, nhidden[layer], activation=activation, regularizer="L2",
                                      weight_decay=_HIDDEN_WEIGHT_DECAY)
                if layer == b:
                    tf.add_to_collection(tf.GraphKeys.BOTTLENECK, net)
            net = fully_connected(net, int(self.inputs.get_shape()[-1]), activation="linear")
            net = regression(net, loss=loss_fct, optimizer="adam", learning_rate=learning_rate)
            _tflearn_shims.rectify_tf2_tflearn_issues()
            model = tflearn.DNN(net, tensorboard_verbose=tensorboard_verbose, tensorboard_dir=tensorboard_dir,
                                checkpoint_path=checkpoint_path, max_checkpoints=max_checkpoints)
        return model, graph

