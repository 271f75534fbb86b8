#!/usr/bin/env python3
"""Start-up of the real local client: it comes up and stays up with the web
application loaded once; a start that cannot finish ends with exit code 101
and says why on standard error.

    startup_test.py <build folder>
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import isolate  # noqa: E402

isolate.enter(__file__, display=False)

import signal  # noqa: E402
import time  # noqa: E402

from desktop_bus import DesktopTestCase  # noqa: E402
from harness import _group_has_live_members, run_tests, ui_process, wait_until  # noqa: E402

WEB = "http://127.0.0.1:47800/"
SETUP_FAILED = "Failed to setup app: error encountered during setup hook: "


class StartUp(DesktopTestCase):
    def start(self, env=None, name="client"):
        return self.desk.start([self.program], env=env, name=name)

    def assert_gone_with(self, proc, code):
        self.assertEqual(proc.wait_exit(), code, proc.stderr())
        # Its web-view helper processes end with it.
        self.assertTrue(wait_until(lambda: not _group_has_live_members(proc.pid), interval=0.1),
                        "processes of the client outlived it")

    # Each test starts a client of its own: they run in any order.
    def test_the_client_starts_and_keeps_running(self):
        self.web.reset()
        client = self.start()
        self.addCleanup(client.stop)  # a client left running would take the next start's hand-over
        self.desk.wait_window("dovra.derez")
        self.assertEqual(self.web.wait_for_page(), WEB)
        # Past the time the launcher would try again (10 s after its probe).
        probed = [r["time"] for r in self.web.requests() if r["path"].startswith("/version.json?t=")][0]
        time.sleep(max(0.0, probed + 12 - time.time()))
        self.assertTrue(client.running(), client.stderr())
        self.assertEqual(self.web.eval("return location.href"), WEB)
        # The launcher hands over once: one probe, one load of the web application.
        paths = self.web.paths()
        self.assertEqual(len([p for p in paths if p.startswith("/version.json?t=")]), 1, paths)
        self.assertEqual(paths.count("/"), 1, paths)
        self.assertEqual(len(self.desk.find_windows("dovra.derez", visible_only=True)), 1)

        # The session ends the program it started: the client goes with it
        # and nothing starts it again.
        self.assertNotEqual(ui_process(client.pid), client.pid, "the client runs without its program's watch")
        os.kill(client.pid, signal.SIGTERM)
        self.assert_gone_with(client, -signal.SIGTERM)
        self.assertNotIn("starting it again", client.stderr())

    def test_a_failed_setup_ends_with_101(self):
        # No session bus: the client runs alone, creates its main window, and
        # then cannot put its icon in the tray.
        client = self.start(env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.desk.root, "no-bus")},
                            name="client-without-bus")
        self.assert_gone_with(client, 101)
        lines = client.stderr().splitlines()
        self.assertEqual(len(lines), 2, lines)
        # The web process's sandbox needs the bus too, and says so before the window opens.
        self.assertTrue(lines[0].startswith("dovra: web pages run without a sandbox: no session bus for its D-Bus "
                                            "proxy: "), lines)
        self.assertTrue(lines[1].startswith(SETUP_FAILED + "no session bus for the tray icon: "), lines)

    def test_no_display_ends_with_101(self):
        client = self.start(env={"DISPLAY": ""}, name="client-without-display")
        self.assert_gone_with(client, 101)
        self.assertEqual(client.stderr(), "error while building the application: cannot open the display\n")
        self.assertEqual(client.stdout(), "")


if __name__ == "__main__":
    run_tests()
