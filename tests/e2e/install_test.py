#!/usr/bin/env python3
"""`cmake --install` of the release client as a user installs it, and what
GIO (which browsers and the desktop portal ask) then makes of the
vevezedide: scheme with a PATH that lacks the install's bin folder.

    install_test.py <build folder>
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import isolate  # noqa: E402

isolate.enter(__file__, display=False)

import json  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import unittest  # noqa: E402

from harness import PATIENCE, build_folder, run_tests  # noqa: E402

ENTRY = os.path.join("share", "applications", "derez.dovra.app.desktop")
# The handler GIO picks for the scheme, asked in a process of its own (GIO
# reads the XDG folders once): its command line. GIO keeps an entry only when
# the program it names exists.
RESOLVE = """
import json
from gi.repository import Gio
app = Gio.AppInfo.get_default_for_uri_scheme("vevezedide")
print(json.dumps([app.get_commandline()] if app else None))
"""


def exec_lines(path):
    with open(path) as f:
        return [line.rstrip("\n") for line in f if line.startswith("Exec=")]


class Install(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="dovra-install-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def install(self, prefix, destdir=None):
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        if destdir:
            env["DESTDIR"] = destdir
        done = subprocess.run(["cmake", "--install", build_folder(), "--prefix", prefix], env=env,
                              capture_output=True, text=True, timeout=PATIENCE)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def resolve(self, data_home):
        env = {"PATH": "/usr/bin:/bin", "HOME": self.tmp, "XDG_DATA_HOME": data_home,
               "XDG_DATA_DIRS": os.path.join(self.tmp, "no-system-data"),
               "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"), "XDG_CONFIG_DIRS": os.path.join(self.tmp, "none")}
        done = subprocess.run(["/usr/bin/python3", "-c", RESOLVE], env=env, capture_output=True, text=True,
                              timeout=PATIENCE)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def test_a_user_install_names_the_program_by_its_path(self):
        # A home folder with blanks and shell characters: the path is quoted.
        for home, command in (("agent", "{} %u"), ("agent's $HOME & co", '"{}" %u')):
            with self.subTest(home=home):
                prefix = os.path.join(self.tmp, home, ".local")
                self.install(prefix)
                program = os.path.join(prefix, "bin", "dovra-derez")
                self.assertTrue(os.access(program, os.X_OK), program)
                self.assertEqual(len(exec_lines(os.path.join(prefix, ENTRY))), 1)
                # GIO finds the handler although bin is not on PATH, and starts
                # that very program with the link as its one argument.
                resolved = self.resolve(os.path.join(prefix, "share"))
                self.assertIsNotNone(resolved, "GIO knows no handler for vevezedide: links")
                self.assertEqual(resolved[0], command.format(program.replace("$", "\\$")))
                if shutil.which("update-desktop-database"):
                    with open(os.path.join(prefix, "share", "applications", "mimeinfo.cache")) as cache:
                        self.assertIn("x-scheme-handler/vevezedide=derez.dovra.app.desktop;", cache.read())

    def test_a_staged_install_names_the_final_path_and_leaves_the_database_alone(self):
        stage = os.path.join(self.tmp, "stage")
        self.install("/opt/dovra", destdir=stage)
        self.assertEqual(exec_lines(os.path.join(stage, "opt", "dovra", ENTRY)),
                         ["Exec=/opt/dovra/bin/dovra-derez %u"])
        self.assertTrue(os.path.exists(os.path.join(stage, "opt", "dovra", "bin", "dovra-derez")))
        self.assertFalse(os.path.exists(os.path.join(stage, "opt", "dovra", "share", "applications",
                                                     "mimeinfo.cache")))


if __name__ == "__main__":
    run_tests()
