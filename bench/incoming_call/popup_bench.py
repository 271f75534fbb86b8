#!/usr/bin/env python3
"""Pop-up latency in the real client: from the web application's invoke of
"incoming_call_window" (its Date.now()) to the pop-up mapped, and to the pop-up
painted with the call (the "Answer" button's green on screen), over repeated
show/hide cycles; then the PSS of the client's process tree with both windows
loaded, per process.

    popup_bench.py <build folder> [cycles]

Uses the two-monitor X server of the end-to-end test (Xorg, dummy driver).
"""
import ctypes
import ctypes.util
import json
import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import incoming_call_test as e2e  # noqa: E402

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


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
IS_VIEWABLE = 2
Z_PIXMAP = 2


def pss_of_tree(root_pid):
    children = {}
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open(f"/proc/{pid}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(pid))
            except OSError:
                pass
    out, stack = [], [root_pid]
    while stack:
        pid = stack.pop()
        stack.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/smaps_rollup") as f:
                pss = next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
            out.append((name, pid, pss))
        except (OSError, StopIteration):
            pass
    return out


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def main():
    e2e.BUILD = os.path.abspath(sys.argv[1])
    cycles = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    env = e2e.PopupOnTwoMonitors
    env.setUpClass()
    try:
        t = env("test_null_call_hides_even_with_show")
        dpy = x11.XOpenDisplay(env.env["DISPLAY"].encode())
        # Find the button once.
        t.ring("bench-0")
        popup = e2e.wait_until(lambda: (lambda w: w if w and t.mapped(w) else None)(t.popup()))
        spot = e2e.wait_until(lambda: t.find_colour(popup, e2e.ANSWER_RGB), timeout=15, interval=0.2)
        info = e2e.run("xwininfo", "-id", str(popup), env=env.env)
        ox = int(e2e.re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        oy = int(e2e.re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        px, py = spot[0] - ox, spot[1] - oy
        green = (e2e.ANSWER_RGB[0] << 16) | (e2e.ANSWER_RGB[1] << 8) | e2e.ANSWER_RGB[2]

        def state():
            attrs = WindowAttributes()
            x11.XGetWindowAttributes(dpy, popup, ctypes.byref(attrs))
            if attrs.map_state != IS_VIEWABLE:
                return False, False
            image = x11.XGetImage(dpy, popup, px, py, 1, 1, 0xFFFFFFFF, Z_PIXMAP)
            painted = bool(image) and (x11.XGetPixel(image, 0, 0) & 0xFFFFFF) == green
            return True, painted

        mapped_ms, painted_ms = [], []
        for i in range(cycles):
            t.hang_up()
            time.sleep(0.25)
            reply = {}
            call = {"callId": f"bench-{i + 1}", "number": "+1 555 0100", "name": f"Caller {i + 1}"}
            script = ("const t0 = Date.now(); await bridge.invoke('incoming_call_window', %s); return t0;"
                      % json.dumps({"call": call, "show": True}))
            thread = threading.Thread(target=lambda: reply.update(t.web.try_eval(script)))
            thread.start()
            t_mapped = t_painted = None
            deadline = time.time() + 10
            while time.time() < deadline and t_painted is None:
                is_mapped, is_painted = state()
                now = time.time() * 1000
                if is_mapped and t_mapped is None:
                    t_mapped = now
                if is_painted:
                    t_painted = now
            thread.join()
            t0 = reply.get("value")
            if t0 is None or t_painted is None:
                print("cycle %d failed: %s" % (i, reply), file=sys.stderr)
                continue
            mapped_ms.append(t_mapped - t0)
            painted_ms.append(t_painted - t0)

        client = next(p for p in env.procs if "dovra-derez-local" in " ".join(p.args))
        tree = pss_of_tree(client.pid)
        print(json.dumps({
            "cycles": len(painted_ms),
            "mapped_ms": {"median": statistics.median(mapped_ms), "p95": percentile(mapped_ms, 95)},
            "painted_ms": {"median": statistics.median(painted_ms), "p95": percentile(painted_ms, 95)},
            "pss_kib": {"total": sum(p for _, _, p in tree),
                        "processes": [{"name": n, "pss": p} for n, _, p in sorted(tree, key=lambda r: -r[2])]},
        }, indent=1))
    finally:
        env.tearDownClass()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main()
