"""End-to-end harness: a private X server with a window manager, a private
D-Bus session, a temporary home, the program under test, and a loopback HTTP
server that pages report to. Everything started here runs in its own process
group and is torn down on exit, so nothing is left behind.

    with Desktop() as desk:                     # Xvfb + openbox + dbus, temp HOME/XDG dirs
        pages = desk.serve(directory)           # http://127.0.0.1:<port>, GET files, POST/GET /result/<name>
        app = desk.start([program], env={...})  # stdout/stderr kept in files; a None value unsets
        desk.wait_window("dovra.derez")
        pages.result("name")                    # waits for it, PATIENCE at most

Desktop(monitors=2) runs Xorg with the dummy video driver and two RandR
monitors side by side (Xvfb shows GDK a single monitor).

Also for test scripts: run_tests() and build_folder() for the build folder a
script is given, wait_until(), Steps for numbered tests that build on each
other, and close requests to X windows.

Every wait here is for an event, with PATIENCE as its deadline: long, since
the machine running the tests may be busy with other builds, and free when
the event comes early. How fast something happens is measured in bench/.
"""

import ctypes
import ctypes.util
import http.server
import json
import os
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

__all__ = ["Desktop", "Pages", "Process", "HarnessError", "PATIENCE", "Steps", "build_folder", "end_group",
           "private_session", "processes", "run_tests", "running_with", "wait_until", "start_announcing",
           "request_close", "ask_window_manager_to_close", "ui_process", "webkit_processes", "window_icons",
           "window_manager_sync"]

# Seconds a test waits for an event before it calls it missing. A busy
# machine (other builds, other test sessions; load averages of 30 and more on
# 8 cores) takes many times the usual second, so this is far above it.
PATIENCE = 180


class HarnessError(RuntimeError):
    pass


def wait_until(predicate, timeout=PATIENCE, interval=0.05):
    """Calls predicate until it gives a true value or the time is up; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def _wait(predicate, timeout, what, interval=0.05):
    value = wait_until(predicate, timeout, interval)
    if not value:
        raise HarnessError("timed out waiting for " + what)
    return value


_build = None


def build_folder():
    """The build folder that a test script is given as its first argument,
    taken off sys.argv on the first call so that unittest does not read it as
    a test name."""
    global _build
    if _build is None:
        if len(sys.argv) < 2:
            sys.exit("usage: %s <build folder>" % os.path.basename(sys.argv[0]))
        _build = os.path.abspath(sys.argv.pop(1))
    return _build


def project_version(build=None):
    """The product version the build folder (the test's, unless named) was
    configured with: CMake's project version, which the client reports and the
    updater compares."""
    cache = os.path.join(build or build_folder(), "CMakeCache.txt")
    with open(cache, encoding="utf-8") as f:
        for line in f:
            if line.startswith("CMAKE_PROJECT_VERSION:"):
                return line.split("=", 1)[1].strip()
    raise HarnessError("no project version in " + cache)


def run_tests():
    """Runs the tests of the script being run, on the build folder it was given."""
    build_folder()
    unittest.main(module="__main__", verbosity=2)


def _step(name):
    """Whether a test method is a numbered step: test_1_..., test_5b_..."""
    return name.startswith("test_") and name[5:6].isdigit()


class Steps(unittest.TestCase):
    """A test class whose numbered tests (test_1_..., test_2_..., run in that
    order) are steps on one shared client: once a step fails, the later ones
    are skipped, so that they do not fail for its reason."""

    _failed_step = None

    def run(self, result=None):
        if result is None:
            result = self.defaultTestResult()
        step = _step(self._testMethodName)
        failed = type(self)._failed_step
        if step and failed:
            result.startTest(self)
            result.addSkip(self, "an earlier step failed: " + failed)
            result.stopTest(self)
            return result
        problems = len(result.failures) + len(result.errors)
        super().run(result)
        if step and len(result.failures) + len(result.errors) > problems:
            type(self)._failed_step = self._testMethodName
        return result


class Process:
    """A started program with its output in files, in a process group of its own."""

    def __init__(self, argv, env, cwd, logdir, name):
        self.name = name
        self.stdout_path = os.path.join(logdir, name + ".out")
        self.stderr_path = os.path.join(logdir, name + ".err")
        self._out = open(self.stdout_path, "wb")
        self._err = open(self.stderr_path, "wb")
        self.popen = subprocess.Popen(
            argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=self._out, stderr=self._err,
            start_new_session=True)
        self.pid = self.popen.pid

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_output(self, text, timeout=PATIENCE):
        _wait(lambda: text in self.stdout(), timeout, repr(text) + " on the standard output of " + self.name
              + "\n--- stderr:\n" + self.stderr()[-3000:])

    def wait_exit(self, timeout=PATIENCE):
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(self.name + " did not end within %ss" % timeout)

    def running(self):
        return self.popen.poll() is None

    def stop(self, grace=10.0):
        end_group(self.popen, grace, self.name)
        self._out.close()
        self._err.close()


def end_group(popen, grace=10.0, name=None):
    """Ends the whole process group that `popen` leads: TERM, then KILL after
    the grace period; returns once no member is left."""
    def alive():
        try:
            os.killpg(popen.pid, 0)
        except ProcessLookupError:
            return False
        except PermissionError:
            return True
        # Zombies of the group count as gone once reaped; poll() reaps the leader.
        popen.poll()
        return _group_has_live_members(popen.pid)

    try:
        os.killpg(popen.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and alive():
        time.sleep(0.05)
    try:
        os.killpg(popen.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    try:
        popen.wait(5)
    except subprocess.TimeoutExpired:
        pass
    _wait(lambda: not alive(), PATIENCE, "process group of " + (name or str(popen.args)) + " to end")


def processes():
    """(pid, command name, the stat fields after the name) of every process."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        yield int(entry), stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()


def _group_has_live_members(pgid):
    for _, _, fields in processes():
        if len(fields) > 2 and int(fields[2]) == pgid and fields[0] != "Z":
            return True
    return False


def running_with(text):
    """The live processes whose command line holds `text`, by pid."""
    found = []
    for pid, _, fields in processes():
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                cmdline = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        if fields[0] != "Z" and text in cmdline:
            found.append(pid)
    return found


def ui_process(pid):
    """The client's UI process: the child of the program started (which keeps
    it running) that runs the program's "-ui" twin; pid itself for a program
    without one, or while the client is being started again."""
    try:
        program = os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return pid
    for child, _, fields in processes():
        if int(fields[1]) == pid and fields[0] != "Z":
            try:
                if os.readlink("/proc/%d/exe" % child) == program + "-ui":
                    return child
            except OSError:
                pass
    return pid


def webkit_processes(session):
    """The live WebKit processes (web, network) in the session of that id, by pid: a sandboxed one is
    bubblewrap's child, not the client's."""
    return [pid for pid, name, fields in processes()
            if int(fields[3]) == session and fields[0] != "Z" and name.startswith("WebKit")]


def web_processes(client):
    """The client's live WebKit web processes, by pid: those in its session."""
    return [pid for pid, name, fields in processes()
            if int(fields[3]) == client.pid and fields[0] != "Z" and name.startswith("WebKitWebProces")]


class Pages:
    """A loopback HTTP server: files from a folder, and /result/<name> that
    pages POST their findings to (GET returns it once there, 404 before)."""

    def __init__(self, directory, host="127.0.0.1"):
        self.results = {}
        self.cond = threading.Condition()
        self.directory = directory
        pages = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=pages.directory, **kwargs)

            def log_message(self, *args):
                pass

            def end_headers(self):
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Cache-Control", "no-store")
                super().end_headers()

            def guess_type(self, path):
                if str(path).endswith(".js"):
                    return "text/javascript"
                return super().guess_type(path)

            def _result_name(self):
                path = urllib.parse.urlparse(self.path).path
                if path.startswith("/result/"):
                    return urllib.parse.unquote(path[len("/result/"):])
                return None

            def do_POST(self):
                name = self._result_name()
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode("utf-8", "replace")
                if name is None:
                    self.send_error(404)
                    return
                try:
                    value = json.loads(body)
                except ValueError:
                    value = body
                with pages.cond:
                    pages.results[name] = value
                    pages.cond.notify_all()
                self.send_response(204)
                self.end_headers()

            def do_GET(self):
                name = self._result_name()
                if name is None:
                    return super().do_GET()
                with pages.cond:
                    present = name in pages.results
                    value = pages.results.get(name)
                if not present:
                    self.send_error(404)
                    return
                data = json.dumps(value).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server((host, 0), Handler)
        self.port = self.server.server_address[1]
        self.origin = "http://%s:%d" % (host, self.port)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def result(self, name, timeout=PATIENCE):
        with self.cond:
            ok = self.cond.wait_for(lambda: name in self.results, timeout)
            if not ok:
                errors = {k: v for k, v in self.results.items() if k.endswith("-error")}
                raise HarnessError("no result %r within %ss; errors: %s" % (name, timeout, errors))
            return self.results[name]

    def put(self, name, value):
        """Stores a value that pages can GET from /result/<name>."""
        with self.cond:
            self.results[name] = value
            self.cond.notify_all()

    def has(self, name):
        with self.cond:
            return name in self.results

    def close(self):
        self.server.shutdown()
        self.server.server_close()


_OPENBOX_RC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "openbox-rc.xml")


def _of_the_host_session(name):
    """Whether an environment variable belongs to the session the tests were
    started from: its display and bus, its desktop folders and settings, its
    proxies (loopback traffic would go through them) and its chosen browser."""
    return (name.startswith(("DISPLAY", "WAYLAND", "DBUS_", "XDG_", "XAUTHORITY", "GDK_", "GTK_", "GSETTINGS_",
                             "DCONF_", "GIO_")) or name == "BROWSER" or name.lower().endswith("_proxy"))


def private_session(root):
    """The environment of a desktop session of its own under the folder root:
    home, XDG and runtime folders, and nothing of the host's desktop taking
    part: no configuration from /etc/xdg, settings in a file of the session's
    own rather than the machine's dconf databases, the window manager's
    configuration from this folder, and every application installed on the
    host masked. Display and bus are the caller's to add."""
    home = os.path.join(root, "home")
    env = {k: v for k, v in os.environ.items() if not _of_the_host_session(k)}
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_STATE_HOME": os.path.join(home, ".local/state"),
        "XDG_CONFIG_DIRS": os.path.join(root, "xdg-config"),
        "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
        "GSETTINGS_BACKEND": "keyfile",
        "GDK_BACKEND": "x11",
        "NO_AT_BRIDGE": "1",
        "GTK_A11Y": "none",
        "LANG": "C.UTF-8",
    })
    for folder in (home, env["XDG_RUNTIME_DIR"]):
        os.makedirs(folder, mode=0o700, exist_ok=True)
    os.makedirs(env["XDG_CONFIG_DIRS"], exist_ok=True)
    openbox = os.path.join(env["XDG_CONFIG_HOME"], "openbox")
    os.makedirs(openbox, exist_ok=True)
    shutil.copyfile(_OPENBOX_RC, os.path.join(openbox, "rc.xml"))
    _mask_host_applications(env)
    return env


def _mask_host_applications(env):
    """Hides every application installed on the machine from the session
    (a "Hidden" entry of the same id in the user's folder masks it), so a
    browser on the host never answers for a test's own handlers. (Pointing
    XDG_DATA_DIRS elsewhere instead keeps the sandboxed web process from
    starting.)"""
    own = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(own, exist_ok=True)
    # The session gets no XDG_DATA_DIRS, so GIO searches its defaults.
    for folder in ("/usr/local/share", "/usr/share"):
        apps = os.path.join(folder, "applications")
        for root, _, files in os.walk(apps):
            for name in files:
                if name.endswith(".desktop"):
                    desktop_id = os.path.relpath(os.path.join(root, name), apps).replace(os.sep, "-")
                    with open(os.path.join(own, desktop_id), "w") as f:
                        f.write("[Desktop Entry]\nHidden=true\n")


_XORG_DUMMY_CONF = """
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual %(width)d %(height)d
    EndSubSection
EndSection
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoAddGPU" "false"
EndSection
"""


class Desktop:
    """A private desktop session. Use as a context manager."""

    def __init__(self, width=1920, height=1080, monitors=1, window_manager=True):
        self.width = width
        self.height = height
        self.monitors = monitors
        self.window_manager = window_manager
        self.processes = []
        self.pages = []
        self.root = None
        self.env = None

    # ------------------------------------------------------------ session
    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _start(self):
        self.root = tempfile.mkdtemp(prefix="dovra-e2e-")
        self.logdir = os.path.join(self.root, "logs")
        os.makedirs(self.logdir, mode=0o700)
        self.env = env = private_session(self.root)
        self.home = env["HOME"]
        display = self._start_x()
        env["DISPLAY"] = ":%d" % display
        self._start_dbus()
        if self.window_manager:
            self._start_openbox()

    def _start_x(self):
        if self.monitors == 1:
            def argv(fd):
                return ["Xvfb", "-displayfd", str(fd), "-screen", "0", "%dx%dx24" % (self.width, self.height),
                        "-nolisten", "tcp", "-noreset"]
        else:
            conf = os.path.join(self.root, "xorg.conf")
            with open(conf, "w") as f:
                f.write(_XORG_DUMMY_CONF % {"width": self.width * self.monitors, "height": self.height})

            def argv(fd):
                return ["Xorg", "-displayfd", str(fd), "-config", conf, "-noreset", "-nolisten", "tcp",
                        "-logfile", os.path.join(self.logdir, "xorg.log"), "-configdir", self.root]
        log = os.path.join(self.logdir, "x.err")
        popen, line = start_announcing(argv, self.env, log, "the X server")
        self.processes.append(_Adopted(popen, "x-server", log))
        display = int(line)
        if self.monitors > 1:
            self._set_monitors(display)
        return display

    def _set_monitors(self, display):
        """Turns on one dummy output per monitor, side by side; the first is primary."""
        env = dict(self.env, DISPLAY=":%d" % display)

        def xrandr(*args):
            return subprocess.run(["xrandr"] + list(args), env=env, check=True, capture_output=True, timeout=PATIENCE)

        outputs = [line.split()[0] for line in xrandr("--query").stdout.decode().splitlines()
                   if " connected" in line or " disconnected" in line]
        if len(outputs) < self.monitors:
            raise HarnessError("the X server has %d outputs, not %d" % (len(outputs), self.monitors))
        mode = "%dx%d" % (self.width, self.height)
        for i in range(self.monitors):
            if i > 0:
                xrandr("--addmode", outputs[i], mode)
            xrandr("--output", outputs[i], "--mode", mode, "--pos", "%dx0" % (i * self.width),
                   *(["--primary"] if i == 0 else []))
        # Probing again refreshes the cached connection state that GDK reads.
        xrandr("--query")

    def _start_dbus(self):
        log = os.path.join(self.logdir, "dbus.err")
        popen, address = start_announcing(
            lambda fd: ["dbus-daemon", "--session", "--nofork", "--print-address=%d" % fd], self.env, log, "dbus-daemon")
        self.processes.append(_Adopted(popen, "dbus", log))
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_openbox(self):
        self.processes.append(Process(["openbox", "--sm-disable"], self.env, self.home, self.logdir, "openbox"))
        _wait(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.xprop_root("_NET_SUPPORTING_WM_CHECK"), PATIENCE,
              "openbox to manage the screen")

    def close(self):
        for p in reversed(self.processes):
            try:
                p.stop()
            except Exception:  # keep tearing down the rest
                pass
        self.processes.clear()
        for pages in self.pages:
            pages.close()
        self.pages.clear()
        if self.root and not os.environ.get("DOVRA_E2E_KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)

    # ------------------------------------------------------------ programs
    def start(self, argv, env=None, name=None, cwd=None):
        full_env = dict(self.env)
        full_env.update(env or {})
        full_env = {k: v for k, v in full_env.items() if v is not None}  # None takes a variable out
        proc = Process(argv, full_env, cwd or self.home, self.logdir, name or os.path.basename(argv[0]))
        self.processes.append(proc)
        return proc

    def serve(self, directory, host="127.0.0.1"):
        pages = Pages(directory, host)
        self.pages.append(pages)
        return pages

    def run(self, *argv, check=True, timeout=PATIENCE):
        return subprocess.run(list(argv), env=self.env, capture_output=True, timeout=timeout, check=check)

    # ------------------------------------------------------------ X helpers
    def xdotool(self, *args, check=True):
        r = self.run("xdotool", *args, check=False)
        if check and r.returncode != 0:
            raise HarnessError("xdotool %s failed: %s" % (" ".join(args), r.stderr.decode()))
        return r.stdout.decode().strip()

    def find_windows(self, name, visible_only=False):
        args = ["search"] + (["--onlyvisible"] if visible_only else []) + ["--name", "^%s$" % name]
        out = self.xdotool(*args, check=False)
        return [int(w) for w in out.split()]

    def wait_window(self, name, timeout=PATIENCE, visible_only=True):
        return _wait(lambda: self.find_windows(name, visible_only), timeout, "window " + repr(name))[0]

    def active_window(self):
        out = self.xdotool("getactivewindow", check=False)
        return int(out) if out.isdigit() else None

    def press_until(self, window, key, done, what, timeout=PATIENCE):
        """Presses key in window until done() gives a true value, which it
        returns. The window manager acts on the window it has focused, so each
        try activates the window and lets the window manager finish first; a
        key can still be lost while the focus moves on a busy machine, so it
        is pressed again until it has had its effect."""
        def press():
            value = done()
            if not value:
                self.xdotool("windowactivate", "--sync", str(window), check=False)
                if self.active_window() == window:
                    window_manager_sync(self.env["DISPLAY"])
                    self.xdotool("key", "--clearmodifiers", key)
                value = wait_until(done, 3, 0.1)
            return value
        value = wait_until(press, timeout, 0)
        if not value:
            raise HarnessError("%s: the focus is on %s, the window is %s; %s" % (
                what, self.xdotool("getwindowfocus", check=False), window, self.xprop(window)))
        return value

    def xprop(self, window, *props):
        return self.run("xprop", "-id", str(window), *props, check=False).stdout.decode()

    def xprop_root(self, *props):
        return self.run("xprop", "-root", *props, check=False).stdout.decode()

    def frame_of(self, window):
        """The window manager's frame around a client window (its top-level ancestor)."""
        out = self.run("xwininfo", "-id", str(window), "-tree", check=False).stdout.decode()
        parent = None
        for line in out.splitlines():
            line = line.strip()
            if line.startswith("Parent window id:"):
                parent = int(line.split()[3], 16)
        if parent is None:
            return window
        root = self.run("xwininfo", "-root", check=False).stdout.decode()
        root_id = int(root.split("Window id:")[1].split()[0], 16)
        return window if parent == root_id else self.frame_of(parent)

    def geometry(self, window):
        out = self.run("xwininfo", "-id", str(window), check=False).stdout.decode()
        values = {}
        for line in out.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height", "Map State"):
                if line.startswith(key + ":"):
                    values[key] = line.split(":", 1)[1].strip()
        return {
            "x": int(values.get("Absolute upper-left X", 0)),
            "y": int(values.get("Absolute upper-left Y", 0)),
            "width": int(values.get("Width", 0)),
            "height": int(values.get("Height", 0)),
            "mapped": values.get("Map State") == "IsViewable",
        }


class _Adopted(Process):
    """A Process for a Popen started by the harness itself, its output in `log`."""

    def __init__(self, popen, name, log):
        self.name = name
        self.popen = popen
        self.pid = popen.pid
        self.stdout_path = self.stderr_path = log
        self._out = self._err = open(os.devnull, "wb")


def start_announcing(argv_for, env, log, what, timeout=PATIENCE):
    """Starts a server, in a process group of its own with its output in the
    file `log`, that writes a line to a pipe once it is ready: an X server's
    display number (-displayfd), a bus's address (--print-address). Its
    command line is argv_for(the pipe's write end). Returns the Popen and the
    line; the server is ended again when it does not start."""
    read_fd, write_fd = os.pipe()
    try:
        with open(log, "wb") as out:
            popen = subprocess.Popen(argv_for(write_fd), env=env, pass_fds=(write_fd,), stdout=out, stderr=out,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
    finally:
        os.close(write_fd)
    data = b""
    deadline = time.monotonic() + timeout
    try:
        while not data.endswith(b"\n") and time.monotonic() < deadline and popen.poll() is None:
            chunk = os.read(read_fd, 256)
            if not chunk:
                break
            data += chunk
    finally:
        os.close(read_fd)
    if not data.endswith(b"\n"):
        _Adopted(popen, what, log).stop()
        with open(log, "rb") as f:
            raise HarnessError(what + " did not start: " + f.read().decode(errors="replace")[-2000:])
    return popen, data.decode().strip()


# ---------------------------------------------------------------- close requests
class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def _xlib():
    """libX11, with the prototypes of the calls made here."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 \
        + [ctypes.c_ulong] * 2
    x11.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                       ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def _x_connection(x11, display):
    dpy = x11.XOpenDisplay(display.encode() if display else None)
    if not dpy:
        raise HarnessError("cannot open the display %s" % (display or os.environ.get("DISPLAY")))
    return dpy


def _send_to(x11, dpy, window, message_type, data, to_window_manager):
    """Sends a ClientMessage about `window` to the window itself or to the
    root window for the window manager; bytes in `data` are atom names."""
    event = _XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(dpy, message_type, 0)
    event.xclient.format = 32
    for i, value in enumerate(data):
        event.xclient.data[i] = x11.XInternAtom(dpy, value, 0) if isinstance(value, bytes) else value
    if to_window_manager:
        substructure = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
        x11.XSendEvent(dpy, x11.XDefaultRootWindow(dpy), 0, substructure, ctypes.byref(event))
    else:
        x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)


def _send_client_message(display, window, message_type, data, to_window_manager):
    x11 = _xlib()
    dpy = _x_connection(x11, display)
    try:
        _send_to(x11, dpy, window, message_type, data, to_window_manager)
    finally:
        x11.XCloseDisplay(dpy)


def window_manager_sync(display=None):
    """Returns once the window manager has handled what reached it before the
    call: it answers a _NET_REQUEST_FRAME_EXTENTS for a window of ours by
    setting _NET_FRAME_EXTENTS on it, and handles what it gets in order. So a
    window it was asked to map, focus or move before has been dealt with."""
    x11 = _xlib()
    dpy = _x_connection(x11, display)
    try:
        window = x11.XCreateSimpleWindow(dpy, x11.XDefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0)
        extents = x11.XInternAtom(dpy, b"_NET_FRAME_EXTENTS", 0)
        _send_to(x11, dpy, window, b"_NET_REQUEST_FRAME_EXTENTS", [], True)

        def answered():
            kind, form, items, after, data = (ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(),
                                              ctypes.c_void_p())
            x11.XGetWindowProperty(dpy, window, extents, 0, 4, 0, 0, ctypes.byref(kind), ctypes.byref(form),
                                   ctypes.byref(items), ctypes.byref(after), ctypes.byref(data))
            if data.value:
                x11.XFree(data)
            return kind.value != 0
        _wait(answered, PATIENCE, "the window manager to answer _NET_REQUEST_FRAME_EXTENTS")
        x11.XDestroyWindow(dpy, window)
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


def request_close(window, display=None):
    """Asks the window to close the way a window manager's close button does
    (WM_DELETE_WINDOW), without needing a window manager. `display` defaults
    to $DISPLAY."""
    _send_client_message(display, window, b"WM_PROTOCOLS", [b"WM_DELETE_WINDOW", 0], False)  # 0: CurrentTime


def ask_window_manager_to_close(window, display=None):
    """Asks the window manager to close the window, as its title-bar button does
    (_NET_CLOSE_WINDOW)."""
    _send_client_message(display, window, b"_NET_CLOSE_WINDOW", [0, 2], True)  # source 2: a pager, i.e. the user


def change_wm_state(window, add, state, display=None):
    """Asks the window manager to add or remove one _NET_WM_STATE (an atom
    name such as b"_NET_WM_STATE_SHADED") as a pager would for the user."""
    _send_client_message(display, window, b"_NET_WM_STATE", [1 if add else 0, state, 0, 2], True)


def window_icons(window, env=None):
    """The images of a window's _NET_WM_ICON as [(width, height, [ARGB, ...])],
    [] when it has none."""
    out = subprocess.run(["xprop", "-id", str(window), "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"],
                         env=env, capture_output=True, text=True).stdout
    if "=" not in out:
        return []
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    icons = []
    while len(values) >= 2:
        width, height = values[0], values[1]
        pixels = values[2:2 + width * height]
        if width <= 0 or height <= 0 or len(pixels) != width * height:
            break
        icons.append((width, height, pixels))
        values = values[2 + width * height:]
    return icons


def colour_centre(window, rgb, tolerance=40, env=None):
    """Where in the window (x, y from its top-left corner) the pixels close to
    `rgb` are centred, on a screenshot sampled every second row and column;
    None when the shot fails or fewer than 20 samples match."""
    shot = subprocess.run(["import", "-window", str(window), "-depth", "8", "ppm:-"], env=env, capture_output=True)
    if shot.returncode != 0:
        return None
    data = shot.stdout
    fields, pos = [], 0
    while len(fields) < 4:  # P6, width, height, maxval
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    width, height = int(fields[1]), int(fields[2])
    xs, ys = [], []
    for y in range(0, height, 2):
        row = pos + y * width * 3
        for x in range(0, width, 2):
            r, g, b = data[row + x * 3:row + x * 3 + 3]
            if abs(r - rgb[0]) + abs(g - rgb[1]) + abs(b - rgb[2]) <= tolerance:
                xs.append(x)
                ys.append(y)
    if len(xs) < 20:
        return None
    return sum(xs) // len(xs), sum(ys) // len(ys)


# ---------------------------------------------------------------- window pictures
class WindowFrames:
    """Takes a window's picture straight from the X server (XGetImage), fast
    enough to see single frames: grab() gives the raw ZPixmap bytes (BGRX),
    or None while the window is not viewable."""

    class _Image(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]

    class _Attributes(ctypes.Structure):
        _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                    ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                    ("root", ctypes.c_ulong), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                    ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                    ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                    ("save_under", ctypes.c_int), ("colormaps", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                    ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                    ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                    ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]

    _ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
    # A window unmapped between two requests must not end the process.
    _ignore_errors = _ERROR_HANDLER(lambda display, event: 0)

    def __init__(self, window, display):
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XGetImage.restype = ctypes.POINTER(self._Image)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.POINTER(self._Image)]
        x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(self._Attributes)]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XSetErrorHandler.argtypes = [self._ERROR_HANDLER]
        x11.XSetErrorHandler.restype = ctypes.c_void_p
        x11.XSetErrorHandler(self._ignore_errors)
        self.x11, self.window = x11, window
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise HarnessError("cannot open the display " + display)
        self.bytes_per_line = self.bits_per_pixel = 0

    def close(self):
        if self.dpy:
            self.x11.XCloseDisplay(self.dpy)
            self.dpy = None

    def grab(self):
        attrs = self._Attributes()
        if not self.x11.XGetWindowAttributes(self.dpy, self.window, ctypes.byref(attrs)) or attrs.map_state != 2:
            return None  # not IsViewable
        image = self.x11.XGetImage(self.dpy, self.window, 0, 0, attrs.width, attrs.height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        try:
            img = image.contents
            self.bytes_per_line, self.bits_per_pixel = img.bytes_per_line, img.bits_per_pixel
            return ctypes.string_at(img.data, img.bytes_per_line * img.height)
        finally:
            self.x11.XDestroyImage(image)


def count_colour(frame, rgb):
    """Pixels of exactly `rgb` in a BGRX frame from WindowFrames.grab()."""
    return frame.count(bytes((rgb[2], rgb[1], rgb[0])))


def solid_png(rgb, size=8):
    """A data: URL of a square PNG in one colour."""
    import base64
    import struct
    import zlib

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes(rgb) * size for _ in range(size))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    return "data:image/png;base64," + base64.b64encode(png).decode()
