"""Augmentors: objects that return a changed copy of the value they are given."""


class AugmentorBase:
    """Base class of augmentors.

    Subclasses implement `augment(value)`, returning the augmented value, or None when they
    produce nothing for it (allowed only when `produces_none` is true), and `reset()`, which
    returns the augmentor to a state from which the same calls of `augment` give the same
    results again.
    """

    produces_none = False

    def augment(self, value):
        raise NotImplementedError("augment must be implemented by an augmentor")

    def reset(self):
        """Nothing to restore in the base class."""
