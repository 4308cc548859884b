"""moto's S3 server behind TLS that admits only bearer-authorised, path-style requests.

Run as a child: python _bearer_s3_server.py PORT CERT KEY. A request must carry
"Authorization: Bearer <token>" with a token that starts with $BEARER_PREFIX and the header
"oxa-service-instance-id" equal to $INSTANCE_ID; any other request gets 403 AccessDenied.
"""

import os
import sys

from moto.server import DomainDispatcherApplication, create_backend_app
from werkzeug.serving import run_simple

PREFIX = "Bearer " + os.environ["BEARER_PREFIX"]
INSTANCE = os.environ["INSTANCE_ID"]
DENIED = (
    b'<?xml version="1.0" encoding="UTF-8"?><Error><Code>AccessDenied</Code>'
    b"<Message>bearer token and instance id required</Message></Error>"
)


def main():
    port, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    os.environ.setdefault("MOTO_PORT", str(port))
    moto_app = DomainDispatcherApplication(create_backend_app)

    def guarded(environ, start_response):
        path = environ.get("PATH_INFO", "")
        if not path.startswith("/moto-api"):
            authorised = environ.get("HTTP_AUTHORIZATION", "").startswith(PREFIX)
            instance = environ.get("HTTP_OXA_SERVICE_INSTANCE_ID") == INSTANCE
            path_style = environ.get("HTTP_HOST", "").split(":")[0] in ("127.0.0.1", "localhost")
            if not (authorised and instance and path_style):
                start_response("403 Forbidden", [("Content-Type", "application/xml"),
                                                 ("Content-Length", str(len(DENIED)))])
                return [DENIED]
        return moto_app(environ, start_response)

    run_simple("127.0.0.1", port, guarded, threaded=True, ssl_context=(cert, key))


if __name__ == "__main__":
    main()
