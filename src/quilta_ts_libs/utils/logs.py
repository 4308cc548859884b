"""The library logger "quilta-ts-libs" and the process-wide log line format."""

import logging

_FORMAT = "%(asctime)s - %(name)s - %(levelname)s - %(message)s"

# basicConfig adds a stderr handler to the root only when the root has none yet.
logging.basicConfig(format=_FORMAT)

tslogger = logging.getLogger("quilta-ts-libs")
tslogger.setLevel(logging.DEBUG)
