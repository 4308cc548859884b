"""Catalogues of engine functions."""
