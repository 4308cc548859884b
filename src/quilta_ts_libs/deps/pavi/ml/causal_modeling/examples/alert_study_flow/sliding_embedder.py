"""Encodes raw sequences of alerts, through the dynamic autoencoder embedder, into a set of dynamic
vectors, hiding the model and the preprocessing from its user.

``SlidingEmbedder`` loads a packaged sequence autoencoder ("predict" graph, trained weights) and
the alert encoder's dictionaries; ``get_embeddings`` turns a list of alert records into one
embedding per tail-aligned window of the equidistant time grid.

Warning: loading this module loads tflearn, which switches TensorFlow's v2 behaviour off for the
whole process (Keras 3 training then fails in it), and sets TensorFlow's log level to errors.
Use it in a process of its own.
"""

from recurrent_bottleneck import recurrent_bottleneck
import alert_encoder as fe

from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms import stream_shaping

import numpy as np
import tflearn
import tensorflow as tf

tf.compat.v1.logging.set_verbosity(tf.compat.v1.logging.ERROR)


class SlidingEmbedder(object):
    """Window embeddings of alert lists from a packaged sequence autoencoder."""

    def __init__(self, modelfn, num_layers, cell_size, seq_length, l2_weight, fea_dim, fea_descr, dicts_fn,
                 time_resolution, timefield="createTime", timeparsestr="%Y-%m-%dT%H:%M:%SZ", verbose=True,
                 encoder_version="v2"):
        self.num_layers = num_layers
        self.cell_size = cell_size
        self.l2_weight = l2_weight
        self.modelfn = modelfn
        self.X_descr = fea_descr
        self.seq_len = seq_length
        self.fea_dim = fea_dim
        self.dicts_fn = dicts_fn
        self.timefield = timefield
        self.time_resolution = time_resolution
        self.timeparsestr = timeparsestr
        self.verbose = verbose
        self.encoder_version = encoder_version
        self.fea_encoder = fe.alertEncoder(feature_version=self.encoder_version, verbose=self.verbose)
        self.fea_encoder.load(self.dicts_fn)
        if self.verbose:
            print("INFO: Feature encoder initialized.")
        self.ae = recurrent_bottleneck(self.seq_len, self.X_descr, seq2seq_model="basic_rnn", l2_weight=self.l2_weight,
                                       verbose=self.verbose)
        self.DNNmodel, self.graph = self.ae.get_model_graph(
            mode="predict", num_layers=self.num_layers, cell_size=self.cell_size, tensorboard_dir="/dev/null",
            checkpoint_path="/dev/null",
        )
        with self.graph.as_default():
            if self.verbose:
                print("INFO: loading model from %s" % self.modelfn)
            self.DNNmodel.load(self.modelfn)

    # ----------------------------------------------------------------- vectorisation

    def _json_to_vec(self, json_input):
        """(windows n x T x S, None, ids n x T, grid times n x T) of a non-empty, time-ordered alert list."""
        assert self.fea_encoder is not None
        codes, ids, descr = self.fea_encoder.encode(alerts=json_input)
        assert len(codes) == len(json_input)
        times = [float(alert[self.timefield]["epoch_time"]) for alert in json_input]
        zero_pad_code = [cardinality for _, cardinality in descr]
        aligner_cls = stream_shaping.timeStampedToTimeEquidistant
        aligner = aligner_cls(
            time_resolution=self.time_resolution, padding_object=zero_pad_code,
            bucket_assignment_func=aligner_cls._min_distance_bucket_assignment_function,
            reconciliation_func=aligner_cls._default_reconciliation_function, verbose=self.verbose,
        )
        grid_codes, grid_times, grid_origins = aligner.transform(
            events=codes, timestamp_list=times, drop_n_consecutive_paddings=2 * self.seq_len
        )
        if self.verbose:
            print("INFO: Windowing features...")
        windower_cls = stream_shaping.timeEquidistantToWindowed
        windower = windower_cls(wlen=self.seq_len, padding_mode=windower_cls.PADDING_MODE_TAILPADDING,
                                verbose=self.verbose)
        windows = windower.fit(grid_codes, zeroobj=zero_pad_code, dropz=True, drop_non_tail=True)
        win_idx = np.asarray(windower.getOriginalIndexes())
        marker = windower_cls.PADDING_INDEX_MARKER
        grid_origins = np.asarray(grid_origins)
        if win_idx.size == 0:
            # No window: empty results of the documented shapes, not a failure further on.
            win_idx = np.zeros((0, self.seq_len), dtype=np.int64)
            windows = np.zeros((0, self.seq_len, len(zero_pad_code)), dtype=np.asarray(codes).dtype)
        alert_idx = np.append(grid_origins, marker)[np.where(win_idx == marker, len(grid_origins), win_idx)]
        window_ids = np.append(ids, marker)[np.where(alert_idx == marker, len(ids), alert_idx)]
        window_times = np.asarray(grid_times)[win_idx]
        return windows, None, window_ids, window_times

    # ----------------------------------------------------------------- queries

    def get_embeddings(self, json_inp):
        """(embeddings n x cell_size, id and time of each window's last step) of an alert list.

        The embedding of a window is the h state of the encoder's top layer. An alert list that
        yields no window gives three empty arrays (zero rows).
        """
        X, _, ids, timestamps = self._json_to_vec(json_inp)
        if len(X) == 0:
            return np.zeros((0, self.cell_size), dtype=np.float32), ids[:, -1], timestamps[:, -1]
        X_feed = self._get_feed(X)
        E = self._get_embeddings(X_feed)
        return E, ids[:, -1], timestamps[:, -1]

    def get_oh_encodings(self, json_inp):
        """(multi-one-hot first step of every window n x W, ids n x T, times n x T)."""
        X, _, info, timeids = self._json_to_vec(json_inp)
        if len(X) == 0:
            width = sum(int(cardinality) for _, cardinality in self.X_descr)
            return np.zeros((0, width)), info, timeids
        X_oh = np.concatenate(self._get_feed(X), axis=-1)[:, 0, :]
        return X_oh, info, timeids

    def _get_feed(self, fea_vec):
        return recurrent_bottleneck.create_input_feed_list(self.X_descr, fea_vec)

    def _get_embeddings(self, X_feed):
        with self.graph.as_default():
            feed_dict = tflearn.utils.feed_dict_builder(X_feed, None, self.DNNmodel.inputs, None)
            state = self.DNNmodel.session.run(
                tf.compat.v1.get_collection(tf.compat.v1.GraphKeys.HIDDEN_STATE), feed_dict=feed_dict
            )[0]
            # One layer: an LSTM state pair; several layers: one pair per layer, the top one last.
            if not hasattr(state, "_asdict"):
                state = state[-1]
            hidden = state._asdict()["h"]
        return hidden

    def _get_output_probs(self, X_feed):
        """The model's reconstruction as probabilities over the whole one-hot width of a step."""
        preds = np.asarray(self.DNNmodel.predict(list(X_feed) + list(X_feed) + list(X_feed)))
        # Shifted by the row maximum first: the same probabilities without overflow.
        predsp = np.exp(preds - np.max(preds, axis=-1, keepdims=True))
        predsp /= np.expand_dims(np.sum(predsp, axis=-1), axis=-1)
        return predsp
