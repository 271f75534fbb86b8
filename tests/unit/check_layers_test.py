"""The layer checker refuses each kind of breach planted in a small tree, lets
through what the backend and the leaves may do, and passes the real tree."""
import importlib.machinery
import importlib.util
import os
import sys
import tempfile
import unittest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
loader = importlib.machinery.SourceFileLoader("check_layers", os.path.join(SOURCE, "tools", "check-layers"))
spec = importlib.util.spec_from_loader("check_layers", loader)
check_layers = importlib.util.module_from_spec(spec)
loader.exec_module(check_layers)

# A tree with one header per layer, so a planted include has something to reach.
TREE = ["shell/base/result.h", "shell/platform/process.h", "shell/platform/posix/leaf.h",
        "shell/platform/win32/leaf.h", "shell/url/url.h", "shell/core/app.h", "shell/core/app_inner.h",
        "shell/core/backend.h", "shell/facilities/facilities.h", "shell/updater/http.h", "shell/gtk/backend_gtk.h",
        "web_app.h", "context/context.h"]

# (file that gets the include, what it includes)
BREACHES = [
    ("web_app.cpp", '"shell/core/app_inner.h"'),
    ("web_app.cpp", '"shell/core/backend.h"'),
    ("context/context.cpp", '"shell/core/backend.h"'),
    ("web_app.cpp", '"shell/gtk/backend_gtk.h"'),
    ("web_app.cpp", '"shell/platform/posix/leaf.h"'),
    ("web_app.cpp", "<gtk/gtk.h>"),
    ("web_app.cpp", "<poll.h>"),
    ("shell/core/app.cpp", '"shell/platform/posix/leaf.h"'),
    ("shell/updater/http.cpp", '"shell/platform/win32/leaf.h"'),
    ("shell/core/app.cpp", '"shell/gtk/backend_gtk.h"'),
    ("shell/url/url.cpp", '"shell/core/app.h"'),
    ("shell/core/app.cpp", '"web_app.h"'),
    ("shell/core/app.cpp", '"../web_app.h"'),
    ("shell/core/app.cpp", "<X11/Xlib.h>"),
    ("shell/core/app.cpp", "<jsc/jsc.h>"),
    ("shell/updater/http.cpp", "<libsoup/soup.h>"),
    ("shell/facilities/facilities.cpp", "<dlfcn.h>"),
    ("shell/platform/process.h", "<poll.h>"),
    ("shell/core/app.cpp", "<unistd.h>"),
    ("shell/core/app.cpp", "<sys/stat.h>"),
    ("shell/core/app.cpp", "<glib.h>"),
    ("shell/core/app.cpp", "<curl/curl.h>"),
    ("shell/url/url.cpp", "<sodium.h>"),
    ("shell/updater/http.cpp", "<unicode/uidna.h>"),
    ("shell/extra/thing.h", "<string>"),
]

ALLOWED = [
    ("shell/gtk/backend.cpp", "<X11/Xlib.h>"),
    ("shell/gtk/backend.cpp", "<jsc/jsc.h>"),
    ("shell/gtk/backend.cpp", '"shell/core/app_inner.h"'),
    ("shell/gtk/backend.cpp", '"shell/platform/posix/leaf.h"'),
    ("shell/platform/posix/leaf.cpp", "<poll.h>"),
    ("shell/platform/win32/leaf.cpp", "<windows.h>"),
    ("shell/core/app.cpp", '"shell/core/backend.h"'),
    ("shell/updater/http.cpp", "<curl/curl.h>"),
    ("shell/url/url.cpp", "<unicode/uidna.h>"),
    ("shell/updater/minisign.cpp", "<unicode/utf8.h>"),
    ("shell/core/app.cpp", "<nlohmann/json.hpp>"),
    ("web_app.cpp", "<string_view>"),
    ("web_app.cpp", '"shell/core/app.h"'),
]


def plant(root, path, include):
    for name in TREE + [path]:
        full = os.path.join(root, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "a", encoding="utf-8") as f:
            if name == path:
                f.write("#include %s\n" % include)


class CheckLayers(unittest.TestCase):
    def test_each_breach_is_refused(self):
        for path, include in BREACHES:
            with self.subTest(path=path, include=include), tempfile.TemporaryDirectory() as root:
                plant(root, path, include)
                faults = check_layers.check(root)
                # The fault names the planted file (or, for a folder without a layer, its folder).
                named = [f for f in faults if f.startswith((os.path.join(root, path) + ":",
                                                             os.path.join(root, os.path.dirname(path)) + ":"))]
                self.assertTrue(named, "%s including %s: %s" % (path, include, faults))

    def test_what_the_layers_may_do_passes(self):
        for path, include in ALLOWED:
            with self.subTest(path=path, include=include), tempfile.TemporaryDirectory() as root:
                plant(root, path, include)
                self.assertEqual(check_layers.check(root), [])

    def test_the_real_tree_passes(self):
        self.assertEqual(check_layers.check(os.path.join(SOURCE, "src")), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
