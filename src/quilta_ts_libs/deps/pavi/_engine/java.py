"""Host stand-ins for the few platform collection classes that engine callers construct."""


class HashMap(dict):
    """A map that keeps first-insertion order (``put``, ``get``, ``containsKey``, ``size``)."""

    def put(self, key, value):
        previous = dict.get(self, key)
        self[key] = value
        return previous

    def containsKey(self, key):  # noqa: N802 (engine naming)
        return key in self

    def size(self):
        return len(self)

    def isEmpty(self):  # noqa: N802
        return len(self) == 0

    def entrySet(self):  # noqa: N802
        return list(self.items())


class ArrayList(list):
    """A list with the engine's ``add``, ``get`` and ``size``."""

    def add(self, value):
        self.append(value)
        return True

    def get(self, index):
        return self[index]

    def size(self):
        return len(self)

    def isEmpty(self):  # noqa: N802
        return len(self) == 0
