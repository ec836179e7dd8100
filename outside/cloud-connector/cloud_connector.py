#!/usr/bin/python3
"""Loopback stand-in of the local cloud connector "ZarnuAppsCloudConnector" and of the
cloud token service.

The connector answers its HTTP API on 127.0.0.1 (ephemeral port) and writes the port,
as bare text, into its port file ("webserverport" in the folder
"ZarnuAppsCloudConnector" of the interactive user's roaming application-data folder;
the caller passes the path). Every answer is a JSON object:

    GET /api/v1/qivlogin       {"isLoginSuccess": "yes", "apiKey": ..., "apiSceret": ...}
                               or {"isLoginSuccess": "no"}
    GET /api/v1/qivloginui     opens the connector's sign-in "window", waits while the
                               simulated user works in it (login_ui.delay_ms), then
                               {"isLoginSuccess": login_ui.result}; "yes" signs in
    GET /api/v1/qivsignupui    the same with signup_ui
    GET /api/v1/qivlogout      {"isLogoutSuccess": logout_result}; "yes" signs out
    GET /api/v1/qivtokencheck  {"isTokenValid": token_valid while signed in, else "0"}
    GET /api/v1/kolpdata       {"kolpwinids": window_ids while a sign-in or sign-up
                               window is open (or always with window_ids_always), else ""}

With --token-port-file (and a certificate) it also runs the cloud host over HTTPS:

    POST /api/zarnu/user/v1/generatetoken  headers qiv-api-key and qiv-api-secret;
        {"statusCode": 200, "body": {"response": {"accessToken", "refreshToken"}}} when
        they are the connector's credentials of a signed-in user, else statusCode 401;
        answered with "Cache-Control: no-store"
    GET  /zarnuaccount/, /launcher/   the sign-in page, or the signed-in account (name,
                                      address, Sign out), in the product's look; their
                                      links ask the program to act (target=vyx&cmd=...)

State file (--state, JSON object, re-read on every request; the service writes it back
when a sign-in, sign-up or sign-out changes "signed_in"). Keys and defaults:

    signed_in false, api_key, api_secret, token_valid "1",
    login_ui {"delay_ms": 200, "result": "yes"}, signup_ui (the same),
    logout_result "yes", window_ids "1a2b,3c4d", window_ids_always false,
    access_token, refresh_token, account_name "Demo User",
    account_email "demo.user@zarnu.example",
    rules {path: rule or [rules]}: the first rule whose "times" is not used up applies:
        times     apply to this many requests, then fall through
        delay_ms  wait before answering (a slow connector)
        status    HTTP status of the answer (default 200)
        body      answer text instead of the JSON (a malformed answer)
        json      answer object instead of the usual one
        drop      close the connection without an answer
        endless   instead of the answer, this many filler bytes with no Content-Length,
                  as a service that never stops would send (the number bounds a test);
                  logged with "bytes_sent" once the client went or the count was sent
        location  answer with this Location header (status 307 unless given): a redirect
        no_action leave the sign-in state unchanged

Request log (--log, JSON lines): seq, time, service ("connector" or "cloud"), method,
path, query, target, headers, status, answer, plus for the token service
"credentials_ok". Secrets (API key and secret, tokens) appear masked in the log.

    cloud_connector.py [--port-file FILE] [--ready-file FILE] [--state FILE] [--log FILE]
                       [--token-port-file FILE (--cert PEM --key KEY | --make-cert DIR)]

Without --port-file the port file of the platform root (ZARNU_PLATFORM_ROOT) is used:
<root>/c/Users/<user>/AppData/Roaming/ZarnuAppsCloudConnector/webserverport, where <user>
is the machine fact "shell_user_name", else "user_name", else "user".
"""

import argparse
import json
import os
import signal
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_STATE = {
    "signed_in": False,
    "api_key": "kolp-api-key-5c1e",
    "api_secret": "kolp-api-secret-9f3a",
    "token_valid": "1",
    "login_ui": {"delay_ms": 200, "result": "yes"},
    "signup_ui": {"delay_ms": 200, "result": "yes"},
    "logout_result": "yes",
    "window_ids": "1a2b,3c4d",
    "window_ids_always": False,
    "access_token": "access-token-7d21",
    "refresh_token": "refresh-token-44b0",
    "rules": {},
}
SECRET_KEYS = ("api_key", "api_secret", "access_token", "refresh_token")
SECRET_HEADERS = ("qiv-api-key", "qiv-api-secret")


def mask(text):
    text = str(text)
    return "****" if len(text) <= 4 else "****" + text[-2:]


def write_atomically(path, data):
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    temporary = "%s.%d.tmp" % (path, os.getpid())
    with open(temporary, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(temporary, path)


class Connector:
    """State shared by the request threads of both services, behind one lock."""

    def __init__(self, args):
        self.state_path = args.state
        self.log_path = args.log
        self.lock = threading.Lock()
        self.sequence = 0
        self.used = {}
        self.windows_open = 0
        self.memory_state = {}

    def state(self):
        data = dict(DEFAULT_STATE)
        stored = self.memory_state
        if self.state_path:
            try:
                with open(self.state_path, "rb") as f:
                    stored = json.loads(f.read().decode("utf-8") or "{}")
            except (OSError, ValueError):
                stored = {}
        if isinstance(stored, dict):
            data.update(stored)
        return data

    def set_signed_in(self, signed_in):
        with self.lock:
            data = self.state()
            data["signed_in"] = signed_in
            stored = {k: v for k, v in data.items()}
            if self.state_path:
                write_atomically(self.state_path, json.dumps(stored, indent=1).encode("utf-8"))
            else:
                self.memory_state = stored

    def pick_rule(self, path):
        rules = self.state().get("rules") or {}
        entry = rules.get(path)
        if entry is None:
            return None
        with self.lock:
            for index, rule in enumerate(entry if isinstance(entry, list) else [entry]):
                if not isinstance(rule, dict):
                    continue
                key = (path, index, json.dumps(rule, sort_keys=True))
                times = rule.get("times")
                if times is not None and self.used.get(key, 0) >= int(times):
                    continue
                self.used[key] = self.used.get(key, 0) + 1
                return rule
        return None

    def record(self, entry):
        with self.lock:
            self.sequence += 1
            entry["seq"] = self.sequence
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry, sort_keys=True) + "\n")

    def open_window(self, delta):
        with self.lock:
            self.windows_open += delta


def masked_answer(answer, state):
    text = answer
    for key in SECRET_KEYS:
        value = str(state.get(key) or "")
        if value:
            text = text.replace(value, mask(value))
    return text


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZarnuAppsCloudConnector/1.0"
    connector = None
    service = "connector"

    def log_message(self, fmt, *args):  # quiet: the JSON log is the record
        pass

    def do_GET(self):
        self.handle_request()

    def do_POST(self):
        self.handle_request()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def handle_request(self):
        connector = self.connector
        parsed = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(parsed.path)
        self.read_body()
        state = connector.state()
        headers = {}
        for name, value in self.headers.items():
            headers[name] = mask(value) if name.lower() in SECRET_HEADERS else value
        entry = {
            "time": time.time(),
            "service": self.service,
            "method": self.command,
            "path": path,
            "query": parsed.query,
            "target": self.path,
            "headers": headers,
        }
        rule = connector.pick_rule(path) or {}
        if rule:
            entry["rule"] = rule
        if rule.get("delay_ms"):
            time.sleep(float(rule["delay_ms"]) / 1000.0)
        if rule.get("drop"):
            entry["status"] = 0
            entry["dropped"] = True
            connector.record(entry)
            self.close_connection = True
            try:
                self.connection.shutdown(2)
            except OSError:
                pass
            return

        if rule.get("endless") is not None:
            self.send_endless(int(rule["endless"]), entry)
            return

        status, answer, content_type = self.answer(path, parsed.query, state, rule, entry)
        if "json" in rule:
            answer = json.dumps(rule["json"])
        if "body" in rule:
            answer = str(rule["body"])
        status = int(rule.get("status", 307 if "location" in rule else status))
        entry["status"] = status
        entry["answer"] = masked_answer(answer, state)
        connector.record(entry)
        data = answer.encode("utf-8")
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            if "location" in rule:
                self.send_header("Location", str(rule["location"]))
            if self.service == "cloud" and path == "/api/zarnu/user/v1/generatetoken":
                # The tokens may not be kept by any cache (the program must not rely on it).
                self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def send_endless(self, count, entry):
        """A 200 answer whose body runs on (count bytes at most) and ends with the connection."""
        entry["status"] = 200
        sent = 0
        block = b"Z" * 65536
        self.close_connection = True
        try:
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Connection", "close")
            self.end_headers()
            while sent < count:
                size = min(len(block), count - sent)
                self.wfile.write(block[:size])
                sent += size
            self.wfile.flush()
        except OSError:  # the client went (over TLS too)
            entry["client_gone"] = True
        entry["bytes_sent"] = sent
        self.connector.record(entry)

    def answer(self, path, query, state, rule, entry):
        if self.service == "cloud":
            return self.cloud_answer(path, query, state, entry)
        return 200, json.dumps(self.connector_answer(path, state, rule)), "application/json"

    def connector_answer(self, path, state, rule):
        connector = self.connector
        act = not rule.get("no_action")
        if path == "/api/v1/qivlogin":
            if state.get("signed_in"):
                return {"isLoginSuccess": "yes", "apiKey": state.get("api_key"),
                        "apiSceret": state.get("api_secret")}
            return {"isLoginSuccess": "no"}
        if path in ("/api/v1/qivloginui", "/api/v1/qivsignupui"):
            ui = state.get("login_ui" if path.endswith("loginui") else "signup_ui") or {}
            connector.open_window(1)
            try:
                # The user works in the connector's window; the answer comes when they finish.
                time.sleep(float(ui.get("delay_ms", 200)) / 1000.0)
            finally:
                connector.open_window(-1)
            result = str(ui.get("result", "yes"))
            if result.lower() == "yes" and act:
                connector.set_signed_in(True)
            return {"isLoginSuccess": result}
        if path == "/api/v1/qivlogout":
            result = str(state.get("logout_result", "yes"))
            if result.lower() == "yes" and act:
                connector.set_signed_in(False)
            return {"isLogoutSuccess": result}
        if path == "/api/v1/qivtokencheck":
            return {"isTokenValid": str(state.get("token_valid", "1")) if state.get("signed_in") else "0"}
        if path == "/api/v1/kolpdata":
            with connector.lock:
                open_now = connector.windows_open > 0
            shown = open_now or state.get("window_ids_always")
            return {"kolpwinids": str(state.get("window_ids", "")) if shown else ""}
        return {"error": "unknown path"}

    def cloud_answer(self, path, query, state, entry):
        if path == "/api/zarnu/user/v1/generatetoken" and self.command == "POST":
            key = self.headers.get("qiv-api-key")
            secret = self.headers.get("qiv-api-secret")
            valid = (bool(state.get("signed_in")) and key == state.get("api_key")
                     and secret == state.get("api_secret"))
            entry["credentials_ok"] = valid
            if valid:
                answer = {"statusCode": 200, "body": {"response": {
                    "accessToken": state.get("access_token"), "refreshToken": state.get("refresh_token")}}}
            else:
                answer = {"statusCode": 401, "body": {"message": "invalid API key or secret"}}
            return 200, json.dumps(answer), "application/json"
        if path in ("/zarnuaccount/", "/launcher/", "/zarnuaccount", "/launcher"):
            return 200, page(path, state), "text/html; charset=utf-8"
        return 404, json.dumps({"statusCode": 404}), "application/json"


# The look of the product: its dark title band, its blue buttons, its light ground and the
# default GUI font of the desktop.
PAGE_STYLE = """
body { margin: 0; background: #f5f8fb; color: #282c37;
       font-family: "DejaVu Sans", "Segoe UI", Arial, sans-serif; font-size: 14px; }
header { background: #282C37; color: #fdfdfe; display: flex; align-items: center;
         padding: 12px 20px; }
header svg { flex: none; }
header .brand { font-size: 17px; font-weight: bold; margin-left: 10px; }
main { max-width: 420px; margin: 28px auto; padding: 0 16px; }
.card { background: #fdfdfe; border: 1px solid #dfe1e3; border-radius: 6px; padding: 24px;
        overflow-wrap: anywhere; }
h1 { font-size: 20px; font-weight: normal; margin: 0 0 6px 0; }
p.lead { color: #7b7e86; margin: 0 0 18px 0; }
label { display: block; color: #686c70; font-size: 12px; margin: 12px 0 4px 0; }
input { box-sizing: border-box; width: 100%; padding: 8px 10px; border: 1px solid #cad1d8;
        border-radius: 4px; font: inherit; color: #282c37; background: #fdfdfe; }
.actions { margin-top: 20px; display: flex; flex-wrap: wrap; gap: 10px; align-items: center; }
a.button { display: inline-block; padding: 9px 18px; border-radius: 4px; text-decoration: none;
           background: #0A76D3; color: #fdfdfe; font-weight: bold; }
a.button.secondary { background: #fdfdfe; color: #0A76D3; border: 1px solid #0A76D3; }
a.link { color: #0A76D3; }
a:focus { outline: 2px solid #6CADE5; outline-offset: 2px; }
.account { display: flex; align-items: center; gap: 14px; }
.avatar { width: 48px; height: 48px; border-radius: 24px; background: #6CADE5; color: #fdfdfe;
          display: flex; align-items: center; justify-content: center; font-size: 18px; font-weight: bold; }
.name { font-size: 16px; font-weight: bold; }
.email { color: #7b7e86; }
.note { color: #7b7e86; font-size: 12px; margin-top: 18px; }
[hidden] { display: none !important; }
"""

LOGO = ('<svg width="32" height="32" viewBox="0 0 32 32" role="img" aria-label="Zarnu">'
        '<rect width="32" height="32" rx="7" fill="#0A76D3"/>'
        '<path d="M9 9h14v3.2L13.6 20H23v3H9v-3.2L18.4 12H9z" fill="#fdfdfe"/></svg>')


def command_link(cmd, label, css):
    return ('<a class="%s" href="/navigatetoproductsvyx?target=vyx&amp;cmd=%s">%s</a>'
            % (css, cmd, html_escape(label)))


def html_escape(text):
    return (str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def page(path, state):
    """The sign-in page (start route) and the account page (the account route, also behind
    the launcher's redirect). Which one shows is read from the address's fragment, as the
    real pages route; the links ask the program to act (target=vyx&cmd=...)."""
    signed_in = bool(state.get("signed_in"))
    name = state.get("account_name") or "Demo User"
    email = state.get("account_email") or "demo.user@zarnu.example"
    initials = "".join(part[:1] for part in str(name).split()[:2]).upper() or "?"
    sign_in = (
        '<section id="signin" class="card" hidden>'
        '<h1>Sign in</h1><p class="lead">Use your Zarnu Account to get Zarnu Cloud applications.</p>'
        '<form id="form" autocomplete="off">'
        '<label for="email">Email address</label>'
        '<input id="email" type="email" value="%s">'
        '<label for="password">Password</label>'
        '<input id="password" type="password" value="demo-password">'
        '</form>'
        '<div class="actions">%s%s</div>'
        '<p class="note">New to Zarnu? %s</p>'
        '</section>'
    ) % (html_escape(email), command_link("signin", "Sign in", "button"),
         '<span id="close">%s</span>' % command_link("close", "Not now", "button secondary"),
         command_link("signup", "Create an account", "link"))
    account = (
        '<section id="account" class="card" hidden>'
        '<div class="account"><div class="avatar" aria-hidden="true">%s</div>'
        '<div><div class="name">%s</div><div class="email">%s</div></div></div>'
        '<p class="note">You are signed in to your Zarnu Account on this computer.</p>'
        '<div class="actions">%s%s</div>'
        '</section>'
    ) % (html_escape(initials), html_escape(name), html_escape(email),
         command_link("signout", "Sign out", "button"), command_link("refresh", "Refresh", "button secondary"))
    script = (
        "(function () {"
        " var hash = decodeURIComponent(location.hash);"
        " var signedIn = %s;"
        " var wantsAccount = hash.indexOf('#/account') >= 0 || hash.indexOf('/zarnuaccount/#/account') >= 0;"
        " var view = signedIn && wantsAccount ? 'account' : 'signin';"
        " document.getElementById(view).hidden = false;"
        # The account tab has nothing to close: the sign-in page offers Not now only
        # where it stands in for the product list (not in the account tab's normal flow).
        " if (/[?&]workflow=normal/.test(hash) || wantsAccount) document.getElementById('close').hidden = true;"
        " document.title = view === 'account' ? 'Zarnu Account' : 'Sign in - Zarnu Account';"
        " document.getElementById('form').addEventListener('submit', function (e) {"
        "   e.preventDefault(); document.querySelector('a[href*=\"cmd=signin\"]').click(); });"
        "})();"
    ) % ("true" if signed_in else "false")
    title = "Zarnu Account"
    return ("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<title>%s</title><style>%s</style></head><body>"
            "<header>%s<span class=\"brand\">Zarnu Account</span></header>"
            "<main>%s%s</main><script>%s</script></body></html>") % (
        title, PAGE_STYLE, LOGO, sign_in, account, script)


def default_port_file():
    root = os.environ.get("ZARNU_PLATFORM_ROOT")
    if not root:
        return None
    user = "user"
    try:
        with open(os.path.join(root, "facts.json"), "rb") as f:
            facts = json.loads(f.read().decode("utf-8") or "{}")
        for key in ("user_name", "shell_user_name"):
            if isinstance(facts.get(key), str) and facts[key]:
                user = facts[key]
    except (OSError, ValueError, AttributeError):
        pass
    return os.path.join(root, "c", "Users", user, "AppData", "Roaming", "ZarnuAppsCloudConnector", "webserverport")


def make_certificate(folder):
    os.makedirs(folder, exist_ok=True)
    cert = os.path.join(folder, "cloud.pem")
    key = os.path.join(folder, "cloud.key")
    if not (os.path.isfile(cert) and os.path.isfile(key)):
        subprocess.run(
            ["/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return cert, key


def serve(server):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return thread


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--port-file")
    parser.add_argument("--ready-file")
    parser.add_argument("--state")
    parser.add_argument("--log")
    parser.add_argument("--token-port-file")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--make-cert")
    args = parser.parse_args()
    if not args.port_file:
        args.port_file = default_port_file()
        if not args.port_file:
            parser.error("--port-file is needed when ZARNU_PLATFORM_ROOT is not set")

    connector = Connector(args)
    handler = type("ConnectorHandler", (Handler,), {"connector": connector, "service": "connector"})
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    servers = [server]

    token_port = None
    if args.token_port_file:
        cert, key = args.cert, args.key
        if not (cert and key):
            if not args.make_cert:
                parser.error("--token-port-file needs --cert and --key, or --make-cert")
            cert, key = make_certificate(args.make_cert)
        cloud_handler = type("CloudHandler", (Handler,), {"connector": connector, "service": "cloud"})
        cloud = ThreadingHTTPServer(("127.0.0.1", 0), cloud_handler)
        cloud.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        cloud.socket = context.wrap_socket(cloud.socket, server_side=True)
        servers.append(cloud)
        token_port = cloud.server_address[1]

    def stop(signum, frame):
        for s in servers:
            threading.Thread(target=s.shutdown, daemon=True).start()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    for s in servers[1:]:
        serve(s)
    port = server.server_address[1]
    # The connector writes its port as bare text; the ready files end with a line break.
    write_atomically(args.port_file, str(port).encode("ascii"))
    if token_port is not None:
        write_atomically(args.token_port_file, ("%d\n" % token_port).encode("ascii"))
    if args.ready_file:
        write_atomically(args.ready_file, ("%d\n" % port).encode("ascii"))
    try:
        server.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass


if __name__ == "__main__":
    main()
