"""Throughput rates from counts and elapsed seconds."""


def kilo_chars_per_second(text_len, iterations, seconds):
    """Thousands of characters per second for `iterations` passes over `text_len` characters."""
    return text_len * iterations / 1000.0 / seconds


def kilo_chars_per_second_text(text, iterations, seconds):
    """`kilo_chars_per_second` for the length of `text` in characters."""
    return kilo_chars_per_second(len(text), iterations, seconds)


def iterations_per_second(iterations, seconds):
    """Iterations per second, as a real number."""
    return iterations / seconds
