"""Choice of the message catalogue language."""


class LocaleChoice:
    """Names the locale whose message catalogue the library loads."""

    @staticmethod
    def get_language():
        """Return the locale of the message catalogue, always "en"."""
        return "en"
