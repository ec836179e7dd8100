#!/usr/bin/python3
"""Loopback FTP server for the crash report sender's tests and demo (pyftpdlib).

Listens on 127.0.0.1 with an ephemeral port, which it writes to --port-file (one line) once it
accepts connections. Accounts:
  --account USER:PASSWORD:HOME    full rights in HOME (list, create folders, store, delete)
  --readonly USER:PASSWORD:HOME   may log in and look around, every store is refused (550)
Every command line the server receives is appended to --log as one JSON object per line
({"user": ..., "line": ...}; passwords are masked), every finished or broken upload too
({"user": ..., "received": <path>, "complete": true|false}).
--drop-after N makes the server break off each upload after N bytes ("426"), keeping what
arrived, to stand for a connection lost in the middle of a transfer.
--store-short N makes the server keep N bytes fewer of each finished upload than arrived
while it still confirms the transfer ("226"), to stand for a server that lost data after
the transfer (a full disk): only the stored file's size tells.
--freeze-after N makes the whole server stop itself (SIGSTOP) once an upload has brought N
bytes, after logging {"frozen": true}: a server that stops reading in the middle of a
transfer and answers nothing more until it is continued (SIGCONT).
Ends on SIGTERM or SIGINT, and by itself once the process that started it is gone.
"""
import argparse
import json
import logging
import os
import signal
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

FULL_RIGHTS = "elradfmwMT"
READ_ONLY = "elr"


def parse_account(text):
    parts = text.split(":", 2)
    if len(parts) != 3 or not parts[0] or not parts[2]:
        raise argparse.ArgumentTypeError("expected USER:PASSWORD:HOME, got %r" % text)
    return parts


class Log:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, record):
        if not self.path:
            return
        line = json.dumps(record, ensure_ascii=True) + "\n"
        with self.lock, open(self.path, "a", encoding="ascii") as out:
            out.write(line)
            out.flush()


def make_handlers(log, drop_after, store_short, freeze_after=None):
    frozen = []

    class LimitedDTPHandler(DTPHandler):
        def handle_read(self):
            super().handle_read()
            if freeze_after is not None and not frozen and self.tot_bytes_received >= freeze_after:
                frozen.append(True)
                log.write({"frozen": True})
                os.kill(os.getpid(), signal.SIGSTOP)
            if drop_after is not None and not self._closed and self.tot_bytes_received >= drop_after:
                self._resp = ("426 Connection closed; transfer aborted.", logging.info)
                self.close()

        handle_read_event = handle_read

    class RecordingHandler(FTPHandler):
        dtp_handler = LimitedDTPHandler

        def pre_process_command(self, line, cmd, arg):
            shown = line if cmd != "PASS" else "PASS ******"
            log.write({"user": self.username or "", "line": shown})
            return super().pre_process_command(line, cmd, arg)

        def on_file_received(self, file):
            if store_short:
                size = os.path.getsize(file)
                os.truncate(file, max(0, size - store_short))
            log.write({"user": self.username or "", "received": file, "complete": True})

        def on_incomplete_file_received(self, file):
            log.write({"user": self.username or "", "received": file, "complete": False})

    return RecordingHandler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--account", type=parse_account, action="append", default=[])
    parser.add_argument("--readonly", type=parse_account, action="append", default=[])
    parser.add_argument("--log", default="")
    parser.add_argument("--drop-after", type=int, default=None)
    parser.add_argument("--store-short", type=int, default=0)
    parser.add_argument("--freeze-after", type=int, default=None)
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    authorizer = DummyAuthorizer()
    for accounts, rights in ((args.account, FULL_RIGHTS), (args.readonly, READ_ONLY)):
        for user, password, home in accounts:
            os.makedirs(home, exist_ok=True)
            authorizer.add_user(user, password, home, perm=rights)

    handler = make_handlers(Log(args.log), args.drop_after, args.store_short, args.freeze_after)
    handler.authorizer = authorizer
    handler.banner = "Zarnu crash report server ready."
    handler.passive_ports = None
    handler.permit_foreign_addresses = False
    handler.timeout = 60

    server = FTPServer(("127.0.0.1", 0), handler)
    port = server.socket.getsockname()[1]
    temp = args.port_file + ".tmp"
    with open(temp, "w", encoding="ascii") as out:
        out.write("%d\n" % port)
    os.replace(temp, args.port_file)

    def stop(signum, frame):
        server.close_all()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    parent = os.getppid()
    while os.getppid() == parent:
        server.serve_forever(timeout=0.5, blocking=False, handle_exit=False)
    server.close_all()


if __name__ == "__main__":
    main()
