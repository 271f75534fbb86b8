"""Bridge round trip in the real web view against its floor, a bare
message-with-reply round trip in a plain WebKitGTK view, run alternately under
one X server: per run the median and p99 of N calls; over the runs the median
of the run medians and of the run p99s, and the median and quartiles of the
paired ratios (each bridge run over the floor run of the same round). Each
round also runs the floor of the bridge's shape (`bridge_floor N isolated`:
a relay through an isolated world by two DOM events, nothing else).

    python3 bench/bridge_bench.py <build-dir> [<other build-dir> ...] [--calls N] [--runs R]

With several build folders every round runs the floor and then each build's
probe, so builds are compared side by side under the same load.
"""

import argparse
import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import Desktop  # noqa: E402


def quartiles(values):
    q = statistics.quantiles(values, n=4, method="inclusive") if len(values) > 1 else values * 3
    return q[0], statistics.median(values), q[2]


def floor_run(desk, build, n, *mode):
    r = desk.run(os.path.join(build, "bridge_floor"), str(n), *mode, timeout=600)
    return json.loads(r.stdout.decode().strip().splitlines()[-1])


def bridge_run(desk, pages, build, n, tag):
    app = desk.start([os.path.join(build, "gtk_probe")], name="probe-" + tag, env={
        "PROBE_MAIN_URL": "probe.html?t=bench&n=%d&r=%s&as=%s" % (n, pages.origin, tag),
        "PROBE_POPUP_URL": "probe.html"})
    app.wait_output("probe: ready", 60)
    stats = pages.result(tag, 600)["dispatched"]
    app.stop()
    return stats


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("builds", nargs="*", default=[os.path.join(HERE, "..", "build")])
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=8)
    args = parser.parse_args()
    builds = [os.path.abspath(b) for b in args.builds]
    floors, isolated, bridges = [], [], {b: [] for b in builds}
    pages_dir = os.path.join(HERE, "..", "tests", "e2e", "gtk_pages")
    with Desktop() as desk:
        pages = desk.serve(pages_dir)
        for run in range(args.runs):
            floors.append(floor_run(desk, builds[0], args.calls))
            isolated.append(floor_run(desk, builds[0], args.calls, "isolated"))
            line = "run %d: floor %.3f ms (p99 %.3f), isolated floor %.3f ms (p99 %.3f)" % (
                run + 1, floors[-1]["median"], floors[-1]["p99"], isolated[-1]["median"], isolated[-1]["p99"])
            for i, build in enumerate(builds):
                bridges[build].append(bridge_run(desk, pages, build, args.calls, "bench-%d-%d" % (run, i)))
                s = bridges[build][-1]
                line += ", %s %.3f ms (p99 %.3f)" % ("bridge" if len(builds) == 1 else "build %d" % (i + 1),
                                                    s["median"], s["p99"])
            print(line, flush=True)

    def summary(label, runs):
        medians = [r["median"] for r in runs]
        p99s = [r["p99"] for r in runs]
        print("%-34s %8.3f %8.3f-%-8.3f %8.3f" % (label, statistics.median(medians), min(medians), max(medians),
                                                 statistics.median(p99s)))

    print("\n%d runs of %d calls; median of run medians, their range, median of run p99s (ms)" % (
        args.runs, args.calls))
    summary("bare message-with-reply (floor)", floors)
    summary("relayed through an isolated world", isolated)
    for i, build in enumerate(builds):
        label = "bridge" if len(builds) == 1 else "bridge, build %d (%s)" % (i + 1, os.path.basename(build))
        summary(label, bridges[build])
    def ratios(label, runs, reference, what):
        medians = [b["median"] / f["median"] for b, f in zip(runs, reference)]
        p99s = [b["p99"] / f["p99"] for b, f in zip(runs, reference)]
        q1, med, q3 = quartiles(medians)
        p1, pmed, p3 = quartiles(p99s)
        print("%s over %s: median %.2fx [Q1 %.2f, Q3 %.2f, lowest %.2f, highest %.2f]; p99 %.2fx [Q1 %.2f, Q3 %.2f]" % (
            label, what, med, q1, q3, min(medians), max(medians), pmed, p1, p3))

    ratios("isolated floor", isolated, floors, "the floor")
    for i, build in enumerate(builds):
        label = "bridge" if len(builds) == 1 else "build %d" % (i + 1)
        ratios(label, bridges[build], floors, "the floor")
        ratios(label, bridges[build], isolated, "the isolated floor")


if __name__ == "__main__":
    main()
