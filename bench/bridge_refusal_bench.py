"""What a refused call costs the UI process: a page of an origin that no grant
admits sends one call of 1, 10 and 100 MB arguments after another; a thread of
the probe keeps posting to the UI thread and reports the longest wait (the
worst stall) while each call is made and refused, beside the time the page
waits for the refusal and the UI process's resident memory.

    python3 bench/bridge_refusal_bench.py <build-dir> [runs]
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import Desktop  # noqa: E402

SIZES = [10**6, 10**7, 10**8]


def run_once(build):
    pages_dir = os.path.join(HERE, "..", "tests", "e2e", "gtk_pages")
    sizes = ",".join(str(s) for s in SIZES)
    with Desktop() as desk:
        admitted = desk.serve(pages_dir)
        refused = desk.serve(pages_dir)
        app = desk.start([os.path.join(build, "gtk_probe")], env={
            "PROBE_MAIN_URL": "%s/probe.html?t=refused-big&sizes=%s&r=%s" % (refused.origin, sizes, admitted.origin),
            "PROBE_POPUP_URL": "probe.html?t=stall-driver&sizes=%s&r=%s" % (sizes, admitted.origin),
            "PROBE_REMOTE": admitted.origin + "/*"})
        app.wait_output("probe: ready", 60)
        return admitted.result("stall-driver", 900)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    print("%-6s %4s %14s %14s %12s %12s  %s" % ("size", "run", "UI stall ms", "refusal ms", "UI RSS MB",
                                                "UI peak MB", "error"))
    for run in range(runs):
        for row in run_once(build):
            print("%-6s %4d %14.1f %14d %12.0f %12.0f  %s" % (
                "%d MB" % (row["size"] // 10**6), run + 1, row["ui"]["worstMs"], row["ms"],
                row["ui"]["rssKb"] / 1024, row["ui"]["peakRssKb"] / 1024, row.get("error")))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
