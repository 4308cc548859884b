"""`TextDirIterator`: the texts of every ".txt" and ".html" file below a directory."""

import os

# File-name endings taken as corpus files (case-sensitive); read for every name tested.
TEST_FILE_EXTENSIONS = [".txt", ".html"]


class TextDirIterator:
    """One-shot iterator over the whole texts of the corpus files below `directory`, in the
    order of a top-down walk; undecodable bytes are dropped."""

    def __init__(self, directory):
        self.text_files = []
        for folder, _, names in os.walk(directory):
            for name in names:
                if any(name.endswith(ending) for ending in TEST_FILE_EXTENSIONS):
                    self.text_files.append(os.path.join(folder, name))
        self.files_iter = iter(self.text_files)

    def __iter__(self):
        return self

    def __next__(self):
        path = next(self.files_iter)
        with open(path, "r", encoding="utf-8", errors="ignore") as f:
            return f.read()

    def __len__(self):
        return len(self.text_files)
