#!/usr/bin/env python3
"""UI-thread responsiveness while an update downloads, and the memory an
install takes: bridge round trips ("plugin:app|version") from the stand-in web
application in the local client, first with nothing else going on; then the
commands that need no network ("permission_status", "request_permission",
"show_notification") while 100 update checks wait for a manifest the server
holds back; then bridge round trips while
"install_update" downloads a large package from the local HTTPS update server
(its signature does not match, so the client stays up once the package has
been read and checked); last, "install_update" of a signed ZIP package of that
size (an installer script and a payload), which the client downloads, verifies,
unpacks and starts, and then ends.

    updates_download_bench.py <build folder> [--mib 256] [--rate-mib 64]

Prints the round-trip figures of both phases in milliseconds, and the client's
resident memory: at rest, its peak during the refused download, and its peak
during the install (the kernel's peak is reset before it; the figure is the
kernel's for the process once it has ended). The stand-in and
the update server listen on fixed loopback ports; on a machine where other
clients may run, start it in a network namespace of its own, e.g.
`unshare -n sh -c 'ip link set lo up && bench/updates/download_bench.py build'`.
"""
import argparse
import base64
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import end_group, ui_process  # noqa: E402
from standin import StandIn  # noqa: E402
from update_server import UpdateServer  # noqa: E402

# The page's clock is coarse (1 ms), so round trips are timed in batches of ten
# (the figures are per call, from the batch means); the slowest single call is kept too.
ROUND_TRIPS = """
const batches = [];
let slowest = 0;
const install = __INSTALL__ ? bridge.invoke("install_update", {}).then(() => "installed", (e) => String(e)) : null;
let outcome = null;
if (install) install.then((v) => { outcome = v; });
const started = performance.now();
while (install ? outcome === null : batches.length < 200) {
  const t0 = performance.now();
  for (let i = 0; i < 10; i++) {
    const c0 = performance.now();
    await bridge.invoke("plugin:app|version", {});
    slowest = Math.max(slowest, performance.now() - c0);
  }
  batches.push((performance.now() - t0) / 10);
}
const elapsed = performance.now() - started;
batches.sort((a, b) => a - b);
const at = (q) => batches[Math.min(batches.length - 1, Math.floor(q * batches.length))];
return {count: batches.length * 10, seconds: elapsed / 1000, median: at(0.5), p95: at(0.95), p99: at(0.99),
        max: slowest, outcome};
"""


# 100 update checks that wait for the held manifest, then the commands that need
# no network timed one by one (the page's clock is coarse: 1 ms).
START_CHECKS = """
window.__checks = [];
for (let i = 0; i < 100; i++) window.__checks.push(bridge.invoke("check_for_update", {}).catch((e) => String(e)));
return true;
"""
WHILE_CHECKS_HANG = """
const calls = [["permission_status", {}], ["request_permission", {kind: "notifications"}],
               ["show_notification", {title: "dovra.derez", body: "While updates hang"}]];
const times = Object.fromEntries(calls.map(([command]) => [command, []]));
for (let round = 0; round < 50; round++) {
  for (const [command, args] of calls) {
    const t0 = performance.now();
    try { await bridge.invoke(command, args); } catch (e) { times[command].error = String(e); }
    times[command].push(performance.now() - t0);
  }
}
const out = {};
for (const [command, list] of Object.entries(times)) {
  const sorted = [...list].sort((a, b) => a - b);
  out[command] = {count: sorted.length, median: sorted[Math.floor(sorted.length / 2)],
                  p95: sorted[Math.floor(0.95 * sorted.length)], max: sorted[sorted.length - 1], error: list.error};
}
return out;
"""


# Runs the client as its child and writes the client's pid, then its peak
# resident memory in KiB (from wait4) once it has ended.
LAUNCHER = """
import os, subprocess, sys
child = subprocess.Popen(sys.argv[3:])
with open(sys.argv[1], "w") as f:
    f.write(str(child.pid))
_, status, usage = os.wait4(child.pid, 0)
with open(sys.argv[2], "w") as f:
    f.write(str(usage.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status))
"""


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def sign(build, tmp, data):
    path = os.path.join(tmp, "signed")
    with open(path, "wb") as f:
        f.write(data)
    subprocess.run(["minisign", "-S", "-s", os.path.join(build, "test-pki", "update.key"), "-m", path],
                   check=True, capture_output=True)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--rate-mib", type=int, default=64)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", sys.executable, os.path.abspath(__file__)] + sys.argv[1:])

    tmp = tempfile.mkdtemp(prefix="dovra-updates-bench-")
    server = UpdateServer(os.path.join(build, "test-pki")).start()
    server.answer("/latest.json", 204)
    web = StandIn().start()
    env = dict(os.environ, TMPDIR=tmp, XDG_CONFIG_HOME=os.path.join(tmp, "config"),
               XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_CACHE_HOME=os.path.join(tmp, "cache"))
    log = open(os.path.join(tmp, "client.log"), "w")
    pid_file, peak_file = os.path.join(tmp, "client.pid"), os.path.join(tmp, "client.peak")
    client = subprocess.Popen(["dbus-run-session", "--", sys.executable, "-c", LAUNCHER, pid_file, peak_file,
                               os.path.join(build, "dovra-derez-local")], env=env,
                              stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        web.wait_for_page(timeout=60)
        with open(pid_file) as f:
            pid = ui_process(int(f.read()))  # the client's UI process, below the program started
        idle = web.eval(ROUND_TRIPS.replace("__INSTALL__", "false"), timeout=120)
        rest_kib = status_kib(pid, "VmRSS")

        server.answer("/latest.json", 204, hold=True)  # "up to date", once released: nothing staged
        manifests = len(server.requests("/latest.json"))
        web.eval(START_CHECKS)
        server.wait_requests("/latest.json", manifests + 1)
        hanging = web.eval(WHILE_CHECKS_HANG, timeout=600)
        server.release("/latest.json")
        web.eval("return (await Promise.all(window.__checks)).length;", timeout=600)

        # A real minisign signature, of other bytes: the download runs to its end, then is refused.
        signature = sign(build, tmp, b"other bytes")
        package = b"PK\x03\x04" + os.urandom(1 << 20) * args.mib
        server.answer("/latest.json", 200, json.dumps({
            "version": "9.0.0", "url": server.base + "/pkg.zip", "signature": signature}))
        server.answer("/pkg.zip", 200, package, rate=args.rate_mib << 20)
        busy = web.eval(ROUND_TRIPS.replace("__INSTALL__", "true"), timeout=600)

        peak_before_install_kib = status_kib(pid, "VmHWM")
        del package
        # From here the kernel's peak is the install's own.
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
        reset_kib = status_kib(pid, "VmHWM")

        # A package that installs: the client unpacks it, starts the script and ends with 0.
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            z.writestr("setup.exe", "#!/bin/sh\nexit 0\n")
            z.writestr("payload.bin", os.urandom(1 << 20) * (args.mib - 1))
        package = buf.getvalue()
        del buf
        server.answer("/latest.json", 200, json.dumps({
            "version": "9.0.0", "url": server.base + "/pkg.zip", "signature": sign(build, tmp, package)}))
        server.answer("/pkg.zip", 200, package, rate=args.rate_mib << 20)
        started = time.monotonic()
        web.eval('bridge.invoke("install_update", {}); return true;')
        client.wait(600)
        install_seconds = time.monotonic() - started
        with open(peak_file) as f:
            peak_kib = int(f.read())

        print("bridge round trip (plugin:app|version), ms")
        print("%-40s %7s %8s %7s %7s %7s %7s" % ("phase", "count", "seconds", "median", "p95", "p99", "max"))
        for name, r in (("idle", idle), ("during a %d MiB download at %d MiB/s" % (args.mib, args.rate_mib), busy)):
            print("%-40s %7d %8.1f %7.3f %7.3f %7.3f %7.2f" % (name, r["count"], r["seconds"], r["median"], r["p95"],
                                                               r["p99"], r["max"]))
        print("install_update ended with:", busy["outcome"])
        print()
        print("commands while 100 update checks wait for the manifest, ms")
        print("%-40s %7s %7s %7s %7s" % ("command", "count", "median", "p95", "max"))
        for command, r in hanging.items():
            print("%-40s %7d %7.2f %7.2f %7.2f%s" % (command, r["count"], r["median"], r["p95"], r["max"],
                                                    "  (rejected: %s)" % r["error"] if r.get("error") else ""))
        print()
        print("client (UI process) resident memory, MiB")
        rows = [("at rest", rest_kib), ("peak during the refused download", peak_before_install_kib),
                ("before the install", reset_kib), ("peak during a %d MiB install" % args.mib, peak_kib)]
        for name, kib in rows:
            print("  %-38s %7.1f" % (name, kib / 1024))
        print("  (package %.1f MiB; the client ended with %s, %.1f s after install_update)"
              % (len(package) / (1 << 20), client.returncode, install_seconds))
    finally:
        end_group(client)
        server.stop()
        web.stop()
        log.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
