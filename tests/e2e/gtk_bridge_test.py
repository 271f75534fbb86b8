"""The page bridge on the real GTK backend: calls judged by the calling
document's own address, replies and rejection texts, frames, forged events,
event delivery, the local scheme, hidden-page timers and the shared profile.
The probe program (tests/e2e/gtk_probe.cpp) opens windows "main" and
"incoming-call"; its pages report what they saw to a loopback server."""

import hashlib
import json
import os
import subprocess
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import isolate  # noqa: E402

# The X socket folder of its own matters here: the sandboxed web process reaches X only through it.
isolate.enter(__file__, display=False)
from harness import PATIENCE, Desktop, ask_window_manager_to_close, project_version, web_processes  # noqa: E402

PROBE = os.environ.get("DOVRA_GTK_PROBE", "")
PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gtk_pages")
DIST = os.environ.get("DOVRA_DIST_DIR", "")

NOT_ALLOWED = "Command %s not allowed by ACL"

EXPECTED_ADMITTED = {
    "echo": {"ok": True, "value": {"args": {"a": 1, "s": "\u00e9\u2026", "n": None, "list": [1, "x"]}}},
    "noArgs": {"ok": True, "value": {"args": {}}},
    "unhandled": {"ok": False, "error": "Command probe_unhandled not found"},
    "bytes": {"ok": True, "value": {"bytes": [0, 1, 255]}},
    "buffer": {"ok": True, "value": {"bytes": [7, 8]}},
    "task": {"ok": True, "value": {"text": "hi"}},
    "taskBad": {"ok": False, "error": "probe_task needs a string text"},
    "refusedApp": {"ok": False, "error": NOT_ALLOWED % "current_incoming_call"},
    "refusedPlugin": {"ok": False, "error": NOT_ALLOWED % "plugin:opener|open_url"},
    "wrongCase": {"ok": False, "error": NOT_ALLOWED % "Probe_echo"},
    "bigintSettled": False,
    "webkitInPage": "undefined",
    "bridgeKept": True,
}


def page(origin, scenario, report, **extra):
    query = "&".join(["t=" + scenario, "r=" + report] + ["%s=%s" % kv for kv in extra.items()])
    return (origin + "/" if origin else "") + "probe.html?" + query


@unittest.skipUnless(PROBE and os.path.exists(PROBE), "DOVRA_GTK_PROBE names no built probe")
class BridgeTest(unittest.TestCase):
    def setUp(self):
        self.desk = Desktop()
        self.desk.__enter__()
        self.addCleanup(self.desk.close)
        self.pages = self.desk.serve(PAGES)  # admitted origin
        self.other = self.desk.serve(PAGES)  # another origin (other port), admitted nowhere

    def start(self, main, popup="probe.html", **env):
        env = dict({"PROBE_MAIN_URL": main, "PROBE_POPUP_URL": popup, "PROBE_REMOTE": self.pages.origin + "/*"},
                   **env)
        app = self.desk.start([PROBE], env=env, name="probe")
        self.addCleanup(lambda: self.failed_output(app))
        app.wait_output("probe: ready")
        return app

    def failed_output(self, app):
        if hasattr(self, "_outcome") and any(e for _, e in getattr(self._outcome, "errors", [])):
            sys.stderr.write(app.stderr()[-4000:])

    def test_local_and_remote_pages_get_exact_replies_and_refusals(self):
        r = self.pages.origin
        self.start(page("", "calls", r, **{"as": "main-local"}),
                   page(r, "calls", r, **{"as": "popup-remote"}))
        local = self.pages.result("main-local")
        remote = self.pages.result("popup-remote")
        for name, got in (("local page in main", local), ("remote page in incoming-call", remote)):
            for key, want in EXPECTED_ADMITTED.items():
                self.assertEqual(got[key], want, "%s: %s" % (name, key))
        # "main" holds the web-app grants on local pages; the pop-up's grants are for local pages only.
        self.assertEqual(local["version"], {"ok": True, "value": project_version(os.path.dirname(PROBE))})
        self.assertEqual(remote["version"], {"ok": False, "error": NOT_ALLOWED % "plugin:app|version"})
        # Initialization scripts run in "main" only.
        self.assertEqual(local["init"], "main")
        self.assertIsNone(remote["init"])

    def test_a_page_of_another_origin_is_refused_whatever_it_forges(self):
        r = self.pages.origin
        self.start(page(self.other.origin, "forge", r))
        got = self.pages.result("forge")
        self.assertEqual(got["direct"], {"ok": False, "error": NOT_ALLOWED % "probe_echo"})
        self.assertEqual(got["afterPushState"], {"ok": False, "error": NOT_ALLOWED % "probe_echo"})
        # The plain forged request is an ordinary call of this frame: refused. A
        # request that names another address where the forwarder's own come is no
        # request at all; after a call id the address lands where the command goes.
        forged = [d for d in got["replies"] if d.startswith('["00000000000000f')]
        self.assertEqual(forged, ['["00000000000000ff",false,"%s"]' % (NOT_ALLOWED % "probe_echo"),
                                  '["00000000000000fe",false,"malformed bridge message"]'])

    def test_a_main_frame_call_is_judged_by_the_document_committed_when_it_arrives(self):
        # A page that is leaving keeps calling; until the next page commits its calls are
        # its own, never those of the page being loaded. The page that commits is judged as itself.
        r, other = self.pages.origin, self.other.origin
        local = lambda **kv: "dovra://localhost/" + page("", "probe", r, **kv)  # noqa: E731
        quote = lambda url: urllib.parse.quote(url, safe="")  # noqa: E731
        cases = [
            # (case, main's first page, pop-up page, the next page's name, next page admitted)
            ("remote page leaves for a local one",
             page(other, "leave", r, **{"as": "leaving-0", "u": quote(local(**{"as": "arrived-0"}))}),
             "probe.html", "arrived-0", True),
            ("local page leaves for a remote one",
             page("", "leave", r, **{"as": "leaving-1", "u": quote(page(other, "probe", r, **{"as": "arrived-1"}))}),
             "probe.html", "arrived-1", False),
            ("the shell takes a remote page to a local one",
             page(other, "leave", r, **{"as": "leaving-2"}),
             page("", "navigate-main", r, **{"as": "navigated", "u": quote(local(**{"as": "arrived-2"}))}),
             "arrived-2", True),
        ]
        for i, (case, main, popup, arrived, admitted) in enumerate(cases):
            with self.subTest(case):
                app = self.start(main, popup)
                got = self.pages.result(arrived)
                # The new page's call was answered after every call the old one had sent
                # before it: the web process sends them in order, and they are handled so.
                self.assertEqual(got["echo"]["ok"], admitted, got)
                calls = [json.loads(line[len("probe: echo "):]) for line in app.stdout().splitlines()
                         if line.startswith("probe: echo ") and '"leaving-%d"' % i in line]
                froms = [c["from"] for c in calls]
                if admitted:
                    self.assertEqual(froms, [], "the leaving remote page got the local page's rights")
                else:
                    # Sent after the navigation had started, before the remote page committed.
                    self.assertIn("same-tick", froms)
                    self.assertTrue(got["href"].startswith(other + "/probe.html"), got)
                app.stop()

    def test_calls_over_the_size_limit_are_refused_and_refused_pages_stay_refused(self):
        r = self.pages.origin
        self.start(page(r, "big", r, **{"as": "big-admitted"}), page(self.other.origin, "big", r, **{"as": "big-refused"}))
        too_large = {"ok": False, "error": "the call is too large: a bridge message may hold at most 16 MiB"}
        admitted = self.pages.result("big-admitted")
        self.assertEqual(admitted, {"small": {"ok": True, "length": 1 << 20}, "over": too_large, "wide": too_large})
        refused = self.pages.result("big-refused")
        self.assertEqual(refused, {"small": {"ok": False, "error": NOT_ALLOWED % "probe_echo"}, "over": too_large,
                                   "wide": too_large})

    def test_poisoned_prototypes_neither_break_nor_redirect_the_bridge(self):
        r = self.pages.origin
        self.start(page(r, "poison", r))
        got = self.pages.result("poison")
        self.assertEqual(got["slow"], {"ok": True, "value": {"text": "real"}})
        self.assertEqual(got["echo"], {"ok": True, "value": {"args": {"k": "v"}}})
        self.assertEqual(got["listen"], {"ok": True, "value": "function"})

    def test_frames_are_judged_by_their_own_origin(self):
        r = self.pages.origin
        self.start(page(r, "frames", r, x=self.other.origin))
        same = self.pages.result("frame-same")
        self.assertEqual(same["echo"], {"ok": True, "value": {"args": {"from": "frame-same"}}})
        cross = self.pages.result("frame-cross")
        self.assertTrue(cross["hasBridge"])
        self.assertEqual(cross["echo"], {"ok": False, "error": NOT_ALLOWED % "probe_echo"})
        # A sandboxed frame showing an admitted address has an opaque origin: nothing.
        sandboxed = self.pages.result("frame-sandboxed")
        self.assertTrue(sandboxed["href"].startswith(r + "/probe.html"))
        self.assertEqual(sandboxed["echo"], {"ok": False, "error": NOT_ALLOWED % "probe_echo"})
        srcdoc = self.pages.result("frame-srcdoc")
        if srcdoc["hasBridge"]:
            self.assertEqual(srcdoc["echo"], {"ok": False, "error": NOT_ALLOWED % "probe_echo"})
        blank = self.pages.result("frame-blank")
        if blank["hasBridge"]:
            self.assertEqual(blank["echo"], {"ok": False, "error": NOT_ALLOWED % "probe_echo"})

    def test_events_reach_the_listeners_of_their_window_until_unlistened(self):
        r = self.pages.origin
        self.start(page(r, "events", r), page("", "events-popup", r))
        main = self.pages.result("events-main")
        popup = self.pages.result("events-popup")
        frame = self.pages.result("events-frame")
        self.assertEqual(main["unlistened"], {"ok": True, "value": None})
        self.assertEqual([e["payload"]["n"] for e in main["seen"]], [1, 2])
        self.assertEqual([e["payload"]["n"] for e in popup["seen"]], [2, 3])
        # A frame that did not unlisten still hears its window's events.
        self.assertEqual([e["payload"]["n"] for e in frame["seen"]], [1, 2, 4])
        for e in main["seen"] + popup["seen"]:
            self.assertEqual(e["event"], "probe-ping")
            self.assertIsInstance(e["id"], int)
        self.assertEqual(len({e["id"] for e in main["seen"]}), 1)

    def cpu_ticks(self, pids):
        """{pid: utime + stime} of those still running."""
        ticks = {}
        for pid in pids:
            try:
                with open("/proc/%d/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:  # a process the engine let go of meanwhile
                continue
            ticks[pid] = int(fields[11]) + int(fields[12])
        return ticks

    def test_many_listening_frames_cost_nothing_while_idle_and_all_hear_an_event(self):
        r = self.pages.origin
        cases = [("100 frames listening", 100, 0),
                 # Frames that leave let go of their request: more than the shell keeps come and go.
                 ("a frame listening after 300 have come and gone", 1, 300)]
        for i, (case, n, churn) in enumerate(cases):
            with self.subTest(case):
                name = "many-%d" % i
                app = self.start(page(r, "many-listeners", r, n=n, churn=churn, **{"as": name}), "probe.html?t=idle")
                self.pages.result(name + "-ready", 2 * PATIENCE)
                # A busy loop burns whole intervals for ever; an idle client, once its
                # frames have settled (the engine works on for a few seconds), next to nothing.
                pids = [app.pid] + web_processes(app)
                interval, deadline = 4.0, time.monotonic() + PATIENCE
                while True:
                    before = self.cpu_ticks(pids)
                    time.sleep(interval)
                    after = self.cpu_ticks(pids)
                    used = sum(after[p] - before[p] for p in after if p in before) / os.sysconf("SC_CLK_TCK")
                    if used < interval / 4 or time.monotonic() > deadline:
                        break
                self.assertLess(used, interval / 4, "%.2f s of CPU in %.0f s idle" % (used, interval))
                self.pages.put(name + "-go", True)
                for k in range(n):
                    self.assertEqual(self.pages.result("%s-listener-%d" % (name, k)), {"n": 1})
                app.stop()

    def test_local_scheme_serves_embedded_files_with_their_types(self):
        self.start(page("", "scheme", self.pages.origin))
        got = self.pages.result("scheme")
        self.assertEqual(got["origin"], "dovra://localhost")
        self.assertEqual(got["missing"]["status"], 404)
        self.assertEqual(got["withoutHtml"]["status"], 200)
        self.assertIn("text/html", got["withoutHtml"]["type"])
        self.assertEqual(got["module"]["type"], "text/javascript")
        manifest = os.path.join(DIST, "manifest.json")
        if os.path.exists(manifest):
            with open(manifest, "rb") as f:
                want = f.read()
            self.assertEqual(got["manifest"]["status"], 200)
            self.assertEqual(got["manifest"]["type"], "application/json")
            self.assertEqual(hashlib.sha256(got["manifest"]["text"].encode()).hexdigest(),
                             hashlib.sha256(want).hexdigest())
            self.assertEqual(got["manifest"]["length"], len(want))

    def test_hidden_window_keeps_timers_at_full_rate(self):
        r = self.pages.origin
        self.start(page("", "idle", r), page(r, "timers", r))
        got = self.pages.result("timers")
        self.assertTrue(got["hidden"], got)
        # 50 ms for 5 s is 100 ticks; a throttled hidden page gets about 5 (see the control below).
        # 30 leaves room for the late ticks of a busy machine.
        self.assertGreater(got["ticks"], 30, got)

    def test_hidden_window_with_engine_defaults_is_throttled(self):
        # The control: the same hidden page without the client's settings drops to about one tick a second,
        # so the test above measures a page that really is hidden.
        r = self.pages.origin
        self.start(page("", "idle", r), page(r, "timers", r), PROBE_POPUP_THROTTLED="1")
        got = self.pages.result("timers")
        self.assertTrue(got["hidden"], got)
        self.assertLess(got["ticks"], 20, got)

    def test_permission_requests_reach_the_window_handler(self):
        r = self.pages.origin
        for answer, audio_ok in (("allow", True), ("deny", False), ("", False)):
            with self.subTest(answer=answer):
                app = self.start(page(r, "media", r, **{"as": "media-" + answer}), "probe.html",
                                 PROBE_PERMISSION=answer, DOVRA_TEST_MOCK_CAPTURE="1",
                                 LD_PRELOAD=os.environ["DOVRA_TEST_PRELOAD"])
                if not answer:
                    # Left to the default, each request is a question to the user; closed, it refuses.
                    for device in ("microphone", "camera"):
                        dialog = self.desk.wait_window("%s wants to use your %s" % (r, device))
                        ask_window_manager_to_close(dialog, self.desk.env["DISPLAY"])
                got = self.pages.result("media-" + answer)
                self.assertEqual(got["audio"]["ok"], audio_ok, got)
                if audio_ok:
                    self.assertEqual(got["audio"]["kinds"], ["audio"])
                out = app.stdout()
                self.assertIn("probe: permission microphone from main at " + r + "/probe.html", out)
                self.assertIn("probe: permission camera from main", out)
                app.stop()

    def test_both_windows_share_one_web_process(self):
        # As in the client: "main" starts on a local page and goes on to the remote one.
        r = self.pages.origin
        remote = page(r, "probe", r, **{"as": "main"})
        app = self.start("probe.html?t=goto&u=" + urllib.parse.quote(remote, safe=""),
                         page("", "probe", r, **{"as": "popup"}))
        self.assertTrue(self.pages.result("main")["href"].startswith(r + "/probe.html"))
        self.assertTrue(self.pages.result("popup")["hasBridge"])
        # The whole session: a sandboxed web process is bubblewrap's child, not the probe's.
        session = subprocess.run(["ps", "-o", "comm=", "--sid", str(app.pid)], capture_output=True).stdout.decode()
        self.assertEqual(session.split().count("WebKitWebProces"), 1, session)

    def test_sign_in_state_survives_a_restart(self):
        r = self.pages.origin
        first = self.start(page(r, "persist-write", r), page("", "idle", r))
        self.assertIn("probe=signed-in", self.pages.result("persist-write")["cookie"])
        self.assertEqual(first.wait_exit(), 0)  # the shell's own exit path
        self.start(page(r, "persist-read", r), page("", "idle", r))
        got = self.pages.result("persist-read")
        self.assertIn("probe=signed-in", got["cookie"])
        self.assertEqual(got["local"], "kept")
        data = os.path.join(self.desk.env["XDG_DATA_HOME"], "derez.dovra.app")
        self.assertTrue(os.path.exists(os.path.join(data, "cookies.sqlite")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
