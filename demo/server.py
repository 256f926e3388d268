#!/usr/bin/env python3
"""A small billing statistics server for trying Kelvane out, on loopback only.

    python3 demo/server.py [--port N] [--data DIR] [--port-file FILE]

It answers GET requests on any path by their query string, as a billing
server's subscriber statistics page does:

    ?kelvane            the account data   (DATA/pondrel.ini)
    ?kelvane&payments   the payments table (DATA/payments.xml)
    ?kelvane&messages   the messages       (DATA/messages.dat)

Anything else gets 404. The files are read at every request, so an edit of
the sample data shows at the agent's next refresh. --port 0 (the default)
takes a free port; the address is printed on the first line of the output
and, with --port-file, written to that file as the bare port number.
"""

import argparse
import http.server
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

ROUTES = {
    "kelvane": ("pondrel.ini", "text/plain; charset=utf-8"),
    "kelvane&payments": ("payments.xml", "application/xml; charset=utf-8"),
    "kelvane&messages": ("messages.dat", "text/plain; charset=utf-8"),
}


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "KelvaneDemo/1.0"
    data_dir = os.path.join(HERE, "data")

    def do_GET(self):
        _, _, query = self.path.partition("?")
        route = ROUTES.get(query)
        if route is None:
            self.send_error(404, "Not Found")
            return
        name, content_type = route
        try:
            with open(os.path.join(self.data_dir, name), "rb") as f:
                body = f.read()
        except OSError:
            self.send_error(404, "Not Found")
            return
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        sys.stderr.write("demo-server: %s\n" % (format % args))


def main():
    parser = argparse.ArgumentParser(description="Kelvane's demo billing server (127.0.0.1 only)")
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 takes a free one")
    parser.add_argument("--data", default=os.path.join(HERE, "data"), help="folder of the sample data")
    parser.add_argument("--port-file", help="write the port number to this file once listening")
    args = parser.parse_args()

    Handler.data_dir = os.path.abspath(args.data)
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    httpd.daemon_threads = True
    port = httpd.server_address[1]
    print(f"demo server: http://127.0.0.1:{port}/stat/index.php", flush=True)
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(f"{port}\n")
        os.replace(tmp, args.port_file)
    try:
        httpd.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        httpd.server_close()


if __name__ == "__main__":
    main()
