"""`BypassRemote`: the store of a repository that has no remote."""

from quilta_ts_libs.deps.belcar_core.beta.remotes import RemoteClient


class BypassRemote(RemoteClient):
    """Simple implementation of RemoteClient that does nothing!"""

    def list(self, *args, **kwargs):
        """no-op"""
        return []

    def upload(self, *args, **kwargs):
        """no-op"""

    def download(self, *args, **kwargs):
        """no-op"""
