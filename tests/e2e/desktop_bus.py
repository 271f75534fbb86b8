"""A private D-Bus session for end-to-end tests, the desktop peers the
client talks to on it: a tray host (org.kde.StatusNotifierWatcher) and a
recording notification server (org.freedesktop.Notifications), the local
client on it, and ClientTestCase, which starts the three with the stand-in
web application for a test class.

Needs the Debian python3 with python3-gi (GLib/Gio introspection).
"""
import fcntl
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from gi.repository import Gio, GLib

from harness import (PATIENCE, Desktop, Steps, build_folder, private_session, request_close,  # noqa: F401
                     ui_process, wait_until)  # (request_close: tests import it from here)
from standin import LOCAL_PORT, StandIn

WATCHER = "org.kde.StatusNotifierWatcher"
NOTIFICATIONS = "org.freedesktop.Notifications"


class PrivateBus:
    """dbus-daemon with a session configuration of its own, plus a GLib loop
    thread that serves the objects tests export on it. Given an address, the
    bus already there instead (left running at close)."""

    def __init__(self, address=None):
        self.daemon = None
        if address is None:
            self.daemon = subprocess.Popen(
                ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            address = self.daemon.stdout.readline().strip()
            if not address:
                raise RuntimeError("dbus-daemon gave no address")
        self.address = address
        self.loop = GLib.MainLoop()
        self.thread = threading.Thread(target=self.loop.run, daemon=True)
        self.thread.start()
        self.conn = self.connect()

    def connect(self):
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        return Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)

    def env(self, base=None):
        env = dict(base if base is not None else os.environ)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        return env

    def call(self, name, path, interface, method, args=None, reply=None, timeout_ms=PATIENCE * 1000, conn=None):
        result = (conn or self.conn).call_sync(
            name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
            Gio.DBusCallFlags.NONE, timeout_ms, None)
        return result.unpack() if result is not None else None

    def has_owner(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", GLib.Variant("(s)", (name,)), "(b)")[0]

    def own(self, name, conn=None, flags=4):
        """RequestName; by default without queueing (4), or with allow-replacement (1)
        and replace-existing (2) added to flags."""
        code = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "RequestName", GLib.Variant("(su)", (name, flags)), "(u)", conn=conn)[0]
        if code != 1:
            raise RuntimeError(f"could not own {name}: {code}")

    def close(self):
        self.loop.quit()
        try:
            self.conn.close_sync(None)
        except GLib.Error:
            pass
        if self.daemon is None:
            return
        self.daemon.terminate()
        try:
            self.daemon.wait(5)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
            self.daemon.wait()
        self.daemon.stdout.close()


def _export(conn, path, xml, on_call, on_get=None):
    info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]

    def method_call(connection, sender, object_path, interface, method, params, invocation):
        on_call(sender, method, params.unpack(), invocation)

    def get_property(connection, sender, object_path, interface, name):
        return on_get(name) if on_get else None

    return conn.register_object(path, info, method_call, get_property, None)


WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


class TrayHost:
    """Plays the desktop's tray: owns the watcher name on a connection of its
    own, records each item registration as (service, sender) and reads items.
    Another host may take the name over (replace=True), as a restarted panel
    that does not wait for the old one to end; one that is still starting up
    answers its first `refuse` registrations with an error, or (starting=True)
    every one until ready(). `log` holds what reached the host, in order:
    ("refused" or "registered", service, monotonic time) and ("answered",)."""

    def __init__(self, bus, replace=False, refuse=0, starting=False):
        self.bus = bus
        self.conn = bus.connect()
        self.registrations = queue.Queue()
        self.items = []
        self.refused = []
        self.starting = starting
        self.log = []

        def on_call(sender, method, args, invocation):
            if method == "RegisterStatusNotifierItem" and (self.starting or len(self.refused) < refuse):
                self.refused.append(args[0])
                self.log.append(("refused", args[0], time.monotonic()))
                invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownObject", "not ready yet")
                return
            if method == "RegisterStatusNotifierItem":
                self.items.append(args[0])
                self.log.append(("registered", args[0], time.monotonic()))
                self.registrations.put((args[0], sender))
            invocation.return_value(None)

        def on_get(name):
            return {
                "RegisteredStatusNotifierItems": GLib.Variant("as", self.items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0),
            }[name]

        self.registration = _export(self.conn, "/StatusNotifierWatcher", WATCHER_XML, on_call, on_get)
        bus.own(WATCHER, conn=self.conn, flags=4 | 1 | (2 if replace else 0))

    def ready(self, then_ask=None):
        """Takes items from now on and announces a host, as a panel does once
        it is up. With then_ask, it next asks that item for its Id over the
        same connection: the item's bus delivers the two in order, so a
        registration the item sends on the announcement is logged before the
        answer."""
        self.starting = False
        self.conn.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierHostRegistered", None)
        if not then_ask:
            return

        def answered(conn, result):
            try:
                conn.call_finish(result)
                self.log.append(("answered",))
            except GLib.Error as error:
                self.log.append(("failed", error.message))

        self.conn.call(then_ask, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Id")), None,
                       Gio.DBusCallFlags.NONE, PATIENCE * 1000, None, answered)

    def next_registration(self, timeout=PATIENCE):
        return self.registrations.get(timeout=timeout)

    def properties(self, service):
        return self.bus.call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                             GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")[0]

    def item_call(self, service, method, args):
        return self.bus.call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, args)

    def menu_layout(self, service, menu_path, timeout=PATIENCE):
        """GetLayout of the whole menu; retried while the menu is being exported."""
        deadline = time.time() + timeout
        while True:
            try:
                return self.bus.call(service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                     GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")[1]
            except GLib.Error:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)

    def click_menu_item(self, service, menu_path, item_id):
        self.bus.call(service, menu_path, "com.canonical.dbusmenu", "Event",
                      GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)))

    def close(self):
        if self.conn.is_closed():
            return
        self.conn.unregister_object(self.registration)
        self.conn.close_sync(None)


NOTIFICATIONS_XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""


class NotificationServer:
    """Records every Notify call as a dict and answers it only once the test
    calls release(), so a test can see that the client did not wait."""

    def __init__(self, bus):
        self.bus = bus
        self.conn = bus.connect()
        self.received = queue.Queue()
        self.held = []
        self.answered = threading.Event()
        self.lock = threading.Lock()
        self.released = False

        def on_call(sender, method, args, invocation):
            if method == "Notify":
                app_name, _replaces, icon, summary, body, actions, hints, timeout = args
                self.received.put({"app_name": app_name, "summary": summary, "body": body, "hints": hints,
                                   "icon": icon, "actions": actions, "timeout": timeout, "at": time.monotonic()})
                with self.lock:
                    if not self.released:
                        self.held.append(invocation)
                        return
                invocation.return_value(GLib.Variant("(u)", (1,)))
            elif method == "GetCapabilities":
                invocation.return_value(GLib.Variant("(as)", (["body"],)))
            elif method == "GetServerInformation":
                invocation.return_value(GLib.Variant("(ssss)", ("recorder", "dovra-tests", "1", "1.2")))
            else:
                invocation.return_value(None)

        self.registration = _export(self.conn, "/org/freedesktop/Notifications", NOTIFICATIONS_XML, on_call)
        bus.own(NOTIFICATIONS, conn=self.conn)

    def next(self, timeout=PATIENCE):
        return self.received.get(timeout=timeout)

    def hold(self):
        """Holds every Notify from now on, as a server that hangs does, until release()."""
        with self.lock:
            self.released = False

    def release(self):
        with self.lock:
            self.released = True
            held, self.held = self.held, []
        for invocation in held:
            invocation.return_value(GLib.Variant("(u)", (1,)))

    def close(self):
        self.release()
        self.conn.unregister_object(self.registration)
        self.conn.close_sync(None)


# ---------------------------------------------------------------- X11 helpers
def windows_of(pid, name=None, only_visible=False):
    """X windows with _NET_WM_PID = pid (and the title, when given)."""
    cmd = ["xdotool", "search", "--all", "--pid", str(pid)] + (["--onlyvisible"] if only_visible else [])
    cmd += ["--name", f"^{name}$"] if name else ["--name", "."]
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    return [int(w) for w in out.split()]


# ---------------------------------------------------------------- the client
def data_folders(tmp):
    """The client's home and XDG data, config and cache folders under tmp (its private session's)."""
    home = os.path.join(tmp, "home")
    return {"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_CACHE_HOME": os.path.join(home, ".cache")}


class Client:
    """The local client on the private bus and the test's display, in a
    private session under tmp; `env` adds to its environment."""

    def __init__(self, build, bus, tmp, args=(), env=None, program="dovra-derez-local"):
        self.tmp = tmp
        self.env = bus.env(private_session(tmp))
        self.env.update({k: os.environ[k] for k in ("DISPLAY", "XAUTHORITY") if k in os.environ})
        self.env.update(env or {})
        self.program = os.path.join(build, program)
        self.log_path = os.path.join(tmp, f"client-{time.monotonic_ns()}.log")
        self.log = open(self.log_path, "w+")
        self.proc = subprocess.Popen([self.program, *args], env=self.env, stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)

    @property
    def pid(self):
        """The UI process's: the one with the windows (_NET_WM_PID) and the memory."""
        return ui_process(self.proc.pid)

    def run_again(self, args=(), timeout=PATIENCE, env=None):
        """A further start of the program with the same bus and folders (`env`
        changes the environment; a None value unsets); its exit code and output."""
        full_env = {k: v for k, v in dict(self.env, **(env or {})).items() if v is not None}
        done = subprocess.run([self.program, *args], env=full_env, capture_output=True, text=True, timeout=timeout)
        return done.returncode, done.stdout + done.stderr

    def output(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log_path) as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 15)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait()
        self.log.close()


def main_window(pid, timeout=PATIENCE):
    """The main window while it is shown (GDK's unmapped leader window carries
    the same title)."""
    found = wait_until(lambda: windows_of(pid, "dovra.derez", only_visible=True), timeout, 0.1)
    if not found:
        raise TimeoutError("no main window")
    return found[0]


class MapRecorder:
    """Records the windows mapped on the screen (xev on the root window)
    between entering and leaving, as the list `maps` of their ids. A mark set on the root window at either end
    brackets what it saw: the X server reports events in the order it
    handled them, so a map done before the closing mark is in the record."""

    MARK = "_DOVRA_E2E_MARK"

    def __enter__(self):
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure", "-event", "property"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        self.reader = threading.Thread(target=lambda: self.lines.extend(iter(self.proc.stdout.readline, "")),
                                       daemon=True)
        self.reader.start()
        self.start = self._mark()
        return self

    def __exit__(self, *exc):
        end = self._mark()
        self.proc.terminate()
        self.proc.wait(PATIENCE)
        self.reader.join(PATIENCE)
        self.proc.stdout.close()
        seen = self.lines[self.start:end]
        # xev: "MapNotify event, ... window <root>," then "    event <root>, window <mapped>, override ..."
        self.maps = [int(after.split("window ")[1].split(",")[0], 16)
                     for line, after in zip(seen, seen[1:]) if line.startswith("MapNotify")]

    def _mark(self):
        """Sets the mark until xev reports it (at first xev may not listen yet); the index of its report."""
        seen = len(self._marks())
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            subprocess.run(["xprop", "-root", "-f", self.MARK, "8s", "-set", self.MARK, str(seen)], check=True)
            if wait_until(lambda: len(self._marks()) > seen, 1):
                return self._marks()[seen]
        raise TimeoutError("xev did not report the mark on the root window")

    def _marks(self):
        return [i for i, line in enumerate(list(self.lines)) if "(%s)" % self.MARK in line]


def start_standin(wait=900):
    """The stand-in web application on its fixed port, once no other test on
    this machine holds the port: a client built against that port talks to
    whichever server answers there, so sharing it would mix up two tests."""
    lock = open(os.path.join(tempfile.gettempdir(), "dovra-e2e-standin.lock"), "w")
    if os.environ.get("DOVRA_E2E_OWN_NETWORK") != "1":  # a loopback shared with other tests
        fcntl.flock(lock, fcntl.LOCK_EX)
    deadline = time.time() + wait
    while True:
        with socket.socket() as s:
            free = s.connect_ex(("127.0.0.1", LOCAL_PORT)) != 0
        if free:
            web = StandIn().start()
            time.sleep(0.3)
            if web.proc is not None and web.proc.poll() is None:
                break
            web.stop()  # another test's server won the port
        if time.time() > deadline:
            lock.close()
            raise RuntimeError(f"port {LOCAL_PORT} stays taken by another test")
        time.sleep(1)
    web.machine_lock = lock
    return web


class DesktopTestCase(Steps):
    """A private desktop and the stand-in web application for the test class;
    the tests start the local client (cls.program) themselves. A subclass may
    start more on the desktop first (start_peers)."""

    @classmethod
    def start_peers(cls):
        pass

    @classmethod
    def setUpClass(cls):
        cls.desk = Desktop().__enter__()
        cls.web = None
        try:
            cls.start_peers()
            cls.web = start_standin()
        except BaseException:
            cls.tearDownClass()
            raise
        cls.program = os.path.join(build_folder(), "dovra-derez-local")

    @classmethod
    def tearDownClass(cls):
        if cls.web is not None:
            cls.web.stop()
        cls.desk.__exit__(None, None, None)


class ClientTestCase(Steps):
    """The stand-in web application, a private session bus and the local client
    on it, started once for the test class (the client's web application
    loaded) and stopped after it; the client's output is shown at the end
    when it said anything. A subclass may add to the client's environment
    (client_env), start desktop peers before the client (start_peers) and set
    up more once the page is there (client_started); what those start is
    closed by the functions they add to cls.closers, last first."""

    tmp_prefix = "dovra-e2e-"
    program = "dovra-derez-local"  # a variant of the local client in the build folder

    @classmethod
    def client_env(cls):
        return {}

    @classmethod
    def start_peers(cls):
        pass

    @classmethod
    def client_started(cls):
        pass

    @classmethod
    def setUpClass(cls):
        cls.build = build_folder()
        cls.tmp = tempfile.mkdtemp(prefix=cls.tmp_prefix)
        cls.closers = []
        cls.client = None
        try:
            cls.web = start_standin()
            cls.closers.append(cls.web.stop)
            cls.bus = PrivateBus()
            cls.closers.append(cls.bus.close)
            cls.start_peers()
            cls.client = Client(cls.build, cls.bus, cls.tmp, env=cls.client_env(), program=cls.program)
            cls.web.wait_for_page()
            cls.client_started()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        output = ""
        if cls.client is not None:
            cls.client.stop()
            output = cls.client.output()
        while cls.closers:
            cls.closers.pop()()
        shutil.rmtree(cls.tmp, ignore_errors=True)
        if output.strip():
            print("\n--- client output ---\n" + output, file=sys.stderr)

    def value_of(self, command, args=None):
        """What a bridge call from the web application resolves with."""
        result = self.web.invoke(command, args)
        self.assertTrue(result.get("ok"), result)
        return result.get("value")

    def rejection_of(self, command, args=None):
        """The error text a bridge call from the web application is rejected with."""
        result = self.web.invoke(command, args)
        self.assertFalse(result.get("ok"), result)
        return result.get("error")
