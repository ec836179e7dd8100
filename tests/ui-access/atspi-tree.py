#!/usr/bin/python3
"""Writes what a screen reader sees of one program: its accessible tree over AT-SPI, as JSON.

Usage: atspi-tree.py PID OUTPUT TIMEOUT_SECONDS

Each node carries role, name, description, states, the value of a value object (a progress
bar) and its children. Waits up to the time-out for the program to register with the
registry; writes "null" when it never does.
"""
import json
import sys
import time

import pyatspi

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
    for application in pyatspi.Registry.getDesktop(0):
        try:
            if application is not None and application.get_process_id() == pid and application.childCount > 0:
                return application
        except Exception:  # an application that went away meanwhile
            continue
    return None


def main():
    pid, output, timeout = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
    deadline = time.monotonic() + timeout
    tree = None
    while tree is None and time.monotonic() < deadline:
        application = find_application(pid)
        if application is not None:
            tree = node(application, 0)
        else:
            time.sleep(0.1)
    with open(output + ".tmp", "w", encoding="utf-8") as out:
        json.dump(tree, out)
    import os
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
