"""Whole-file loaders used by the directory sources of the lazy data streams."""

import json


def load_txt(path):
    """The entire text of the file at `path`, decoded as UTF-8."""
    with open(path, "r", encoding="utf-8") as f:
        return f.read()


def load_json(path):
    """The JSON value held by the file at `path` (a dict for an object, a list for an array)."""
    with open(path, "r", encoding="utf-8") as f:
        return json.load(f)
