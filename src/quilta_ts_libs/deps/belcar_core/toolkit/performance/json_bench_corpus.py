"""`JsonDataIterator`: the "text" values of a JSON-lines corpus file."""

import json


class JsonDataIterator:
    """One-shot iterator over the "text" value of every line's JSON object (None when a line's
    object has none) of the JSON-lines file `directory`."""

    def __init__(self, directory):
        with open(directory, "r", encoding="utf-8", errors="ignore") as f:
            self.files = f.readlines()
        self.files_iter = iter(self.files)

    def __iter__(self):
        return self

    def __next__(self):
        value = json.loads(next(self.files_iter))
        if "text" in value:
            return value["text"]
        return None

    def __len__(self):
        return len(self.files)
