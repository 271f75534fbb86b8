#!/usr/bin/env python3
"""Sign-in through the desktop's default browser and the way back through
"vevezedide" links, in the real local client with the stand-in web
application as its peer. The default browser is a test-only one
(fake-browser/) registered for http and https in the session's own XDG
folders; it records the address it was started with.

    deep_link_test.py <build folder>
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import isolate  # noqa: E402

isolate.enter(__file__)

import json  # noqa: E402
import shutil  # noqa: E402
import time  # noqa: E402
import unittest  # noqa: E402
import urllib.parse  # noqa: E402

from desktop_bus import request_close, start_standin  # noqa: E402
from harness import Desktop, Steps, running_with, wait_until  # noqa: E402
from standin import ScriptError  # noqa: E402

BUILD = None
FAKE_BROWSER = os.path.join(HERE, "fake-browser")
WEB = "http://127.0.0.1:47800"
LINK = "vevezedide://auth/callback?code=a%2Bb&state=x+y#frag"
CALLBACK = "/auth/social/callback?code=a%2Bb&state=x+y"


def build_setting(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise RuntimeError(name + " is not in the build folder's cache")


XDG_OPEN = """#!/bin/sh
printf '%s\\n' "$#" "$@" >> "{log}"
"""


def install_fake_browser(env):
    """Makes the test browser the session's default for http and https links,
    and puts a recording `xdg-open` on PATH; returns the environment additions
    the client needs. The client's PATH holds nothing else (python3 aside), so
    the machine's own xdg-open can never answer for the recording one."""
    applications = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    shutil.copy(os.path.join(FAKE_BROWSER, "dovra-test-browser.desktop"), applications)
    shutil.copy(os.path.join(FAKE_BROWSER, "mimeapps.list"), env["XDG_CONFIG_HOME"])
    log = os.path.join(env["HOME"], "browser.log")
    tools = os.path.join(env["HOME"], "bin")
    os.makedirs(tools)
    os.symlink(sys.executable, os.path.join(tools, "python3"))
    with open(os.path.join(tools, "xdg-open"), "w") as f:
        f.write(XDG_OPEN.format(log=os.path.join(env["HOME"], "xdg-open.log")))
    os.chmod(os.path.join(tools, "xdg-open"), 0o755)
    return log, {"PATH": FAKE_BROWSER + os.pathsep + tools, "DOVRA_TEST_BROWSER_LOG": log}


class SignInAndDeepLinks(Steps):
    @classmethod
    def setUpClass(cls):
        cls.desk = Desktop().__enter__()
        cls.web = None
        cls.client = None
        try:
            # request_close talks to the display through the environment.
            os.environ["DISPLAY"] = cls.desk.env["DISPLAY"]
            cls.web = start_standin()
            cls.browser_log, cls.browser_env = install_fake_browser(cls.desk.env)
            cls.program = os.path.join(BUILD, "dovra-derez-local")
            cls.client = cls.start_client([])
            cls.web.wait_for_page()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.client is not None and cls.client.running() is False:
            print("\n--- client stderr ---\n" + cls.client.stderr()[-4000:], file=sys.stderr)
        if cls.web is not None:
            cls.web.stop()
        cls.desk.__exit__(None, None, None)

    @classmethod
    def start_client(cls, args):
        return cls.desk.start([cls.program, *args], env=cls.browser_env, name="client-%d" % time.monotonic_ns())

    # ------------------------------------------------------------ helpers
    def main_window(self):
        """The main window while it is shown (GDK's unmapped leader window has the same title)."""
        found = self.desk.find_windows("dovra.derez", visible_only=True)
        return found[0] if found else None

    def hide_main_window(self):
        window = wait_until(self.main_window)
        self.assertIsNotNone(window, "the main window is not shown")
        request_close(window)
        self.assertTrue(wait_until(lambda: self.main_window() is None), "a close request did not hide the main window")

    def browser_calls(self):
        try:
            with open(self.browser_log) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def xdg_open_calls(self):
        try:
            with open(os.path.join(self.desk.env["HOME"], "xdg-open.log")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def openers_running(self):
        """Browsers and xdg-opens that the client started and that have not ended yet."""
        return running_with(FAKE_BROWSER) + running_with(os.path.join(self.desk.env["HOME"], "bin"))

    def second_start(self, link):
        done = self.desk.run(self.program, link, check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout + done.stderr, b"")

    def callback_requests(self):
        return [p for p in self.web.paths() if p.startswith("/auth/social/callback")]

    # ------------------------------------------------------------ tests
    def test_1_sign_in_addresses_go_to_the_default_browser(self):
        platform = urllib.parse.urlsplit(build_setting("DOVRA_PLATFORM_URL"))
        self.assertEqual(platform.scheme, "https")
        refused = [
            (WEB + "/desktop-login/", "Not a dovra.derez sign-in address"),
            ("http://%s/login" % platform.hostname, "Not a dovra.derez sign-in address"),
            ("/desktop-login", "relative URL without a base"),
        ]
        for url, error in refused:
            with self.subTest(url=url):
                with self.assertRaises(ScriptError) as raised:
                    self.web.eval("return await bridge.invoke('open_sign_in', {url: %s})" % json.dumps(url))
                self.assertEqual(str(raised.exception), error)

        accepted = [
            (WEB + "/desktop-login?x=1#f", WEB + "/desktop-login?x=1#f"),
            # The platform origin written loosely: the browser gets the parser's form.
            ("HTTPS://%s:443/sign/in?next=%%2F#top" % platform.hostname.upper(),
             "https://%s/sign/in?next=%%2F#top" % platform.hostname),
        ]
        for url, opened in accepted:
            with self.subTest(url=url):
                reply = self.web.eval("return await bridge.invoke('open_sign_in', {url: %s})" % json.dumps(url))
                self.assertIsNone(reply)
                self.assertTrue(wait_until(lambda: [opened] in self.browser_calls()), self.browser_calls())
        # Everything the client started has ended: a refused address opened anyway would be in the log.
        self.assertTrue(wait_until(lambda: not self.openers_running()), self.openers_running())
        self.assertEqual(self.browser_calls(), [[opened] for _, opened in accepted])
        self.assertEqual(self.web.eval("return location.href"), WEB + "/", "the main window left the web application")

    def test_2_odd_links_from_a_second_start_reach_only_the_callback_page(self):
        huge = "A" * 100_000
        cases = [
            # The callback address is longer than the stand-in reads: it answers 414 and
            # records the request line's start.
            ("huge query", "vevezedide://auth/callback?code=%s&state=x+y" % huge,
             "/auth/social/callback?code=" + huge + "&state=x+y"),
            ("huge run of empty pairs", "vevezedide://auth/callback?code=1" + "&" * 100_000 + "state=2",
             "/auth/social/callback?code=1&state=2"),
            ("invalid percent escapes", "vevezedide://auth/callback?code=%zz%4&state=%%41%",
             "/auth/social/callback?code=%25zz%254&state=%25A%25"),
            ("bytes that are not UTF-8", b"vevezedide://auth/callback?code=\xff\xfe&state=\xc3(",
             "/auth/social/callback?code=%EF%BF%BD%EF%BF%BD&state=%EF%BF%BD%28"),
        ]
        # Each link's page is followed by the next link's, and a plain link
        # ends the row: whatever a link had loaded after its page would show
        # up before the next one's.
        cases.append(("the plain link after them", LINK, CALLBACK))
        self.web.reset()
        for name, link, _callback in cases:
            with self.subTest(name):
                self.hide_main_window()
                before = len(self.web.requests())
                self.second_start(link)
                self.assertIsNotNone(wait_until(self.main_window), "the main window was not shown")
                self.assertTrue(wait_until(lambda: len(self.web.requests()) > before), self.web.paths())
        requests = self.web.requests()
        self.assertEqual(len(requests), len(cases), [r["path"][:200] for r in requests])
        for (name, _link, callback), request in zip(cases, requests):
            with self.subTest(name):
                if request.get("truncated"):
                    self.assertTrue(callback.startswith(request["path"]), request["path"][:200])
                    self.assertGreater(len(request["path"]), 60_000)
                else:
                    self.assertEqual(request["path"], callback)
        self.assertTrue(self.client.running())

    def test_3_a_first_start_with_a_link_leaves_the_launcher_for_the_callback_page(self):
        self.client.stop()
        self.web.reset()
        self.__class__.client = self.start_client([LINK])
        self.assertTrue(wait_until(self.callback_requests), self.web.paths())
        self.assertIsNotNone(wait_until(self.main_window), "the main window was not shown")
        # The launcher is left before its probe runs, so the web application's
        # root is never loaded over the callback page: not before the page of
        # a link that comes after it either.
        self.hide_main_window()
        self.second_start(LINK)
        self.assertTrue(wait_until(lambda: len(self.callback_requests()) == 2), self.web.paths())
        self.assertEqual(self.web.paths(), [CALLBACK, CALLBACK])
        self.assertTrue(self.client.running())

    def test_4_without_a_default_browser_the_address_goes_to_xdg_open(self):
        # A client that never saw the test browser: GIO notices a removed entry
        # only when its file monitor gets round to it.
        self.client.stop()
        os.remove(os.path.join(self.desk.env["XDG_DATA_HOME"], "applications", "dovra-test-browser.desktop"))
        self.__class__.client = self.start_client([])
        self.web.wait_for_page()
        browsed = self.browser_calls()

        # xdg-open gets the address as its one argument, words and shell characters untouched.
        odd = WEB + "/desktop-login?next=$(id)&a=b;c|d`e`"
        self.assertIsNone(self.web.eval("return await bridge.invoke('open_sign_in', {url: %s})" % json.dumps(odd)))
        self.assertEqual(wait_until(self.xdg_open_calls), "1\n" + odd + "\n")

        # Neither GIO nor xdg-open: the accepted address is rejected with the opener's text.
        os.remove(os.path.join(self.desk.env["HOME"], "bin", "xdg-open"))
        with self.assertRaises(ScriptError) as raised:
            self.web.eval("return await bridge.invoke('open_sign_in', {url: %s})" % json.dumps(WEB + "/desktop-login"))
        self.assertEqual(str(raised.exception), "no application is registered to open http links")
        self.assertTrue(wait_until(lambda: not self.openers_running()), self.openers_running())
        self.assertEqual(self.browser_calls(), browsed)
        self.assertEqual(self.xdg_open_calls(), "1\n" + odd + "\n")


def main():
    global BUILD
    if len(sys.argv) < 2:
        sys.exit("usage: deep_link_test.py <build folder>")
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
