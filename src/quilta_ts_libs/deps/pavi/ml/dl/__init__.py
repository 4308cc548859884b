"""Deep-learning forecasters over engine series (Keras on TensorFlow, the `dl` extra).

TensorFlow is loaded only where a network is built or loaded; importing these modules does
not need it.
"""
