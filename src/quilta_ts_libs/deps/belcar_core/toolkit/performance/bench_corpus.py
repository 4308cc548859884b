"""`bench_corpus_iter`: the corpus iterator for a directory or a JSON-lines file."""

import os

from .json_bench_corpus import JsonDataIterator
from .text_bench_corpus import TextDirIterator


def bench_corpus_iter(directory):
    """A `TextDirIterator` for a directory, a `JsonDataIterator` for a path ending in ".json"."""
    if os.path.isdir(directory):
        return TextDirIterator(directory)
    if directory.endswith(".json"):
        return JsonDataIterator(directory)
    raise ValueError("Incorrect test directory. Must be either a directory or a .json file with `text` attribute")
