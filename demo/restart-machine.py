#!/usr/bin/python3
# Carries out, in a demo root, the restart that the manager asked for in an earlier run
# (a "reboot" record in the root's journal that no earlier call has carried out), as
# Windows would at the next boot:
#   - each RunOnce value (machine and user, both registry views) is taken off the registry
#     and its command run once; a batch file runs line by line through the stand-in cmd,
#     anything else is only recorded (journal kind "runonce_run");
#   - the machine's last boot time (fact "last_boot_time") becomes now.
# The manager then finds the restart done when it starts (its restart file and the
# remaining RunOnce values are its own to take up).
# Usage: restart-machine.py TOOLS_FOLDER   (ZARNU_PLATFORM_ROOT names the root)
# Prints "restarted" when it carried out a restart, nothing otherwise.
import fcntl
import json
import os
import subprocess
import sys
import time

RUN_ONCE_KEYS = [
    r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\RunOnce",
    r"HKLM\SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\RunOnce",
    r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\RunOnce",
    r"HKCU\SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\RunOnce",
]


def root():
    return os.environ["ZARNU_PLATFORM_ROOT"]


def journal(kind, text):
    escaped = text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t")
    with open(os.path.join(root(), "journal.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        with open(os.path.join(root(), "journal.log"), "a", encoding="utf-8") as log:
            log.write(kind + "\t" + escaped + "\n")


def reboot_requests():
    try:
        with open(os.path.join(root(), "journal.log"), encoding="utf-8", errors="replace") as log:
            return sum(1 for line in log if line.startswith("reboot\t"))
    except OSError:
        return 0


def split_windows(line):
    # Arguments split as cmd splits a batch line: at blanks, tabs, ";", "," and "=" outside
    # double quotes, with "%%" standing for "%" (the batch lines the manager writes quote
    # every path and hold no other escapes).
    line = line.replace("%%", "%")
    parts, current, quoted, started = [], "", False, False
    for c in line:
        if c == '"':
            quoted, started = not quoted, True
        elif c in " \t;,=" and not quoted:
            if started:
                parts.append(current)
            current, started = "", False
        else:
            current, started = current + c, True
    if started:
        parts.append(current)
    return parts


def run_value(tools, name, data):
    journal("runonce_run", name + "=" + data)
    path = data.strip().strip('"')
    if not path.lower().endswith(".bat") or not os.path.isfile(path):
        return
    with open(path, encoding="utf-8", errors="replace") as batch:
        for line in batch:
            line = line.strip()
            if line and not line.lower().startswith(("@echo", "rem ")):
                subprocess.run([os.path.join(tools, "cmd"), "/C"] + split_windows(line), check=False)


def take_up_run_once(tools):
    reg = os.path.join(tools, "zarnu-reg")
    for key in RUN_ONCE_KEYS:
        listing = subprocess.run([reg, "list", key], capture_output=True, text=True, check=False)
        for row in listing.stdout.splitlines():
            fields = row.split("\t")
            if len(fields) < 4 or fields[0] != "value":
                continue
            name = fields[1]
            data = "\t".join(fields[3:]).replace("\\t", "\t").replace("\\\\", "\\")
            subprocess.run([reg, "delete-value", key, name], check=False)
            run_value(tools, name, data)


def set_boot_time_now():
    path = os.path.join(root(), "facts.json")
    try:
        with open(path, encoding="utf-8") as f:
            facts = json.load(f)
        if not isinstance(facts, dict):
            facts = {}
    except (OSError, ValueError):
        facts = {}
    facts["last_boot_time"] = time.strftime("%Y%m%d%H%M%S", time.localtime())
    with open(path + ".new", "w", encoding="utf-8") as f:
        json.dump(facts, f, indent=2)
    os.replace(path + ".new", path)


def main(argv):
    tools = argv[1]
    seen_file = os.path.join(root(), "demo-reboots-seen")
    try:
        with open(seen_file) as f:
            seen = int(f.read().strip() or 0)
    except (OSError, ValueError):
        seen = 0
    requested = reboot_requests()
    if requested > seen:
        take_up_run_once(tools)
        set_boot_time_now()
        journal("demo_restart", "carried out")
        print("restarted")
    with open(seen_file, "w") as f:
        f.write(str(requested) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
