#!/usr/bin/env python3
"""The permission commands in the real client, called by the stand-in web application:
"permission_status" and "request_permission" follow GNOME's GSettings switches (keyfile
backend in a temporary config folder), "open_permission_settings" starts a recording
stand-in "gnome-control-center" put first on PATH.

    permissions_test.py <build folder>

Runs in a network namespace of its own where it may (root and unshare), so that no other
stand-in or client on the fixed loopback port answers for ours; under Xvfb when there is no
display; the client gets a D-Bus session of its own.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from standin import StandIn  # noqa: E402

BUILD = None
SETTINGS_PROGRAM = """#!/bin/sh
printf '%s\\n' "$#" "$@" >> "{record}/args"
while [ ! -e "{record}/release" ]; do sleep 0.05; done
touch "{record}/ended"
"""
APP_PATH = "/org/gnome/desktop/notifications/application/derez-dovra-app/"


def wait_for_free_port(port, timeout=120):
    """The local client only knows one stand-in address; another run holding it would answer for us."""
    deadline = time.time() + timeout
    while True:
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", port))
                return
            except OSError:
                if time.time() > deadline:
                    raise RuntimeError(f"127.0.0.1:{port} stays taken by another stand-in web application")
        time.sleep(0.5)


class PermissionsInTheClient(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="dovra-permissions-e2e-")
        cls.record = os.path.join(cls.tmp, "record")
        bin_dir = os.path.join(cls.tmp, "bin")
        os.makedirs(cls.record)
        os.makedirs(bin_dir)
        program = os.path.join(bin_dir, "gnome-control-center")
        with open(program, "w") as f:
            f.write(SETTINGS_PROGRAM.format(record=cls.record))
        os.chmod(program, 0o755)

        cls.env = dict(os.environ)
        cls.env.update({
            "GSETTINGS_BACKEND": "keyfile",
            "XDG_CONFIG_HOME": os.path.join(cls.tmp, "config"),
            "XDG_DATA_HOME": os.path.join(cls.tmp, "data"),
            "XDG_CACHE_HOME": os.path.join(cls.tmp, "cache"),
            "PATH": bin_dir + os.pathsep + os.environ.get("PATH", ""),
        })
        # The switches as the client finds them at start.
        cls.gsettings("org.gnome.desktop.notifications", "show-banners", "false")
        cls.gsettings("org.gnome.desktop.privacy", "disable-microphone", "true")

        web = StandIn()
        wait_for_free_port(web.port)
        cls.web = web.start()
        if cls.web.proc.poll() is not None:
            raise RuntimeError("the stand-in web application ended at once")
        cls.log = open(os.path.join(cls.tmp, "client.log"), "w+")
        cls.client = subprocess.Popen(
            ["dbus-run-session", "--", os.path.join(BUILD, "dovra-derez-local")],
            env=cls.env, stdout=cls.log, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            cls.web.wait_for_page(timeout=60)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.client.poll() is None:
            os.killpg(cls.client.pid, 15)
            try:
                cls.client.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(cls.client.pid, 9)
                cls.client.wait()
        cls.web.stop()
        open(os.path.join(cls.record, "release"), "w").close()  # lets any stand-in settings program end
        cls.log.seek(0)
        output = cls.log.read()
        cls.log.close()
        if output.strip():
            sys.stderr.write("--- client output ---\n" + output + "\n")
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def gsettings(cls, schema, key, value, path=None):
        target = f"{schema}:{path}" if path else schema
        subprocess.run(["gsettings", "set", target, key, value], env=cls.env, check=True)

    def invoke(self, command, args=None):
        import json
        return self.web.try_eval(f"return await bridge.invoke({json.dumps(command)}, {json.dumps(args or {})})")

    def value_of(self, command, args=None):
        result = self.invoke(command, args)
        self.assertTrue(result.get("ok"), result)
        return result.get("value")

    def rejection_of(self, command, args=None):
        result = self.invoke(command, args)
        self.assertFalse(result.get("ok"), result)
        return result.get("error")

    def wait_for_status(self, expected):
        got = self.web.wait_for(lambda: (lambda s: s if s == expected else None)(self.value_of("permission_status")),
                                timeout=10, interval=0.2)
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
        self.assertEqual(self.web.wait_for(self.read_record, timeout=10), "1\nmicrophone\n")
        self.assertFalse(os.path.exists(os.path.join(self.record, "ended")))
        open(os.path.join(self.record, "release"), "w").close()
        self.assertTrue(self.web.wait_for(lambda: os.path.exists(os.path.join(self.record, "ended")), timeout=10))

        self.assertIsNone(self.value_of("open_permission_settings", {"kind": "notifications"}))
        self.assertEqual(self.web.wait_for(lambda: self.read_record().count("\n") == 4 and self.read_record(),
                                           timeout=10), "1\nmicrophone\n1\nnotifications\n")

        self.assertEqual(self.rejection_of("open_permission_settings", {"kind": "camera"}),
                         "unknown permission: camera")
        time.sleep(0.5)  # a start would have been recorded by now
        self.assertEqual(self.read_record(), "1\nmicrophone\n1\nnotifications\n")


def isolate_network(argv):
    if os.environ.get("DOVRA_E2E_NETNS") or os.geteuid() != 0 or not shutil.which("unshare"):
        return
    if subprocess.run(["unshare", "--net", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        return
    env = dict(os.environ, DOVRA_E2E_NETNS="1")
    sys.exit(subprocess.run(["unshare", "--net", sys.executable, os.path.abspath(__file__)] + argv, env=env).returncode)


def loopback_up():
    """A new network namespace starts with its loopback interface down."""
    import fcntl
    import struct
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        _, flags = struct.unpack("16sH14x", fcntl.ioctl(s, siocgifflags, struct.pack("16sH14x", b"lo", 0)))
        if not flags & iff_up:
            fcntl.ioctl(s, siocsifflags, struct.pack("16sH14x", b"lo", flags | iff_up))


def main():
    global BUILD
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    isolate_network(sys.argv[1:])
    if os.environ.get("DOVRA_E2E_NETNS"):
        loopback_up()
    BUILD = os.path.abspath(sys.argv.pop(1))
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", sys.executable, os.path.abspath(__file__), BUILD] + sys.argv[1:])
    unittest.main()


if __name__ == "__main__":
    main()
