"""Windows of the real GTK backend under a window manager: a window created
unfocused comes up on top without taking the keyboard focus yet takes it on a
click; window-manager hints, placement in physical pixels, close requests,
focusing, and monitors. The probe's main page is driven by the test: each
call is posted to the page, which invokes it through the bridge."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import isolate  # noqa: E402

# The X socket folder of its own matters here: the sandboxed web process reaches X only through it.
isolate.enter(__file__, display=False)
from harness import PATIENCE, Desktop, HarnessError, window_manager_sync  # noqa: E402

PROBE = os.environ.get("DOVRA_GTK_PROBE", "")
PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gtk_pages")


def wait_until(predicate, timeout=PATIENCE, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise HarnessError("timed out waiting for " + what)


@unittest.skipUnless(PROBE and os.path.exists(PROBE), "DOVRA_GTK_PROBE names no built probe")
class WindowTest(unittest.TestCase):
    def start(self, monitors=1, **env):
        self.desk = Desktop(monitors=monitors)
        self.desk.__enter__()
        self.addCleanup(self.desk.close)
        self.pages = self.desk.serve(PAGES)
        self.calls = 0
        main = "probe.html?t=driven&as=main&r=" + self.pages.origin
        self.app = self.desk.start([PROBE], env=dict({"PROBE_MAIN_URL": main, "PROBE_POPUP_URL": "probe.html"}, **env),
                                   name="probe")
        self.app.wait_output("probe: ready")
        self.main = self.desk.wait_window("probe main")
        wait_until(lambda: self.desk.active_window() == self.main, what="main to have the focus")

    def call(self, command, **args):
        n = self.calls
        self.calls += 1
        self.pages.put("main-cmd-%d" % n, {"command": command, "args": args})
        return self.pages.result("main-reply-%d" % n)

    def window(self, op, label="incoming-call", **extra):
        return self.call("probe_window", label=label, op=op, **extra)

    def settled(self):
        """Returns once what the probe asked of the window manager so far has been handled: a call
        through the probe's UI thread has it send its requests, and the window manager catches up."""
        self.window("visible")
        window_manager_sync(self.desk.env["DISPLAY"])

    def close_with_keyboard(self, window):
        """Alt+F4 as the user presses it; the window manager asks the focused window to close."""
        self.desk.xdotool("windowactivate", "--sync", str(window))
        wait_until(lambda: self.desk.active_window() == window, what="the window to be active")
        window_manager_sync(self.desk.env["DISPLAY"])
        self.desk.xdotool("key", "alt+F4")
        self.app.wait_output("probe: close requested incoming-call")

    def net_wm_state(self, window):
        return self.desk.xprop(window, "_NET_WM_STATE")

    def test_unfocused_window_shows_on_top_without_taking_focus(self):
        self.start()
        self.assertEqual(self.window("visible"), {"ok": True, "value": False})
        self.assertEqual(self.desk.find_windows("probe popup", visible_only=True), [])

        self.assertEqual(self.window("move", x=300, y=120), {"ok": True, "value": None})
        self.assertEqual(self.window("show"), {"ok": True, "value": None})
        popup = self.desk.wait_window("probe popup")
        self.assertEqual(self.window("visible"), {"ok": True, "value": True})
        self.settled()  # a window manager that hands out the focus does so on map
        self.assertEqual(self.desk.active_window(), self.main)

        state = self.net_wm_state(popup)
        for flag in ("_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"):
            self.assertIn(flag, state)
        # On every workspace: openbox records it as the all-desktops number.
        self.assertIn("4294967295", self.desk.xprop(popup, "_NET_WM_DESKTOP"))
        inner = self.desk.geometry(popup)
        self.assertEqual((inner["width"], inner["height"]), (360, 440))
        frame = self.desk.geometry(self.desk.frame_of(popup))
        self.assertEqual((frame["x"], frame["y"]), (300, 120))
        self.assertEqual(self.window("position"), {"ok": True, "value": [300, 120]})

        # Still focusable: a click on it gives it the focus.
        self.desk.xdotool("mousemove", str(inner["x"] + 180), str(inner["y"] + 220), "click", "1")
        wait_until(lambda: self.desk.active_window() == popup, what="the click to focus the pop-up")

        # Focusing through the shell really activates the window.
        self.assertEqual(self.window("focus", label="main"), {"ok": True, "value": None})
        wait_until(lambda: self.desk.active_window() == self.main, what="main to take the focus back")

        # Showing it again while visible changes nothing, and keeps the focus where it is.
        self.assertEqual(self.window("show"), {"ok": True, "value": None})
        self.settled()
        self.assertEqual(self.desk.active_window(), self.main)

    def test_close_request_can_be_turned_into_hiding(self):
        self.start(PROBE_HIDE_ON_CLOSE="1", PROBE_POPUP_VISIBLE="1")
        popup = self.desk.wait_window("probe popup")
        self.close_with_keyboard(popup)
        wait_until(lambda: self.window("visible") == {"ok": True, "value": False}, what="the pop-up to hide")
        # Same window, shown again.
        self.assertEqual(self.window("show"), {"ok": True, "value": None})
        self.assertEqual(self.desk.wait_window("probe popup"), popup)

    def test_close_request_not_prevented_destroys_the_window(self):
        self.start(PROBE_POPUP_VISIBLE="1")
        popup = self.desk.wait_window("probe popup")
        self.close_with_keyboard(popup)
        wait_until(lambda: self.window("visible") == {"ok": False, "error": "no window incoming-call"},
                   what="the pop-up to be gone")
        self.assertEqual(self.window("url", label="main")["value"].split("?")[0], "dovra://localhost/probe.html")

    def test_a_hidden_window_comes_back_where_it_was_and_focus_brings_it_to_the_agent(self):
        self.start()
        frame = lambda: self.desk.geometry(self.desk.frame_of(self.main))  # noqa: E731

        # The agent moved it, closed it to the tray, and opens it again.
        self.desk.xdotool("windowmove", "--sync", str(self.main), "160", "311")
        window_manager_sync(self.desk.env["DISPLAY"])
        placed = (frame()["x"], frame()["y"])
        self.assertNotEqual(placed, (0, 0))
        for show in ("show", "focus"):
            with self.subTest(show):
                self.assertEqual(self.window("hide", label="main"), {"ok": True, "value": None})
                wait_until(lambda: not self.desk.find_windows("probe main", visible_only=True), what="main to hide")
                self.assertEqual(self.window(show, label="main"), {"ok": True, "value": None})
                self.desk.wait_window("probe main")
                self.settled()
                self.assertEqual((frame()["x"], frame()["y"]), placed)

        # Left open on another workspace: focusing it brings it to the one the agent is on.
        self.desk.xdotool("set_desktop_for_window", str(self.main), "2")
        self.desk.xdotool("set_desktop", "1")
        window_manager_sync(self.desk.env["DISPLAY"])
        self.assertIn("= 2", self.desk.xprop(self.main, "_NET_WM_DESKTOP"))
        self.assertEqual(self.window("focus", label="main"), {"ok": True, "value": None})
        wait_until(lambda: "= 1" in self.desk.xprop(self.main, "_NET_WM_DESKTOP"),
                   what="main on the current workspace: " + self.desk.xprop(self.main, "_NET_WM_DESKTOP"))
        wait_until(lambda: self.desk.active_window() == self.main, what="main to take the focus")

    def test_attention_request_sets_the_urgency_hint(self):
        self.start()
        self.assertEqual(self.window("attention", label="main"), {"ok": True, "value": None})
        self.assertIn("urgency", self.desk.xprop(self.main, "WM_HINTS").lower())

    def test_monitors_in_physical_pixels(self):
        self.start()
        self.desk.xdotool("mousemove", "700", "400")
        got = self.call("probe_monitors")["value"]
        self.assertEqual(got["cursor"], [700, 400])
        for key in ("underCursor", "primary"):
            self.assertEqual(got[key]["area"], [0, 0, 1920, 1080])
            self.assertEqual(got[key]["scale"], 1.0)
            wx, wy, ww, wh = got[key]["workArea"]
            self.assertTrue(0 <= wx and 0 <= wy and ww <= 1920 and wh <= 1080 and ww > 0 and wh > 0, got[key])

    def test_two_monitors_pointer_on_the_second(self):
        try:
            self.start(monitors=2)
        except HarnessError as e:
            self.skipTest("no two-monitor X server here: %s" % e)
        self.desk.xdotool("mousemove", "2500", "300")
        got = self.call("probe_monitors")["value"]
        self.assertEqual(got["cursor"], [2500, 300], got)
        self.assertEqual((got["underCursor"] or {}).get("area"), [1920, 0, 1920, 1080], got)
        self.assertEqual(got["primary"]["area"], [0, 0, 1920, 1080])


if __name__ == "__main__":
    unittest.main(verbosity=2)
