"""HTML and plain-text grid tables from a header row and a list of rows."""

import html
import re
from io import StringIO

MAPPING_DICT = {
    "html": {
        "tablestart": "<table>",
        "tableend": "</table>",
        "headingstart": "<thead>",
        "headingend": "</thead><tbody>",
        "headingpreamble": '<th style="text-align: right;">',
        "datapreamble": '<td style="text-align: right;">',
        "datapostamble": "</td>",
        "headingpostamble": "</th>",
        "rowstart": "<tr>",
        "rowend": "</tr>",
        "rowend1": "</tr>",
        "bodyend": "</tbody></table>",
    },
    "grid": {
        "tablestart": "",
        "tableend": "",
        "headingstart": "+--------",
        "headingend": "+========",
        "headingpreamble": "|",
        "datapreamble": "|",
        "datapostamble": "|",
        "headingpostamble": "|",
        "rowstart": "",
        "rowend": "",
        "rowend1": "+---------",
        "bodyend": "",
    },
}

# Grid markers, the longer row-end marker first: it starts with the heading-start marker, and
# the alternation tries the branches in order at each position.
_GRID_MARKERS = re.compile(r"\+---------|\+--------|\+========")


def _text(value, tablefmt):
    text = str(value)
    # Cell and header texts often come from user data (feature names, descriptions) and the HTML
    # is rendered by a notebook: they are written as text, never as markup.
    return html.escape(text) if tablefmt == "html" else text


def _expand_markers(text, n_headers):
    # One pass from left to right; the separator lines put in are not scanned again.
    return _GRID_MARKERS.sub(lambda m: "{}+\n".format(m.group(0) * n_headers), text)


def _generic(data, headers, tablefmt="html"):
    slots = MAPPING_DICT[tablefmt]
    buf = StringIO()
    buf.write(slots["tablestart"])
    buf.write(slots["headingstart"])
    buf.write(slots["rowstart"])
    for header in headers:
        buf.write(slots["headingpreamble"])
        buf.write(_text(header, tablefmt))
        buf.write(slots["headingpostamble"])
    buf.write(slots["rowend"])
    buf.write(slots["headingend"])
    for row in data:
        buf.write(slots["rowstart"])
        for value in row:
            buf.write(slots["datapreamble"])
            buf.write(_text(value, tablefmt))
            buf.write(slots["datapostamble"])
        buf.write(slots["rowend1"])
    buf.write(slots["bodyend"])
    text = buf.getvalue()
    if tablefmt != "grid":
        return text
    return _expand_markers(text.replace("||", "|"), len(headers))


def tabulate(data, headers=None, tablefmt="html", stralign="notused_legacy"):
    """Returns a string formatted according to tablefmt (currenty supports only 'html' or 'grid')

    Args:
        data (required): list of list containing data with each inner list becoming a row
        headers (required): list of strings and length equal to the number of columns
        tablefmt (optional): 'html' or 'grid'
    """
    if headers is None:
        raise TypeError(
            "tabulate() missing 1 required positional argument: 'headers'. Provide 'header' "
            "argument as a list of strings and length equal to the number of columns with unique "
            "column names in resulting table.")
    n_headers = len(headers)
    n_first = len(data[0])
    if n_headers != n_first:
        raise ValueError(
            "Length of 'headers' and 'data' is not matching. Length of 'headers' is {} whereas "
            "length of 'data' (1st row) is {}.".format(n_headers, n_first))
    if tablefmt == "html" or tablefmt == "grid":
        return _generic(data, headers, tablefmt)
    raise Exception("{} format is currently not supported".format(tablefmt))
