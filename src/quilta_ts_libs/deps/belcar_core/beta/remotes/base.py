"""`RemoteClient`: what every remote file store offers the artifact repository."""

import abc


class RemoteClient(abc.ABC):
    """A remote file store: list a folder, upload one local file, download one remote file."""

    @abc.abstractmethod
    def list(self, *args, **kwargs):
        """The names of the files in a remote folder or under a prefix."""

    @abc.abstractmethod
    def upload(self, source_file, destination_path):
        """Copies the local file `source_file` to the remote path `destination_path`."""

    @abc.abstractmethod
    def download(self, source_path, destination_path):
        """Copies the remote file `source_path` to the local file `destination_path`."""
