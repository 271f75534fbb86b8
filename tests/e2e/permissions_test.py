#!/usr/bin/env python3
"""The permission commands in the real client, called by the stand-in web application:
"permission_status" and "request_permission" follow GNOME's GSettings switches (keyfile
backend in a temporary config folder), "open_permission_settings" starts a recording
stand-in "gnome-control-center" put first on PATH.

    permissions_test.py <build folder>
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import isolate  # noqa: E402

isolate.enter(__file__)

import subprocess  # noqa: E402

from desktop_bus import ClientTestCase, data_folders  # noqa: E402
from harness import run_tests, running_with, wait_until  # noqa: E402

SETTINGS_PROGRAM = """#!/bin/sh
printf '%s\\n' "$#" "$@" >> "{record}/args"
while [ ! -e "{record}/release" ]; do sleep 0.05; done
touch "{record}/ended"
"""
APP_PATH = "/org/gnome/desktop/notifications/application/derez-dovra-app/"


class PermissionsInTheClient(ClientTestCase):
    tmp_prefix = "dovra-permissions-e2e-"

    @classmethod
    def client_env(cls):
        return cls.env

    @classmethod
    def start_peers(cls):
        cls.record = os.path.join(cls.tmp, "record")
        bin_dir = os.path.join(cls.tmp, "bin")
        os.makedirs(cls.record)
        os.makedirs(bin_dir)
        program = os.path.join(bin_dir, "gnome-control-center")
        with open(program, "w") as f:
            f.write(SETTINGS_PROGRAM.format(record=cls.record))
        os.chmod(program, 0o755)
        # Lets any stand-in settings program end.
        cls.closers.append(lambda: open(os.path.join(cls.record, "release"), "w").close())

        # gsettings writes the keyfile in the client's own config folder.
        cls.env = dict(data_folders(cls.tmp), GSETTINGS_BACKEND="keyfile",
                       PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        # The switches as the client finds them at start.
        cls.gsettings("org.gnome.desktop.notifications", "show-banners", "false")
        cls.gsettings("org.gnome.desktop.privacy", "disable-microphone", "true")

    @classmethod
    def gsettings(cls, schema, key, value, path=None):
        target = f"{schema}:{path}" if path else schema
        subprocess.run(["gsettings", "set", target, key, value], env=dict(os.environ, **cls.env), check=True)

    def wait_for_status(self, expected):
        got = self.web.wait_for(lambda: (lambda s: s if s == expected else None)(self.value_of("permission_status")),
                                interval=0.2)
        self.assertEqual(got, expected)

    def read_record(self):
        try:
            with open(os.path.join(self.record, "args")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_status_and_request_follow_gsettings(self):
        self.assertEqual(self.value_of("permission_status"), {"microphone": "denied", "notifications": "denied"})
        self.assertIs(self.value_of("request_permission", {"kind": "notifications"}), False)
        self.assertIs(self.value_of("request_permission", {"kind": "microphone"}), False)

        # Changed while the client runs: every call reads afresh.
        self.gsettings("org.gnome.desktop.notifications", "show-banners", "true")
        self.gsettings("org.gnome.desktop.privacy", "disable-microphone", "false")
        self.wait_for_status({"microphone": "granted", "notifications": "granted"})
        self.assertIs(self.value_of("request_permission", {"kind": "microphone"}), True)

        # This application's own switch, under GNOME's id for "derez.dovra.app".
        self.gsettings("org.gnome.desktop.notifications.application", "enable", "false", path=APP_PATH)
        self.wait_for_status({"microphone": "granted", "notifications": "denied"})
        self.assertIs(self.value_of("request_permission", {"kind": "notifications"}), False)
        self.gsettings("org.gnome.desktop.notifications.application", "enable", "true", path=APP_PATH)
        self.wait_for_status({"microphone": "granted", "notifications": "granted"})

        self.assertEqual(self.rejection_of("request_permission", {"kind": "camera"}), "unknown permission: camera")
        self.assertEqual(self.rejection_of("request_permission", {"kind": "Microphone"}),
                         "unknown permission: Microphone")

    def test_open_settings_starts_gnome_settings_on_the_panel(self):
        # The stand-in keeps running until released: the reply does not wait for it.
        self.assertIsNone(self.value_of("open_permission_settings", {"kind": "microphone"}))
        self.assertEqual(self.web.wait_for(self.read_record), "1\nmicrophone\n")
        self.assertFalse(os.path.exists(os.path.join(self.record, "ended")))
        open(os.path.join(self.record, "release"), "w").close()
        self.assertTrue(self.web.wait_for(lambda: os.path.exists(os.path.join(self.record, "ended"))))

        self.assertIsNone(self.value_of("open_permission_settings", {"kind": "notifications"}))
        self.assertEqual(self.web.wait_for(lambda: self.read_record().count("\n") == 4 and self.read_record()),
                         "1\nmicrophone\n1\nnotifications\n")

        self.assertEqual(self.rejection_of("open_permission_settings", {"kind": "camera"}),
                         "unknown permission: camera")
        # A start asked for after it, and every program started has ended: the
        # refused one would be in the record by now.
        self.assertIsNone(self.value_of("open_permission_settings", {"kind": "microphone"}))
        self.assertTrue(self.web.wait_for(lambda: self.read_record().count("\n") == 6))
        self.assertTrue(wait_until(lambda: not running_with(os.path.join(self.tmp, "bin", "gnome-control-center"))))
        self.assertEqual(self.read_record(), "1\nmicrophone\n1\nnotifications\n1\nmicrophone\n")


if __name__ == "__main__":
    run_tests()
