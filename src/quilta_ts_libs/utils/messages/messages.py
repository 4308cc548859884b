"""Coded user messages, read once from the per-locale catalogue "messages_<locale>.json"."""

import json
import os
from functools import reduce

from quilta_ts_libs.utils.messages.locale_choice import LocaleChoice

_CATALOGUE_DIR = os.path.dirname(os.path.abspath(__file__))
_LOAD_ERROR = (
    "An error occurred while trying to load the message json file for the {} locale. "
    "Please ensure that the json file exists and is placed in the appropriate folder"
)


def _read_catalogue(locale):
    path = os.path.join(_CATALOGUE_DIR, "messages_" + locale + ".json")
    with open(path) as handle:
        return json.loads(handle.read())


def _to_dict(parsed):
    # An element without "code" or "message" is a broken catalogue: the lookup error surfaces.
    entries = [{item["code"]: item["message"]} for item in parsed]
    return reduce(lambda acc, entry: {**acc, **entry}, entries, {})


def get_message_dict(locale):
    """Return a new dictionary from message code to text for `locale`, falling back to "en"."""
    try:
        parsed = _read_catalogue(locale)
    except Exception:
        try:
            parsed = _read_catalogue("en")
            return _to_dict(parsed)
        except Exception as exc:
            raise Exception(_LOAD_ERROR.format(locale)) from exc
    return _to_dict(parsed)


def replace_args_in_message(message, *args):
    """Fill `args` into `message`: numbered fields when it holds "{0}", else printf-style.

    Arguments that are None, or whose type is exactly ``Exception``, are left out.
    """
    if not args:
        return message
    kept = [a for a in args if a is not None and type(a) is not Exception]
    if "{0}" in message:
        return message.format(*kept)
    return message % tuple(kept)


MESSAGE_DICT = get_message_dict(LocaleChoice.get_language())


class Messages:
    """Looks message codes up in the catalogue of the current locale."""

    @staticmethod
    def get_message(*args, message_id):
        """Return the text of `message_id` with `args` filled in, or None for an unknown code."""
        text = MESSAGE_DICT.get(message_id)
        if args and text:
            text = replace_args_in_message(text, *args)
        return text
