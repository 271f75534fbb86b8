#!/usr/bin/env python3
"""Pop-up latency in the real client, next to its floor: from the web
application's invoke of "incoming_call_window" (its Date.now()) to the pop-up
mapped, to the "Answer" button's green first on screen, and to the steady
picture (the window's whole image as it stays); then the PSS of the client's
process tree with both windows loaded, per process.

    popup_bench.py <build folder> [cycles]

The floor (dovra_popup_floor) is a bare GTK 3 + WebKitGTK window with the same
page (dist-desktop's incoming-call.html, served over loopback) and a stand-in
for the page bridge: it delivers the call to the page and shows the window,
timed from just before the command is written to it. Client and floor cycles
alternate. Uses the two-monitor X server of the end-to-end test (Xorg, dummy
driver).
"""
import json
import os
import statistics
import subprocess
import sys
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import incoming_call_test as e2e  # noqa: E402
from harness import Pages, WindowFrames, count_colour, solid_png  # noqa: E402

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


QUIET_MS = 250  # a picture unchanged this long counts as steady
PICTURE = 500  # pixels of a caller's colour that count as their picture (the 96 px circle holds thousands)
COLOURS = [(200, 30, 160), (30, 160, 200)]


class Watcher:
    """Polls one X window's picture while a show runs. The avatar's ring
    pulses for as long as a call is shown, so the pixels that change on a shown
    call (learnt once, by learn_animation) are left out of the picture. Callers
    alternate between two pictures, each in one colour: a frame holding the
    other caller's colour shows a caller who is not calling."""

    def __init__(self, window, display, spot, green):
        self.frames = WindowFrames(window, display)
        self.spot, self.green = spot, green
        self.mask = None

    def image(self):
        data = self.frames.grab()
        return None if data is None else (data, self.frames.bytes_per_line, self.frames.bits_per_pixel)

    def learn_animation(self, seconds=3.0, margin=20):
        """With a call shown and settled: the rectangle around every pixel that
        changes from one frame to the next meanwhile (a whole repaint aside),
        a few pixels wider. The X server's padding byte is never compared.
        Gives the rectangle (x0, y0, x1, y1) left out, or None."""
        shots = []
        end = time.time() + seconds
        while time.time() < end:
            shot = self.image()
            if shot:
                shots.append(int.from_bytes(shot[0], "little"))
        data, bytes_per_line, bpp = self.image()
        step = bpp // 8
        changed = 0
        for a, b in zip(shots, shots[1:]):
            diff = a ^ b
            if diff.bit_count() < len(data):  # a whole repaint flips far more bits
                changed |= diff
        diff = changed.to_bytes(len(data), "little")
        xs, ys = [], []
        for i in range(0, len(data), step):
            if any(diff[i:i + min(step, 3)]):
                ys.append(i // bytes_per_line)
                xs.append(i % bytes_per_line // step)
        mask = bytearray(b"\xff\xff\xff\x00" * (len(data) // 4) if step == 4 else b"\xff" * len(data))
        box = None
        if xs:
            width = bytes_per_line // step
            height = len(data) // bytes_per_line
            box = (max(0, min(xs) - margin), max(0, min(ys) - margin), min(width - 1, max(xs) + margin),
                   min(height - 1, max(ys) + margin))
            for y in range(box[1], box[3] + 1):
                row = y * bytes_per_line
                mask[row + box[0] * step:row + (box[2] + 1) * step] = bytes((box[2] - box[0] + 1) * step)
        self.mask = int.from_bytes(mask, "little")
        return box

    def sample(self, colours):
        shot = self.image()
        if shot is None:
            return None
        data, bytes_per_line, bpp = shot
        x, y = self.spot
        at = y * bytes_per_line + x * (bpp // 8)
        pixel = int.from_bytes(data[at:at + 3], "little")
        other = count_colour(data, colours[0]) >= PICTURE
        new = count_colour(data, colours[1]) >= PICTURE
        if self.mask is not None:
            data = (int.from_bytes(data, "little") & self.mask).to_bytes(len(data), "little")
        return zlib.crc32(data), pixel == self.green and not other, other, new

    def watch(self, colours, timeout=10):
        """Samples until the new caller's picture and the Answer green are on
        screen and the picture has not changed for QUIET_MS; `colours` are the
        previous and the new caller's. Gives the times (ms, wall clock) of
        mapped, the first frame with the call (green, no other caller), the
        start of the final steady picture, and the count of frames that showed
        the other caller; or None."""
        samples = []
        deadline = time.time() + timeout
        changed = None
        while time.time() < deadline:
            state = self.sample(colours)
            now = time.time() * 1000
            if state is None:
                continue
            if not samples or samples[-1][1] != state[0]:
                changed = now
            samples.append((now,) + state)
            if state[3] and any(s[2] for s in samples) and now - changed >= QUIET_MS:
                break
        else:
            return None
        final = samples[-1][1]
        steady = samples[-1][0]
        for t, crc, *_ in reversed(samples):
            if crc != final:
                break
            steady = t
        painted = next(t for t, _, g, _, _ in samples if g)
        return samples[0][0], painted, steady, sum(1 for s in samples if s[3])




def summary(values):
    return {"median": statistics.median(values), "p95": percentile(values, 95)} if values else None


def main():
    e2e.BUILD = os.path.abspath(sys.argv[1])
    cycles = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    floor_exe = os.path.join(e2e.BUILD, "dovra_popup_floor")
    dist = os.path.join(ROOT, "dist-desktop")
    env = e2e.PopupOnTwoMonitors
    env.setUpClass()
    pages = floor = None
    try:
        t = env("test_null_call_hides_even_with_show")
        display = env.env["DISPLAY"]
        green = (e2e.ANSWER_RGB[0] << 16) | (e2e.ANSWER_RGB[1] << 8) | e2e.ANSWER_RGB[2]

        def spot_in(window):
            spot = e2e.wait_until(lambda: t.find_colour(window, e2e.ANSWER_RGB), timeout=15, interval=0.2)
            info = e2e.run("xwininfo", "-id", str(window), env=env.env)
            ox = int(e2e.re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
            oy = int(e2e.re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
            return spot[0] - ox, spot[1] - oy

        def call_for(i, prefix):
            return {"callId": f"{prefix}-{i}", "number": "+1 555 0100", "name": f"Caller {i}",
                    "avatar": solid_png(COLOURS[i % 2])}

        # The client's pop-up, found once.
        t.web.invoke("incoming_call_window", {"call": call_for(0, "bench"), "show": True})
        popup = e2e.wait_until(lambda: (lambda w: w if w and t.mapped(w) else None)(t.popup()))
        client = Watcher(popup, display, spot_in(popup), green)
        animated = client.learn_animation()
        t.hang_up()

        # The floor, on the same page.
        if os.access(floor_exe, os.X_OK) and os.path.exists(os.path.join(dist, "incoming-call.html")):
            pages = Pages(dist)
            floor = subprocess.Popen([floor_exe, pages.origin + "/incoming-call.html", "200", "200"], env=env.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
            if floor.stdout.readline().strip() != "ready":
                raise RuntimeError("the floor did not load its page")
            window = int(e2e.wait_until(lambda: e2e.run("xdotool", "search", "--name", "^popup floor$",
                                                       env=env.env, check=False).split()[:1] or None)[0])

            def floor_command(line):
                floor.stdin.write(line + "\n")
                floor.stdin.flush()

            floor_command("ring " + json.dumps(call_for(0, "floor")))
            e2e.wait_until(lambda: t.mapped(window))
            floor_watch = Watcher(window, display, spot_in(window), green)
            floor_watch.learn_animation()
            floor_command("hang")
        else:
            floor_watch = None
            print("floor: build dovra_popup_floor and the pages (dist-desktop) to compare with it", file=sys.stderr)

        figures = {name: {"mapped": [], "painted": [], "steady": [], "other_caller_frames": []}
                   for name in ("client", "floor")}

        def record(name, t0, seen, i):
            if t0 is None or seen is None:
                print("%s cycle %d failed" % (name, i), file=sys.stderr)
                return
            for key, at in zip(("mapped", "painted", "steady"), seen):
                figures[name][key].append(at - t0)
            figures[name]["other_caller_frames"].append(seen[3])

        for i in range(cycles):
            call = call_for(i + 1, "bench")
            colours = (COLOURS[i % 2], COLOURS[(i + 1) % 2])
            t.hang_up()
            time.sleep(0.25)
            reply = {}
            script = ("const t0 = Date.now(); await bridge.invoke('incoming_call_window', %s); return t0;"
                      % json.dumps({"call": call, "show": True}))
            thread = threading.Thread(target=lambda: reply.update(t.web.try_eval(script)))
            thread.start()
            seen = client.watch(colours)
            thread.join()
            record("client", reply.get("value"), seen, i)
            t.hang_up()

            if floor_watch:
                time.sleep(0.25)
                t0 = time.time() * 1000
                floor_command("ring " + json.dumps(call_for(i + 1, "floor")))
                record("floor", t0, floor_watch.watch(colours), i)
                floor_command("hang")
                e2e.wait_until(lambda: not t.mapped(window))

        client_proc = next(p for p in env.procs if "dovra-derez-local" in " ".join(p.args))
        tree = pss_of_tree(client_proc.pid)
        out = {"cycles": len(figures["client"]["steady"]), "animated_rectangle_left_out": animated}
        for name in ("client", "floor"):
            wrong = figures[name].pop("other_caller_frames")
            out[name] = {key + "_ms": summary(values) for key, values in figures[name].items()}
            out[name]["cycles_showing_another_caller"] = sum(1 for n in wrong if n)
            out[name]["frames_showing_another_caller"] = sum(wrong)
        out["pss_kib"] = {"total": sum(p for _, _, p in tree),
                          "processes": [{"name": n, "pss": p} for n, _, p in sorted(tree, key=lambda r: -r[2])]}
        print(json.dumps(out, indent=1))
    finally:
        if floor:
            floor.stdin.close()
            floor.terminate()
            floor.wait()
        if pages:
            pages.close()
        env.tearDownClass()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main()
