#!/usr/bin/env python3
"""What the web process's sandbox costs: the local client's cold start and
idle memory with the sandbox on (as it runs) and off (WebKit's
WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1), in turn, under the start-up
benchmark's session and measures (startup_bench.py).

    bench/startup/sandbox_bench.py <build folder> [--runs N] [--idle SECONDS]

The process tree with the sandbox holds bubblewrap's processes and
xdg-dbus-proxy as well; their share is printed on its own.
"""
import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup_bench as sb  # noqa: E402


def helpers_mb(pid):
    """PSS of bubblewrap's processes and the D-Bus proxy under pid, in MB."""
    tree = sb.children()
    total, todo = 0, list(tree.get(pid, []))
    while todo:
        p = todo.pop()
        todo.extend(tree.get(p, []))
        try:
            with open("/proc/%d/comm" % p) as f:
                name = f.read().strip()
            if name in ("bwrap", "xdg-dbus-proxy"):
                total += sb.rollup(p).get("Pss", 0)
        except OSError:
            continue
    return total / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--idle", type=float, default=5.0)
    args = parser.parse_args()
    client = os.path.join(os.path.abspath(args.build), "dovra-derez-local")
    programs = {
        "sandbox on": [client],
        # `env` execs the client, so the pid measured is the client's.
        "sandbox off": ["env", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1", client],
    }
    if not sb.isolate_network():
        print("note: sharing the network (not root); port %d must be free" % sb.PORT, file=sys.stderr)

    original_memory = sb.memory

    def memory(pid):
        result = original_memory(pid)
        result["helpers"] = helpers_mb(pid)
        return result

    sb.memory = memory
    results = {name: [] for name in programs}
    server = sb.PageServer()
    try:
        with sb.Desktop() as desk:
            for run in range(args.runs):
                for i, (name, argv) in enumerate(programs.items()):
                    r = sb.measure(desk, server, argv, run * len(programs) + i, args.idle)
                    results[name].append(r)
                    print("run %d %-11s start-up %.3f s  UI RSS %.0f MB  tree PSS %.0f MB  tree RSS %.0f MB  "
                          "bwrap+proxy PSS %.1f MB" % (run + 1, name, r["startup"], r["ui_rss"], r["tree_pss"],
                                                        r["tree_rss"], r["helpers"]), file=sys.stderr)
    finally:
        server.close()

    rows = [("start-up to page loaded (s)", "startup", "%.3f"), ("UI process RSS (MB)", "ui_rss", "%.0f"),
            ("process tree PSS (MB)", "tree_pss", "%.0f"), ("process tree RSS (MB)", "tree_rss", "%.0f"),
            ("of which bubblewrap + D-Bus proxy PSS (MB)", "helpers", "%.1f")]
    print("medians over %d runs, %.0f s idle before memory" % (args.runs, args.idle))
    print("| figure | sandbox off | sandbox on | on / off |")
    print("|---|---|---|---|")
    on, off = results["sandbox on"], results["sandbox off"]
    for label, key, fmt in rows:
        a, b = sb.median(off, key), sb.median(on, key)
        ratio = statistics.median(y[key] / x[key] for x, y in zip(off, on)) if a else float("nan")
        print("| %s | %s | %s | %s |" % (label, fmt % a, fmt % b, "-" if not a else "%.2fx" % ratio))


if __name__ == "__main__":
    main()
