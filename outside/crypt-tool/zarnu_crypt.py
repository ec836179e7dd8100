#!/usr/bin/python3
"""Enciphers or deciphers a data file with RC4 the way the programs read them
("CryptOpFile.txt" and the like): the whole file, no header, no key-stream bytes
skipped. RC4 is symmetric, so the same run does both.

    zarnu_crypt.py [--key KEY | --settings settings.json] INPUT OUTPUT
    zarnu_crypt.py --text "PROTOCOL=https;TLS_VERSION=1.2" OUTPUT

Without --key the key is the "rc4Key" of the settings file when given, else the
programs' default key.
"""

import argparse
import json
import os
import sys

DEFAULT_KEY = "{5A7C0E21-9B3D-4F68-A1C2-7E9D0B4F3A65}"
KEY_SETTING = "rc4Key"


def rc4(data, key):
    if not key:
        raise ValueError("empty key")
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    out = bytearray(len(data))
    i = j = 0
    for n, b in enumerate(data):
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out[n] = b ^ s[(s[i] + s[j]) % 256]
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--key", help="the RC4 key text")
    parser.add_argument("--settings", help="settings.json whose rc4Key is the key")
    parser.add_argument("--text", help="plain text to encipher instead of an input file")
    parser.add_argument("paths", nargs="+", help="[INPUT] OUTPUT")
    args = parser.parse_args()

    key = args.key
    if key is None and args.settings:
        with open(args.settings, encoding="utf-8") as f:
            key = json.load(f).get(KEY_SETTING)
    if key is None:
        key = DEFAULT_KEY
    if args.text is not None:
        if len(args.paths) != 1:
            parser.error("with --text give only OUTPUT")
        data = args.text.encode("utf-8")
    else:
        if len(args.paths) != 2:
            parser.error("give INPUT and OUTPUT")
        with open(args.paths[0], "rb") as f:
            data = f.read()
    output = args.paths[-1]
    temp = output + ".tmp"
    with open(temp, "wb") as f:
        f.write(rc4(data, key.encode("utf-8")))
    os.replace(temp, output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
