"""The block framework's core: lazy data streams, the toolkit (channel logger, coded errors,
quality evaluation, web client) and the augmentor base."""
