#!/usr/bin/env python3
"""The main window of the real client with the stand-in web application as its
peer: the launcher page hands over to the web application (or waits for it),
the web-app capability and the microphone grant by page address, hidden and
minimised windows that keep their timers and come back unchanged, and a
signed-in agent who stays signed in across a restart.

    main_window_test.py <build folder>

The client runs with a test-only preload library (mock capture devices, and a
log of the launcher page's DOM); it has no test hooks of its own.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import isolate  # noqa: E402

isolate.enter(__file__, display=False)

import json  # noqa: E402
import re  # noqa: E402
import stat  # noqa: E402
import time  # noqa: E402
import urllib.parse  # noqa: E402
import urllib.parse  # noqa: E402

from gi.repository import GLib  # noqa: E402

from desktop_bus import PrivateBus, TrayHost  # noqa: E402
from harness import (PATIENCE, Desktop, Steps, ask_window_manager_to_close, build_folder, project_version,  # noqa: E402
                     run_tests, wait_until)
from standin import ScriptError, StandIn  # noqa: E402

ROOT_URL = "http://127.0.0.1:47800/"
PATH_URL = "http://127.0.0.1:47800/app/agent/"
OTHER_ORIGIN_URL = "http://localhost:47800/"
LAUNCHER_URL = "dovra://localhost/desktop-launcher.html"
TITLE = "dovra.derez"

MICROPHONE = """
try {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  const labels = stream.getAudioTracks().map((t) => t.label);
  stream.getTracks().forEach((t) => t.stop());
  return { granted: true, tracks: labels };
} catch (error) {
  return { granted: false, error: error.name };
}
"""

# Starts a capture request without waiting for it: it may wait for the user.
START_MEDIA = """
window.__media = null;
navigator.mediaDevices.getUserMedia(%s).then((stream) => {
  window.__media = { granted: true, audio: stream.getAudioTracks().length, video: stream.getVideoTracks().length };
  stream.getTracks().forEach((t) => t.stop());
}, (error) => { window.__media = { granted: false, error: error.name }; });
return true;
"""
AUDIO_AND_VIDEO = {"audio": True, "video": True}

# Ticks of a 50 ms interval over 5 s, measured in the page: about 100 at full
# rate, and at most about 15 when a hidden page's timers are throttled (one per
# second once the engine's throttling sets in). FULL_RATE lies between, far
# enough below full rate that a busy machine's late ticks still reach it.
FULL_RATE = 30
TIMER_RATE = """
const start = performance.now();
let ticks = 0;
await new Promise((resolve) => {
  const timer = setInterval(() => {
    ticks += 1;
    if (performance.now() - start >= 5000) { clearInterval(timer); resolve(); }
  }, 50);
});
return { ticks, visibility: document.visibilityState };
"""

SIGN_IN = """
document.cookie = "agent_session=ada-42; max-age=86400; path=/; SameSite=Lax";
localStorage.setItem("agent", "ada");
await new Promise((resolve, reject) => {
  const open = indexedDB.open("dovra-agent", 1);
  open.onupgradeneeded = () => open.result.createObjectStore("session");
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const db = open.result;
    const tx = db.transaction("session", "readwrite");
    tx.objectStore("session").put({ token: "t-42" }, "current");
    tx.oncomplete = () => { db.close(); resolve(); };
    tx.onerror = () => reject(tx.error);
  };
});
return document.cookie;
"""

READ_SESSION = """
const stored = await new Promise((resolve, reject) => {
  const open = indexedDB.open("dovra-agent");
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const db = open.result;
    if (!db.objectStoreNames.contains("session")) { db.close(); resolve(null); return; }
    const get = db.transaction("session").objectStore("session").get("current");
    get.onsuccess = () => { db.close(); resolve(get.result === undefined ? null : get.result); };
    get.onerror = () => reject(get.error);
  };
});
return { cookie: document.cookie, local: localStorage.getItem("agent"), indexed: stored };
"""


class PageLog:
    """What the preload library saw of the main web view's page, one snapshot
    per change."""

    def __init__(self, path):
        self.path = path

    def snapshots(self):
        try:
            with open(self.path) as f:
                return [json.loads(line)["page"] for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait(self, predicate, timeout=PATIENCE):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for page in self.snapshots():
                if predicate(page):
                    return page
            time.sleep(0.1)
        return None

    def launcher(self):
        return [p for p in self.snapshots() if p["href"].endswith("/desktop-launcher.html")]

    def loads(self):
        """The loads that web views were asked for and finished, in order (see the preload library)."""
        try:
            with open(self.path + ".loads") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_load(self, suffix, timeout=PATIENCE):
        """The first load asked for an address ending in suffix, or None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for load in self.loads():
                if load.get("load", "").endswith(suffix):
                    return load
            time.sleep(0.1)
        return None


class ClientCase(Steps):
    """A private desktop with the local client; subclasses choose the program
    and whether the stand-in is up at start."""

    program = "dovra-derez-local"
    standin_at_start = True
    args = ()

    @classmethod
    def setUpClass(cls):
        cls.build = build_folder()
        cls.desk = Desktop().__enter__()
        cls.web = StandIn()
        cls.starts = 0
        try:
            if cls.standin_at_start:
                cls.web.start()
            cls.client, cls.page = cls.start_client()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.web.stop()
        cls.desk.__exit__(None, None, None)

    @classmethod
    def client_env(cls, page_log):
        env = {"LD_PRELOAD": os.path.join(cls.build, "dovra_main_window_preload.so"), "DOVRA_TEST_PAGE_LOG": page_log,
               "DOVRA_TEST_MOCK_CAPTURE": "1"}
        if page_log != os.devnull:
            env["DOVRA_TEST_LOAD_LOG"] = page_log + ".loads"
            env["DOVRA_TEST_DIALOG_LOG"] = page_log + ".dialogs"
        return env

    @classmethod
    def start_client(cls):
        cls.starts += 1
        log = os.path.join(cls.desk.root, "page-%d.log" % cls.starts)
        proc = cls.desk.start([os.path.join(cls.build, cls.program), *cls.args], env=cls.client_env(log),
                              name="client-%d" % cls.starts)
        return proc, PageLog(log)

    def main_window(self, visible_only=True):
        return self.desk.wait_window(TITLE, visible_only=visible_only)

    def main_visible(self):
        return bool(self.desk.find_windows(TITLE, visible_only=True))

    def wait_until(self, predicate, timeout=PATIENCE):
        return bool(wait_until(predicate, timeout, 0.1))

    def go_to(self, url):
        """Navigates the main window from inside the current page, then waits
        for the new page's control channel."""
        self.web.eval("setTimeout(() => { location.href = %s; }, 50); return true" % json.dumps(url))
        self.assertTrue(self.wait_until(lambda: self.href() == url), "the window did not reach " + url)

    def href(self):
        r = self.web.try_eval("return location.href", timeout=5)
        return r.get("value") if r.get("ok") else None

    def permission_dialogs(self):
        return self.desk.find_windows(".* wants to .*")

    def dialog_events(self):
        """What the preload library saw of the client's dialogs: their mapping and their Allow button."""
        try:
            with open(self.page.path + ".dialogs") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def capture(self, constraints, question=None, answer=None):
        """Runs getUserMedia(constraints) in the page. With a question, the
        permission dialog must come up over the main window with that text,
        and gets `answer`: "allow" or "deny" (its buttons, by keyboard) or
        "close" (the window manager's close). Returns the page's outcome."""
        seen = len(self.dialog_events())
        self.web.eval(START_MEDIA % json.dumps(constraints))
        if question is not None:
            dialog = self.desk.wait_window(re.escape(question))
            self.assertIn("window id # 0x%x" % self.main_window(), self.desk.xprop(dialog, "WM_TRANSIENT_FOR"))
            if answer == "allow":
                # "Allow" comes up off, so that a click aimed at the page cannot land on it, and turns on later.
                def allow_on():
                    events = [e for e in self.dialog_events()[seen:] if e["dialog"] == question]
                    return events if events and events[-1]["allowSensitive"] else None
                events = wait_until(allow_on, interval=0.1)
                self.assertTrue(events, self.dialog_events()[seen:])
                self.assertEqual((events[0]["event"], events[0]["allowSensitive"]), ("mapped", False), events)
            closed = lambda: not self.desk.find_windows(re.escape(question))  # noqa: E731
            if answer == "close":
                ask_window_manager_to_close(dialog, self.desk.env["DISPLAY"])
                self.assertTrue(self.wait_until(closed), "the dialog stayed open")
            else:
                key = {"allow": "alt+a", "deny": "alt+d"}[answer]
                self.desk.press_until(dialog, key, closed, "the dialog stayed open")
        outcome = self.web.wait_for(lambda: self.web.eval("return window.__media"))
        self.assertIsNotNone(outcome, "getUserMedia did not settle")
        self.assertEqual(self.permission_dialogs(), [], "a permission dialog is open")
        return outcome

    def assert_admitted(self):
        self.assertEqual(self.web.eval("return await bridge.invoke('plugin:app|version')"), project_version())

    def assert_refused(self):
        with self.assertRaises(ScriptError) as refused:
            self.web.eval("return await bridge.invoke('plugin:app|version')")
        self.assertIn("not allowed", str(refused.exception))


class ReachableAtStart(ClientCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.web.wait_for_page()
            cls.bus = PrivateBus(cls.desk.env["DBUS_SESSION_BUS_ADDRESS"])
            cls.host = TrayHost(cls.bus)
            cls.tray, _sender = cls.host.next_registration()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "host", None):
            cls.host.close()
        if getattr(cls, "bus", None):
            cls.bus.close()
        super().tearDownClass()

    def test_1_launcher_hands_over_once(self):
        self.assertEqual(self.href(), ROOT_URL)
        self.assertEqual(self.web.eval("return window.__DOVRA_APP_URL__"), ROOT_URL)
        # The page must stay put: a second round of probe and load would mean
        # the window went back to the launcher. Watched until the client's
        # start-up has ended (the pop-up's page, its last step, has loaded) and
        # for 5 s past the hand-over.
        self.assertTrue(self.wait_until(
            lambda: [load for load in self.page.loads() if load.get("finished", "").endswith("/incoming-call.html")]),
            self.page.loads())
        handed_over = [r["time"] for r in self.web.requests() if r["path"] == "/"][0]
        time.sleep(max(0.0, handed_over + 5 - time.time()))
        requests = self.web.requests()
        paths = [r["path"] for r in requests]
        probes = [r for r in requests if r["path"].startswith("/version.json")]
        self.assertEqual(len(probes), 1, paths)
        self.assertEqual(paths.count("/"), 1, paths)
        self.assertLess(paths.index(probes[0]["path"]), paths.index("/"), paths)
        # Its query keeps caches out: the time it was sent.
        stamp = re.fullmatch(r"/version\.json\?t=(\d+)", probes[0]["path"])
        self.assertIsNotNone(stamp, probes[0])
        self.assertLess(abs(int(stamp.group(1)) / 1000 - probes[0]["time"]), 60)
        self.assertFalse([p for p in self.page.snapshots() if p["offline"]], "the offline block showed")

    def test_1b_popup_page_loads_once_the_web_application_has(self):
        # Both windows share one web process: the pop-up's page must not compete with the main window's start.
        popup = self.page.wait_load("/incoming-call.html")
        self.assertIsNotNone(popup, self.page.loads())
        self.assertEqual((popup["first"], popup["firstLoading"]), (ROOT_URL, False))

    def test_2_back_does_not_return_to_the_launcher(self):
        self.assertEqual(self.web.eval("return history.length"), 1)
        self.web.eval("window.__marker = 'still here'; history.back(); return true")
        # A later traversal is handled after that one: once it is back here, the first went nowhere.
        self.web.eval("""history.pushState(null, "", location.href);
            await new Promise((resolve) => { addEventListener("popstate", resolve, { once: true }); history.back(); });
            return true;""")
        self.assertEqual(self.web.eval("return [location.href, window.__marker]"), [ROOT_URL, "still here"])
        self.assertEqual(self.page.snapshots()[-1]["href"], ROOT_URL)

    def test_3_hidden_and_minimised_keep_timers_and_come_back_unchanged(self):
        window = self.main_window()
        self.web.eval("window.__state = { typed: 'half a note' }; return true")
        loads = self.web.paths().count("/")

        # A real close request: the window manager's Alt+F4.
        self.desk.press_until(window, "alt+F4", lambda: not self.main_visible(), "Alt+F4 did not hide the main window")
        self.assertTrue(self.client.running())
        hidden = self.web.eval(TIMER_RATE)
        self.assertEqual(hidden["visibility"], "hidden")
        self.assertGreaterEqual(hidden["ticks"], FULL_RATE, hidden)

        second = self.desk.start([os.path.join(self.build, self.program)], env=self.client_env(os.devnull),
                                 name="second-start")
        self.assertEqual(second.wait_exit(), 0, second.stderr())
        self.assertTrue(self.wait_until(self.main_visible), "a second start did not show the main window")
        self.assertEqual(self.main_window(), window)
        self.assertEqual(self.web.eval("return [window.__state.typed, document.visibilityState]"),
                         ["half a note", "visible"])

        self.desk.xdotool("windowminimize", "--sync", str(window))
        self.assertTrue(self.wait_until(lambda: self.web.eval("return document.visibilityState") == "hidden"),
                        "the minimised page stayed visible")
        minimised = self.web.eval(TIMER_RATE)
        self.assertGreaterEqual(minimised["ticks"], FULL_RATE, minimised)

        self.host.item_call(self.tray, "Activate", GLib.Variant("(ii)", (0, 0)))
        self.assertTrue(self.wait_until(lambda: self.web.eval("return document.visibilityState") == "visible"),
                        "the tray's Activate did not bring the window back")
        self.assertTrue(self.main_visible())
        self.assertEqual(self.web.eval("return window.__state.typed"), "half a note")
        self.assertEqual(self.web.paths().count("/"), loads, "the page was loaded again")

    def test_4_microphone_without_a_prompt_the_camera_asked(self):
        self.assertEqual(self.capture({"audio": True}), {"granted": True, "audio": 1, "video": 0})
        result = self.web.eval(MICROPHONE)
        self.assertTrue(result["granted"], result)
        self.assertTrue(result["tracks"], result)

        # A refusal holds for its document only: each new one of the site is asked again.
        question = "http://127.0.0.1:47800 wants to use your camera"
        for answer, outcome in (("deny", {"granted": False, "error": "NotAllowedError"}),
                                ("close", {"granted": False, "error": "NotAllowedError"}),
                                ("allow", {"granted": True, "audio": 1, "video": 1})):
            with self.subTest(answer=answer):
                self.go_to(ROOT_URL + "?camera=" + answer)
                self.assertEqual(self.capture(AUDIO_AND_VIDEO, question, answer), outcome)

        # The engine keeps an "Allow" for the site, across a reload and
        # navigations within it (README says so; the client cannot make it ask).
        self.web.eval("window.__before = true; setTimeout(() => location.reload(), 50); return true")
        self.assertTrue(self.wait_until(lambda: self.web.try_eval("return window.__before === undefined",
                                                                  timeout=3).get("value") is True), "no reload")
        self.assertEqual(self.capture(AUDIO_AND_VIDEO), {"granted": True, "audio": 1, "video": 1})
        self.go_to(ROOT_URL + "?camera=again")
        self.assertEqual(self.capture(AUDIO_AND_VIDEO), {"granted": True, "audio": 1, "video": 1})

    def test_5_another_origin_gets_neither_commands_nor_the_microphone(self):
        self.assert_admitted()
        for command in ("incoming_call_action", "current_incoming_call"):
            with self.subTest(command=command), self.assertRaises(ScriptError):
                self.web.eval("return await bridge.invoke(%s, {action: 'answer'})" % json.dumps(command))
        self.go_to(OTHER_ORIGIN_URL)
        self.assert_refused()
        self.assertEqual(self.capture({"audio": True}, "http://localhost:47800 wants to use your microphone", "deny"),
                         {"granted": False, "error": "NotAllowedError"})

        # A question outlives neither its document nor an answer: leaving the
        # page closes it and refuses the request. (A fresh document: this one's
        # refusal would be remembered.)
        self.go_to(OTHER_ORIGIN_URL + "?leave")
        self.web.eval(START_MEDIA % json.dumps(AUDIO_AND_VIDEO))
        self.desk.wait_window(re.escape("http://localhost:47800 wants to use your microphone and camera"))
        self.go_to(ROOT_URL)
        self.assertTrue(self.wait_until(lambda: not self.permission_dialogs()), "the dialog outlived its page")

    def test_6_a_question_names_the_page_that_asked_not_the_one_loading(self):
        # Another origin's page asks while the client loads the web application
        # into the window (a sign-in link; the server holds the page): the view
        # already shows the web application's address, but the page asking is
        # still the other one. (This engine holds back capture requests during
        # the load; a location request comes through.)
        self.go_to(OTHER_ORIGIN_URL + "?while-leaving")
        self.web.eval("""
            addEventListener("keydown", () => navigator.geolocation.getCurrentPosition(() => {}, () => {}),
                             { once: true });
            return true;""")
        self.web.hold("/auth/social/callback")
        try:
            link = self.desk.start([os.path.join(self.build, self.program), "vevezedide://auth/callback?code=1"],
                                   env=self.client_env(os.devnull), name="sign-in-link")
            self.assertEqual(link.wait_exit(), 0, link.stderr())
            self.assertTrue(self.wait_until(lambda: self.web.holding() == 1), "the web application was not asked for")
            window = self.main_window()
            question = "http://localhost:47800 wants to know your location"

            # The page asks once, on its first key.
            asked = lambda: self.desk.find_windows(re.escape(question), visible_only=True)  # noqa: E731
            dialog = self.desk.press_until(window, "space", asked, "no question came")[0]
            self.desk.press_until(dialog, "alt+d", lambda: not self.permission_dialogs(), "the dialog stayed open")
        finally:
            self.web.release()
        callback = ROOT_URL + "auth/social/callback?code=1"
        self.assertIsNotNone(self.page.wait(lambda p: p["href"] == callback and p["heading"] == "Signed in"))


class UnreachableAtStart(ClientCase):
    standin_at_start = False

    def test_offline_block_then_the_web_application_once_it_answers(self):
        offline = self.page.wait(lambda p: p["offline"])
        self.assertIsNotNone(offline, self.page.snapshots())
        self.assertEqual(offline["href"], "dovra://localhost/desktop-launcher.html")
        self.assertEqual(offline["appUrl"], ROOT_URL)
        self.assertFalse(offline["connecting"])
        self.assertEqual(offline["offlineTitle"], "Can't reach dovra.derez")
        self.assertEqual(offline["retryText"], "Try again")
        # The button is disabled only while an attempt runs.
        self.assertIsNotNone(self.page.wait(lambda p: p["offline"] and p["retryDisabled"] is False))
        # Its first state once its blocks are there (the log starts with the empty document).
        first = [p for p in self.page.launcher() if p["connecting"] is not None][0]
        self.assertEqual(first["connectingText"], "Connecting to dovra.derez\u2026")

        # The pop-up's page does not wait for a web application that does not come.
        popup = self.page.wait_load("/incoming-call.html")
        self.assertIsNotNone(popup, self.page.loads())
        self.assertEqual((popup["first"], popup["firstLoading"]), ("dovra://localhost/desktop-launcher.html", False))

        self.web.start()
        # The next attempt comes on its own after the retry delay.
        self.assertEqual(self.web.wait_for_page(), ROOT_URL)
        self.assertTrue([p for p in self.web.paths() if p.startswith("/version.json?t=")])
        self.assertEqual(self.web.eval("return [window.__DOVRA_APP_URL__, history.length]"), [ROOT_URL, 1])


class OpenedByALinkWhileOffline(ClientCase):
    standin_at_start = False
    args = ("vevezedide://auth/callback?code=a%2Bb&state=x+y",)
    callback = ROOT_URL + "auth/social/callback?code=a%2Bb&state=x+y"

    def test_offline_block_then_the_linked_page_once_the_web_application_answers(self):
        retry = LAUNCHER_URL + "?" + urllib.parse.urlencode({"retry": self.callback})
        offline = self.page.wait(lambda p: p["href"] == retry and p["offline"] and p["retryDisabled"] is False)
        self.assertIsNotNone(offline, self.page.snapshots())
        self.assertEqual((offline["connecting"], offline["offlineTitle"], offline["retryText"]),
                         (False, "Can't reach dovra.derez", "Try again"))
        # The engine's own error text for the link's address never showed.
        self.assertFalse([p for p in self.page.snapshots() if p["href"].startswith(ROOT_URL)], self.page.snapshots())

        self.web.start()
        # The next attempt comes on its own after the retry delay.
        shown = self.page.wait(lambda p: p["href"] == self.callback and p["heading"] == "Signed in")
        self.assertIsNotNone(shown, self.page.snapshots()[-3:])
        paths = self.web.paths()
        self.assertRegex(paths[0], r"^/version\.json\?t=\d+$")
        self.assertEqual(paths[1:], ["/auth/social/callback?code=a%2Bb&state=x+y"])


class WebApplicationUnderAPath(ClientCase):
    program = "dovra-derez-local-path"

    def test_1_probe_at_the_root_landing_on_the_full_address(self):
        self.assertEqual(self.web.wait_for_page(), PATH_URL)
        paths = self.web.paths()
        self.assertRegex(paths[0], r"^/version\.json\?t=\d+$")
        self.assertIn("/app/agent/", paths)
        self.assertEqual(self.web.eval("return window.__DOVRA_APP_URL__"), PATH_URL)
        launcher = self.page.launcher()
        self.assertTrue(launcher, "the launcher page was never seen")
        self.assertEqual({p["appUrl"] for p in launcher}, {PATH_URL})

    def test_2_capability_only_under_the_path(self):
        self.assertEqual(self.web.wait_for_page(), PATH_URL)
        self.assert_admitted()
        self.web.eval("history.pushState(null, '', '/app/agent/queue/7'); return true")
        self.assert_admitted()

        # Same origin, outside the path: no commands, yet the microphone,
        # which goes by origin alone.
        self.go_to(ROOT_URL)
        self.assert_refused()
        self.assertTrue(self.web.eval(MICROPHONE)["granted"])

        self.go_to(OTHER_ORIGIN_URL + "app/agent/")
        self.assert_refused()
        self.assertFalse(self.capture({"audio": True}, "http://localhost:47800 wants to use your microphone",
                                      "close")["granted"])


class SignedInAcrossRestart(ClientCase):
    @staticmethod
    def modes(*paths):
        return tuple(stat.S_IMODE(os.stat(p).st_mode) for p in paths)

    def test_cookie_local_storage_and_indexed_db_survive_a_quit(self):
        self.web.wait_for_page()
        bus = PrivateBus(self.desk.env["DBUS_SESSION_BUS_ADDRESS"])
        host = TrayHost(bus)
        try:
            self.assertIn("agent_session=ada-42", self.web.eval(SIGN_IN))
            # Quit the way an agent does: the tray menu's quit item.
            service, _sender = host.next_registration()
            menu = host.properties(service)["Menu"]
            _root, _props, children = host.menu_layout(service, menu)
            quit_id = [c[0] for c in children if c[1].get("label") == "Quit dovra.derez"][0]
            host.click_menu_item(service, menu, quit_id)
            self.assertEqual(self.client.wait_exit(), 0, self.client.stderr())

            profile = os.path.join(self.desk.env["XDG_DATA_HOME"], "derez.dovra.app")
            cookies = os.path.join(profile, "cookies.sqlite")
            self.assertEqual(self.modes(profile, cookies), (0o700, 0o600))
            # Loosened by an older client or by hand: made private again at the next start.
            os.chmod(profile, 0o755)
            os.chmod(cookies, 0o644)
            self.web.reset()
            client, _page = self.start_client()
            self.assertEqual(self.web.wait_for_page(), ROOT_URL)
            self.assertEqual(self.web.eval(READ_SESSION),
                             {"cookie": "agent_session=ada-42", "local": "ada", "indexed": {"token": "t-42"}})
            self.assertEqual(self.modes(profile, cookies), (0o700, 0o600))
        finally:
            host.close()
            bus.close()


if __name__ == "__main__":
    run_tests()
