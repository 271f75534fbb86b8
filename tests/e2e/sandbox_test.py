#!/usr/bin/env python3
"""The web process of the real local client runs in WebKit's bubblewrap
sandbox: looked at from outside, through /proc/<pid>/root (its own mount
namespace), the user's files are not there. Where bubblewrap cannot start,
the client says so in one line on stderr and still runs.

    sandbox_test.py <build folder>
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import isolate  # noqa: E402

isolate.enter(__file__, display=False)

import unittest  # noqa: E402

from desktop_bus import DesktopTestCase  # noqa: E402
from harness import run_tests, wait_until, web_processes  # noqa: E402

UNSANDBOXED = "dovra: web pages run without a sandbox: "
# What Debian's bubblewrap says where user namespaces are refused.
REFUSED = ("bwrap: No permissions to create new namespace, likely because the kernel does not allow "
           "non-privileged user namespaces.")


def mount_namespace(pid):
    return os.readlink("/proc/%d/ns/mnt" % pid)


class Sandbox(DesktopTestCase):
    def start_until_loaded(self, argv, name):
        self.web.reset()
        client = self.desk.start(argv, name=name)
        self.addCleanup(client.stop)
        self.web.wait_for_page()
        pids = wait_until(lambda: web_processes(client))
        self.assertTrue(pids, "no web process found")
        return client, pids

    def test_the_web_process_sees_none_of_the_users_files(self):
        # Only a machine that refuses the namespaces themselves excuses an unconfined web process.
        probe = subprocess.run(["bwrap", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "--unshare-ipc",
                                "--unshare-net", "--unshare-pid", "--unshare-uts", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            self.skipTest("bubblewrap cannot make its namespaces here: " + probe.stderr.strip())
        env = self.desk.env
        data = os.path.join(env["XDG_DATA_HOME"], "derez.dovra.app")
        secrets = [
            os.path.join(env["HOME"], "notes.txt"),
            os.path.join(env["XDG_CONFIG_HOME"], "other-app", "token"),
            os.path.join(env["XDG_DATA_HOME"], "other-app", "data"),  # beside the client's data folder
        ]
        for path in secrets:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("private\n")

        client, pids = self.start_until_loaded([self.program], "client")
        # The client's own cookie store is the network process's, not the page's.
        cookies = os.path.join(data, "cookies.sqlite")
        self.assertTrue(wait_until(lambda: os.path.exists(cookies)), "no cookie store at " + cookies)
        for pid in pids:
            self.assertNotEqual(mount_namespace(pid), mount_namespace(client.pid), "the web process is not confined")
            for path in secrets + [cookies]:
                with self.subTest(pid=pid, path=path):
                    # The same path through the client's own view is there: the look is sound.
                    self.assertTrue(os.path.exists("/proc/%d/root%s" % (client.pid, path)))
                    self.assertFalse(os.path.exists("/proc/%d/root%s" % (pid, path)))
        self.assertNotIn(UNSANDBOXED, client.stderr())

    @unittest.skipUnless(os.geteuid() == 0, "hiding bubblewrap in a mount namespace of the client's needs root")
    def test_without_a_working_bubblewrap_the_client_says_so_once_and_runs(self):
        refusing = os.path.join(self.desk.root, "bwrap-refusing")
        with open(refusing, "w") as f:
            f.write("#!/bin/sh\necho '%s' >&2\nexit 1\n" % REFUSED)
        os.chmod(refusing, 0o755)
        not_a_program = os.path.join(self.desk.root, "not-a-program")
        open(not_a_program, "w").close()
        os.chmod(not_a_program, 0o644)
        cases = [
            ("bwrap-refuses", refusing, "/usr/bin/bwrap", REFUSED),
            ("no-dbus-proxy", not_a_program, "/usr/bin/xdg-dbus-proxy", "/usr/bin/xdg-dbus-proxy is not installed"),
        ]
        for name, replacement, target, reason in cases:
            with self.subTest(name):
                # The client alone sees `replacement` at `target`.
                client, pids = self.start_until_loaded(
                    ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                     'mount --bind "$0" "$1" && exec "$2"', replacement, target, self.program], name)
                lines = [line for line in client.stderr().splitlines() if line.startswith(UNSANDBOXED)]
                self.assertEqual(lines, [UNSANDBOXED + reason])
                self.assertTrue(client.running(), client.stderr())
                self.assertEqual({mount_namespace(pid) for pid in pids}, {mount_namespace(client.pid)})
                client.stop()


if __name__ == "__main__":
    run_tests()
