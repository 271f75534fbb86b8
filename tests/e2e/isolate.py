"""Puts an end-to-end test script into the surroundings it needs, re-running
it as required: Debian's python3 (python3-gi), a network namespace of its own
(the local client always talks to the stand-in web application on one fixed
loopback port, so two tests on one machine must not share a loopback), and an
X display (Xvfb when there is none; display=False for a script that starts
its own X server).

With a network namespace comes a mount namespace with a private
/tmp/.X11-unix: X servers in different network namespaces all take display
:0, and the client's sandboxed web process, in a network namespace of its
own, reaches its X server only through the socket file there.

    import isolate; isolate.enter(__file__)   # first thing in the script

Nothing happens when the script is imported by another program.
"""
import fcntl
import os
import socket
import struct
import subprocess
import sys

_MARK = "DOVRA_E2E_OWN_NETWORK"
_X_SOCKETS = "/tmp/.X11-unix"


def _loopback_up():
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH14x", b"lo", flags | iff_up))


def _private_x_sockets():
    os.makedirs(_X_SOCKETS, mode=0o1777, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "dovra-x11", _X_SOCKETS], check=True)


def enter(script, display=True):
    script = os.path.abspath(script)
    if os.path.realpath(sys.argv[0]) != os.path.realpath(script):
        return
    argv = sys.argv[1:]
    try:
        import gi  # noqa: F401
    except ImportError:
        if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
            os.execv("/usr/bin/python3", ["/usr/bin/python3", script, *argv])
        raise
    if _MARK not in os.environ:
        # Only when the namespace can be made; otherwise the shared loopback is used.
        tried = subprocess.run(["unshare", "--net", "--mount", "true"], capture_output=True, text=True)
        if tried.returncode == 0:
            os.environ[_MARK] = "1"
            os.execvp("unshare", ["unshare", "--net", "--mount", "--propagation", "private",
                                  sys.executable, script, *argv])
        # Said, since then a server of another test or program may hold the fixed ports.
        print("isolate: no network namespace of its own, the loopback is shared: " + tried.stderr.strip(),
              file=sys.stderr)
        os.environ[_MARK] = "0"
    if os.environ[_MARK] == "1" and not os.environ.get("DOVRA_E2E_LOOPBACK_UP"):
        _loopback_up()
        _private_x_sockets()
        os.environ["DOVRA_E2E_LOOPBACK_UP"] = "1"
    if display and not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", sys.executable, script, *argv])
