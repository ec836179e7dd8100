#!/usr/bin/python3
"""Loopback stand-in of the release-and-distribution web service.

Serves a content folder over HTTP on 127.0.0.1 (ephemeral port by default) and
records every request in a JSON-lines log that tests read. Per-path behaviour
(status codes, redirects, replaced bodies, ignored ranges, delays, throttling,
stalls, dropped connections) comes from a rules file that is re-read on every
request, or from the control endpoint.

    release_service.py --content DIR [--content DIR ...] [--port-file FILE]
                       [--log FILE] [--rules FILE] [--posts DIR] [--port N]

With several content folders a path is served from the first folder that holds it
(so a folder made by the build can add to, or stand in front of, the shipped one).

Rules file: a JSON object mapping a URL path (without query) to a rule or to a
list of rules; "*" matches every path that has no entry of its own. The first
rule whose "method" fits and whose "times" is not used up applies; when none
applies the path is served normally. Rule keys:

    method        only for this request method
    times         apply to this many requests, then fall through
    status        answer status (default 200, or 302 with "redirect")
    redirect      Location of a redirect answer
    body          answer body text (replaces the file)
    body_file     answer body from this file of the content folder
    headers       extra answer headers {name: value}
    content_type  Content-Type of the answer
    ignore_range  answer the whole body with 200 even when a range was asked
    delay_ms      wait before answering
    throttle_bps  send the body at about this many bytes per second
    stall_after   after this many body bytes, wait stall_ms (default 3600000)
    stall_ms      length of the stall
    drop_after    close the connection after this many body bytes
    reset_after   reset the connection (TCP RST) after this many body bytes
    no_length     send no Content-Length: the body ends when the connection closes
    endless       instead of the body, this many filler bytes with no Content-Length, as
                  a server that never stops would send (the number bounds a test's disk)

An answer served from a file says the file's modification time as Last-Modified (else the
time of the answer). If-Range is not looked at: a range is always served, as by a server
that ignores it (give the answer an "ETag" in "headers" to play a file that changed).

Files whose name ends in ".tmpl" are served under the name without it, with
"{{BASE_URL}}" replaced by this service's base URL and "{{SHA256:<path>}}" by the SHA-256
(hex) of what the service serves at <path> (a catalogue naming its icons' digests, so that
its signature covers them). POST bodies are saved in the posts folder and named in the log.

Signing (the release service's metadata signatures): with --sign-key, a request for
"<path>.sig" that no file answers gets the signature envelope of the bytes served at
<path> (templates filled in), signed with that Ed25519 key by the openssl program:
key id --sign-key-id, expiry --sign-valid-seconds from now, the SHA-256 and the MD5 of
the bytes, and a serial per content: the first content signed for a role and subject takes
--sign-serial, each other content for them the next serial (the same content keeps its
own), so that no serial is ever given to two contents; a later run starts from a higher
--sign-serial (the demo takes the time). What the envelope says it signs comes from the
service's own update records ("nurv/records.json" of the content): the first address
of the catalogue module's record is the catalogue, the first address of another record
its package, the "config_url" of a record with a package its package definition, of a
record without one its licence text; the envelope names that role, the product id as
its subject, the record's version and the SHA-256 of the whole record, and beside a
package the SHA-256 of the package definition its record names (when this service serves it). The manager's own
entry of the catalogue served (the first <os type="win"> of its <product name="Zarnu
Software Manager">) whose package no record offers (no "product_id", or none the records
hold) is signed as its own record: role "package", subject "VYX", the entry's version,
and the record of the entry's version, md5, size and address under the name "Zarnu
Software Manager". A path nothing names gets no envelope. The envelope's format is the manager's
(wxJIVUpdater/MetadataSignature.h).

Control endpoint (not logged): GET /__control/ping, GET /__control/log,
POST /__control/rules (replaces the in-memory rules, which apply before the
rules file), POST /__control/reset.
"""

import argparse
import base64
import email.utils
import hashlib
import json
import mimetypes
import os
import posixpath
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ElementTree
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHUNK = 16384
TEMPLATE_SUFFIX = ".tmpl"
BASE_URL_TOKEN = b"{{BASE_URL}}"
SHA256_TOKEN = re.compile(rb"\{\{SHA256:([^}]+)\}\}")



# The catalogue module's product id and where the service keeps its update records.
CATALOGUE_MODULE_ID = "10000872"
RECORDS_PATH = "/nurv/records.json"
# The manager's own entry of the catalogue, and the subject its envelope names.
MANAGER_NAME = "Zarnu Software Manager"
MANAGER_SUBJECT = "VYX"


def record_field(value):
    """A record field as the release-service library hands it over: text up to a zero
    byte, a number as its digits, anything else empty."""
    if isinstance(value, str):
        return value.encode("utf-8").split(b"\0")[0]
    if isinstance(value, int) and not isinstance(value, bool):
        return str(value).encode("ascii")
    return b""


def record_text(record):
    """The canonical form of an update record whose SHA-256 an envelope's "record" line
    states: a header line, then each field as "<name> <byte count>", a line feed, its
    bytes and a line feed, in a fixed order, one "url" per address."""
    fields = [("version", record.get("version")), ("name", record.get("name")), ("info", record.get("info")),
              ("settings", record.get("settings")), ("config-url", record.get("config_url")),
              ("md5", record.get("md5")), ("size", record.get("size"))]
    urls = record.get("urls")
    for url in urls if isinstance(urls, list) else []:
        fields.append(("url", url))
    text = b"zarnu-record 1\n"
    for name, value in fields:
        data = record_field(value)
        text += name.encode("ascii") + b" %d\n" % len(data) + data + b"\n"
    return text


def manager_entry(catalogue):
    """The children of the first <os type="win"> of the catalogue's <product name="Zarnu
    Software Manager">, as name -> trimmed text; None when there is none."""
    try:
        root = ElementTree.fromstring(catalogue)
    except ElementTree.ParseError:
        return None
    products = list(root) if root.tag == "products" else [root]
    for product in products:
        if product.tag != "product" or product.get("name") != MANAGER_NAME:
            continue
        for os_element in product:
            if os_element.tag == "os" and os_element.get("type") == "win":
                return {child.tag: (child.text or "").strip() for child in os_element}
        return None
    return None


class ServiceState:
    """Everything the request threads share, behind one lock."""

    def __init__(self, args):
        self.contents = [os.path.realpath(c) for c in args.content]
        self.log_path = args.log
        self.rules_path = args.rules
        self.posts_dir = args.posts
        self.lock = threading.Lock()
        self.log = []
        self.control_rules = {}
        self.used = {}  # (path, rule text) -> times applied
        self.sequence = 0
        self.base_url = ""
        self.sign_key = args.sign_key
        self.sign_key_id = args.sign_key_id
        self.sign_serial = args.sign_serial
        self.sign_valid_seconds = args.sign_valid_seconds
        self.serials = {}  # (role, subject) -> {what is signed -> its serial}

    def serial_for(self, role, subject, content):
        """A serial per signed content: the same content keeps its serial, new content for the
        same role and subject takes the next one (a serial is never reused for other content)."""
        with self.lock:
            given = self.serials.setdefault((role, subject), {})
            if content not in given:
                given[content] = max(given.values(), default=self.sign_serial - 1) + 1
            return given[content]

    def envelope(self, payload, role, subject, record, definition=None):
        """The signature envelope of the bytes, signed with the service's key; definition: the
        bytes of the package definition a package's record names (None: none)."""
        expires = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + self.sign_valid_seconds))
        bound = [
            "sha256: %s" % hashlib.sha256(payload).hexdigest(),
            "md5: %s" % hashlib.md5(payload).hexdigest(),
        ]
        if role != "definition":
            bound.append("version: %s" % record_field(record.get("version")).decode("utf-8"))
            bound.append("record: %s" % hashlib.sha256(record_text(record)).hexdigest())
        if role == "package" and definition is not None:
            bound.append("definition: %s" % hashlib.sha256(definition).hexdigest())
        serial = self.serial_for(role, subject, "\n".join(bound))
        lines = [
            "zarnu-signature 1",
            "key-id: %s" % self.sign_key_id,
            "role: %s" % role,
            "subject: %s" % subject,
            "serial: %d" % serial,
            "expires: %s" % expires,
        ] + bound
        signed = ("\n".join(lines) + "\n").encode("utf-8")
        with tempfile.NamedTemporaryFile() as message:
            message.write(signed)
            message.flush()
            signature = subprocess.run(
                ["/usr/bin/openssl", "pkeyutl", "-sign", "-rawin", "-inkey", self.sign_key, "-in", message.name],
                check=True, stdout=subprocess.PIPE, timeout=30).stdout
        return signed + b"signature: " + base64.b64encode(signature) + b"\n"

    def signed_subject(self, path, records_payload):
        """(role, product id, record) of the file at the path, from the update records; None
        when no record names it."""
        try:
            document = json.loads(records_payload.decode("utf-8"))
        except ValueError:
            return None
        address = self.base_url + path
        products = document.get("products") if isinstance(document, dict) else None
        for product_id, entry in (products or {}).items():
            records = entry if isinstance(entry, list) else (entry or {}).get("records") or []
            for record in records:
                if not isinstance(record, dict):
                    continue
                urls = record.get("urls") if isinstance(record.get("urls"), list) else []
                if urls and urls[0] == address:
                    return ("catalogue" if product_id == CATALOGUE_MODULE_ID else "package"), product_id, record
                if record.get("config_url") == address:
                    return ("definition" if urls else "licence"), product_id, record
        return None

    def manager_entry_subject(self, path, records_payload, load):
        """("package", "VYX", record) when the file at the path is the package of the
        manager's own entry in the catalogue served, and no update record offers it; None
        otherwise. load reads a served path's bytes (None when nothing serves it)."""
        try:
            document = json.loads(records_payload.decode("utf-8"))
        except ValueError:
            return None
        products = document.get("products") if isinstance(document, dict) else None
        products = products if isinstance(products, dict) else {}
        catalogue_records = products.get(CATALOGUE_MODULE_ID)
        catalogue_records = catalogue_records if isinstance(catalogue_records, list) else []
        first = catalogue_records[0] if catalogue_records and isinstance(catalogue_records[0], dict) else {}
        urls = first.get("urls")
        if not isinstance(urls, list) or not urls or not isinstance(urls[0], str):
            return None
        if not urls[0].startswith(self.base_url):
            return None
        catalogue = load(urllib.parse.unquote(urllib.parse.urlsplit(urls[0]).path))
        entry = manager_entry(catalogue) if catalogue is not None else None
        if not entry or urllib.parse.unquote(entry.get("url", "")) != self.base_url + path:
            return None
        if entry.get("product_id") and products.get(entry["product_id"]):
            return None  # its record is signed as every record
        record = {"version": entry.get("version", ""), "name": MANAGER_NAME, "md5": entry.get("md5", ""),
                  "size": entry.get("size", ""), "urls": [entry.get("url", "")]}
        return "package", MANAGER_SUBJECT, record

    def file_rules(self):
        if not self.rules_path:
            return {}
        try:
            with open(self.rules_path, "rb") as f:
                data = json.loads(f.read().decode("utf-8") or "{}")
        except (OSError, ValueError):
            return {}
        return data if isinstance(data, dict) else {}

    def pick_rule(self, method, path):
        """Returns the rule that applies to this request (counting its use) or None."""
        with self.lock:
            for source in (self.control_rules, self.file_rules()):
                entry = source.get(path, source.get("*"))
                if entry is None:
                    continue
                for rule in entry if isinstance(entry, list) else [entry]:
                    if not isinstance(rule, dict):
                        continue
                    if "method" in rule and str(rule["method"]).upper() != method:
                        continue
                    key = (path, json.dumps(rule, sort_keys=True))
                    times = rule.get("times")
                    if times is not None and self.used.get(key, 0) >= int(times):
                        continue
                    self.used[key] = self.used.get(key, 0) + 1
                    return rule
        return None

    def next_sequence(self):
        with self.lock:
            self.sequence += 1
            return self.sequence

    def append_line(self, value):
        if self.log_path:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(value, sort_keys=True) + "\n")

    def record(self, entry):
        """Logs a request before its answer goes out, so a client that has its answer
        always finds the request in the log."""
        with self.lock:
            self.log.append(entry)
            self.append_line(entry)

    def finish(self, entry, **outcome):
        """Adds how the answer went (bytes sent, dropped, ...) as a line of its own."""
        with self.lock:
            entry.update(outcome)
            self.append_line(dict(outcome, seq=entry["seq"], finished=True))

    def reset(self):
        with self.lock:
            self.log = []
            self.used = {}
            self.control_rules = {}
            if self.log_path:
                open(self.log_path, "w").close()

    def resolve(self, url_path):
        """Maps a URL path to the files that may serve it, one per content folder in
        order (each inside its folder), or None."""
        parts = [p for p in posixpath.normpath(url_path).split("/") if p not in ("", ".")]
        if any(p == ".." for p in parts):
            return None
        candidates = []
        for content in self.contents:
            candidate = os.path.realpath(os.path.join(content, *parts))
            if candidate != content and not candidate.startswith(content + os.sep):
                continue  # a link that leads out of the content folder
            candidates.append(candidate)
        return candidates or None


class FileBody:
    """A served file's bytes, or a span of them, left on the disk: sent with sendfile, so
    that a large package costs the service little and a download measures its client."""

    def __init__(self, path, start=0, length=None):
        self.path = path
        self.start = start
        self.length = os.path.getsize(path) - start if length is None else length

    def __len__(self):
        return self.length

    def __getitem__(self, span):
        first = span.start or 0
        last = self.length if span.stop is None else min(span.stop, self.length)
        return FileBody(self.path, self.start + first, max(0, last - first))

    def read(self):
        with open(self.path, "rb") as f:
            f.seek(self.start)
            return f.read(self.length)


def parse_range(value, size):
    """(start, end) inclusive for "bytes=N-" and "bytes=N-M"; "invalid" when it cannot
    be met; None when the header is absent or not understood (whole body)."""
    if not value or not value.startswith("bytes="):
        return None
    spec = value[len("bytes="):].strip()
    if "," in spec or "-" not in spec:
        return None
    first, last = spec.split("-", 1)
    try:
        if first == "":
            count = int(last)
            if count <= 0:
                return "invalid"
            return (max(0, size - count), size - 1) if size > 0 else "invalid"
        start = int(first)
        end = int(last) if last else size - 1
    except ValueError:
        return None
    if start >= size or end < start:
        return "invalid"
    return (start, min(end, size - 1))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ReleaseService/1.0"
    state = None  # set by main

    def log_message(self, fmt, *args):  # quiet: the JSON log is the record
        pass

    def do_GET(self):
        self.handle_request()

    def do_HEAD(self):
        self.handle_request()

    def do_POST(self):
        self.handle_request()

    def do_PUT(self):
        self.handle_request()

    def do_DELETE(self):
        self.handle_request()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        chunks = []
        while length > 0:
            data = self.rfile.read(min(length, CHUNK))
            if not data:
                break
            chunks.append(data)
            length -= len(data)
        return b"".join(chunks)

    def handle_request(self):
        state = self.state
        parsed = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(parsed.path)
        body = self.read_body()
        if path.startswith("/__control/"):
            self.handle_control(path, body)
            return

        entry = {
            "seq": state.next_sequence(),
            "time": time.time(),
            "method": self.command,
            "path": path,
            "query": parsed.query,
            "target": self.path,
            "headers": {k: v for k, v in self.headers.items()},
            "body_size": len(body),
        }
        if body and state.posts_dir:
            name = "%06d.body" % entry["seq"]
            with open(os.path.join(state.posts_dir, name), "wb") as f:
                f.write(body)
            entry["body_file"] = os.path.join(state.posts_dir, name)
        rule = state.pick_rule(self.command, path)
        if rule is not None:
            entry["rule"] = rule
        try:
            self.answer(path, rule, entry)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        except Exception as error:  # a malformed rule must not go unnoticed
            if "status" not in entry:
                entry["status"] = 500
                entry["error"] = repr(error)
                state.record(entry)
                self.send_error(500, "rule failed: %r" % error)
            self.close_connection = True

    def answer(self, path, rule, entry):
        state = self.state
        rule = rule or {}
        if rule.get("delay_ms"):
            time.sleep(float(rule["delay_ms"]) / 1000.0)

        headers = {}
        status = None
        payload = None
        if "redirect" in rule:
            status = int(rule.get("status", 302))
            headers["Location"] = rule["redirect"]
            payload = b""
        if "body" in rule:
            payload = str(rule["body"]).encode("utf-8")
        elif "body_file" in rule:
            target = state.resolve(rule["body_file"])
            payload = self.load(target) if target else None
            if payload is None:
                payload = b""
        if payload is None and self.command in ("GET", "HEAD"):
            target = state.resolve(path)
            if target is not None:
                payload = self.load(target, on_disk=True)
                if payload is not None:
                    ctype = mimetypes.guess_type(path)[0]
                    headers["Content-Type"] = ctype or "application/octet-stream"
            if payload is None and state.sign_key and path.endswith(".sig"):
                signed = state.resolve(path[:-len(".sig")])
                signed_payload = self.load(signed) if signed else None
                records = state.resolve(RECORDS_PATH)
                records_payload = self.load(records) if records else None
                described = state.signed_subject(path[:-len(".sig")], records_payload) if records_payload else None
                if records_payload and not described:
                    described = state.manager_entry_subject(path[:-len(".sig")], records_payload, self.load_path)
                if signed_payload is not None and described:
                    payload = state.envelope(signed_payload, *described,
                                             definition=self.definition_of(*described))
        if payload is None:
            if self.command in ("GET", "HEAD") and "status" not in rule:
                status = 404
                payload = b"Not Found\n"
            else:
                payload = b""
        if status is None:
            status = int(rule.get("status", 200))
        if "content_type" in rule:
            headers["Content-Type"] = rule["content_type"]
        headers.setdefault("Content-Type", "text/plain; charset=utf-8")
        headers["Accept-Ranges"] = "bytes"
        headers["Last-Modified"] = email.utils.formatdate(self.loaded_mtime or time.time(), usegmt=True)
        for name, value in (rule.get("headers") or {}).items():
            headers[name] = str(value)

        total = len(payload)
        requested = self.headers.get("Range")
        if requested:
            entry["range"] = requested
        if requested and status == 200 and not rule.get("ignore_range"):
            span = parse_range(requested, total)
            if span == "invalid":
                status = 416
                headers["Content-Range"] = "bytes */%d" % total
                payload = b""
            elif span is not None:
                status = 206
                headers["Content-Range"] = "bytes %d-%d/%d" % (span[0], span[1], total)
                payload = payload[span[0]:span[1] + 1]

        entry["status"] = status
        state.record(entry)
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        unbounded = rule.get("no_length") or rule.get("endless") is not None
        if unbounded:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        outcome = {"bytes_sent": 0}
        if self.command != "HEAD" and rule.get("endless") is not None:
            outcome = self.send_filler(int(rule["endless"]))
        elif self.command != "HEAD":
            outcome = self.send_body(payload, rule)
        state.finish(entry, **outcome)

    def send_filler(self, count):
        """count filler bytes, or fewer when the client goes."""
        sent = 0
        outcome = {}
        block = b"Z" * CHUNK
        try:
            while sent < count:
                size = min(CHUNK, count - sent)
                self.wfile.write(block[:size])
                sent += size
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            outcome["client_gone"] = True
        outcome["bytes_sent"] = sent
        return outcome

    loaded_mtime = None

    def definition_of(self, role, subject, record):
        """The bytes of the package definition a package's record names, when this service
        serves it; None otherwise."""
        address = record.get("config_url") if role == "package" else None
        if not isinstance(address, str) or not address.startswith(self.state.base_url + "/"):
            return None
        return self.load_path(urllib.parse.unquote(urllib.parse.urlsplit(address).path))

    def load_path(self, path):
        """The bytes served at a path from the files (templates filled in), or None."""
        targets = self.state.resolve(path)
        return self.load(targets) if targets else None

    def load(self, targets, on_disk=False):
        """The body of the first candidate file (or template) that exists, else None; with
        on_disk a plain file is left on the disk (a FileBody)."""
        for target in targets:
            try:
                if os.path.isfile(target):
                    self.loaded_mtime = os.stat(target).st_mtime
                    if on_disk:
                        return FileBody(target)
                    with open(target, "rb") as f:
                        return f.read()
                if os.path.isfile(target + TEMPLATE_SUFFIX):
                    with open(target + TEMPLATE_SUFFIX, "rb") as f:
                        text = f.read().replace(BASE_URL_TOKEN, self.state.base_url.encode("utf-8"))
                    return self.fill_digests(text)
            except OSError:
                continue
        return None

    def fill_digests(self, text):
        """Each "{{SHA256:<path>}}" of a template as the SHA-256 of the bytes served at <path>
        (a path that serves nothing, or another template, gives no digest)."""
        def digest(match):
            targets = self.state.resolve(match.group(1).decode("utf-8"))
            for target in targets or []:
                if os.path.isfile(target):
                    with open(target, "rb") as f:
                        return hashlib.sha256(f.read()).hexdigest().encode("ascii")
            return b""
        return SHA256_TOKEN.sub(digest, text)

    def send_body(self, payload, rule):
        throttle = float(rule.get("throttle_bps") or 0)
        stall_after = rule.get("stall_after")
        drop_after = rule.get("drop_after")
        reset_after = rule.get("reset_after")
        if reset_after is not None:
            drop_after = reset_after
        if isinstance(payload, FileBody):
            if not throttle and stall_after is None and drop_after is None:
                return self.send_file(payload)
            payload = payload.read()
        sent = 0
        stalled = False
        outcome = {}
        started = time.monotonic()
        try:
            while sent < len(payload):
                limit = len(payload)
                if stall_after is not None and not stalled:
                    limit = min(limit, int(stall_after))
                if drop_after is not None:
                    limit = min(limit, int(drop_after))
                if sent >= limit:
                    if drop_after is not None and sent >= int(drop_after):
                        outcome["dropped"] = True
                        break
                    stalled = True
                    outcome["stalled"] = True
                    self.wfile.flush()
                    time.sleep(float(rule.get("stall_ms", 3600000)) / 1000.0)
                    continue
                size = min(CHUNK, limit - sent)
                if throttle > 0:
                    size = max(1, min(size, int(throttle / 10) or 1))
                self.wfile.write(payload[sent:sent + size])
                sent += size
                if throttle > 0:
                    ahead = sent / throttle - (time.monotonic() - started)
                    if ahead > 0:
                        time.sleep(ahead)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            outcome["client_gone"] = True
        if outcome.get("dropped") and reset_after is not None:
            # A reset in the middle of the body, as proxies and restarted servers cut.
            self.close_connection = True
            try:
                self.wfile.flush()
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.connection.close()
            except OSError:
                pass
        elif outcome.get("dropped"):
            self.close_connection = True
            try:
                self.wfile.flush()
                self.connection.shutdown(2)
            except OSError:
                pass
        outcome["bytes_sent"] = sent
        return outcome

    def send_file(self, body):
        """The file's span straight from the disk to the connection (sendfile)."""
        sent = 0
        outcome = {}
        try:
            self.wfile.flush()
            with open(body.path, "rb") as f:
                while sent < body.length:
                    n = os.sendfile(self.connection.fileno(), f.fileno(), body.start + sent, body.length - sent)
                    if n == 0:
                        break  # the file became shorter while it was sent
                    sent += n
        except (BrokenPipeError, ConnectionResetError):
            outcome["client_gone"] = True
        outcome["bytes_sent"] = sent
        return outcome

    def handle_control(self, path, body):
        state = self.state
        if path == "/__control/ping":
            self.reply_json({"ok": True, "base_url": state.base_url})
        elif path == "/__control/log":
            with state.lock:
                self.reply_json(list(state.log))
        elif path == "/__control/rules" and self.command == "POST":
            try:
                rules = json.loads(body.decode("utf-8") or "{}")
            except ValueError:
                self.reply_json({"ok": False, "error": "rules are not JSON"}, 400)
                return
            if not isinstance(rules, dict):
                self.reply_json({"ok": False, "error": "rules must be an object"}, 400)
                return
            with state.lock:
                state.control_rules = rules
                state.used = {}
            self.reply_json({"ok": True})
        elif path == "/__control/reset" and self.command == "POST":
            state.reset()
            self.reply_json({"ok": True})
        else:
            self.reply_json({"ok": False, "error": "unknown control"}, 404)

    def reply_json(self, value, status=200):
        data = json.dumps(value).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)


def write_port_file(path, port):
    temp = path + ".tmp"
    with open(temp, "w") as f:
        f.write("%d\n" % port)
    os.replace(temp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--content", required=True, action="append",
                        help="folder that is served (repeatable: the first that holds a path serves it)")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", help="written with the port once listening")
    parser.add_argument("--log", help="JSON-lines request log")
    parser.add_argument("--rules", help="JSON rules file, re-read on every request")
    parser.add_argument("--posts", help="folder for saved request bodies")
    parser.add_argument("--sign-key", help="Ed25519 private key (PEM) that signs \"<path>.sig\" answers")
    parser.add_argument("--sign-key-id", default="demo", help="key id named in the envelopes")
    parser.add_argument("--sign-serial", type=int, default=1,
                        help="serial of the first content signed for each role and subject; other contents take the next")
    parser.add_argument("--sign-valid-seconds", type=int, default=7 * 86400, help="how long an envelope is valid")
    args = parser.parse_args()
    if args.host not in ("127.0.0.1", "localhost", "::1"):
        parser.error("the service listens on loopback only")
    for content in args.content:
        if not os.path.isdir(content):
            parser.error("content folder missing: %s" % content)
    if args.posts:
        os.makedirs(args.posts, exist_ok=True)
    if args.log:
        open(args.log, "a").close()

    state = ServiceState(args)
    Handler.state = state
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    state.base_url = "http://%s:%d" % (args.host, port)

    def stop(signum, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if args.port_file:
        write_port_file(args.port_file, port)
    else:
        print(port, flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
