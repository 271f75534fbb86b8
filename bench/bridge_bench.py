"""Bridge round trip in the real web view: median and p99 over N calls of a
dispatched command (page -> judge -> dispatch -> reply) and of a shell
command, beside the floor: a bare message-with-reply round trip in a plain
WebKitGTK view, measured in the same run under the same X server.

    python3 bench/bridge_bench.py <build-dir> [calls]
"""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import Desktop  # noqa: E402


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    probe = os.path.join(build, "gtk_probe")
    floor = os.path.join(build, "bridge_floor")
    pages_dir = os.path.join(HERE, "..", "tests", "e2e", "gtk_pages")
    with Desktop() as desk:
        r = desk.run(floor, str(n), timeout=300)
        floor_stats = json.loads(r.stdout.decode().strip().splitlines()[-1])
        pages = desk.serve(pages_dir)
        app = desk.start([probe], env={
            "PROBE_MAIN_URL": "probe.html?t=bench&n=%d&r=%s" % (n, pages.origin), "PROBE_POPUP_URL": "probe.html"})
        app.wait_output("probe: ready", 60)
        bridge = pages.result("bench", 300)
    rows = [("bare message-with-reply (floor)", floor_stats),
            ("bridge: judged, dispatched command", bridge["dispatched"])]
    print("%-34s %8s %10s %10s %10s" % ("round trip", "calls", "median ms", "p99 ms", "mean ms"))
    for label, s in rows:
        print("%-34s %8d %10.3f %10.3f %10.3f" % (label, s["n"], s["median"], s["p99"], s["mean"]))
    print("median ratio to the floor: %.2fx" % (bridge["dispatched"]["median"] / floor_stats["median"]))


if __name__ == "__main__":
    main()
