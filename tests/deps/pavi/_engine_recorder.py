"""A stand-in engine context that records the engine calls the host wrappers make."""


class Node:
    def __init__(self, log, path):
        self._log = log
        self._path = path

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return Node(self._log, f"{self._path}.{name}")

    def __call__(self, *args, **kwargs):
        self._log.append((self._path.rsplit(".", 1)[-1], args))
        return Node(self._log, self._path + "()")

    def __repr__(self):
        return f"<{self._path}>"


class RecordingContext:
    def __init__(self):
        self.log = []
        self.packages = Node(self.log, "packages")

    def calls(self, name):
        return [args for n, args in self.log if n == name]
