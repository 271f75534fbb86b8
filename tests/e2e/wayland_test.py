#!/usr/bin/env python3
"""The local client in a Wayland session: Debian's weston with its headless
backend next to an X server (Xvfb + openbox), as on a Wayland desktop that
runs XWayland.

- With an X display as well, the client's windows are X windows and the
  incoming-call pop-up is placed and kept on top as on X.
- With Wayland alone the client starts anyway, and says once on stderr that
  the pop-up can be neither kept on top nor placed.

    wayland_test.py <build folder>
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import isolate  # noqa: E402

isolate.enter(__file__, display=False)


from desktop_bus import DesktopTestCase  # noqa: E402
from harness import HarnessError, run_tests, wait_until  # noqa: E402

SOCKET = "wayland-dovra"
NO_X = "dovra: no X display: the incoming-call pop-up cannot be kept above other windows or placed"
POPUP_SIZE = (360, 440)


def ring(web, call_id):
    call = {"callId": call_id, "number": "+1 555 0100", "name": "Ann Example", "avatar": None, "queueName": None}
    return web.invoke("incoming_call_window", {"call": call, "show": True})


class WaylandSession(DesktopTestCase):
    @classmethod
    def start_peers(cls):
        weston = cls.desk.start(["weston", "--backend=headless-backend.so", "--socket=" + SOCKET,
                                 "--idle-time=0", "--no-config"], name="weston")
        socket = os.path.join(cls.desk.env["XDG_RUNTIME_DIR"], SOCKET)
        if not wait_until(lambda: os.path.exists(socket) or not weston.running()) or not weston.running():
            raise HarnessError("weston did not start: " + weston.stderr()[-2000:])

    def start(self, name, display):
        # What a Wayland desktop hands its programs: no GDK_BACKEND, the
        # compositor's socket, and DISPLAY only where XWayland runs.
        return self.desk.start([self.program], name=name, env={
            "GDK_BACKEND": None, "WAYLAND_DISPLAY": SOCKET, "DISPLAY": self.desk.env["DISPLAY"] if display else None})

    def outer_position(self, window):
        g = self.desk.geometry(window)
        m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", self.desk.xprop(window, "_NET_FRAME_EXTENTS"))
        left, top = (int(m.group(1)), int(m.group(3))) if m else (0, 0)
        return (g["x"] - left, g["y"] - top), (g["width"], g["height"])

    def test_an_x_display_wins_and_the_popup_is_placed_and_kept_on_top(self):
        self.web.reset()
        client = self.start("client-xwayland", display=True)
        try:
            self.desk.wait_window("dovra.derez")
            self.web.wait_for_page()
            self.desk.xdotool("mousemove", "200", "300")
            self.assertEqual(ring(self.web, "wl-1"), {"ok": True, "value": None})
            popup = self.desk.wait_window("Incoming call")
            expected = ((1920 - POPUP_SIZE[0]) // 2, 48)
            self.assertTrue(wait_until(lambda: self.outer_position(popup)[0] == expected),
                            self.outer_position(popup))
            self.assertEqual(self.outer_position(popup)[1], POPUP_SIZE)
            self.assertIn("_NET_WM_STATE_ABOVE", self.desk.xprop(popup, "_NET_WM_STATE"))
            self.assertNotIn(NO_X, client.stderr())
        finally:
            client.stop()

    def test_wayland_alone_starts_and_says_so_once(self):
        self.web.reset()
        client = self.start("client-wayland", display=False)
        try:
            self.web.wait_for_page()
            self.assertEqual(ring(self.web, "wl-2"), {"ok": True, "value": None})
            self.assertEqual(self.web.invoke("incoming_call_window", {"call": None, "show": False}),
                             {"ok": True, "value": None})
            self.assertEqual(ring(self.web, "wl-3"), {"ok": True, "value": None})
            self.assertTrue(client.running(), client.stderr())
            self.assertEqual(self.desk.find_windows("dovra.derez") + self.desk.find_windows("Incoming call"), [],
                             "a window went to the X display")
            self.assertEqual([line for line in client.stderr().splitlines() if "X display" in line], [NO_X])
        finally:
            client.stop()


if __name__ == "__main__":
    run_tests()
