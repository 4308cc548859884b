"""Catalogs of what the artifact server offers: models (blocks), workflows and resources."""
