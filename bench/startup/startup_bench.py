#!/usr/bin/env python3
"""Cold start and idle memory of the local client next to the floor (the
minimal WebKitGTK program loading the same page), in one run.

    bench/startup/run <build folder>
    bench/startup/startup_bench.py <build folder> [--runs N] [--idle SECONDS] [--json FILE]
                                   [--compare NAME=EXECUTABLE ...]

Each run starts one program under a private X server, window manager and
D-Bus session (tests/e2e/harness.py) with empty data and cache folders, and
serves the stand-in web application's page on the local client's address
(http://127.0.0.1:47800/) with a beacon on the window's load event:

- start-up: from just before exec to the page's load event (the client goes
  through its launcher page, which probes /version.json first);
- memory, after the page has been idle for a while: RSS of the UI process and
  PSS and RSS summed over the whole process tree (/proc/<pid>/smaps_rollup).

The floor runs its web process in WebKit's sandbox when the client would (the
same check: bubblewrap and xdg-dbus-proxy present and bubblewrap able to make
its namespaces, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS unset), so both pay
the sandbox's process starts; the line before the runs says which. Where the
sandbox is on, "floor-nosandbox", the same program without it, runs in the
rotation too and gets ratios of its own.

Chromium in app mode (--app=URL, a fresh profile every run) is a second
reference where /usr/bin/chromium is installed; elsewhere a line says it was
skipped. --compare adds another client executable (say, a build from before a
change) to the same rotation.

Every request the page server gets is logged, so each run also gives the time
from exec to the probe, to the page's request and to its script's request:
where a program spends its start-up.

The programs run in turn (floor, client, floor, ...), never at the same time;
each figure is the median over the runs, and the ratio is the median of the
runs' own client/floor ratios (steadier on a shared machine). PSS shares each
page among every process that maps it, machine-wide, so it moves with what
else runs; compare it within one run only. As root the runner takes a network
namespace of its own so other users of port 47800 do not interfere.
"""
import argparse
import ctypes
import fcntl
import http.server
import json
import os
import socket
import socketserver
import statistics
import struct
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import Desktop, processes, ui_process  # noqa: E402

WEB_APP = os.path.join(ROOT, "examples", "web-app")
PORT = 47800
URL = "http://127.0.0.1:%d/" % PORT
BEACON = (b"<script>addEventListener('load', () => "
          b"fetch('/__bench/loaded', { method: 'POST', body: location.href }));</script>")


def isolate_network():
    if os.geteuid() != 0:
        return False
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x40000000 | 0x00020000) != 0:  # CLONE_NEWNET | CLONE_NEWNS
        return False
    # X servers in other network namespaces take display :0 too; a sandboxed
    # web process reaches its own only through the socket file.
    libc.mount(b"none", b"/", None, 0x4000 | 0x40000, None)  # MS_REC | MS_PRIVATE
    os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
    if libc.mount(b"dovra-x11", b"/tmp/.X11-unix", b"tmpfs", 0, b"mode=1777") != 0:
        return False
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(s, 0x8913, request))[1]
        fcntl.ioctl(s, 0x8914, struct.pack("16sH22x", b"lo", flags | 1))
    return True


class PageServer:
    """The stand-in's page and script, /version.json, and the load beacon."""

    def __init__(self):
        self.loaded = []
        self.requests = []  # (monotonic time, path)
        self.cond = threading.Condition()
        with open(os.path.join(WEB_APP, "index.html"), "rb") as f:
            page = f.read().replace(b"</body>", BEACON + b"</body>")
        with open(os.path.join(WEB_APP, "app.js"), "rb") as f:
            script = f.read()
        bench = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def send(self, status, body, content_type):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                path = self.path.split("?")[0]
                with bench.cond:
                    bench.requests.append((time.monotonic(), path))
                if path == "/version.json":
                    return self.send(200, b'{"version":"0.0.0"}', "application/json")
                if path == "/":
                    return self.send(200, page, "text/html; charset=utf-8")
                if path == "/app.js":
                    return self.send(200, script, "text/javascript")
                return self.send(404, b"not found", "text/plain")

            def do_POST(self):
                at = time.monotonic()
                length = int(self.headers.get("Content-Length") or 0)
                href = self.rfile.read(length).decode(errors="replace")
                if self.path == "/__bench/loaded":
                    with bench.cond:
                        bench.loaded.append((at, href))
                        bench.cond.notify_all()
                self.send(204, b"", "text/plain")

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server(("127.0.0.1", PORT), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def wait_loaded(self, after, timeout=60):
        with self.cond:
            ok = self.cond.wait_for(lambda: any(t >= after for t, _ in self.loaded), timeout)
            if not ok:
                raise RuntimeError("the page did not load within %ss" % timeout)
            return min(t for t, _ in self.loaded if t >= after)

    def first(self, path, after):
        """Time of the first request for path at or after a moment, or None."""
        with self.cond:
            times = [t for t, p in self.requests if p == path and t >= after]
        return min(times) if times else None

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def sandbox_unavailable(env):
    """Why the client would run its web pages without WebKit's sandbox here,
    or None where it runs them sandboxed: the client's own check."""
    if env.get("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"):
        return "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set"
    for exe in ("/usr/bin/bwrap", "/usr/bin/xdg-dbus-proxy"):
        if not os.access(exe, os.X_OK):
            return exe + " is not installed"
    argv = ["/usr/bin/bwrap", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "--unshare-ipc",
            "--unshare-net", "--unshare-pid", "--unshare-uts", "--die-with-parent", "true"]
    done = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    if done.returncode != 0:
        return (done.stderr.decode(errors="replace").strip().splitlines() or ["bubblewrap failed"])[0]
    return None


def children():
    """{parent pid: [child pids]} of every process now."""
    tree = {}
    for pid, _, fields in processes():
        tree.setdefault(int(fields[1]), []).append(pid)
    return tree


def rollup(pid):
    values = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0] in ("Rss:", "Pss:"):
                values[parts[0][:-1]] = int(parts[1])  # kB
    return values


def memory(pid):
    """RSS of the UI process (the client's child that runs its UI program, or
    the program itself); PSS and RSS of the whole tree, in MB."""
    tree = children()
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        todo.extend(tree.get(p, []))
    total = {"Rss": 0, "Pss": 0}
    names = []
    for p in pids:
        try:
            values = rollup(p)
            with open("/proc/%d/comm" % p) as f:
                names.append(f.read().strip())
        except OSError:
            continue
        for key in total:
            total[key] += values.get(key, 0)
    own = rollup(ui_process(pid))
    return {"ui_rss": own["Rss"] / 1024, "tree_pss": total["Pss"] / 1024, "tree_rss": total["Rss"] / 1024,
            "processes": sorted(names)}


def measure(desk, server, argv, run, idle):
    data = os.path.join(desk.root, "run-%d" % run)
    env = {"XDG_DATA_HOME": os.path.join(data, "data"), "XDG_CACHE_HOME": os.path.join(data, "cache"),
           "XDG_CONFIG_HOME": os.path.join(data, "config")}
    # Empty but present, as on a desktop: Mesa keeps its shader cache only in a
    # cache folder that exists, and only a program that makes its own data
    # folder would otherwise get one.
    for folder in env.values():
        os.makedirs(folder, exist_ok=True)
    started = time.monotonic()
    proc = desk.start(argv, env=env, name="%s-%d" % (os.path.basename(argv[0]), run))
    try:
        loaded = server.wait_loaded(started)
        time.sleep(idle)
        if not proc.running():
            raise RuntimeError(argv[0] + " ended early: " + proc.stderr()[-2000:])
        result = memory(proc.pid)
        result["startup"] = loaded - started
        for key, path in STEPS:
            at = server.first(path, started)
            result[key] = None if at is None or at > loaded else at - started
        return result
    finally:
        proc.stop()


# Requests whose arrival marks a step of the start-up.
STEPS = [("probe", "/version.json"), ("page", "/"), ("script", "/app.js")]


def median(results, key):
    values = [r[key] for r in results if r.get(key) is not None]
    return statistics.median(values) if values else None


def chromium_argv(root):
    """Chromium in app mode on a fresh profile, or None where it is not installed."""
    exe = "/usr/bin/chromium"
    if not os.access(exe, os.X_OK):
        return None
    argv = [exe, "--app=" + URL, "--user-data-dir=" + os.path.join(root, "chromium-profile-{run}"),
            "--disable-background-networking", "--disable-component-update", "--no-first-run", "--disable-sync",
            "--window-size=1200,840"]
    if os.geteuid() == 0:
        argv.append("--no-sandbox")
    return argv


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--idle", type=float, default=5.0, help="seconds of idle page before memory is read")
    parser.add_argument("--json", help="also write every run's figures to this file")
    parser.add_argument("--compare", action="append", default=[], metavar="NAME=EXECUTABLE",
                        help="another client executable to run in the same rotation")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    floor = os.path.join(build, "dovra_startup_floor")
    programs = {
        "floor": [floor, URL],
        "client": [os.path.join(build, "dovra-derez-local")],
    }
    for item in args.compare:
        name, _, exe = item.partition("=")
        if not exe or name in programs or name.startswith("floor"):
            sys.exit("--compare takes NAME=EXECUTABLE with a new name, not %r" % item)
        programs[name] = [os.path.abspath(exe)]
    for argv in programs.values():
        if not os.access(argv[0], os.X_OK):
            sys.exit("missing %s: build the targets dovra_startup_floor and dovra-derez-local" % argv[0])
    if not isolate_network():
        print("note: sharing the network (not root); port %d must be free" % PORT, file=sys.stderr)

    server = PageServer()
    try:
        with Desktop() as desk:
            unavailable = sandbox_unavailable(desk.env)
            if unavailable:
                print("floor: no sandbox, as the client here (%s)" % unavailable, file=sys.stderr)
            else:
                print("floor: sandboxed, as the client here; floor-nosandbox: the same without", file=sys.stderr)
                programs = {"floor": [floor, "--sandbox", URL], "floor-nosandbox": [floor, URL],
                            **{n: a for n, a in programs.items() if n != "floor"}}
            chromium = chromium_argv(desk.root)
            if chromium:
                programs["chromium"] = chromium
            else:
                print("chromium: /usr/bin/chromium is not installed, skipped", file=sys.stderr)
            results = {name: [] for name in programs}
            for run in range(args.runs):
                for name, argv in programs.items():
                    argv = [a.replace("{run}", str(run)) for a in argv]
                    r = measure(desk, server, argv, run, args.idle)
                    results[name].append(r)
                    steps = "  ".join("%s %s" % (key, "-" if r[key] is None else "%.3f" % r[key]) for key, _ in STEPS)
                    print("run %d %-15s start-up %.3f s (%s)  UI RSS %.0f MB  tree PSS %.0f MB  tree RSS %.0f MB  (%s)"
                          % (run + 1, name, r["startup"], steps, r["ui_rss"], r["tree_pss"], r["tree_rss"],
                             ", ".join(r["processes"])), file=sys.stderr)
    finally:
        server.close()

    # The floor is only fair while it and the clients agree on the sandbox.
    def sandboxed(name):
        return {"bwrap" in r["processes"] for r in results[name]}
    for name in results:
        if name not in ("floor-nosandbox", "chromium") and sandboxed(name) != sandboxed("floor"):
            print("warning: %s and the floor differ in the sandbox: compare them with care" % name, file=sys.stderr)

    def cell(value, fmt):
        return "-" if value is None else fmt % value

    def ratio(name, floor, key):
        return "%.2fx" % statistics.median(o[key] / f[key] for f, o in zip(results[floor], results[name]))

    rows = [("start-up to page loaded (s)", "startup", "%.3f"), ("UI process RSS (MB)", "ui_rss", "%.0f"),
            ("process tree PSS (MB)", "tree_pss", "%.0f"), ("process tree RSS (MB)", "tree_rss", "%.0f")]
    floors = [name for name in results if name.startswith("floor")]
    others = [name for name in results if name not in floors]
    pairs = [(n, f) for n in others for f in floors]
    print("medians over %d runs, %.0f s idle before memory" % (args.runs, args.idle))
    print("| figure | " + " | ".join(floors + others) + " | " + " | ".join("%s / %s" % p for p in pairs) + " |")
    print("|---" * (1 + len(floors) + len(others) + len(pairs)) + "|")
    for label, key, fmt in rows:
        values = [cell(median(results[n], key), fmt) for n in floors + others]
        print("| %s | %s | %s |" % (label, " | ".join(values), " | ".join(ratio(n, f, key) for n, f in pairs)))
    print()
    print("time from exec to each request, median (s); '-' where a program makes no such request")
    print("| step | " + " | ".join(floors + others) + " |")
    print("|---" * (1 + len(floors) + len(others)) + "|")
    for key, path in STEPS + [("startup", "load event")]:
        print("| %s | %s |" % (path, " | ".join(cell(median(results[n], key), "%.3f") for n in floors + others)))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
