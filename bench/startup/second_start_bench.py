#!/usr/bin/env python3
"""A second start of the local client next to the first start's time to its
mapped main window, in one run.

    bench/startup/second_start_bench.py <build folder> [--runs N] [--seconds N] [--compare NAME=EXECUTABLE ...]

Each run starts the client under the start-up benchmark's private X server,
window manager and D-Bus session with empty data folders, and serves the
stand-in web application's page on the client's address; then:

- first start: from just before exec to the main window ("dovra.derez") being
  viewable on the X server (polled every 2 ms through _NET_CLIENT_LIST);
- second starts (--seconds of them, default 5): from just before exec to the
  exit of a further start of the same program with the same bus and folders,
  which hands over to the first and ends; each must exit with 0.

The ratio is the median of the runs' own (median second start) / (first start)
ratios. --compare adds another client executable (say, a build from before a
change) to the rotation; the programs take turns, never at the same time.
"""
import argparse
import ctypes
import ctypes.util
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from startup_bench import PageServer, isolate_network  # noqa: E402
from harness import Desktop  # noqa: E402 (startup_bench puts tests/e2e on the path)

TITLE = b"dovra.derez"
IS_VIEWABLE = 2

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                   ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_errors = ERROR_HANDLER(lambda dpy, event: 0)  # a window may go away between the list and the query
x11.XSetErrorHandler.restype = ctypes.c_void_p
x11.XSetErrorHandler.argtypes = [ERROR_HANDLER]


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormaps", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(WindowAttributes)]


class Screen:
    def __init__(self, display):
        x11.XSetErrorHandler(ignore_errors)
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open the display " + display)
        self.root = x11.XDefaultRootWindow(self.dpy)
        self.client_list = x11.XInternAtom(self.dpy, b"_NET_CLIENT_LIST", 0)

    def managed_windows(self):
        actual_type, actual_format = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if x11.XGetWindowProperty(self.dpy, self.root, self.client_list, 0, 1024, 0, 33,  # XA_WINDOW
                                  ctypes.byref(actual_type), ctypes.byref(actual_format), ctypes.byref(count),
                                  ctypes.byref(after), ctypes.byref(data)) != 0 or not data:
            return []
        windows = list(ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[:count.value])
        x11.XFree(data)
        return windows

    def main_window_viewable(self):
        for window in self.managed_windows():
            name = ctypes.c_char_p()
            if not x11.XFetchName(self.dpy, window, ctypes.byref(name)) or not name.value:
                continue
            title = name.value
            x11.XFree(name)
            if title != TITLE:
                continue
            attrs = WindowAttributes()
            if x11.XGetWindowAttributes(self.dpy, window, ctypes.byref(attrs)) and attrs.map_state == IS_VIEWABLE:
                return True
        return False

    def close(self):
        x11.XCloseDisplay(self.dpy)


def one_run(desk, screen, argv, run, seconds):
    data = os.path.join(desk.root, "run-%d-%s" % (run, os.path.basename(argv[0])))
    env = {"XDG_DATA_HOME": os.path.join(data, "data"), "XDG_CACHE_HOME": os.path.join(data, "cache"),
           "XDG_CONFIG_HOME": os.path.join(data, "config")}
    for folder in env.values():
        os.makedirs(folder, exist_ok=True)
    started = time.monotonic()
    first = desk.start(argv, env=env, name="first-%d" % run)
    try:
        while not screen.main_window_viewable():
            if not first.running():
                raise RuntimeError(argv[0] + " ended early: " + first.stderr()[-2000:])
            if time.monotonic() - started > 120:
                raise RuntimeError("no main window within 120 s")
            time.sleep(0.002)
        mapped = time.monotonic() - started
        full_env = {k: v for k, v in dict(desk.env, **env).items() if v is not None}
        times = []
        for _ in range(seconds):
            t0 = time.monotonic()
            done = subprocess.run(argv, env=full_env, cwd=desk.home, capture_output=True, timeout=120)
            times.append(time.monotonic() - t0)
            if done.returncode != 0:
                raise RuntimeError("a second start ended with %d: %s" % (done.returncode, done.stderr[-2000:]))
        return {"mapped": mapped, "second": statistics.median(times), "seconds": times}
    finally:
        first.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--seconds", type=int, default=5, help="second starts per run")
    parser.add_argument("--compare", action="append", default=[], metavar="NAME=EXECUTABLE",
                        help="another client executable to run in the same rotation")
    args = parser.parse_args()
    programs = {"client": [os.path.join(os.path.abspath(args.build), "dovra-derez-local")]}
    for item in args.compare:
        name, _, exe = item.partition("=")
        if not exe or name in programs:
            sys.exit("--compare takes NAME=EXECUTABLE with a new name, not %r" % item)
        programs[name] = [os.path.abspath(exe)]
    for argv in programs.values():
        if not os.access(argv[0], os.X_OK):
            sys.exit("missing " + argv[0])
    if not isolate_network():
        print("note: sharing the network (not root); port 47800 must be free", file=sys.stderr)

    server = PageServer()
    results = {name: [] for name in programs}
    try:
        with Desktop() as desk:
            screen = Screen(desk.env["DISPLAY"])
            try:
                for run in range(args.runs):
                    for name, argv in programs.items():
                        r = one_run(desk, screen, argv, run, args.seconds)
                        results[name].append(r)
                        print("run %d %-10s main window mapped %.3f s  second starts %s"
                              % (run + 1, name, r["mapped"], " ".join("%.3f" % t for t in r["seconds"])),
                              file=sys.stderr)
            finally:
                screen.close()
    finally:
        server.close()

    print("medians over %d runs, %d second starts each" % (args.runs, args.seconds))
    print("| program | first start to mapped main window | second start to exit | second / first |")
    print("|---|---|---|---|")
    for name, runs in results.items():
        print("| %s | %.3f s | %.3f s | %.3fx |" % (
            name, statistics.median(r["mapped"] for r in runs), statistics.median(r["second"] for r in runs),
            statistics.median(r["second"] / r["mapped"] for r in runs)))


if __name__ == "__main__":
    main()
