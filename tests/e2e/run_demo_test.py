#!/usr/bin/env python3
"""`./dev run` (tests/e2e/run-demo) when the stand-in web application's port
is taken: one line on stderr, and no client started. The client is a
recording stand-in in a build folder of the test's own.

    run_demo_test.py <build folder>
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import isolate  # noqa: E402

isolate.enter(__file__, display=False)

import shutil  # noqa: E402
import socket  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import unittest  # noqa: E402

from harness import PATIENCE, build_folder, run_tests  # noqa: E402

RUN_DEMO = os.path.join(HERE, "run-demo")
# Records that it ran and what the stand-in answered at that moment.
CLIENT = """#!/usr/bin/env python3
import urllib.request
with open({log!r}, "a") as f:
    f.write("started\\n")
with urllib.request.urlopen("http://127.0.0.1:47800/version.json", timeout={patience}) as r:
    body = r.read().decode()
with open({log!r}, "a") as f:
    f.write(body + "\\n")
"""


class TakenPort(unittest.TestCase):
    def setUp(self):
        self.build = tempfile.mkdtemp(prefix="dovra-run-demo-")
        self.addCleanup(shutil.rmtree, self.build, True)
        self.log = os.path.join(self.build, "client.log")
        client = os.path.join(self.build, "dovra-derez-local")
        with open(client, "w") as f:
            f.write(CLIENT.format(log=self.log, patience=PATIENCE))
        os.chmod(client, 0o755)

    def run_demo(self):
        # A display, so that run-demo starts the client directly rather than under xvfb-run.
        env = dict(os.environ, DISPLAY=":0")
        return subprocess.run([RUN_DEMO, self.build], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=PATIENCE)

    def client_runs(self):
        try:
            with open(self.log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def test_taken_port_stops_with_one_line_and_starts_nothing(self):
        with socket.socket() as holder:
            holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            holder.bind(("127.0.0.1", 47800))
            holder.listen()
            taken = self.run_demo()
        self.assertNotEqual(taken.returncode, 0)
        self.assertEqual(taken.stdout, b"")
        self.assertEqual(taken.stderr.decode().splitlines(),
                         ["stand-in web application: cannot listen on 127.0.0.1:47800: Address already in use"])
        self.assertEqual(self.client_runs(), [])

        # The port free again: the client starts, and the stand-in already answers it.
        free = self.run_demo()
        self.assertEqual(free.returncode, 0, free.stderr)
        self.assertEqual(free.stdout.decode().splitlines(), ["stand-in web application on http://127.0.0.1:47800/"])
        runs = self.client_runs()
        self.assertEqual(len(runs), 2, runs)
        self.assertEqual(runs[0], "started")
        self.assertIn("dovra.derez stand-in", runs[1])


if __name__ == "__main__":
    build_folder()
    run_tests()
