#!/usr/bin/env python3
"""Updates in the real client (the local build with small update limits:
64 KiB manifest, 24 MiB package, 48 MiB unpacked, 100 archive entries, 5 s
without a byte), with the stand-in web application in its main window and a
local HTTPS update server on 127.0.0.1:47801 whose certificate only the local
build trusts. Packages are signed with the build folder's test key by the
minisign tool.

    updates_test.py <build folder>

The background check's answer is held back (the connection kept busy) until
the page listens, so its event is not lost. The last test of each class
installs an update: the client ends. The second class starts its client with
staging folders that earlier runs left in its temporary folder.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import isolate  # noqa: E402

# A network namespace of its own: the local client uses fixed loopback ports.
isolate.enter(__file__)

import base64  # noqa: E402
import io  # noqa: E402
import fcntl  # noqa: E402
import json  # noqa: E402
import resource  # noqa: E402
import socket  # noqa: E402
import subprocess  # noqa: E402
import zipfile  # noqa: E402

from desktop_bus import ClientTestCase, NotificationServer  # noqa: E402
from harness import PATIENCE, project_version, run_tests, wait_until, webkit_processes  # noqa: E402
from update_server import UpdateServer  # noqa: E402

UP_TO_DATE = "dovra.derez is up to date"
BAD_STATUS = "Could not fetch a valid release JSON from the remote"
MANIFEST_URL = "https://127.0.0.1:47801/latest.json"
# The small-limits client's limits.
MANIFEST_LIMIT = 64 << 10
PACKAGE_LIMIT = 24 << 20
MIB = 1 << 20
STAGING_PREFIX = "dovra.derez-update-"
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


class UpdateClientCase(ClientTestCase):
    """The small-limits client with a temporary folder of its own, and the helpers of update tests."""
    tmp_prefix = "dovra-updates-e2e-"
    program = "dovra-derez-local-small-limits"

    @classmethod
    def client_env(cls):
        return {"TMPDIR": cls.client_tmp}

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
        return [n for n in os.listdir(self.client_tmp) if n.startswith(STAGING_PREFIX)]

    def read_record(self):
        try:
            with open(self.record) as f:
                return f.read()
        except FileNotFoundError:
            return None


class UpdatesInTheClient(UpdateClientCase):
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
                        await stop(); return true;""")

    # ------------------------------------------------------------ tests, in order
    def test_1_background_check_announces_the_update(self):
        self.server.wait_requests("/latest.json", 1)
        self.server.release("/latest.json")
        events = self.web.wait_for(lambda: self.web.events("desktop-update:available"))
        self.assertEqual(len(events), 1, events)
        current = project_version()
        self.assertEqual(events[0]["payload"], {"version": "1.2.0", "currentVersion": current, "notes": "Better calls"})
        headers = self.server.requests("/latest.json")[0]["headers"]
        self.assertEqual(headers.get("accept"), "application/json")
        self.assertEqual(headers.get("user-agent"), "dovra.derez/" + current)

    def test_2_check_for_update_replies(self):
        s = self.server
        current = project_version()
        cases = [
            ((204, ""), None),
            ((404, ""), ("error", BAD_STATUS)),
            ((500, "boom"), ("error", BAD_STATUS)),
            ((200, self.manifest(current)), None),
            ((200, self.manifest("1.3.0")), {"version": "1.3.0", "currentVersion": current, "notes": None}),
            ((200, self.manifest("1.4.0", notes="n", platforms=False)),
             {"version": "1.4.0", "currentVersion": current, "notes": "n"}),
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
        def stalls_after_the_request():
            self.server.answer("/latest.json", 200, self.manifest("1.2.0"), hold=True)
            return lambda: self.server.release("/latest.json")

        def never_finishes_the_handshake():
            # Takes the connection (the kernel's backlog does) and never answers the TLS handshake.
            self.server.stop()
            listener = socket.create_server(("127.0.0.1", 47801))

            def restore():
                listener.close()
                self.server.start()
            return restore

        cases = [
            (stalls_after_the_request, "no data received for 5 s"),
            (never_finishes_the_handshake, "not connected within 5 s"),
        ]
        for arrange, reason in cases:
            with self.subTest(arrange.__name__):
                restore = arrange()
                try:
                    self.assertEqual(self.rejection_of("check_for_update"),
                                     "error sending request for url (%s): Timeout was reached: %s"
                                     % (MANIFEST_URL, reason))
                finally:
                    restore()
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
        # The checks share one request, whose connection stays busy (a blank a quarter second) without an answer.
        self.server.answer("/latest.json", 200, self.manifest("1.2.0"), trickle=True)
        threads_before = proc_status(self.client.pid, "Threads")
        manifests = len(self.server.requests("/latest.json"))
        self.web.eval("""window.__checks = []; window.__settled = 0;
            for (let i = 0; i < 100; i++)
              window.__checks.push(bridge.invoke("check_for_update", {}).then((v) => v.version, (e) => String(e))
                                   .finally(() => { window.__settled += 1; }));
            return true;""")
        self.server.wait_requests("/latest.json", manifests + 1)
        self.assertLess(proc_status(self.client.pid, "Threads") - threads_before, 16)

        # Each answers while every check still waits for the held manifest. (How
        # quickly: bench/updates.)
        answered = self.web.eval("""
            const calls = [["permission_status", {}], ["request_permission", {kind: "notifications"}],
                           ["show_notification", {title: "dovra.derez", body: "While updates hang"}]];
            const out = [];
            for (const [command, args] of calls) {
              let ok = true;
              try { await bridge.invoke(command, args); } catch (e) { ok = String(e); }
              out.push({command, ok, checksSettled: window.__settled});
            }
            return out;""")
        for call in answered:
            self.assertEqual((call["ok"], call["checksSettled"]), (True, 0), call)

        # The checks were slow, not broken: each gets its answer once the server sends it.
        self.server.release("/latest.json")
        outcomes = self.web.eval("return await Promise.all(window.__checks);")
        self.assertEqual(outcomes, ["1.2.0"] * 100)

    def test_8b_1100_checks_under_the_usual_descriptor_limit_share_one_request(self):
        # A connection per check would need more descriptors than the usual desktop limit allows.
        limit, checks = 1024, 1100
        in_use = len(os.listdir("/proc/%d/fd" % self.client.pid))
        self.assertLess(in_use, limit // 2, "the client holds %d descriptors already" % in_use)
        hard = resource.prlimit(self.client.pid, resource.RLIMIT_NOFILE)[1]
        resource.prlimit(self.client.pid, resource.RLIMIT_NOFILE, (limit, hard))
        self.server.answer("/latest.json", 200, self.manifest("1.3.0"), trickle=True)
        manifests = len(self.server.requests("/latest.json"))
        self.web.eval("""window.__many = [];
            for (let i = 0; i < %d; i++)
              window.__many.push(bridge.invoke("check_for_update", {}).then((v) => v.version, (e) => String(e)));
            return true;""" % checks)
        self.server.wait_requests("/latest.json", manifests + 1)
        # The page's calls are handled in order: once this one is answered, every check has started.
        self.assertEqual(self.value_of("plugin:app|version"), project_version())
        self.assertEqual(len(self.server.requests("/latest.json")), manifests + 1)
        self.assertLess(len(os.listdir("/proc/%d/fd" % self.client.pid)), limit // 2)

        self.server.release("/latest.json")
        outcomes = self.web.eval("return await Promise.all(window.__many);")
        self.assertEqual(outcomes, ["1.3.0"] * checks)
        self.assertIsNone(self.client.proc.poll())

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
        self.assertEqual(self.client.proc.wait(PATIENCE), 0)
        args = self.web.wait_for(self.read_record)
        self.assertEqual(args, "/P\n/UPDATE\n/R\n/ARGS\n")
        self.assertEqual(len(self.server.requests("/pkg.zip")), downloads + 1)
        self.assertEqual(len(self.server.requests("/latest.json")), manifests)  # the staged record was used
        self.assertEqual(self.server.requests("/pkg.zip")[-1]["headers"].get("accept"), "application/octet-stream")
        # Its engine has ended too, so nothing can still bring a reply to the page's log.
        self.assertTrue(wait_until(lambda: not webkit_processes(self.client.proc.pid)))
        self.assertEqual([e for e in self.web.log() if e.get("command") == "install_update"], [])


# Records its arguments, then runs on until released, as a real installer
# would while the client it replaces ends.
WAITING_INSTALLER = """#!/bin/sh
for a in "$@"; do printf '%s\\n' "$a"; done > "{record}.tmp"
mv "{record}.tmp" "{record}"
i=0; while [ ! -e "{release}" ] && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done
"""


def installer_processes(below):
    """The command lines of the running installers staged below the folder `below`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        if len(argv) > 2 and argv[1].startswith(below + "/") and "/UPDATE" in argv:
            found.append(argv)
    return found


def claimed(folder):
    """Whether a process holds the folder's claim (a flock on the folder)."""
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


class StagingFoldersAcrossRuns(UpdateClientCase):
    """What one run of the client leaves in the temporary folder for the next:
    the folders of earlier runs go at start, unless a running installer still
    holds one; and however many installs a page starts, one installer runs."""

    @classmethod
    def start_peers(cls):
        cls.pki = os.path.join(cls.build, "test-pki")
        cls.client_tmp = os.path.join(cls.tmp, "client-tmp")
        cls.record = os.path.join(cls.tmp, "installer-args")
        cls.release_file = os.path.join(cls.tmp, "release-installer")
        cls.outside = os.path.join(cls.tmp, "outside")
        os.makedirs(cls.outside)
        with open(os.path.join(cls.outside, "keep.txt"), "w") as f:
            f.write("keep")
        os.makedirs(cls.client_tmp)
        cls.kept = cls.leave_earlier_runs_behind()
        cls.server = UpdateServer(cls.pki).start()
        cls.closers.append(cls.server.stop)
        cls.server.answer("/latest.json", 204)

    @classmethod
    def leave_earlier_runs_behind(cls):
        """Fills the client's temporary folder; returns the names that must stay."""
        tmp = cls.client_tmp
        stale = os.path.join(tmp, STAGING_PREFIX + "stale")
        os.makedirs(os.path.join(stale, "payload"))
        with open(os.path.join(stale, "setup.exe"), "w") as f:
            f.write("#!/bin/sh\n")
        os.symlink(cls.outside, os.path.join(stale, "out"))
        kept = {STAGING_PREFIX + "link", STAGING_PREFIX + "file", "other", STAGING_PREFIX + "running"}
        os.symlink(cls.outside, os.path.join(tmp, STAGING_PREFIX + "link"))
        with open(os.path.join(tmp, STAGING_PREFIX + "file"), "w") as f:
            f.write("not a folder")
        os.makedirs(os.path.join(tmp, "other"))
        # Held as an installer started by an earlier run holds its folder while it runs.
        running = os.path.join(tmp, STAGING_PREFIX + "running")
        os.makedirs(running)
        cls.running_claim = os.open(running, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(cls.running_claim, fcntl.LOCK_SH)
        cls.closers.append(lambda: os.close(cls.running_claim))
        if os.geteuid() == 0:  # another user's folder; only root can make one
            foreign = os.path.join(tmp, STAGING_PREFIX + "foreign")
            os.makedirs(foreign)
            os.chown(foreign, 65534, 65534)
            kept.add(STAGING_PREFIX + "foreign")
        return kept

    def test_1_folders_of_earlier_runs_go_at_start_and_nothing_else(self):
        # The background thread removes them before its first check.
        self.server.wait_requests("/latest.json", 1)
        self.assertEqual(set(os.listdir(self.client_tmp)), self.kept)
        self.assertEqual(os.listdir(self.outside), ["keep.txt"])

    def test_2_five_installs_at_once_start_one_installer_which_keeps_its_folder(self):
        package = zip_bytes([("setup.exe", WAITING_INSTALLER.format(record=self.record,
                                                                   release=self.release_file).encode())])
        self.offer_package(package, self.sign(package))
        try:
            self.web.eval("""for (let i = 0; i < 5; i++)
                bridge.invoke("install_update", {}).then(
                  (v) => fetch("/__test/log", {method: "POST", body: JSON.stringify({type: "reply", command: "install_update", reply: v})}),
                  (e) => fetch("/__test/log", {method: "POST", body: JSON.stringify({type: "error", command: "install_update", error: String(e)})}));
                return "sent";""")
            self.assertEqual(self.client.proc.wait(PATIENCE), 0)
            # Every installer the client started was started before it ended, and runs until released.
            installers = installer_processes(self.client_tmp)
            self.assertEqual(len(installers), 1, installers)
            self.assertEqual(self.web.wait_for(self.read_record), "/P\n/UPDATE\n/R\n/ARGS\n")
            # With the client gone, the installer holds its folder: the relaunched client leaves it alone.
            folder = os.path.dirname(installers[0][1])
            self.assertTrue(claimed(folder))
        finally:
            open(self.release_file, "w").close()
        self.assertTrue(self.web.wait_for(lambda: not claimed(folder)))
        answers = [e for e in self.web.log() if e.get("command") == "install_update"]
        self.assertEqual([e.get("error") for e in answers], [UP_TO_DATE] * len(answers), answers)



if __name__ == "__main__":
    run_tests()
