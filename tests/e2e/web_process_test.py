#!/usr/bin/env python3
"""A web process that dies under the real client: both windows come back on
their own, and a process that keeps dying ends on the client's stopped page,
whose "Reload" starts over. One that dies while WebKit still launches it ends
the UI process itself, which the program the agent started brings back.

    web_process_test.py <build folder>

The web process is ended with SIGKILL, as the out-of-memory killer or a
renderer fault ends it.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import isolate  # noqa: E402

isolate.enter(__file__, display=False)

import signal  # noqa: E402
import time  # noqa: E402
import unittest  # noqa: E402

from harness import (PATIENCE, Desktop, build_folder, colour_centre, project_version, request_close,  # noqa: E402
                     run_tests, ui_process, wait_until, web_processes)
from standin import StandIn  # noqa: E402

TITLE = "dovra.derez"
POPUP = "Incoming call"
ANSWER_RGB = (0, 201, 80)    # the pop-up's "Answer" button, painted only with a call
RELOAD_RGB = (37, 99, 235)   # the stopped page's "Reload" button
VERSION = "return await bridge.invoke('plugin:app|version')"


def kill_web_processes(client, interval=0.05):
    """SIGKILLs the client's web processes once there are some, looking every
    `interval` seconds; their pids, none when the client ended first."""
    pids = wait_until(lambda: web_processes(client) or not client.running(), interval=interval)
    pids = pids if isinstance(pids, list) else []
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:  # it ended on its own meanwhile
            pass
    return pids


class Session(unittest.TestCase):
    """A private desktop and the stand-in web application."""

    @classmethod
    def setUpClass(cls):
        cls.program = os.path.join(build_folder(), "dovra-derez-local")
        cls.desk = Desktop().__enter__()
        cls.web = StandIn()
        try:
            cls.web.start()
            cls.session_started()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def session_started(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        cls.web.stop()
        cls.desk.__exit__(None, None, None)


class Client(Session):
    """... and the local client, its web application loaded."""

    @classmethod
    def session_started(cls):
        cls.client = cls.desk.start([cls.program], name="client")
        cls.web.wait_for_page()
        cls.main = cls.desk.wait_window(TITLE)

    def kill_web_processes(self):
        pids = kill_web_processes(self.client)
        self.assertTrue(pids, "the client has no web process")
        return pids

    def answers_bridge_call(self, deadline=None):
        """The page's answer to a bridge call once it gives one, None when the deadline (PATIENCE from now) passes."""
        deadline = deadline or time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            r = self.web.try_eval(VERSION, timeout=max(0.5, min(3, deadline - time.monotonic())))
            if r.get("ok"):
                return r["value"]
        return None

    def ring(self, call_id, show=True):
        call = {"callId": call_id, "number": "+1 555 0100", "name": "Ann Example", "avatar": None, "queueName": None}
        self.assertEqual(self.web.invoke("incoming_call_window", {"call": call, "show": show}),
                         {"ok": True, "value": None})

    def popup(self):
        ids = self.desk.find_windows(POPUP, visible_only=True)
        return ids[0] if ids else None

    def find_colour(self, window, rgb, tolerance=40):
        """Root coordinates of the middle of the pixels near `rgb` in the window, or None."""
        centre = colour_centre(window, rgb, tolerance, env=self.desk.env)
        if centre is None:
            return None
        where = self.desk.geometry(window)
        return where["x"] + centre[0], where["y"] + centre[1]

    def ended_lines(self, label):
        return [line for line in self.client.stderr().splitlines()
                if line.startswith('dovra: the web process of window "%s" ended (crashed)' % label)]


class OneKill(Client):
    def test_both_windows_come_back(self):
        self.assertIsNone(self.popup())
        self.web.reset()
        killed = self.kill_web_processes()

        # Main starts over from the launcher: probe, then the web application.
        self.assertEqual(self.answers_bridge_call(), project_version(), self.client.stderr())
        paths = self.web.paths()
        self.assertRegex(paths[0], r"^/version\.json\?t=\d+$")
        self.assertIn("/", paths)
        self.assertFalse(set(killed) & set(web_processes(self.client)))
        self.assertTrue(self.client.running())
        for label in ("main", "incoming-call"):
            self.assertEqual(len(self.ended_lines(label)), 1, self.client.stderr())

        # The pop-up's page came back too: a ring shows it with the call.
        self.ring("after-kill")
        popup = wait_until(self.popup)
        self.assertIsNotNone(popup, "the pop-up did not show")
        self.assertIsNotNone(wait_until(lambda: self.find_colour(popup, ANSWER_RGB), interval=0.2),
                             "the pop-up shows no call")


class KeepsDying(Client):
    LABELS = ("main", "incoming-call")

    def kill_until_stopped(self):
        """Kills the web process, each time once its successor runs the page
        (a kill while WebKit still launches a process ends the client itself,
        which its parent then starts again), until both windows show the
        stopped page: their third end within a minute. (On a busy machine a
        page may come back so slowly that the first end of three drops out of
        the minute; then it takes another kill.) Returns the longest a page
        took to answer again after a kill."""
        slowest = 0.0
        for kill in range(1, 11):
            seen = {label: len(self.ended_lines(label)) for label in self.LABELS}
            killed_at = time.monotonic()
            self.kill_web_processes()
            ends = {}
            for label in self.LABELS:
                ends[label] = wait_until(lambda: self.ended_lines(label)[seen[label]:])
                self.assertEqual(len(ends[label] or []), 1,
                                 "%s\nweb processes now: %s" % (self.client.stderr(), web_processes(self.client)))
            stopped = {label: ends[label][0].endswith("; showing the stopped page") for label in self.LABELS}
            if all(stopped.values()):
                self.assertGreaterEqual(kill, 3, "stopped before the third end")
                return slowest
            self.assertFalse(any(stopped.values()), ends)
            self.assertEqual(self.answers_bridge_call(), project_version(), self.client.stderr())
            slowest = max(slowest, time.monotonic() - killed_at)
        self.fail("ten kills in a row, and the pages still come back: %s" % self.client.stderr())

    def click_reload(self):
        button = wait_until(lambda: self.find_colour(self.main, RELOAD_RGB), interval=0.2)
        self.assertIsNotNone(button, "no Reload button on the main window")
        self.desk.xdotool("mousemove", str(button[0]), str(button[1]), "click", "1")
        self.assertEqual(self.answers_bridge_call(), project_version(), self.client.stderr())
        self.assertRegex(self.web.paths()[0], r"^/version\.json\?t=\d+$")

    def test_reload_always_starts_over(self):
        self.ring("before-kills")
        self.assertIsNotNone(wait_until(self.popup))

        # Deaths in a row, twice: each time the stopped page's Reload brings
        # the pages back, whatever came before.
        for round in range(2):
            slowest = self.kill_until_stopped()
            # A pop-up that cannot act does not stay in front of the agent.
            self.assertTrue(wait_until(lambda: self.popup() is None), "the stopped pop-up stayed up")
            # Nothing tries again on its own, and no web process is left:
            # watched for longer than a restart took after each kill above.
            self.web.reset()
            time.sleep(max(3.0, 2 * slowest))
            self.assertEqual(self.web.paths(), [])
            self.assertEqual(web_processes(self.client), [])
            if round == 1:
                # A second start on a stopped client shows the stopped page.
                request_close(self.main, self.desk.env["DISPLAY"])
                self.assertTrue(wait_until(lambda: not self.desk.geometry(self.main)["mapped"]))
                again = self.desk.start([self.program], name="second-start")
                self.assertEqual(again.wait_exit(), 0, again.stderr())
                self.assertTrue(wait_until(lambda: self.desk.geometry(self.main)["mapped"]))
            self.desk.xdotool("windowactivate", "--sync", str(self.main), check=False)
            self.click_reload()
            # The pop-up's page starts over with it, and the call it kept shows again.
            popup = wait_until(self.popup)
            self.assertIsNotNone(popup, "the kept call did not show again")
            self.assertIsNotNone(wait_until(lambda: self.find_colour(popup, ANSWER_RGB), interval=0.2),
                                 "the pop-up shows no call")

        # Starting over means a kill is recovered from again.
        self.web.reset()
        self.kill_web_processes()
        self.assertEqual(self.answers_bridge_call(), project_version(), self.client.stderr())
        self.assertTrue(self.ended_lines("main")[-1].endswith("; starting its page again"), self.client.stderr())


class KilledWhileLaunching(Session):
    """WebKitGTK ends the UI process with an always-fatal error
    ("readPIDFromPeer") when a web process dies while it is being launched."""

    @staticmethod
    def kill_at_launch(client):
        """The client's next web process, the moment it appears."""
        kill_web_processes(client, interval=0.002)

    @staticmethod
    def restarts(client):
        return [line for line in client.stderr().splitlines() if line.endswith("; starting it again")]

    def test_the_client_comes_back_until_it_keeps_ending(self):
        client = self.desk.start([self.program], name="client")
        for kill in range(2):
            ui = wait_until(lambda: ui_process(client.pid) != client.pid and ui_process(client.pid))
            self.kill_at_launch(client)
            self.assertTrue(wait_until(lambda: len(self.restarts(client)) > kill), client.stderr())
            self.assertNotEqual(ui_process(client.pid), ui)
        self.assertIn("readPIDFromPeer", client.stderr())

        # The agent has a client again: its main window, shown, with the web application.
        self.web.reset()
        self.assertEqual(self.web.wait_for_page(), "http://127.0.0.1:47800/")
        self.desk.wait_window(TITLE)
        self.assertTrue(client.running())

        # Ending over and over, it is given up on. (Four ends within a minute:
        # on a busy machine a start may take long enough for more kills.)
        deadline = time.monotonic() + 2 * PATIENCE
        while client.running() and time.monotonic() < deadline:
            self.kill_at_launch(client)
        self.assertEqual(client.wait_exit(), -signal.SIGTRAP, client.stderr())
        self.assertGreaterEqual(len(self.restarts(client)), 3, client.stderr())
        self.assertRegex(client.stderr().splitlines()[-1], r"^dovra: the client ended abnormally 4 times within a "
                         r"minute \(signal 5, .*\); not starting it again$")


if __name__ == "__main__":
    run_tests()
