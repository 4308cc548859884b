"""Catalogues of the engine's ready-made functions: ``reducers``, ``transformers`` and ``segmenters``."""
