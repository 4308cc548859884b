"""Recurrent attention classifier over sequences of categorical events, and the events it
attends to most.

Keras is imported when a network is built or read, not when this module is loaded.
"""

import numpy as np


def _keras():
    try:
        import keras
    except ImportError as exc:  # depends on the installation
        raise ImportError(
            "EventFocus needs Keras on TensorFlow: install the 'dl' extra (pip install 'quilta_ts_libs[dl]')"
        ) from exc
    return keras


def _attention_classes():
    from quilta_ts_libs.deps.pavi.ml.dl import attention

    return attention.LSTMAttention, attention.BiLSTMAttention


def _training_settings(n, batch_size, epochs):
    """The batch size (about a hundredth of the `n` sequences, at least 1) and the epochs (100)
    used when not given."""
    if batch_size is None:
        batch_size = max(1, int(n / 100))
    if epochs is None:
        epochs = 100
    return batch_size, epochs


def _highest_attention(sequences, attentions, k, decode):
    """Per row, the events of the `k` largest attention weights.

    The weights of a row are those at its event positions (entries other than the padding 0),
    so each event keeps its own weight. A row with fewer than `k` events gives all of them in
    sequence order; otherwise the events at the last `k` indices of numpy's ``argpartition``
    of the weights (kth -k): the event of the smallest selected weight first, the others in
    no defined order. Each event goes through `decode`.
    """
    res = []
    for i in range(len(attentions)):
        x = np.asarray(sequences[i])
        w = np.asarray(attentions[i])
        positions = np.flatnonzero(x != 0)
        seq = x[positions]
        if len(seq) < k:
            res.append([decode(e) for e in seq])
            continue
        att = w[positions]
        max_ind = np.argpartition(att, -k)[-k:]
        res.append([decode(seq[j]) for j in max_ind])
    return res


def _attention_map(model, input):  # noqa: A002
    """The attention weights of `model` for the encoded batch `input`."""
    keras = _keras()
    att_model_output = model.layers[:-2]
    att_model = keras.Model(model.inputs, att_model_output[-1].output)
    att_model.compile(optimizer=keras.optimizers.Adam(), loss="sparse_categorical_crossentropy",
                      metrics=["accuracy"])
    return att_model.predict(input, verbose=0)[1]


class EventFocus:
    """Classifies sequences of categorical events (labels 0 and 1) with an embedding, recurrent
    layers and an attention layer, and reads out the events each sequence's attention favours.

    Events are numbered 1, 2, ... in order of first appearance; 0 is the padding value, masked
    by the embedding and given attention 0.

    Attributes
    ----------
    model : keras.Model or None
        The network of the last training.
    max_sequence_len : int or None
        The longest sequence length given to the last `fit`.
    """

    def __init__(self):
        self.model = None
        self.max_sequence_len = None

    # ------------------------------------------------------------------ vocabulary and encoding
    @staticmethod
    def __get_sequence_index__(sequence_list):
        """(idx, rev_idx): event -> number (1, 2, ... by first appearance) and its inverse."""
        idx, rev_idx = {}, {}
        counter = 1
        for sequence in sequence_list:
            for event in sequence:
                if event in idx:
                    continue
                idx[event] = counter
                rev_idx[counter] = event
                counter += 1
        return idx, rev_idx

    @staticmethod
    def __get_max_seq_len__(sequence):
        """The greatest length among the sequences (0 for none)."""
        longest = 0
        for s in sequence:
            if len(s) > longest:
                longest = len(s)
        return longest

    @staticmethod
    def __get_sequence_array__(seqs, idx):
        """The sequences as rows of event numbers (unpadded; ``KeyError`` for an unknown event).
        Rows of unequal lengths give a one-dimensional array of row lists (numpy makes no
        ragged two-dimensional array)."""
        rows = [[idx[event] for event in s] for s in seqs]
        if len({len(r) for r in rows}) <= 1:
            return np.array(rows)
        out = np.empty(len(rows), dtype=object)
        out[:] = rows
        return out

    # ------------------------------------------------------------------ network
    @staticmethod
    def __get_layer__(layer):
        """A recurrent layer returning whole sequences for an "LSTM" or "BidirectionalLSTM"
        entry; None for another type."""
        layers = _keras().layers
        if layer.type == "LSTM":
            return layers.LSTM(layer.units, return_sequences=True)
        if layer.type == "BidirectionalLSTM":
            return layers.Bidirectional(layers.LSTM(layer.units, return_sequences=True))
        return None

    @staticmethod
    def __build_model__(config, emb_dim, seq_len):
        """The uncompiled network: Input (None,), Embedding (`emb_dim` event numbers, vectors of
        configs "embedding_output_dim" or 128, padding masked), SpatialDropout1D 0.5, the
        recurrent layers of `config`, the attention layer (``LSTMAttention`` of configs
        "attention_units" when that key is present, else ``BiLSTMAttention``), Dropout 0.5 on
        its context and a two-way softmax. The padding mask goes explicitly to the recurrent
        and attention layers."""
        keras = _keras()
        layers = keras.layers
        LSTMAttention, BiLSTMAttention = _attention_classes()
        inp = keras.Input(shape=(None,))
        mask = keras.ops.not_equal(inp, 0)
        output_dim = 128
        if "embedding_output_dim" in config.configs:
            output_dim = config.configs["embedding_output_dim"]
        x = layers.Embedding(input_dim=emb_dim, output_dim=output_dim, input_length=seq_len, mask_zero=True)(inp)
        x = layers.SpatialDropout1D(0.5)(x)
        for i in range(len(config.layers)):
            recurrent = EventFocus.__get_layer__(config.layers[i])
            if recurrent is None:
                raise TypeError(f"unknown recurrent layer type {config.layers[i].type!r}: expected 'LSTM' or "
                                "'BidirectionalLSTM'")
            x = recurrent(x, mask=mask)
        if "attention_units" in config.configs:
            attention = LSTMAttention(units=config.configs["attention_units"])
        else:
            attention = BiLSTMAttention(return_attention=True)
        context, _weights = attention(x, mask=mask)
        x = layers.Dropout(0.5)(context)
        out = layers.Dense(units=2, activation="softmax")(x)
        return keras.Model(inp, out)

    def fit(self, config, dataset, max_input_sequence_len, embedding_input_dim, epochs=None):
        """Build and train a new network on `dataset` (batches of (event numbers padded with 0,
        labels)); `epochs` passes over it (Keras's default of one when None). Returns the
        trained network."""
        keras = _keras()
        self.max_sequence_len = max_input_sequence_len
        self.model = EventFocus.__build_model__(config, embedding_input_dim, self.max_sequence_len)
        self.model.compile(optimizer=keras.optimizers.Adam(), loss="sparse_categorical_crossentropy")
        if epochs is None:
            self.model.fit(dataset)
        else:
            self.model.fit(dataset, epochs=epochs)
        return self.model

    # ------------------------------------------------------------------ readouts
    def get_attention_map(self, input):  # noqa: A002
        """The attention weights of the network for the encoded batch `input`: one row per
        sequence, one weight per step (0 at padding)."""
        return _attention_map(self.model, input)

    def get_prediction_with_highest_attention_states(self, seqs, max_attn_len):
        """(class probabilities, per sequence the event numbers of its `max_attn_len` most
        attended events) for an encoded batch, with the trained network."""
        model = self.model  # one network for both readouts, even if `model` is replaced meanwhile
        prediction = model.predict(seqs, verbose=0)
        attentions = _attention_map(model, seqs)
        res = _highest_attention(np.asarray(seqs), attentions, max_attn_len, int)
        return prediction, res

    def get_predictions_with_highest_attention_states(self, config, sequences, labels, max_len, batch_size=None,
                                                      epochs=None):
        """Train a new network on raw event sequences and their labels (0 or 1) and return
        (class probabilities, per sequence its `max_len` most attended events, as the caller's
        event values).

        Without `batch_size` about a hundredth of the sequences make a batch (at least one);
        without `epochs` training runs 100 epochs.
        """
        keras = _keras()
        idx, rev_idx = EventFocus.__get_sequence_index__(sequences)
        seq_len = EventFocus.__get_max_seq_len__(sequences)
        encoded = [[idx[event] for event in s] for s in sequences]
        padded_seqs = keras.utils.pad_sequences(encoded, padding="post")
        model = EventFocus.__build_model__(config, len(idx) + 1, seq_len)
        model.compile(optimizer=keras.optimizers.Adam(), loss="sparse_categorical_crossentropy")
        # The new network becomes the object's `model`; this call trains and reads its own
        # network, so a caller running beside another one still gets the answers of its data.
        self.model = model
        batch_size, epochs = _training_settings(len(padded_seqs), batch_size, epochs)
        model.fit(padded_seqs, np.array(labels), batch_size=batch_size, epochs=epochs, shuffle=True,
                  verbose=0)
        predictions = model.predict(padded_seqs, verbose=0)
        attentions = _attention_map(model, padded_seqs)
        res = _highest_attention(padded_seqs, attentions, max_len, lambda e: rev_idx[int(e)])
        return predictions, res
