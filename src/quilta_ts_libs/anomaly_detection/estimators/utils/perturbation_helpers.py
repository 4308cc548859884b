"""Perturbed copies of a series array, made by the jitter, noise and ramp augmentor blocks."""

from quilta_ts_libs.deps.belcar_ts.blocks.augmentors.perturbation_augmentor import Noise
from quilta_ts_libs.deps.belcar_ts.blocks.augmentors.vorn_ramp_fault import RampFault
from quilta_ts_libs.deps.belcar_ts.blocks.augmentors.wobble_augmentor import Jitter

__all__ = ["get_perturbed_data"]

_AUGMENTORS = (Jitter, Noise, RampFault)


def get_perturbed_data(x, feature_columns, target_columns, repeatations=1, random_state=5):
    """Perturbed copies of x: per repetition i, a jitter, a noise and a ramp copy, in this order,
    all three seeded with ``random_state + i``.

    Every copy starts from x itself (the augmentors are not chained) and x is left unchanged.

    Parameters
    ----------
    x : ndarray of shape (n_rows, n_columns)
        Series array.
    feature_columns, target_columns : list of int
        Columns the augmentors perturb.
    repeatations : int, default 1
        Repetitions; none when 0 or less.
    random_state : int, default 5
        Seed of the first repetition; each further repetition adds 1.

    Returns
    -------
    list of ndarray
        ``3 * repeatations`` copies, in the order they were made.
    """
    copies = []
    for i in range(repeatations):
        seed = random_state + i
        for augmentor in _AUGMENTORS:
            # The noise augmentor names its seed `seed`, the other two `random_state`.
            seeding = {"seed": seed} if augmentor == Noise else {"random_state": seed}
            block = augmentor(feature_columns=feature_columns, target_columns=target_columns, **seeding)
            copies.append(block.fit(x).transform(x))
    return copies
