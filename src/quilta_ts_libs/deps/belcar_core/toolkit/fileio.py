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


def save_txt(text, filename):
    """Writes `text` (UTF-8) to the file `filename`, creating it or replacing its content."""
    with open(filename, "w", encoding="utf-8") as f:
        f.write(text)
