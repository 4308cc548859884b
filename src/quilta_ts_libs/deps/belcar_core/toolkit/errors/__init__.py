"""Coded error reporting of the block framework."""


class DataValidationError(Exception):
    """One problem found while validating training data: `message`, and where it was found
    (`item_index`, counted from 0, or None)."""

    def __init__(self, message, item_index=None):
        super().__init__(message)
        self.message = message
        self.item_index = item_index
