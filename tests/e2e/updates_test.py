#!/usr/bin/env python3
"""Updates in the real client (the local build with small update limits:
64 KiB manifest, 24 MiB package, 48 MiB unpacked, 100 archive entries, 5 s
without a byte), with the stand-in web application in its main window and a
local HTTPS update server on 127.0.0.1:47801 whose certificate only the local
build trusts. Packages are signed with the build folder's test key by the
minisign tool.

    updates_test.py <build folder>

The background check's answer is held back (the connection kept busy) until
the page listens, so its event is not lost. The last test installs an update:
the client ends.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import isolate  # noqa: E402

# A network namespace of its own: the local client uses fixed loopback ports.
isolate.enter(__file__)

import base64  # noqa: E402
import io  # noqa: E402
import json  # noqa: E402
import subprocess  # noqa: E402
import time  # noqa: E402
import zipfile  # noqa: E402

from desktop_bus import ClientTestCase, NotificationServer  # noqa: E402
from harness import run_tests  # noqa: E402
from update_server import UpdateServer  # noqa: E402

UP_TO_DATE = "dovra.derez is up to date"
BAD_STATUS = "Could not fetch a valid release JSON from the remote"
MANIFEST_URL = "https://127.0.0.1:47801/latest.json"
# The small-limits client's limits.
MANIFEST_LIMIT = 64 << 10
PACKAGE_LIMIT = 24 << 20
MIB = 1 << 20
INSTALLER = """#!/bin/sh
for a in "$@"; do printf '%s\\n' "$a"; done > "{record}.tmp"
mv "{record}.tmp" "{record}"
"""


def zip_bytes(entries, compress=zipfile.ZIP_STORED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name), data, compress_type=compress)
    return buf.getvalue()


def proc_status(pid, key):
    """A figure of /proc/<pid>/status: kB for the memory keys."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


class UpdatesInTheClient(ClientTestCase):
    tmp_prefix = "dovra-updates-e2e-"
    program = "dovra-derez-local-small-limits"

    @classmethod
    def client_env(cls):
        return {"TMPDIR": cls.client_tmp}

    @classmethod
    def start_peers(cls):
        cls.pki = os.path.join(cls.build, "test-pki")
        cls.client_tmp = os.path.join(cls.tmp, "client-tmp")
        os.makedirs(cls.client_tmp)
        cls.record = os.path.join(cls.tmp, "installer-args")
        cls.server = UpdateServer(cls.pki).start()
        cls.closers.append(cls.server.stop)
        cls.notifications = NotificationServer(cls.bus)
        cls.notifications.release()  # answers at once
        cls.closers.append(cls.notifications.close)
        # Held until the page listens: the first background check starts with the client.
        cls.server.answer("/latest.json", 200, cls.manifest("1.2.0", notes="Better calls"), trickle=True)

    @classmethod
    def client_started(cls):
        # The page asks to listen as its script starts; the client handles a
        # page's calls in order, so once a listen of our own has been answered,
        # the page's listener is registered too.
        cls.web.eval("""const stop = await bridge.listen("desktop-update:available", () => {});
                        await stop(); return true;""", timeout=30)

    # ------------------------------------------------------------ helpers
    @staticmethod
    def manifest(version, notes=None, platforms=True, url="/pkg.zip", signature="c2ln", key="linux-x86_64"):
        m = {"version": version}
        if notes is not None:
            m["notes"] = notes
        target = {"url": "https://127.0.0.1:47801" + url, "signature": signature}
        if platforms:
            m["platforms"] = {key: target}
        else:
            m.update(target)
        return json.dumps(m)

    def sign(self, data, trusted_comment="timestamp:1\tfile:pkg.zip"):
        path = os.path.join(self.tmp, "pkg")
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S", "-s", os.path.join(self.pki, "update.key"), "-m", path,
                        "-t", trusted_comment], check=True, capture_output=True)
        with open(path + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()

    def offer_package(self, package, signature, version="1.2.0"):
        """Offers the package and stages it, replacing what earlier checks staged."""
        self.server.answer("/latest.json", 200, self.manifest(version, signature=signature))
        self.server.answer("/pkg.zip", 200, package)
        self.assertEqual(self.value_of("check_for_update")["version"], version)

    def staging_leftovers(self):
        return [n for n in os.listdir(self.client_tmp) if n.startswith("dovra.derez-update-")]

    def read_record(self):
        try:
            with open(self.record) as f:
                return f.read()
        except FileNotFoundError:
            return None

    # ------------------------------------------------------------ tests, in order
    def test_1_background_check_announces_the_update(self):
        self.server.wait_requests("/latest.json", 1)
        self.server.release("/latest.json")
        events = self.web.wait_for(lambda: self.web.events("desktop-update:available"), timeout=20)
        self.assertEqual(len(events), 1, events)
        self.assertEqual(events[0]["payload"], {"version": "1.2.0", "currentVersion": "1.0.3", "notes": "Better calls"})
        headers = self.server.requests("/latest.json")[0]["headers"]
        self.assertEqual(headers.get("accept"), "application/json")
        self.assertEqual(headers.get("user-agent"), "dovra.derez/1.0.3")

    def test_2_check_for_update_replies(self):
        s = self.server
        cases = [
            ((204, ""), None),
            ((404, ""), ("error", BAD_STATUS)),
            ((500, "boom"), ("error", BAD_STATUS)),
            ((200, self.manifest("1.0.3")), None),
            ((200, self.manifest("1.3.0")), {"version": "1.3.0", "currentVersion": "1.0.3", "notes": None}),
            ((200, self.manifest("1.4.0", notes="n", platforms=False)),
             {"version": "1.4.0", "currentVersion": "1.0.3", "notes": "n"}),
            ((200, self.manifest("1.5.0", key="windows-x86_64")),
             ("error", "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response "
                       "`platforms` object")),
        ]
        for (status, body), expected in cases:
            with self.subTest(status=status, body=body):
                s.answer("/latest.json", status, body)
                if isinstance(expected, tuple):
                    self.assertEqual(self.rejection_of("check_for_update"), expected[1])
                else:
                    self.assertEqual(self.value_of("check_for_update"), expected)

        s.stop()  # unreachable
        try:
            error = self.rejection_of("check_for_update")
            self.assertTrue(error.startswith("error sending request for url (https://127.0.0.1:47801/latest.json): "),
                            error)
        finally:
            s.start()

    def test_3_a_zip_that_escapes_is_refused_and_writes_nothing_outside(self):
        package = zip_bytes([("../escaped.exe", b"#!/bin/sh\ntouch /tmp/should-not-exist\n"),
                             ("setup.exe", b"#!/bin/sh\n")])
        self.offer_package(package, self.sign(package))
        error = self.rejection_of("install_update")
        self.assertIn("`../escaped.exe`", error)
        self.assertIn("leaves the extraction folder", error)
        leftovers = [n for n in os.listdir(self.client_tmp) if n == "escaped.exe" or n.startswith("dovra.derez-update-")]
        self.assertEqual(leftovers, [])
        self.assertFalse(os.path.exists(self.record))
        self.assertIsNone(self.client.proc.poll())

    def test_4_a_tampered_package_is_refused(self):
        package = zip_bytes([("setup.exe", INSTALLER.format(record=self.record).encode())])
        self.offer_package(package + b"\0", self.sign(package))
        self.assertEqual(self.rejection_of("install_update"), "The signature verification failed")
        # Nothing is staged any more: the next install checks afresh and gets the same offer.
        self.server.answer("/pkg.zip", 404, b"")
        self.assertEqual(self.rejection_of("install_update"), "`Download request failed with status: 404 Not Found`")
        self.server.answer("/latest.json", 204, b"")
        self.assertEqual(self.rejection_of("install_update"), UP_TO_DATE)
        self.assertFalse(os.path.exists(self.record))
        self.assertIsNone(self.client.proc.poll())

    def test_5_a_server_that_stops_sending_fails_the_check_after_the_stall_limit(self):
        self.server.answer("/latest.json", 200, self.manifest("1.2.0"), hold=True)
        self.assertEqual(self.rejection_of("check_for_update"),
                         "error sending request for url (%s): Timeout was reached: no data received for 5 s"
                         % MANIFEST_URL)
        self.server.release("/latest.json")
        self.server.answer("/latest.json", 204)
        self.assertIsNone(self.value_of("check_for_update"))

    def test_6_oversized_answers_are_refused_and_cost_no_more_than_the_limit(self):
        peak_before = proc_status(self.client.pid, "VmHWM")
        chunk = b" " * MIB  # 96 MiB in all, sent as the same chunk over and over
        for announce in (True, False):
            with self.subTest(what="manifest", announce=announce):
                self.server.answer("/latest.json", 200, chunk, repeat=96, announce=announce)
                self.assertEqual(self.rejection_of("check_for_update"),
                                 "update manifest larger than 64 KiB")
            with self.subTest(what="package", announce=announce):
                self.server.answer("/latest.json", 200, self.manifest("1.2.0", signature=self.sign(b"PK\x03\x04")))
                self.server.answer("/pkg.zip", 200, b"PK\x03\x04" + chunk[4:], repeat=96, announce=announce)
                self.assertEqual(self.rejection_of("install_update"), "update package larger than 24 MiB")
        grown_kib = proc_status(self.client.pid, "VmHWM") - peak_before
        self.assertLess(grown_kib * 1024, PACKAGE_LIMIT + 40 * MIB, "peak memory grew by %d KiB" % grown_kib)
        self.assertEqual(self.staging_leftovers(), [])
        # Still answering, and the next check works.
        self.server.answer("/latest.json", 204)
        self.assertIsNone(self.value_of("check_for_update"))

    def test_7_archives_past_the_limits_are_refused_and_leave_nothing(self):
        cases = [
            ("unpacks past 48 MiB", [("setup.exe", b"#!/bin/sh\n"), ("data.bin", bytes(64 * MIB))],
             "update archive unpacks to more than 48 MiB"),
            ("101 entries", [("setup.exe", b"#!/bin/sh\n")] + [("f%d" % i, b"x") for i in range(100)],
             "update archive has more than 100 entries"),
        ]
        for what, entries, error in cases:
            with self.subTest(what):
                package = zip_bytes(entries, zipfile.ZIP_DEFLATED)
                self.assertLess(len(package), PACKAGE_LIMIT)
                self.offer_package(package, self.sign(package))
                self.assertEqual(self.rejection_of("install_update"), error)
                self.assertEqual(self.staging_leftovers(), [])
        self.assertFalse(os.path.exists(self.record))
        self.assertIsNone(self.client.proc.poll())

    def test_8_commands_without_network_answer_while_100_checks_hang(self):
        # Each check's connection stays busy (a blank a quarter second) without an answer.
        self.server.answer("/latest.json", 200, self.manifest("1.2.0"), trickle=True)
        threads_before = proc_status(self.client.pid, "Threads")
        manifests = len(self.server.requests("/latest.json"))
        self.web.eval("""window.__checks = [];
            for (let i = 0; i < 100; i++)
              window.__checks.push(bridge.invoke("check_for_update", {}).then((v) => v.version, (e) => String(e)));
            return true;""")
        self.server.wait_requests("/latest.json", manifests + 100, timeout=60)
        self.assertLess(proc_status(self.client.pid, "Threads") - threads_before, 16)

        timed = self.web.eval("""
            const calls = [["permission_status", {}], ["request_permission", {kind: "notifications"}],
                           ["show_notification", {title: "dovra.derez", body: "While updates hang"}]];
            const out = [];
            for (const [command, args] of calls) {
              const t0 = performance.now();
              let ok = true;
              try { await bridge.invoke(command, args); } catch (e) { ok = String(e); }
              out.push({command, ms: performance.now() - t0, ok});
            }
            return out;""", timeout=60)
        for call in timed:
            self.assertIs(call["ok"], True, call)
            self.assertLess(call["ms"], 1000, call)

        # The checks were slow, not broken: each gets its answer once the server sends it.
        self.server.release("/latest.json")
        outcomes = self.web.eval("return await Promise.all(window.__checks);", timeout=120)
        self.assertEqual(outcomes, ["1.2.0"] * 100)

    def test_9_install_starts_the_verified_installer_and_the_client_ends(self):
        package = zip_bytes([("readme.txt", b"release notes"),
                             ("setup.exe", INSTALLER.format(record=self.record).encode())])
        self.offer_package(package, self.sign(package, "timestamp:1\tversion:1.2.0"))
        downloads = len(self.server.requests("/pkg.zip"))
        manifests = len(self.server.requests("/latest.json"))

        # Not awaited: the reply would come back through the page's log, and must not.
        self.web.eval("""
            bridge.invoke("install_update", {}).then(
              (v) => fetch("/__test/log", {method: "POST", body: JSON.stringify({type: "reply", command: "install_update", reply: v})}),
              (e) => fetch("/__test/log", {method: "POST", body: JSON.stringify({type: "error", command: "install_update", error: String(e)})}));
            return "sent";""")
        self.assertEqual(self.client.proc.wait(30), 0)
        args = self.web.wait_for(self.read_record, timeout=10)
        self.assertEqual(args, "/P\n/UPDATE\n/R\n/ARGS\n")
        self.assertEqual(len(self.server.requests("/pkg.zip")), downloads + 1)
        self.assertEqual(len(self.server.requests("/latest.json")), manifests)  # the staged record was used
        self.assertEqual(self.server.requests("/pkg.zip")[-1]["headers"].get("accept"), "application/octet-stream")
        time.sleep(0.5)
        self.assertEqual([e for e in self.web.log() if e.get("command") == "install_update"], [])


if __name__ == "__main__":
    run_tests()
