"""Encodes alerts one by one, through the static (per-alert) dense autoencoder, into embeddings.

``PointwiseEmbedder`` rebuilds the static autoencoder's graph, loads its trained weights and the
alert encoder's dictionaries; ``get_embeddings`` turns a list of alert records into one bottleneck
vector per record, with no time grid and no windowing. It is the baseline of the alert search.

Warning: loading this module switches TensorFlow's v2 behaviour off for the whole process (Keras 3
training then fails in it) and sets TensorFlow's log level to errors. Use it in a process of its own.
"""

import tensorflow as _tf_root

tf = _tf_root.compat.v1
tf.disable_v2_behavior()
tf.logging.set_verbosity(tf.logging.ERROR)

from recurrent_bottleneck import recurrent_bottleneck  # noqa: E402,F401
from dense_bottleneck import static_autoencoder_oh  # noqa: E402
import shared_keys  # noqa: E402,F401
import alert_encoder as fe  # noqa: E402

from quilta_ts_libs.deps.pavi.ml.causal_modeling import _restricted_pickle  # noqa: E402

import numpy as np  # noqa: E402
import tflearn  # noqa: E402


class PointwiseEmbedder(object):
    """Per-alert embeddings from a trained static dense autoencoder."""

    def __init__(self, modelfn, layer_sizes, dropout_prob, l2_weight, dicts_fn, fea_descr, verbose=True,
                 encoder_version="v2", timefield="updateTime", idfield="id"):
        self.layer_sizes = layer_sizes
        self.l2_weight = l2_weight
        self.modelfn = modelfn
        self.X_descr = fea_descr
        self.dicts_fn = dicts_fn
        self.dropout_prob = dropout_prob
        self.dicts = None
        self.tokenize_func = fe.alertEncoder.my_tokenize
        self.verbose = verbose
        self.timefield = timefield
        self.idfield = idfield
        self.encoder_version = encoder_version
        self.static_encoder_func = fe.alertEncoder.encode_one_pellar_alert_v4
        self.DNNmodel = None
        self.graph = None
        # The dictionaries file is data: builtin containers and scalars load, nothing else
        # (a foreign pickle would otherwise run code here).
        with open(dicts_fn, "rb") as handle:
            self.dicts = _restricted_pickle.load(handle)
            if self.verbose:
                print("INFO: Read dictionaries from %s" % dicts_fn)
        ae = static_autoencoder_oh(self.X_descr)
        self.DNNmodel, self.graph = ae.get_model_graph(
            self.layer_sizes, dropoutp=self.dropout_prob, tensorboard_dir="/dev/null", checkpoint_path="/dev/null",
            which_loss="CE",
        )
        with self.graph.as_default():
            print("INFO: loading model from %s" % self.modelfn)
            self.DNNmodel.load(self.modelfn)
            # tflearn stores its training-mode flag with the weights, set while the model was
            # fitted: left so, the dropout layer stays active and embeddings come out random.
            tflearn.is_training(False, session=self.DNNmodel.session)

    def _json_to_vec(self, json_input):
        """(code vectors, (id, time-field value) pairs, positions), one entry per record in order."""
        vecs, info, positions = [], [], []
        for c, alert in enumerate(json_input):
            vecs.append(self.static_encoder_func(alert, master_dict=self.dicts, text_preproc_fct=self.tokenize_func,
                                                 generate_descr=False))
            info.append((alert[self.idfield], alert[self.timefield]))
            positions.append(c)
        return vecs, info, positions

    def get_embeddings(self, json_inp):
        """(embeddings n x bottleneck width, (id, time-field value) array, positions 0..n-1)."""
        vecs, info, positions = self._json_to_vec(json_inp)
        X = np.asarray(vecs)
        X_feed = self._get_feed(X)
        E = self._get_embeddings(X_feed)
        return E, np.asarray(info), positions

    def _get_feed(self, fea_vec):
        return static_autoencoder_oh.create_input_feed_list(self.X_descr, fea_vec)

    def _get_embeddings(self, X_feed):
        with self.graph.as_default():
            feed_dict = tflearn.utils.feed_dict_builder(X_feed, None, self.DNNmodel.inputs, None)
            return self.DNNmodel.session.run(tf.get_collection(tf.GraphKeys.BOTTLENECK), feed_dict=feed_dict)[0]

    def _get_output_probs(self, X_feed):
        """The model's reconstruction as probabilities over the last axis (softmax of the outputs)."""
        preds = np.asarray(self.DNNmodel.predict(X_feed))
        # Shifted by the row maximum first: the same probabilities without overflow.
        predsp = np.exp(preds - np.max(preds, axis=-1, keepdims=True))
        predsp /= np.sum(predsp, axis=-1, keepdims=True)
        return predsp
