"""Start-up of the pipeline's programs that load the networks (the trainer, the cache builder and
the incident runner).

Loading TensorFlow takes seconds and hundreds of megabytes, so these programs read and check
their options first and load the network modules only when a run needs them: ``--help`` and
option errors are answered without TensorFlow. Nothing here imports TensorFlow.
"""

import argparse
import contextlib
import importlib.util
import logging
import os
import re
import sys
import tempfile

# The outside packages the network modules load; a missing one fails those modules' own load.
_NETWORK_STACK = ("tensorflow", "tf_keras", "tflearn")

_LEVEL_VARIABLE = "TF_CPP_MIN_LOG_LEVEL"
# TensorFlow's native log level that keeps its errors and drops its information and warning lines.
_QUIET_NATIVE_LEVEL = "2"

_PYTHON_LOGGERS = ("tensorflow", "absl")

# Information and warning lines that TensorFlow's native library writes while it loads, before
# its log level applies: absl's lines ("I0000 00:00:1700000000.123456   4242 port.cc:153] ...")
# and the notice that precedes them. Errors and anything else pass.
_LOAD_NOISE = re.compile(
    r"(?:[IW]\d{4} \d\d:\d\d:\d+\.\d+\s+\d+ \S+:\d+\] "
    r"|WARNING: All log messages before absl::InitializeLog\(\) is called are written to STDERR\s*$)"
)


def require_network_stack():
    """Fails as the network modules' load would when the 'incident' extra is missing, without
    loading anything; so a program whose network modules load late still fails at its start."""
    missing = [name for name in _NETWORK_STACK if importlib.util.find_spec(name) is None]
    if missing:
        raise ImportError(
            "the incident pipeline's autoencoders need TensorFlow, tf-keras, tflearn and Pillow: install the extra "
            "'quilta_ts_libs[incident]' (missing: %s)" % ", ".join(missing),
            name=missing[0],
        )


@contextlib.contextmanager
def loading_networks(verbose=False):
    """Context of the import of the network modules that keeps TensorFlow's own log lines out of
    a program's output, unless `verbose` or the user has set TF_CPP_MIN_LOG_LEVEL.

    TensorFlow's native library reads that level once, when it loads, and writes a few
    information lines before it does; those are held back from the error stream for the time
    of the import (its other lines are written on afterwards). The Python loggers of
    TensorFlow and absl are set to show errors only. Should the import end the process
    outright, what it wrote is lost with it: run again with TF_CPP_MIN_LOG_LEVEL set to see it.
    """
    if verbose or _LEVEL_VARIABLE in os.environ:
        yield
        return
    os.environ[_LEVEL_VARIABLE] = _QUIET_NATIVE_LEVEL
    for name in _PYTHON_LOGGERS:
        logging.getLogger(name).setLevel(logging.ERROR)
    with _filtered_error_stream():
        yield


@contextlib.contextmanager
def _filtered_error_stream():
    """Routes the process's error stream (descriptor 2) through a file for the time of the
    block, then writes its lines on to ``sys.stderr`` without the load-time noise lines."""
    try:
        sys.stderr.flush()
        saved = os.dup(2)
    except (OSError, ValueError, AttributeError):  # no usable error stream: nothing to filter
        yield
        return
    with tempfile.TemporaryFile() as capture:
        os.dup2(capture.fileno(), 2)
        try:
            yield
        finally:
            try:
                sys.stderr.flush()
            except (OSError, ValueError, AttributeError):
                pass
            os.dup2(saved, 2)
            os.close(saved)
            capture.seek(0)
            text = capture.read().decode("utf-8", errors="replace")
            kept = "".join(line for line in text.splitlines(keepends=True) if not _LOAD_NOISE.match(line))
            if kept:
                sys.stderr.write(kept)
                sys.stderr.flush()


# ---------------------------------------------------------------------- option values and input files
# Converters for argparse's ``type``: a value that does not convert is a usage error (exit
# status 2) at once, before anything is read or loaded. Ranges that the programs check with
# texts of their own stay with the programs.


def whole_number(text):
    try:
        return int(text)
    except (TypeError, ValueError):
        raise argparse.ArgumentTypeError("%r is not a whole number" % (text,)) from None


def real_number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        raise argparse.ArgumentTypeError("%r is not a number" % (text,)) from None


def _checked_list(text, is_item, kind):
    """The text of a comma-separated list whose every item passes `is_item`, unchanged."""
    bad = [piece for piece in str(text).split(",") if not is_item(piece)]
    if bad:
        raise argparse.ArgumentTypeError(
            "%r is not a comma-separated list of %ss (%s)"
            % (text, kind, ", ".join("%r is no %s" % (piece, kind) for piece in bad)))
    return text


def real_numbers(text):
    """Checks a comma-separated list of numbers and hands the text on unchanged."""
    return _checked_list(text, _is_number, "number")


def whole_numbers(text):
    """Checks a comma-separated list of whole numbers and hands the text on unchanged."""
    return _checked_list(text, _is_whole_number, "whole number")


def _is_whole_number(text):
    try:
        int(text.strip())
    except ValueError:
        return False
    return True


def _is_number(text):
    try:
        float(text.strip())
    except ValueError:
        return False
    return True


def require_input_files(parser, *named_paths):
    """Ends the program (exit status 1, one line on the error stream naming the option and the
    file) at the first of the (option, path) pairs whose path is given but is no file."""
    for option, path in named_paths:
        if path is not None and not os.path.isfile(path):
            parser.exit(1, "%s: error: %s: input file not found: %s\n" % (parser.prog, option, path))
