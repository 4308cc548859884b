"""Catalogues of the engine's ready-made functions: ``reducers`` and ``transformers``."""
