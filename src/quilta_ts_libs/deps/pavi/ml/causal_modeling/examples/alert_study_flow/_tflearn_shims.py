"""tflearn 0.5.0 on TensorFlow 2: the repairs it needs, and the graph-mode pieces it builds on.

Loading this module loads tflearn, which switches TensorFlow's v2 behaviour off for the whole
process (eager execution, resource variables): Keras 3 training no longer works in a process
that has loaded it. The incident pipeline's networks therefore run in processes of their own;
library code, tests and benchmarks load these modules in child interpreters.

Before tflearn is imported:

- ``tensorflow.python.util.nest.is_sequence`` (gone from TensorFlow 2) is bound to ``is_nested``;
- ``PIL.Image.ANTIALIAS`` (gone from Pillow 10) is bound to ``PIL.Image.LANCZOS``.

Keras 3 refuses the v1 recurrent cells of ``tf.compat.v1.nn.rnn_cell``; the cells
(``BasicLSTMCell``, ``MultiRNNCell``, ``LSTMStateTuple``) come from tf-keras's legacy v1
``rnn_cell`` module instead, bound here as ``rnn_cell``, and the L2 regulariser from
``tf_keras.regularizers`` as ``l2``.

``rectify_tf2_tflearn_issues`` converts the lazily evaluated regularisation losses of the
default graph into tensors: tflearn's ``DNN`` fails on them with "'_LazyEvalTensor' object has no
attribute 'ref'".
"""

try:
    from tensorflow.python.util import nest as _nest
    import PIL.Image as _pil_image
except ImportError as exc:  # pragma: no cover - depends on the installation
    raise ImportError(
        "the incident pipeline's autoencoders need TensorFlow, tf-keras, tflearn and Pillow: "
        "install the extra 'quilta_ts_libs[incident]'"
    ) from exc

if not hasattr(_nest, "is_sequence"):
    _nest.is_sequence = _nest.is_nested
if not hasattr(_pil_image, "ANTIALIAS"):
    _pil_image.ANTIALIAS = _pil_image.LANCZOS

try:
    import tflearn  # noqa: E402
    import tensorflow as tf  # noqa: E402
    from tf_keras.api._v1.keras.__internal__.legacy import rnn_cell  # noqa: E402
    from tf_keras.regularizers import l2  # noqa: E402
except ImportError as exc:  # pragma: no cover - depends on the installation
    raise ImportError(
        "the incident pipeline's autoencoders need tflearn and tf-keras: install the extra 'quilta_ts_libs[incident]'"
    ) from exc

BasicLSTMCell = rnn_cell.BasicLSTMCell
MultiRNNCell = rnn_cell.MultiRNNCell
LSTMStateTuple = rnn_cell.LSTMStateTuple

_LAZY_TENSOR_TYPE_TEXT = "_LazyEvalTensor"


def rectify_tf2_tflearn_issues():
    """Replaces, in place, every lazily evaluated entry of the default graph's regularisation
    losses by its tensor; other entries, the list's identity, length and order stay."""
    losses = tf.compat.v1.get_collection_ref(tf.compat.v1.GraphKeys.REGULARIZATION_LOSSES)
    n = len(losses)
    for i in range(n):
        if _LAZY_TENSOR_TYPE_TEXT in str(type(losses[i])):
            losses[i] = losses[i]._as_tensor()
        else:
            losses[i] = losses[i]
    return None


__all__ = ["tf", "tflearn", "rnn_cell", "l2", "BasicLSTMCell", "MultiRNNCell", "LSTMStateTuple",
           "rectify_tf2_tflearn_issues"]
