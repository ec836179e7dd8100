#!/usr/bin/python3
"""Walks a program with the keyboard alone, as a screen-reader user does: keys go to the X
display through XTest (xdotool), and after each key the focused object is read from the
AT-SPI focus events of that program (in an open menu: the chosen item, as a screen reader
follows it). Nothing raises or focuses a window.

Usage: keyboard-walk.py PID_FILE STEPS_JSON REPORT_JSON

It listens before the program starts (it prints "listening" once it does), so that the
program's very first focus is seen; the program's process id is then read from PID_FILE.

STEPS_JSON is a list of steps, each an object with "say" (what the step is, for the report)
and one of:
  {"focus": [role, name]}              no key: the focus must come to that object
  {"key": K, "focus": [role, name]}    press K (xdotool's key name); the focus must come there
                                       ("focus" may also list several [role, name]: any of them;
                                       with "fresh": a focus event since the last key
                                       pressed or program run)
  {"key": K}                           press K; the focus event that follows, whatever it is
  {"tab_to": [role, name], "key": K}   press K (Tab by default) until the focus is there;
                                       every press must move the focus to a showing object
  {"round": true}                      Tab from the focused object until it comes back, then
                                       Shift+Tab the same way back: the report lists the stops;
                                       with "stops" ([role, name] each) they must be those, in
                                       order; with "includes" these must be among them, with
                                       "excludes" these never
  {"showing": [role, name]}            no key: such an object is on the screen (with
                                       "description": its description, as "name" matches)
  {"activated": [role, name]}          no key: the program's window of that role and name was
                                       activated (an AT-SPI window:activate event, the way a
                                       screen reader hears a window come) since the last key
                                       pressed or program run
  {"gone": [role, name]}               no key: no such object is on the screen
  {"labels_fit": true}                 no key: every label on the screen is at least as wide
                                       as its text (its text's extents): no text is cut
  {"press": K}                         press K and expect nothing (the program may end);
                                       "K1 K2": K2 right after K1, as a quick typist does
  {"run": [program, arguments...]}     start a program (a second start of the one walked) and
                                       wait for it to end
  {"type": TEXT, "into": [role, name]} type TEXT (XTest, key by key) into the focused field,
                                       which must be that object; the field must then hold it
                                       (a password field: as many characters)
  {"repeat": K, "until": [role, name], "then": N, "then_key": K2}
                                       press K again and again, each time until the focus
                                       moves, the focused object's name changes (a toggle) or
                                       the object is showing, then K2 (K by default) N times:
                                       the program must still run, the object still show and
                                       the focus not have moved (a step with a key after it
                                       shows they were all handled); with "then_focus":
                                       [role, name] the focus must come to that object instead
A name ending in "*" matches any name that starts with the rest. Every wait has a limit
("limit" seconds, 60 by default); none is a fixed pause.

The report: {"ok": bool, "failed": step index or null, "why": text, "steps": [per step:
the say, the focus path seen (role and name of each focused object)]}.
"""
import json
import os
import subprocess
import sys
import time
import traceback

import pyatspi
from gi.repository import Atspi, GLib

DEFAULT_LIMIT = 60.0
# Where the keyboard is: the focused object, or the chosen item of an open menu.
FOCUS_EVENTS = ("object:state-changed:focused", "focus:", "object:state-changed:selected")
# A window coming to the user.
WINDOW_EVENTS = ("window:activate",)


class Walk:
    def __init__(self, steps):
        self.pid = None
        self.steps = steps
        self.events = []  # (role, name, accessible) of focus events, oldest first
        self.activations = []  # (role, name, process) of window:activate events, oldest first
        self.activations_mark = 0  # the activations before the last key or program run
        self.events_mark = 0  # the focus events before the last key or program run
        self.report = {"ok": False, "failed": None, "why": "", "steps": []}

    # ---- AT-SPI ---------------------------------------------------------------------

    def on_focus(self, event):
        try:
            if event.type.startswith("object:state-changed:") and event.detail1 != 1:
                return
            source = event.source
            if source is None:
                return
            # In an open menu the keys choose an item, which a screen reader follows as the
            # focus: the menu holds the keyboard, its items never take the focus themselves.
            if event.type.startswith("object:state-changed:selected") and source.getRoleName() != "menu item":
                return
            self.events.append((source.getRoleName(), source.name or "", source, source.get_process_id()))
        except Exception:  # an object that went away meanwhile
            return

    def on_window(self, event):
        try:
            source = event.source
            if source is not None:
                self.activations.append((source.getRoleName(), source.name or "", source.get_process_id()))
        except Exception:  # gone meanwhile
            return

    def is_ours(self, pid):
        """The program or a process it started (a web view's web process)."""
        for _ in range(8):
            if pid == self.pid:
                return True
            try:
                with open("/proc/%d/stat" % pid, encoding="ascii") as stat:
                    pid = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                return False
            if pid <= 1:
                return False
        return False

    def is_showing(self, accessible):
        try:
            if not self.is_ours(accessible.get_process_id()):
                return False
            states = accessible.getState()
            chosen = pyatspi.STATE_SELECTED if accessible.getRoleName() == "menu item" else pyatspi.STATE_FOCUSED
            return states.contains(pyatspi.STATE_SHOWING) and states.contains(chosen)
        except Exception:
            return False

    def application(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for fresh in (False, True):
            if fresh:
                # The library follows the desktop's list by the registry's events: ask the
                # registry itself when the program is not (yet) on it.
                desktop.clearCache()
            # By index: an application that goes away meanwhile (another program of the
            # session) shortens the list under an iterator.
            for index in range(desktop.childCount):
                try:
                    app = desktop.getChildAtIndex(index)
                    if app is not None and app.get_process_id() == self.pid:
                        return app
                except Exception:
                    continue
        return None

    def find_showing(self, role, name):
        return self.find(lambda node: node.getRoleName() == role and matches(node.name or "", name) and
                         node.getState().contains(pyatspi.STATE_SHOWING))

    def find(self, match):
        """The first showing object of the program that matches."""
        app = self.application()
        if app is None:
            return None
        found = []

        def visit(node, depth):
            if node is None or depth > 60 or found:
                return
            try:
                # Nothing below a hidden object is on the screen (hidden pages hold whole
                # web documents: they are not read). A web page is passed through: the
                # toolkit's socket that holds it (a filler) and the web process's objects
                # above the document never say they are showing, whereas the page does.
                if depth > 1 and not node.getState().contains(pyatspi.STATE_SHOWING) and not (
                        node.getRoleName() == "filler" or node.get_process_id() != self.pid):
                    return
                # (Depth 1: the program's windows, a warning among them.)
                if depth > 0 and match(node):
                    found.append(node)
                    return
                for i in range(node.childCount):
                    visit(node.getChildAtIndex(i), depth + 1)
            except Exception:
                return

        visit(app, 0)
        return found[0] if found else None

    def cut_labels(self):
        """The showing labels of the program narrower than their text, described."""
        cut = []

        def visit(node, depth):
            if node is None or depth > 60:
                return
            try:
                if depth > 1 and not node.getState().contains(pyatspi.STATE_SHOWING):
                    return
                if node.getRoleName() == "label":
                    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    text = node.queryText()
                    x, _, width, _ = text.getRangeExtents(0, text.characterCount, pyatspi.DESKTOP_COORDS)
                    if width > box.width + 1 or x + width > box.x + box.width + 1:
                        cut.append("'%s' %d wide, its text %d" % (node.name or "", box.width, width))
                for i in range(node.childCount):
                    visit(node.getChildAtIndex(i), depth + 1)
            except Exception:  # an object gone meanwhile, or one without text
                return

        visit(self.application(), 0)
        return cut

    def outline(self):
        """The program's objects as lines of role, name, states and process (for a walk
        that went wrong)."""
        lines = []

        def visit(node, depth):
            if node is None or depth > 40 or len(lines) > 400:
                return
            try:
                states = node.getState()
                flags = "".join(flag for flag, state in (("S", pyatspi.STATE_SHOWING), ("V", pyatspi.STATE_VISIBLE),
                                                         ("F", pyatspi.STATE_FOCUSED)) if states.contains(state))
                try:
                    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    place = " %d,%d %dx%d" % (box.x, box.y, box.width, box.height)
                except Exception:
                    place = ""
                lines.append("%s%s '%s' [%s] %d%s" % ("  " * depth, node.getRoleName(), node.name or "", flags,
                                                     node.get_process_id(), place))
                for i in range(node.childCount):
                    visit(node.getChildAtIndex(i), depth + 1)
            except Exception as error:
                lines.append("%s(%s)" % ("  " * depth, error))

        visit(self.application(), 0)
        return lines

    # ---- waiting without fixed pauses -------------------------------------------------

    def run_until(self, condition, limit):
        """Runs the main loop (which delivers the events) until condition() or the limit."""
        deadline = time.monotonic() + limit
        context = GLib.MainContext.default()
        while True:
            if condition():
                return True
            if time.monotonic() > deadline:
                return False
            # Wakes up at least every 50 ms to look at the condition again.
            timer = GLib.timeout_add(50, lambda: False)
            context.iteration(True)
            if context.find_source_by_id(timer):
                GLib.source_remove(timer)

    def press(self, key):
        self.activations_mark = len(self.activations)
        self.events_mark = len(self.events)
        # Several keys, separated by blanks, go one right after the other.
        subprocess.run(["xdotool", "key", "--clearmodifiers"] + key.split(), check=True)

    def next_focus(self, start, limit, away_from=None):
        """The first focus event after index start on a showing object (other than away_from:
        a late repeat of the focus the key moved away from is not where it went)."""
        seen = []
        found = []

        def arrived():
            while len(self.events) > start + len(seen):
                seen.append(self.events[start + len(seen)])
            for event in reversed(seen):
                if self.is_showing(event[2]) and not same(event, away_from):
                    found.append(event)
                    return True
            return False

        if not self.run_until(arrived, limit):
            return None, seen
        return found[0], seen

    def current_focus(self):
        for event in reversed(self.events):
            if self.is_showing(event[2]):
                try:
                    # The name as it is now: a page names its view once it has loaded.
                    return (event[0], event[2].name or "", event[2])
                except Exception:  # gone since it said it was showing (a view replaced)
                    continue
        # Focused before the walk listened: read from the tree.
        focused = self.find(lambda node: node.getState().contains(pyatspi.STATE_FOCUSED))
        try:
            return (focused.getRoleName(), focused.name or "", focused) if focused is not None else None
        except Exception:  # gone meanwhile
            return None

    # ---- the steps ----------------------------------------------------------------------

    def step(self, index, step):
        limit = float(step.get("limit", DEFAULT_LIMIT))
        path = []
        entry = {"say": step.get("say", ""), "path": path}
        self.report["steps"].append(entry)

        def fail(why):
            self.report["failed"] = index
            self.report["why"] = why
            return False

        if "round" in step:
            return self.round(step, path, limit, fail)
        if "tab_to" in step:
            role, name = step["tab_to"]
            key = step.get("key", "Tab")
            for _ in range(int(step.get("max", 40))):
                if self.current_focus() and is_object(self.current_focus(), role, name):
                    return True
                start, before = len(self.events), self.current_focus()
                self.press(key)
                focus, seen = self.next_focus(start, limit, before)
                if focus is None:
                    return fail("%s moved the focus to nothing (events: %s)" % (key, describe(seen)))
                path.append([focus[0], focus[1]])
            if self.current_focus() and is_object(self.current_focus(), role, name):
                return True
            return fail("%s never reached %s '%s'" % (key, role, name))
        if "press" in step:
            self.press(step["press"])
            return True
        if "run" in step:
            self.activations_mark = len(self.activations)
            self.events_mark = len(self.events)
            started = subprocess.run(step["run"], check=False, timeout=limit)
            path.append(["ran", started.returncode])
            return True
        if "type" in step:
            role, name = step["into"]
            current = self.current_focus()
            if current is None or not is_object(current, role, name):
                return fail("typing into %s, not into %s '%s'" % (
                    "%s '%s'" % (current[0], current[1]) if current else "nothing", role, name))
            subprocess.run(["xdotool", "type", "--clearmodifiers", "--delay", "20", step["type"]], check=True)
            field = current[2]

            def holds():
                text = text_of(field)
                # A password field tells its length only, in bullets.
                return text == step["type"] or (role == "password text" and text is not None and
                                                len(text) == len(step["type"]))

            if not self.run_until(holds, limit):
                return fail("%s '%s' holds '%s', not what was typed" % (role, name, text_of(field)))
            return True
        if "repeat" in step:
            return self.repeat(step, path, limit, fail)
        if "showing" in step:
            role, name = step["showing"]
            if not self.run_until(lambda: self.find_showing(role, name) is not None, limit):
                return fail("no %s '%s' came on the screen" % (role, name))
            if "description" in step:
                found = self.find_showing(role, name)
                description = found.description if found is not None else None
                if description is None or not matches(description, step["description"]):
                    return fail("%s '%s' is described as '%s', not '%s'" % (role, name, description,
                                                                          step["description"]))
            return True
        if "activated" in step:
            role, name = step["activated"]

            def activated():
                return any(event[0] == role and matches(event[1], name) and self.is_ours(event[2])
                           for event in self.activations[self.activations_mark:])

            if not self.run_until(activated, limit):
                return fail("no %s '%s' was activated (activations: %s)" % (
                    role, name, describe(self.activations[self.activations_mark:])))
            path.append(["activated", role, name])
            return True
        if "labels_fit" in step:
            cut = []

            def fit():
                cut[:] = self.cut_labels()
                return not cut

            if not self.run_until(fit, limit):
                return fail("labels narrower than their text: %s" % "; ".join(cut))
            return True
        if "gone" in step:
            role, name = step["gone"]
            if not self.run_until(lambda: self.find_showing(role, name) is None, limit):
                return fail("%s '%s' is still on the screen" % (role, name))
            return True

        start = len(self.events)
        if "key" in step:
            self.press(step["key"])
        if "focus" not in step:
            focus, seen = self.next_focus(start, limit)
            if focus is None:
                return fail("%s moved the focus to nothing (events: %s)" % (step["key"], describe(seen)))
            path.append([focus[0], focus[1]])
            return True
        wanted = step["focus"] if isinstance(step["focus"][0], list) else [step["focus"]]

        def there():
            if "key" in step and len(self.events) <= start:
                return False  # the key has not moved the focus yet
            if step.get("fresh") and len(self.events) <= self.events_mark:
                return False  # no focus event since the last key or program run
            current = self.current_focus()
            return current is not None and any(is_object(current, role, name) for role, name in wanted)

        ok = self.run_until(there, limit)
        current = self.current_focus()
        if current is not None:
            path.append([current[0], current[1]])
        if not ok:
            return fail("the focus is on %s, not on %s" % (
                "%s '%s'" % (current[0], current[1]) if current else "nothing", describe(wanted)))
        return True

    def alive(self):
        try:
            os.kill(self.pid, 0)
            return True
        except OSError:
            return False

    def repeat(self, step, path, limit, fail):
        key, (role, name), more = step["repeat"], step["until"], int(step.get("then", 3))
        then_key = step.get("then_key", key)

        def name_of(focus):
            try:
                return focus[2].name or ""
            except Exception:
                return None

        presses = 0
        while self.find_showing(role, name) is None:
            if presses >= int(step.get("max", 200)):
                return fail("%s '%s' never came while %s was pressed %d times" % (role, name, key, presses))
            start, focus = len(self.events), self.current_focus()
            before = name_of(focus)
            self.press(key)
            presses += 1
            # Each press is handled before the next: it moves the focus (Tab) or changes the
            # focused object's name (a toggle); a press the program swallows ends the wait
            # when the object comes.
            self.run_until(lambda: len(self.events) > start or name_of(focus) != before or
                           self.find_showing(role, name) is not None, limit)
        focus = self.current_focus()
        for _ in range(more):
            self.press(then_key)
        path.append(["pressed", key, presses, then_key, more])
        # (The next step's key is handled after these presses: its focus proves they were.)
        if not self.alive():
            return fail("the program ended while %s was being pressed" % then_key)
        if self.find_showing(role, name) is None:
            return fail("%s '%s' went while %s was being pressed" % (role, name, then_key))
        if "then_focus" in step:
            role, name = step["then_focus"]
            self.run_until(lambda: self.current_focus() is not None and is_object(self.current_focus(), role, name),
                           limit)
            current = self.current_focus()
            if current is not None:
                path.append([current[0], current[1]])
            if current is None or not is_object(current, role, name):
                return fail("the presses moved the focus to %s, not to %s '%s'" % (
                    "%s '%s'" % (current[0], current[1]) if current else "nothing", role, name))
            return True
        current = self.current_focus()
        if current is None or focus is None or not same_object(current, focus):
            return fail("the presses moved the focus to %s" % ("%s '%s'" % (current[0], current[1]) if current else
                                                                  "nothing"))
        return True

    def round(self, step, path, limit, fail):
        first = self.current_focus()
        if first is None:
            return fail("nothing has the focus to go round from")
        forward = [(first[0], first[1])]
        for key, stops in (("Tab", forward), ("shift+Tab", None)):
            if stops is None:
                backward = [(first[0], first[1])]
                stops = backward
            for _ in range(int(step.get("max", 60))):
                start, before = len(self.events), self.current_focus()
                self.press(key)
                focus, seen = self.next_focus(start, limit, before)
                if focus is None:
                    return fail("%s moved the focus to nothing after %s (events: %s)" % (
                        key, describe([stops[-1]]), describe(seen)))
                stops.append((focus[0], focus[1]))
                path.append([key, focus[0], focus[1]])
                if (focus[0], focus[1]) == (first[0], first[1]):
                    break
            else:
                return fail("%s did not come back to %s" % (key, describe([first])))
        if list(reversed(backward)) != forward:
            return fail("Shift+Tab does not go back the way Tab came: %s against %s" % (
                describe(backward), describe(forward)))
        stops = forward[:-1]
        if "stops" in step and (len(step["stops"]) != len(stops) or not all(
                is_object(stop, role, name) for stop, (role, name) in zip(stops, step["stops"]))):
            return fail("Tab goes round %s, not %s" % (describe(stops), describe(step["stops"])))
        for role, name in step.get("includes", []):
            if not any(is_object(stop, role, name) for stop in stops):
                return fail("Tab goes round %s, without %s '%s'" % (describe(stops), role, name))
        for role, name in step.get("excludes", []):
            if any(is_object(stop, role, name) for stop in stops):
                return fail("Tab goes round %s, with %s '%s'" % (describe(stops), role, name))
        return True

    def run(self, pid_file):
        # The library's own limit for an answer is 0.8 s: on a loaded machine the program
        # answers later, and an object read that fails would lose its focus event.
        Atspi.set_timeout(30000, 60000)
        pyatspi.Registry.registerEventListener(self.on_focus, *FOCUS_EVENTS)
        pyatspi.Registry.registerEventListener(self.on_window, *WINDOW_EVENTS)
        print("listening", flush=True)

        def read_pid():
            try:
                with open(pid_file, encoding="ascii") as source:
                    self.pid = int(source.read().strip())
                return True
            except (OSError, ValueError):
                return False

        if not self.run_until(read_pid, DEFAULT_LIMIT):
            self.report["why"] = "no process id in " + pid_file
            return
        for index, step in enumerate(self.steps):
            if not self.step(index, step):
                self.report["tree"] = self.outline()
                break
        else:
            self.report["ok"] = True
        pyatspi.Registry.deregisterEventListener(self.on_focus, *FOCUS_EVENTS)
        pyatspi.Registry.deregisterEventListener(self.on_window, *WINDOW_EVENTS)


def same(event, other):
    """Two focus events on one object."""
    try:
        return other is not None and event[0] == other[0] and event[1] == other[1] and event[2] == other[2]
    except Exception:
        return False


def same_object(event, other):
    try:
        return event[2] == other[2]
    except Exception:
        return False


def text_of(accessible):
    try:
        text = accessible.queryText()
        return text.getText(0, text.characterCount)
    except Exception:
        return None


def matches(actual, expected):
    if expected.endswith("*"):
        return actual.startswith(expected[:-1])
    return actual == expected


def is_object(event, role, name):
    return event[0] == role and matches(event[1], name)


def describe(events):
    return ", ".join("%s '%s'" % (event[0], event[1]) for event in events) or "none"


def main():
    pid_file, steps_file, report_file = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(steps_file, encoding="utf-8") as source:
        steps = json.load(source)
    walk = Walk(steps)
    try:
        walk.run(pid_file)
    except Exception:  # reported, not raised: the test reads the report
        walk.report["why"] = "the walk broke off: " + traceback.format_exc()
    with open(report_file + ".tmp", "w", encoding="utf-8") as out:
        json.dump(walk.report, out, indent=1)
    os.replace(report_file + ".tmp", report_file)


if __name__ == "__main__":
    main()
