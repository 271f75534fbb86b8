#!/usr/bin/env python3
"""Second starts of the real client on a private session bus: each hands its
arguments to the running client and ends with 0 without putting a window on
the screen, with the session bus alone (no display needed); the running
client shows its main window and follows a sign-in link. (How quick a second
start is: bench/startup/second_start_bench.py.)

    single_instance_test.py <build folder>
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import isolate  # noqa: E402

isolate.enter(__file__)

from desktop_bus import ClientTestCase, MapRecorder, main_window, windows_of  # noqa: E402
from harness import request_close, run_tests  # noqa: E402

LINK = "vevezedide://auth/callback?code=a%2Bb&state=x+y#frag"
CALLBACK = "/auth/social/callback?code=a%2Bb&state=x+y"


class SecondStart(ClientTestCase):
    tmp_prefix = "dovra-single-e2e-"

    @classmethod
    def client_started(cls):
        cls.main = main_window(cls.client.pid)

    def main_visible(self):
        return self.main in windows_of(self.client.pid, "dovra.derez", only_visible=True)

    def wait_main_visible(self, visible):
        return self.web.wait_for(lambda: self.main_visible() == visible)

    def second_start(self, args, env=None):
        code, output = self.client.run_again(args, env=env)
        self.assertEqual(code, 0, output)
        self.assertEqual(output.strip(), "")

    def test_1_without_a_link_it_only_shows_the_main_window(self):
        self.web.reset()
        for args in ([], ["/tmp/a-file.txt"], ["a", "b"], ["vevezedide://AUTH/callback?code=1"]):
            with self.subTest(args=args):
                request_close(self.main)
                self.assertTrue(self.wait_main_visible(False), "the close request did not hide the main window")
                self.second_start(args)
                self.assertTrue(self.wait_main_visible(True))
                self.assertEqual(self.web.eval("return location.pathname"), "/")
        # A link handed over the same way after them: its page is the only one
        # loaded, so none of them had the window load anything.
        self.second_start([LINK])
        self.assertTrue(self.web.wait_for(lambda: CALLBACK in self.web.paths()), self.web.paths())
        self.assertEqual(self.web.paths(), [CALLBACK])
        self.assertIsNone(self.client.proc.poll())

    def test_2_a_second_start_maps_no_window(self):
        self.assertTrue(self.wait_main_visible(True))
        with MapRecorder() as recorder:
            self.second_start(["x"])
        self.assertEqual(recorder.maps, [])

    def test_3_a_sign_in_link_reaches_the_running_client(self):
        request_close(self.main)
        self.assertTrue(self.wait_main_visible(False))
        self.web.reset()
        self.second_start([LINK])
        self.assertTrue(self.web.wait_for(lambda: CALLBACK in self.web.paths()), self.web.paths())
        self.assertTrue(self.wait_main_visible(True))
        self.assertIsNone(self.client.proc.poll())

    def test_4_a_second_start_needs_no_display(self):
        request_close(self.main)
        self.assertTrue(self.wait_main_visible(False))
        self.web.reset()
        self.second_start([LINK], env={"DISPLAY": None, "WAYLAND_DISPLAY": None})
        self.assertTrue(self.web.wait_for(lambda: CALLBACK in self.web.paths()), self.web.paths())
        self.assertTrue(self.wait_main_visible(True))


if __name__ == "__main__":
    run_tests()
