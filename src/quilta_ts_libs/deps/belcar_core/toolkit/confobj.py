"""`Config`: a mapping of configuration values with attribute access.

Reading an absent key as an attribute gives None; setting an attribute stores the item of
that name.
"""


class Config(dict):
    """A dict whose top-level keys read and write as attributes (absent keys read as None)."""

    def __init__(self, config_dict=None, override_env_vars=False):
        # Values come from `config_dict` only; `override_env_vars` is accepted for callers
        # that pass it, and no environment variable ever overrides a value.
        super().__init__(config_dict or {})

    def __getattr__(self, name):
        if name.startswith("__") and name.endswith("__"):
            raise AttributeError(name)
        return self.get(name)

    def __setattr__(self, name, value):
        self[name] = value

    def __delattr__(self, name):
        try:
            del self[name]
        except KeyError:
            raise AttributeError(name) from None

    def to_dict(self):
        """The top-level key/value pairs as a plain dict (nested values shared)."""
        return dict(self)
