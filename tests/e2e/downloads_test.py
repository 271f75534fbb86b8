#!/usr/bin/env python3
"""Downloads in the real client. What the web application downloads lands in
the user's download folder (XDG_DOWNLOAD_DIR) under a plain, unused name; a
page of another origin, at the top or in a frame inside the web application,
saves nothing anywhere and leaves one line on standard error per attempt.

    downloads_test.py <build folder>
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import isolate  # noqa: E402

isolate.enter(__file__)

import json  # noqa: E402
import urllib.parse  # noqa: E402

from desktop_bus import ClientTestCase, data_folders  # noqa: E402
from harness import run_tests, wait_until  # noqa: E402

APP = "http://127.0.0.1:47800"
OTHER = "http://localhost:47800"  # the same server under another origin

# Saves a blob the page makes under the name it suggests, as a page's own
# "Save" button does. (A second one started at once would cancel the first.)
SAVE_BLOB = """
const a = document.createElement("a");
a.href = URL.createObjectURL(new Blob([%s]));
a.download = %s;
document.body.append(a);
a.click();
a.remove();
return true;
"""

# A frame showing the address; an attachment becomes a download.
IN_A_FRAME = """
const frame = document.createElement("iframe");
frame.src = %s;
document.body.append(frame);
return true;
"""

# A link the agent follows, once this script has answered.
FOLLOW = """
setTimeout(() => {
  const a = document.createElement("a");
  a.href = %s;
  document.body.append(a);
  a.click();
  a.remove();
}, 50);
return true;
"""


def attachment(origin, name, body):
    return origin + "/__test/download?" + urllib.parse.urlencode({"name": name, "body": body})


class DownloadsInTheClient(ClientTestCase):
    tmp_prefix = "dovra-downloads-e2e-"

    @classmethod
    def client_env(cls):
        cls.home = os.path.join(cls.tmp, "home")
        cls.folder = os.path.join(cls.home, "Incoming")
        config = data_folders(cls.tmp)["XDG_CONFIG_HOME"]
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Incoming"\n')
        os.makedirs(cls.folder)
        with open(os.path.join(cls.folder, "existing.txt"), "w") as f:
            f.write("the agent's own file")
        return {"HOME": cls.home}

    def go_to(self, url):
        self.web.eval("setTimeout(() => { location.href = %s; }, 50); return true" % json.dumps(url))
        reached = self.web.wait_for(lambda: self.web.try_eval("return location.href", timeout=5).get("value") == url)
        self.assertTrue(reached, "the main window did not reach " + url)

    def saved(self):
        files = {}
        for name in os.listdir(self.folder):
            try:
                with open(os.path.join(self.folder, name), encoding="utf-8", errors="replace") as f:
                    files[name] = f.read()
            except FileNotFoundError:
                pass  # a partial file just renamed
        return files

    def save_blob(self, name, text):
        """The web application saves a blob; returns once a file with its text is there."""
        self.web.eval(SAVE_BLOB % (json.dumps(text), json.dumps(name)))
        self.assertTrue(wait_until(lambda: text in self.saved().values(), interval=0.2),
                        "%r was not saved: %s" % (name, self.saved()))

    def refusals(self):
        return [line for line in self.client.output().splitlines() if "refused a download" in line]

    def test_only_the_web_application_saves_and_under_safe_names(self):
        # Hostile pages first: once their attempts are refused, nothing they
        # started can still arrive among the web application's files.
        frame_page = ("<body><script>"
                      "const a = document.createElement('a');"
                      "a.href = URL.createObjectURL(new Blob(['from the frame']));"
                      "a.download = '.bashrc'; document.body.append(a); a.click();"
                      "</script>")
        for frame in (OTHER + "/__test/html?" + urllib.parse.urlencode({"body": frame_page}),
                      attachment(OTHER, "frame.desktop", "from the frame")):
            self.web.eval(IN_A_FRAME % json.dumps(frame))
        self.assertTrue(self.web.wait_for(lambda: len(self.refusals()) == 2), self.client.output())

        self.go_to(OTHER + "/")
        self.web.eval(SAVE_BLOB % (json.dumps("from the top"), json.dumps("top.desktop")))
        # Its document is not the web application's, whatever the file's origin.
        self.web.eval(IN_A_FRAME % json.dumps(attachment(APP, "top-file.txt", "from the top")))
        self.assertTrue(self.web.wait_for(lambda: len(self.refusals()) == 4), self.client.output())
        self.go_to(APP + "/")

        # The web application's own: blobs it made and files its server sends.
        for name, text in ((".bashrc", "1"), ("../escape.txt", "2"), ("autostart.desktop", "3"),
                           ("report.csv", "4"), ("report.csv", "5"), ("existing.txt", "6"),
                           ("a\u0001b\u202Etxt.exe", "7"), ("..", "8")):
            self.save_blob(name, text)
        self.web.eval(IN_A_FRAME % json.dumps(attachment(APP, "../../.profile", "9")))
        expected = {"bashrc": "1", "escape.txt": "2", "autostart.desktop": "3", "report.csv": "4",
                    "report (1).csv": "5", "existing.txt": "the agent's own file", "existing (1).txt": "6",
                    "a_b_txt.exe": "7", "download": "8", "profile": "9"}
        self.assertTrue(wait_until(lambda: self.saved() == expected, interval=0.2), sorted(self.saved()))

        # Nothing anywhere else in the home folder, or in the client's data folders.
        hostile = {".bashrc", "bashrc", "escape.txt", "autostart.desktop", "frame.desktop", "top.desktop",
                   "top-file.txt", ".profile", "profile"}
        elsewhere = [os.path.join(root, name) for root, _dirs, files in os.walk(self.tmp) for name in files
                     if root != self.folder and (name in hostile or name.endswith(".part"))]
        self.assertEqual(elsewhere, [])
        self.assertEqual(len(self.refusals()), 4, self.refusals())

    def test_a_file_has_its_name_only_once_complete(self):
        # Large enough for the engine to start the download before the rest comes.
        url = attachment(APP, "held.txt", "0123456789") + "&held=1&repeat=100000"
        self.addCleanup(lambda: [os.remove(os.path.join(self.folder, n)) for n in os.listdir(self.folder)
                                 if n.startswith("held.txt")])
        self.web.eval(IN_A_FRAME % json.dumps(url))
        partial = wait_until(lambda: [n for n in os.listdir(self.folder) if n.startswith("held.txt.")], interval=0.2)
        self.assertTrue(partial, os.listdir(self.folder))
        self.assertNotIn("held.txt", os.listdir(self.folder))
        self.web.release()
        self.assertTrue(wait_until(lambda: self.saved().get("held.txt") == "0123456789" * 100000, interval=0.2),
                        os.listdir(self.folder))
        self.assertEqual([n for n in os.listdir(self.folder) if n.startswith("held.txt.")], [])

    def test_a_link_whose_answer_never_comes_leaves_the_application_as_it_was(self):
        # The network goes while the link waits for its file.
        self.web.eval("window.__state = 'kept'; return true")
        page = self.web.eval("return location.href")
        refused = self.refusals()
        url = attachment(APP, "blip.txt", "x") + "&drop=1"
        self.web.eval(FOLLOW % json.dumps(url))
        kept = 'dovra: window "main" keeps its page: its navigation to %s failed' % url
        self.assertTrue(self.web.wait_for(lambda: kept in self.client.output()), self.client.output())
        self.assertEqual(self.web.eval("return [window.__state, location.href]"), ["kept", page])
        self.assertTrue(self.web.invoke("plugin:app|version")["ok"])

        self.addCleanup(lambda: os.remove(os.path.join(self.folder, "after.txt")))
        self.web.eval(FOLLOW % json.dumps(attachment(APP, "after.txt", "the next one")))
        self.assertTrue(wait_until(lambda: self.saved().get("after.txt") == "the next one", interval=0.2),
                        sorted(self.saved()))
        self.assertEqual(self.refusals(), refused)


if __name__ == "__main__":
    run_tests()
