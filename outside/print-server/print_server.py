#!/usr/bin/python3
"""Loopback stand-in of the print server's HTTPS web API.

Answers the login and property queries that Quastor sends, over HTTPS with a
certificate made by openssl at set-up, on 127.0.0.1 with an ephemeral port.
Every request is appended to a JSON-lines log that tests read.

    print_server.py --cert CERT --key KEY --config FILE
                    [--log FILE] [--port-file FILE] [--bind ADDRESS]
                    [--lifetime SECONDS]

The port is printed on standard output and written to --port-file. The config
file (JSON) is re-read on every request, so a test can change the server's
answers between two runs of the tool:

    credentials   {"username", "password", "accessrights"}: what login expects;
                  compared after percent-decoding. A good login sets the
                  session cookie; a bad one answers 401 without a cookie.
    properties    values the default answers carry (a key left out makes the
                  member missing from its answer; null stays null):
                  TovikVersion, ModelName, Manufacturer, prettyname,
                  productid, MORVEXENABLEJDF
    installable   the installable-options answer (any JSON value)
    features      the features answer (any JSON value)
    localizations {key: display text}; the localize answer holds one member
                  per non-empty requested key, null for unknown keys
    overrides     {route: answer} replacing a route's default answer:
                    "json": value       answer this JSON value (null included)
                    "raw": text         answer this body as is (broken JSON)
                    "status": code      status of the answer (default 200)
                    "action": "drop"      close the connection, no answer
                              "hang"      answer nothing for hangSeconds
                              "truncate"  announce more body than is sent
                              "endless"   a body without length that repeats
                                          "raw" (default "[") until the client
                                          closes or hangSeconds pass
                              "redirect"  status 302 (or "status") to "location"
                              "trickle"   announce the whole body ("json" or
                                          "raw"), send its first half, then one
                                          byte every "every" seconds (none
                                          without "every": a stall) until it
                                          is sent or hangSeconds pass
                    "times": n          only the route's first n requests, then
                                        its normal answer
    hangSeconds   length of a hang (default 30)
    epoch         any value; when it changes, the "times" counts start again

Routes: login, version, model, manufacturer, device, productid, installable,
features, localize, jdf. Every route except login and version needs the
session cookie; without it the answer is 401 with a plain-text body.

Log entry: {"route", "target" (request target as sent), "query" (decoded,
{name: [values]}), "session" (true when a valid session cookie came), "host"}.
"""

import argparse
import json
import os
import secrets
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROUTES = {
    "/live/login": "login",
    "/live/version": "version",
    "/live/api/v1/properties/ModelName": "model",
    "/live/api/v1/properties/Manufacturer": "manufacturer",
    "/live/api/v1/devices/0": "device",
    "/live/api/v1/info": "productid",
    "/live/api/v1/properties/scopes/ps&wejppinstallableoptions": "installable",
    "/live/api/v1/features/options": "features",
    "/live/api/v1/localize": "localize",
    "/live/api/v1/properties/MORVEXENABLEJDF": "jdf",
}

# route -> (member name in the answer, key in "properties")
PROPERTY_ROUTES = {
    "version": ("TovikVersion", "TovikVersion"),
    "model": ("value", "ModelName"),
    "manufacturer": ("value", "Manufacturer"),
    "device": ("prettyname", "prettyname"),
    "productid": ("productid", "productid"),
    "jdf": ("value", "MORVEXENABLEJDF"),
}


class State:
    def __init__(self, args):
        self.config_path = args.config
        self.log_path = args.log
        self.lock = threading.Lock()
        self.sessions = set()
        self.stopping = threading.Event()
        self.epoch = None
        self.counts = {}

    def config(self):
        try:
            with open(self.config_path, "rb") as f:
                data = json.loads(f.read().decode("utf-8"))
            return data if isinstance(data, dict) else {}
        except (OSError, ValueError):
            return {}

    def record(self, entry):
        if not self.log_path:
            return
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(line)
                f.flush()

    def count(self, route, epoch):
        """Number of this route's requests so far in the epoch, this one included."""
        with self.lock:
            if epoch != self.epoch:
                self.epoch = epoch
                self.counts = {}
            self.counts[route] = self.counts.get(route, 0) + 1
            return self.counts[route]

    def new_session(self):
        token = secrets.token_hex(16)
        with self.lock:
            self.sessions.add(token)
        return token

    def valid_session(self, token):
        with self.lock:
            return token in self.sessions


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PrintServer"
    sys_version = ""

    def setup(self):
        super().setup()
        self.connection.settimeout(10)
        # Headers and body go out in separate writes: without this, delayed ACKs cost 40 ms each.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def handle(self):
        # The handshake runs here, in the connection's own thread; a client that
        # refuses the certificate only ends this connection.
        try:
            self.connection.do_handshake()
        except (ssl.SSLError, OSError):
            self.close_connection = True
            return
        try:
            super().handle()
        except (ssl.SSLError, OSError):
            self.close_connection = True

    def log_message(self, format, *args):  # noqa: A002 - quiet; the JSON log is the record
        pass

    # -- helpers -------------------------------------------------------------

    def session_token(self):
        cookie = self.headers.get("Cookie", "")
        for part in cookie.split(";"):
            name, _, value = part.strip().partition("=")
            if name == "session":
                return value
        return ""

    def send_body(self, status, body, content_type="application/json", extra=None):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def send_json(self, status, value, extra=None):
        self.send_body(status, json.dumps(value), extra=extra)

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    # -- answers -------------------------------------------------------------

    def default_answer(self, route, query, config):
        props = config.get("properties", {})
        if route in PROPERTY_ROUTES:
            member, key = PROPERTY_ROUTES[route]
            answer = {}
            if key in props:
                answer[member] = props[key]
            return self.send_json(200, answer)
        if route == "installable":
            return self.send_json(200, config.get("installable", []))
        if route == "features":
            return self.send_json(200, config.get("features", {}))
        if route == "localize":
            names = config.get("localizations", {})
            answer = {}
            for key in query.get("key[]", []):
                if key:
                    answer[key] = names.get(key)
            return self.send_json(200, answer)
        return self.send_json(404, {"error": "not found"})

    def login(self, query, config):
        expected = config.get("credentials", {})

        def given(name):
            values = query.get(name, [])
            return values[0] if values else None

        def wanted(name):
            value = expected.get(name)
            return urllib.parse.unquote(value) if isinstance(value, str) else None

        if (given("username") == wanted("username") and given("password") == wanted("password")
                and given("accessrights[a1]") == wanted("accessrights")):
            token = self.server.state.new_session()
            cookie = "session=%s; Path=/; Secure; HttpOnly" % token
            return self.send_json(200, {"status": "ok"}, extra={"Set-Cookie": cookie})
        return self.send_json(401, {"error": "login failed"})

    def override(self, ov, config):
        action = ov.get("action")
        if action == "drop":
            return self.drop()
        if action == "hang":
            deadline = time.monotonic() + float(config.get("hangSeconds", 30))
            while time.monotonic() < deadline and not self.server.state.stopping.is_set():
                time.sleep(0.05)
            return self.drop()
        if action == "endless":
            piece = (ov.get("raw") or "[").encode("utf-8")
            chunk = piece * max(1, 65536 // len(piece))
            self.send_response(int(ov.get("status", 200)))
            self.send_header("Content-Type", "application/json")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            deadline = time.monotonic() + float(config.get("hangSeconds", 30))
            try:
                while time.monotonic() < deadline and not self.server.state.stopping.is_set():
                    self.wfile.write(chunk)
            except (OSError, ValueError):
                pass
            return self.drop()
        if action == "redirect":
            self.send_response(int(ov.get("status", 302)))
            self.send_header("Location", ov.get("location", "/"))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        if "json" in ov:
            body = json.dumps(ov["json"])
        else:
            body = ov.get("raw", "")
        if action == "trickle":
            return self.trickle(body.encode("utf-8"), ov, config)
        if action == "truncate":
            data = body.encode("utf-8")
            self.send_response(int(ov.get("status", 200)))
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data) + 100))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            return self.drop()
        return self.send_body(int(ov.get("status", 200)), body)

    def trickle(self, data, ov, config):
        self.send_response(int(ov.get("status", 200)))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        sent = len(data) // 2
        self.wfile.write(data[:sent])
        self.wfile.flush()
        every = ov.get("every")
        deadline = time.monotonic() + float(config.get("hangSeconds", 30))
        next_byte = time.monotonic() + float(every or 0)
        try:
            while sent < len(data) and time.monotonic() < deadline and not self.server.state.stopping.is_set():
                if every is not None and time.monotonic() >= next_byte:
                    self.wfile.write(data[sent:sent + 1])
                    self.wfile.flush()
                    sent += 1
                    next_byte += float(every)
                time.sleep(0.05)
        except (OSError, ValueError):
            pass
        if sent < len(data):
            self.drop()

    def do_GET(self):  # noqa: N802 - name fixed by http.server
        parts = urllib.parse.urlsplit(self.path)
        route = ROUTES.get(parts.path, "unknown")
        query = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
        token = self.session_token()
        session = bool(token) and self.server.state.valid_session(token)
        self.server.state.record({
            "route": route,
            "target": self.path,
            "query": query,
            "session": session,
            "host": self.headers.get("Host", ""),
        })

        config = self.server.state.config()
        seen = self.server.state.count(route, json.dumps(config.get("epoch")))
        if route not in ("login", "version", "unknown") and not session:
            return self.send_body(401, "Unauthorized\n", content_type="text/plain")
        ov = config.get("overrides", {}).get(route)
        if isinstance(ov, dict) and ("times" not in ov or seen <= int(ov["times"])):
            return self.override(ov, config)
        if route == "login":
            return self.login(query, config)
        return self.default_answer(route, query, config)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def handle_error(self, request, client_address):
        pass  # a client that went away is no news


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--log", default="")
    parser.add_argument("--port-file", default="")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=600,
                        help="exit after this many seconds in any case")
    args = parser.parse_args()

    server = Server((args.bind, args.port), Handler)
    server.state = State(args)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)

    def stop(*_):
        server.state.stopping.set()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    timer = threading.Timer(args.lifetime, stop)
    timer.daemon = True
    timer.start()

    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    print(port, flush=True)
    server.serve_forever(poll_interval=0.1)


if __name__ == "__main__":
    sys.exit(main())
