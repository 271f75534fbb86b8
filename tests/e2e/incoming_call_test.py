#!/usr/bin/env python3
"""The incoming-call pop-up in the real client on an X server with two monitors.

    incoming_call_test.py <build folder>

Starts Xorg with the dummy video driver (two outputs side by side: 1920x1080
primary on the left, 2560x1440 on the right) and openbox, the stand-in web
application, and the local client in a D-Bus session of its own. The web
application calls "incoming_call_window"; the test looks at the pop-up as the
X server and the window manager see it, and clicks its buttons with xdotool.
Skipped when Xorg cannot be started here.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import isolate  # noqa: E402

# A network namespace of its own: the local client uses fixed loopback ports.
isolate.enter(__file__, display=False)
from harness import (PATIENCE, HarnessError, WindowFrames, ask_window_manager_to_close, build_folder,  # noqa: E402
                     change_wm_state, colour_centre, count_colour, end_group, private_session, run_tests, solid_png,
                     start_announcing, wait_until, window_icons, window_manager_sync)
from standin import StandIn  # noqa: E402

BUILD = None
LEFT = (0, 0, 1920, 1080)
RIGHT = (1920, 0, 2560, 1440)
POPUP_SIZE = (360, 440)
ANSWER_RGB = (0, 201, 80)    # the "Answer" button's green
DECLINE_RGB = (251, 44, 54)  # the "Decline" button's red

XORG_CONF = """
# The server starts on one output spanning both monitors, so the pointer may
# roam the whole width once xrandr has split it.
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "4480x1440" 300.0 4480 4488 4520 4560 1440 1441 1444 1446
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4480 1440
    Modes "4480x1440"
  EndSubSection
EndSection
"""


def run(*args, env, check=True):
    return subprocess.run(list(args), env=env, check=check, capture_output=True, text=True).stdout


class PopupOnTwoMonitors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("Xorg") or not os.path.exists("/usr/lib/xorg/modules/drivers/dummy_drv.so"):
            raise unittest.SkipTest("Xorg with the dummy video driver is not installed")
        cls.tmp = tempfile.mkdtemp(prefix="dovra-incoming-e2e-")
        cls.procs = []
        cls.web = None
        try:
            cls._start()
        except BaseException:
            cls._stop()
            raise

    @classmethod
    def _start(cls):
        conf = os.path.join(cls.tmp, "xorg.conf")
        with open(conf, "w") as f:
            f.write(XORG_CONF)
        cls.env = private_session(cls.tmp)
        xorg_log = os.path.join(cls.tmp, "xorg.log")
        try:
            xorg, display = start_announcing(
                lambda fd: ["Xorg", "-displayfd", str(fd), "-noreset", "-nolisten", "tcp", "-config", conf,
                            "-configdir", os.path.join(cls.tmp, "xorg.conf.d"), "-logfile", xorg_log],
                cls.env, os.path.join(cls.tmp, "xorg.err"), "Xorg")
        except HarnessError:
            raise unittest.SkipTest("Xorg did not start here (see %s)" % xorg_log)
        cls.procs.append(xorg)
        cls.env["DISPLAY"] = ":" + display

        # The second monitor: a mode on the dummy driver's second output, right of the first.
        run("xrandr", "--newmode", "2560x1440", "312.25", "2560", "2752", "3024", "3488",
            "1440", "1443", "1448", "1493", "-hsync", "+vsync", env=cls.env)
        run("xrandr", "--newmode", "1920x1080", "173.00", "1920", "2048", "2248", "2576",
            "1080", "1083", "1088", "1120", "-hsync", "+vsync", env=cls.env, check=False)
        run("xrandr", "--addmode", "DUMMY0", "1920x1080", env=cls.env, check=False)
        run("xrandr", "--addmode", "DUMMY1", "2560x1440", env=cls.env)
        run("xrandr", "--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x0", "--primary",
            "--output", "DUMMY1", "--mode", "2560x1440", "--pos", "1920x0", env=cls.env)
        monitors = run("xrandr", "--listmonitors", env=cls.env)
        if "Monitors: 2" not in monitors:
            raise unittest.SkipTest("the dummy driver gave no second monitor: " + monitors)

        cls._spawn(["openbox"])
        wait_until(lambda: cls.root_prop("_NET_SUPPORTING_WM_CHECK"))

        cls.web = StandIn().start()
        cls.log = open(os.path.join(cls.tmp, "client.log"), "w+")
        cls._spawn(["dbus-run-session", "--", os.path.join(BUILD, "dovra-derez-local")], stdout=cls.log)
        cls.web.wait_for_page()
        cls.main = wait_until(lambda: cls.active_window())

    @classmethod
    def _spawn(cls, args, stdout=subprocess.DEVNULL):
        cls.procs.append(subprocess.Popen(args, env=cls.env, stdout=stdout, stderr=subprocess.STDOUT,
                                          start_new_session=True))

    @classmethod
    def _stop(cls):
        for proc in reversed(cls.procs):
            try:
                end_group(proc)
            except HarnessError:  # keep tearing down the rest
                pass
        if cls.web:
            cls.web.stop()
        if getattr(cls, "log", None):
            cls.log.seek(0)
            output = cls.log.read()
            cls.log.close()
            if output.strip():
                sys.stderr.write("--- client output ---\n" + output + "\n")
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def tearDownClass(cls):
        cls._stop()

    # ------------------------------------------------------------ X helpers
    @classmethod
    def root_prop(cls, name):
        out = run("xprop", "-root", name, env=cls.env, check=False)
        return None if "not found" in out or "no such atom" in out else out

    @classmethod
    def active_window(cls):
        m = re.search(r"window id # (0x[0-9a-f]+)", cls.root_prop("_NET_ACTIVE_WINDOW") or "")
        return int(m.group(1), 16) if m and int(m.group(1), 16) else None

    def popup(self):
        """The pop-up's X window id, found by its title whatever the page made of it."""
        out = run("xdotool", "search", "--name", "^Incoming call", env=self.env, check=False)
        ids = [int(x) for x in out.split()]
        return ids[0] if ids else None

    def mapped(self, window):
        out = run("xwininfo", "-id", str(window), env=self.env, check=False)
        return "Map State: IsViewable" in out

    def inner(self, window):
        """The window's own top-left on the screen and size, frame left out."""
        info = run("xwininfo", "-id", str(window), env=self.env)
        return [int(re.search(key + r":\s+(-?\d+)", info).group(1))
                for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")]

    def geometry(self, window):
        """Outer top-left (frame included) and inner size, in X pixels."""
        x, y, w, h = self.inner(window)
        extents = run("xprop", "-id", str(window), "_NET_FRAME_EXTENTS", env=self.env, check=False)
        m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", extents)
        left, top = (int(m.group(1)), int(m.group(3))) if m else (0, 0)
        return (x - left, y - top), (w, h)

    def on_every_workspace(self, window):
        # 0xFFFFFFFF is the all-workspaces number.
        return "4294967295" in run("xprop", "-id", str(window), "_NET_WM_DESKTOP", env=self.env, check=False)

    def wm_state(self, window):
        return run("xprop", "-id", str(window), "_NET_WM_STATE", env=self.env, check=False)

    def find_colour(self, window, rgb, tolerance=40):
        """Root coordinates of the centre of the pixels close to `rgb` in the window, or None."""
        centre = colour_centre(window, rgb, tolerance, env=self.env)
        if centre is None:
            return None
        ox, oy = self.inner(window)[:2]
        return ox + centre[0], oy + centre[1]

    # ------------------------------------------------------------ client helpers
    def ring(self, call_id, show=True):
        call = {"callId": call_id, "number": "+1 555 0100", "name": "Ann Example", "avatar": None,
                "queueName": "Support"}
        self.assertEqual(self.web.invoke("incoming_call_window", {"call": call, "show": show}),
                         {"ok": True, "value": None})

    def hang_up(self):
        self.assertEqual(self.web.invoke("incoming_call_window", {"call": None, "show": False}),
                         {"ok": True, "value": None})
        popup = self.popup()
        self.assertTrue(popup is None or wait_until(lambda: not self.mapped(popup)))

    def click(self, rgb):
        popup = self.popup()
        spot = wait_until(lambda: self.find_colour(popup, rgb), interval=0.2)
        if spot is None:
            shot = os.path.join(tempfile.gettempdir(), "dovra-incoming-call-failure.png")
            subprocess.run(["import", "-window", "root", shot], env=self.env)
            self.fail("button colour %s not found on the pop-up (screen in %s)" % (rgb, shot))
        run("xdotool", "mousemove", str(spot[0]), str(spot[1]), "click", "1", env=self.env)

    def actions(self):
        return [e["payload"] for e in self.web.events("incoming-call:action")]

    def settled(self):
        """Returns once what the client did so far has reached the X server (a
        bridge call through its UI thread comes after it) and the window
        manager has handled it."""
        self.assertTrue(self.web.invoke("plugin:app|version")["ok"])
        window_manager_sync(self.env["DISPLAY"])

    def setUp(self):
        # Each test starts with no call, the pop-up hidden and main shown.
        self.hang_up()
        run("xdotool", "windowactivate", "--sync", str(self.main), env=self.env, check=False)
        self.web.reset()
        run("xdotool", "mousemove", "3000", "700", env=self.env)  # on the right-hand monitor

    # ------------------------------------------------------------ tests
    def test_ring_shows_on_the_pointers_monitor_on_top_without_focus(self):
        run("xdotool", "windowactivate", "--sync", str(self.main), env=self.env, check=False)
        focused = wait_until(self.active_window)
        self.ring("e2e-ring")
        popup = wait_until(lambda: (lambda w: w if w and self.mapped(w) else None)(self.popup()))
        self.assertIsNotNone(popup, "the pop-up was not mapped")

        # Top-centre of the right-hand monitor's work area, 48 px down.
        expected_x = RIGHT[0] + (RIGHT[2] - POPUP_SIZE[0]) // 2
        outer, size = wait_until(lambda: (lambda g: g if g[0] == (expected_x, RIGHT[1] + 48) else None)(
            self.geometry(popup))) or self.geometry(popup)
        self.assertEqual(outer, (expected_x, RIGHT[1] + 48))
        self.assertEqual(size, POPUP_SIZE)

        state = self.wm_state(popup)
        self.assertIn("_NET_WM_STATE_ABOVE", state)
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state)
        self.assertNotIn("_NET_WM_STATE_BELOW", state)
        self.assertTrue(self.on_every_workspace(popup))
        # The window manager offers moving and closing it, nothing that would lose it.
        out = run("xprop", "-id", str(popup), "_NET_WM_ALLOWED_ACTIONS", env=self.env, check=False)
        actions = {a.strip().replace("_NET_WM_ACTION_", "") for a in out.split("=", 1)[-1].split(",")}
        self.assertLessEqual({"MOVE", "CLOSE"}, actions, out)
        self.assertEqual({"MINIMIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT", "RESIZE", "FULLSCREEN"} & actions, set(), out)

        # The page paints the call: both buttons are on screen.
        self.assertIsNotNone(wait_until(lambda: self.find_colour(popup, ANSWER_RGB), interval=0.2))
        self.assertIsNotNone(self.find_colour(popup, DECLINE_RGB))
        # Shown in full, and nothing it asked for is still on its way: a late activation would show now.
        self.settled()
        self.assertEqual(self.active_window(), focused)
        self.assertNotEqual(self.active_window(), popup)

        # Another ring while visible: the window stays where it is.
        run("xdotool", "mousemove", "500", "500", env=self.env)
        self.ring("e2e-ring-2")
        self.settled()
        self.assertEqual(self.geometry(popup)[0], outer)
        self.hang_up()

        # A window manager forgets the workspace of a window that was hidden:
        # the next call must still show on the one the agent is on.
        self.ring("e2e-ring-3")
        self.assertTrue(wait_until(lambda: self.mapped(popup)))
        self.settled()
        self.assertTrue(wait_until(lambda: self.on_every_workspace(popup)),
                        run("xprop", "-id", str(popup), "_NET_WM_DESKTOP", env=self.env, check=False))
        self.hang_up()

    def test_a_ring_never_shows_the_previous_caller(self):
        # Each caller's picture is one colour: a frame with the other's colour
        # shows a caller who is not calling.
        callers = [{"callId": "e2e-caller-a", "number": "+1 555 0101", "name": "Ann Able", "queueName": "Sales",
                    "avatar": solid_png((200, 30, 160))},
                   {"callId": "e2e-caller-b", "number": "+1 555 0102", "name": "Bob Baker", "queueName": "Support",
                    "avatar": solid_png((30, 160, 200))}]
        colours = [(200, 30, 160), (30, 160, 200)]
        enough = 500  # the 96 px picture holds several thousand

        def ring(call):
            self.assertEqual(self.web.invoke("incoming_call_window", {"call": call, "show": True}),
                             {"ok": True, "value": None})

        ring(callers[0])
        popup = wait_until(lambda: (lambda w: w if w and self.mapped(w) else None)(self.popup()))
        self.assertIsNotNone(popup, "the pop-up was not mapped")
        frames = WindowFrames(popup, self.env["DISPLAY"])
        try:
            self.assertTrue(wait_until(lambda: count_colour(frames.grab() or b"", colours[0]) >= enough),
                            "the first caller's picture never showed")
            for cycle in range(1, 5):
                now, before = cycle % 2, (cycle + 1) % 2
                self.hang_up()
                seen = []
                stop = threading.Event()

                def watch():
                    deadline, shown_at = time.monotonic() + PATIENCE, None
                    while time.monotonic() < deadline and not stop.is_set():
                        frame = frames.grab()
                        if frame is None:
                            continue
                        seen.append((count_colour(frame, colours[before]), count_colour(frame, colours[now])))
                        if seen[-1][1] >= enough and shown_at is None:
                            shown_at = time.monotonic()
                        if shown_at and time.monotonic() - shown_at > 0.3:
                            return
                watcher = threading.Thread(target=watch)
                watcher.start()
                try:
                    ring(callers[now])
                finally:
                    watcher.join(PATIENCE + 5)
                    stop.set()
                self.assertTrue(seen and seen[-1][1] >= enough, "cycle %d: the caller's picture never showed" % cycle)
                wrong = [i for i, (other, _) in enumerate(seen) if other >= enough]
                self.assertEqual(wrong, [], "cycle %d: %d of %d frames after the map show the previous caller"
                                 % (cycle, len(wrong), len(seen)))
        finally:
            frames.close()
        self.hang_up()

    def test_a_rolled_up_popup_comes_down_again(self):
        self.ring("e2e-shade")
        popup = wait_until(lambda: (lambda w: w if w and self.mapped(w) else None)(self.popup()))
        self.assertIsNotNone(wait_until(lambda: self.find_colour(popup, ANSWER_RGB), interval=0.2))

        def shows_the_call():
            return ("_NET_WM_STATE_SHADED" not in self.wm_state(popup)
                    and self.find_colour(popup, ANSWER_RGB) is not None)
        for again in (False, True):
            change_wm_state(popup, True, b"_NET_WM_STATE_SHADED", self.env["DISPLAY"])
            if again:
                # Rolled up as it goes: the next ring still shows the caller.
                self.hang_up()
                self.ring("e2e-shade-again")
                self.assertTrue(wait_until(lambda: self.mapped(popup)))
            self.assertTrue(wait_until(shows_the_call, interval=0.2), self.wm_state(popup))
        self.hang_up()

    def test_both_windows_carry_the_application_icon(self):
        icons = window_icons(self.main, self.env)
        self.assertEqual([(w, h) for w, h, _ in icons], [(32, 32)])
        pixels = icons[0][2]
        self.assertTrue(any(p >> 24 for p in pixels), "every pixel fully transparent")
        self.assertGreater(len(set(pixels)), 1)
        self.assertEqual(window_icons(self.popup(), self.env), icons)

    def test_the_main_window_shows_its_page_where_the_popup_was(self):
        paint = """
            let cover = document.getElementById('e2e-paint');
            if (!cover) {
              cover = document.createElement('div');
              cover.id = 'e2e-paint';
              cover.style.cssText = 'position:fixed;inset:0;z-index:2147483647';
              document.body.appendChild(cover);
            }
            cover.style.background = 'rgb(%d,%d,%d)';
            await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
            return true"""
        first, second = (90, 40, 160), (40, 160, 90)
        # Main under the spot where the pop-up comes up: top-centre of the
        # right-hand monitor, where the pointer is.
        home = self.geometry(self.main)[0]
        run("xdotool", "windowmove", "--sync", str(self.main), "2600", "100", env=self.env)
        frames = WindowFrames(self.main, self.env["DISPLAY"])
        try:
            self.assertTrue(self.web.eval(paint % first))
            self.ring("e2e-over-main")
            popup = wait_until(lambda: (lambda w: w if w and self.mapped(w) else None)(self.popup()))
            self.assertIsNotNone(wait_until(lambda: self.find_colour(popup, ANSWER_RGB), interval=0.2))
            area = self.overlap(popup, self.main)
            self.assertIsNotNone(area, "the pop-up did not come up over the main window")
            self.hang_up()

            def shows(rgb):
                return self.area_colours(frames, frames.grab(), area) == {rgb}
            self.assertTrue(wait_until(lambda: shows(first), interval=0.2),
                            "where the pop-up was, main shows %s" % self.area_colours(frames, frames.grab(), area))
            # The page goes on drawing there.
            self.assertTrue(self.web.eval(paint % second))
            self.assertTrue(wait_until(lambda: shows(second), interval=0.2),
                            "where the pop-up was, main shows %s" % self.area_colours(frames, frames.grab(), area))
        finally:
            frames.close()
            self.web.eval("document.getElementById('e2e-paint')?.remove(); return true")
            run("xdotool", "windowmove", "--sync", str(self.main), str(home[0]), str(home[1]), env=self.env)

    def overlap(self, window, below):
        """The part of `window` that covers `below`, as (x, y, width, height) in `below`'s pixels."""
        (x, y, w, h), (bx, by, bw, bh) = self.inner(window), self.inner(below)
        left, top = max(x, bx), max(y, by)
        right, bottom = min(x + w, bx + bw), min(y + h, by + bh)
        return (left - bx, top - by, right - left, bottom - top) if right > left and bottom > top else None

    @staticmethod
    def area_colours(frames, frame, area):
        """The set of colours (r, g, b) in `area` of a frame from `frames`."""
        if frame is None:
            return None
        x, y, w, h = area
        step, colours = frames.bits_per_pixel // 8, set()
        for row in range(y, y + h):
            line = frame[row * frames.bytes_per_line + x * step:row * frames.bytes_per_line + (x + w) * step]
            colours.update((line[i + 2], line[i + 1], line[i]) for i in range(0, len(line), step))
        return colours

    def test_null_call_hides_even_with_show(self):
        self.ring("e2e-null")
        popup = wait_until(lambda: (lambda w: w if w and self.mapped(w) else None)(self.popup()))
        self.assertEqual(self.web.invoke("incoming_call_window", {"call": None, "show": True}),
                         {"ok": True, "value": None})
        self.assertTrue(wait_until(lambda: not self.mapped(popup)))

    def test_answer_hides_the_popup_brings_main_forward_and_tells_the_web_app(self):
        run("xdotool", "windowminimize", "--sync", str(self.main), env=self.env, check=False)
        self.ring("e2e-answer")
        popup = wait_until(lambda: (lambda w: w if w and self.mapped(w) else None)(self.popup()))
        self.click(ANSWER_RGB)
        self.assertTrue(wait_until(lambda: not self.mapped(popup)), "the pop-up stayed up")
        self.assertTrue(wait_until(lambda: self.mapped(self.main)), "main was not shown")
        self.assertEqual(wait_until(self.actions), [{"action": "answer", "callId": "e2e-answer"}])
        self.assertEqual(wait_until(lambda: self.active_window() == self.main), True)

    def test_decline_leaves_main_alone(self):
        run("xdotool", "windowminimize", "--sync", str(self.main), env=self.env, check=False)
        self.assertTrue(wait_until(lambda: not self.mapped(self.main)))
        self.ring("e2e-decline")
        popup = wait_until(lambda: (lambda w: w if w and self.mapped(w) else None)(self.popup()))
        self.click(DECLINE_RGB)
        self.assertTrue(wait_until(lambda: not self.mapped(popup)))
        self.assertEqual(wait_until(self.actions), [{"action": "decline", "callId": "e2e-decline"}])
        self.settled()
        self.assertFalse(self.mapped(self.main))
        run("xdotool", "windowactivate", "--sync", str(self.main), env=self.env, check=False)

    def test_closing_the_popup_hides_it_without_telling_the_web_app(self):
        self.ring("e2e-close")
        popup = wait_until(lambda: (lambda w: w if w and self.mapped(w) else None)(self.popup()))
        ask_window_manager_to_close(popup, self.env["DISPLAY"])
        self.assertTrue(wait_until(lambda: not self.mapped(popup)), "close did not hide the pop-up")
        self.assertIsNotNone(self.popup(), "the pop-up window was destroyed")
        # A later ring finds it hidden and places and shows it again.
        run("xdotool", "mousemove", "3000", "700", env=self.env)
        self.ring("e2e-close-2")
        self.assertTrue(wait_until(lambda: self.mapped(popup)))
        self.assertEqual(self.geometry(popup)[0], (RIGHT[0] + (RIGHT[2] - POPUP_SIZE[0]) // 2, RIGHT[1] + 48))
        # An action the close had sent would have reached the page before the ring's reply.
        self.assertEqual(self.actions(), [])


if __name__ == "__main__":
    BUILD = build_folder()
    run_tests()
