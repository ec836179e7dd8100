#!/usr/bin/python3
"""Writes what a screen reader sees of one program: its accessible tree over AT-SPI, as JSON.

Usage: atspi-tree.py PID OUTPUT TIMEOUT_SECONDS

Each node carries role, name, description, states, the value of a value object (a progress
bar) and its children. Waits up to the time-out for the program to register with the
registry; writes "null" when it never does.
"""
import json
import os
import sys
import time

import pyatspi
from gi.repository import Atspi, GLib

MAX_DEPTH = 60


def node(accessible, depth):
    if accessible is None or depth > MAX_DEPTH:
        return None
    result = {
        "role": accessible.getRoleName(),
        "name": accessible.name or "",
        "description": accessible.description or "",
        "states": sorted(pyatspi.stateToString(s) for s in accessible.getState().getStates()),
    }
    try:
        value = accessible.queryValue()
        result["value"] = [value.minimumValue, value.currentValue, value.maximumValue]
    except NotImplementedError:
        pass
    labelled_by = [target.name for relation in accessible.getRelationSet()
                   if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                   for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]
    if labelled_by:
        result["labelledBy"] = labelled_by
    children = (node(accessible.getChildAtIndex(i), depth + 1) for i in range(accessible.childCount))
    result["children"] = [child for child in children if child is not None]
    return result


def find_application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    # The library fetches the desktop's list of applications once and then follows it by
    # the registry's events only: a program that registers after that first look would never
    # be seen by a reader that does not run their loop. Asked of the registry each time.
    desktop.clearCache()
    for index in range(desktop.childCount):
        try:
            application = desktop.getChildAtIndex(index)
            if application is not None and application.get_process_id() == pid and application.childCount > 0:
                return application
        except Exception:  # an application that went away meanwhile, or a late answer
            continue
    return None


def wait(seconds):
    """Lets the library take in what the buses sent meanwhile (events, late answers)."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not context.iteration(False):
            time.sleep(0.01)


def main():
    pid, output, timeout = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
    # The library's own limit for an answer is 0.8 s: on a loaded machine a program that
    # answers between two turns of its loop misses it, and one object read fails the tree.
    Atspi.set_timeout(30000, 60000)
    deadline = time.monotonic() + timeout
    tree = None
    while tree is None and time.monotonic() < deadline:
        application = find_application(pid)
        if application is not None:
            tree = node(application, 0)
        else:
            wait(0.1)
    with open(output + ".tmp", "w", encoding="utf-8") as out:
        json.dump(tree, out)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
