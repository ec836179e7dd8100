#!/usr/bin/python3
# A notification service for the tests, on a private session bus: it takes the name
# org.freedesktop.Notifications, records every notification as one JSON line in the file
# given (id, app name, summary, body, actions, timeout, the id it replaces) and, when asked
# through its own test interface, acts as a user would: Click(id) invokes the default
# action and closes the notification, as a desktop's notification bubble does on a click.
#
#   notification_service.py RECORD_FILE
# It prints "ready" once the name is owned.
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Service(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, PATH)
        self.record = record
        self.next_id = 1
        self.shown = {}

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["zarnu-test-notifications", "zarnu", "1", "1.2"]

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = int(replaces) if int(replaces) in self.shown else self.next_id
        if nid == self.next_id:
            self.next_id += 1
        self.shown[nid] = [str(a) for a in actions]
        with open(self.record, "a", encoding="utf-8") as f:
            f.write(json.dumps({"id": nid, "app": str(app), "replaces": int(replaces), "icon": str(icon),
                                "summary": str(summary), "body": str(body),
                                "actions": [str(a) for a in actions], "timeout": int(timeout)}) + "\n")
        return dbus.UInt32(nid)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        if int(nid) in self.shown:
            del self.shown[int(nid)]
            self.NotificationClosed(nid, dbus.UInt32(3))

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, action):
        pass

    # The user clicks the notification: its default action, then it closes. False when
    # no such notification is shown or it has no default action.
    @dbus.service.method("org.zarnu.Test", in_signature="u", out_signature="b")
    def Click(self, nid):
        actions = self.shown.get(int(nid))
        if actions is None or "default" not in actions[0::2]:
            return False
        self.ActionInvoked(nid, "default")
        del self.shown[int(nid)]
        self.NotificationClosed(nid, dbus.UInt32(2))
        return True


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    service = Service(bus, sys.argv[1])
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, service


if __name__ == "__main__":
    main()
