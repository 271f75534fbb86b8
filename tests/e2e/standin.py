"""Drives the stand-in web application (examples/web-app/server.py) from a test.

    with StandIn(port) as web:          # starts the server in test mode
        ... start the local client ...
        web.wait_for_page()             # the web application is loaded in the client
        web.eval("return await bridge.invoke('plugin:app|version')")
"""
import json
import os
import subprocess
import sys
import time
import urllib.request

from harness import PATIENCE, wait_until

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVER = os.path.join(ROOT, "examples", "web-app", "server.py")
LOCAL_PORT = 47800  # the local client is built against http://127.0.0.1:47800/


class ScriptError(Exception):
    pass


class StandIn:
    def __init__(self, port=LOCAL_PORT):
        self.port = port
        self.base = f"http://127.0.0.1:{port}"
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(
            [sys.executable, SERVER, "--port", str(self.port), "--test"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        # The server prints its banner once it holds the port; otherwise a
        # stand-in of another test run may be the one answering below.
        banner = self.proc.stdout.readline().decode(errors="replace")
        if not banner.startswith("stand-in web application on"):
            self.proc.wait(PATIENCE)
            raise RuntimeError(f"stand-in web application did not start on port {self.port}: {banner}"
                               + self.proc.stdout.read().decode(errors="replace")[-500:])
        deadline = time.time() + PATIENCE
        while time.time() < deadline:
            if self.proc.poll() is not None:
                # Most often the port is taken: never talk to somebody else's server.
                out = self.proc.stdout.read().decode(errors="replace")
                raise RuntimeError(f"stand-in web application exited: {out.strip()}")
            try:
                self._get("/__test/enabled")
                if self.proc.poll() is None:
                    return self
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("stand-in web application did not start")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc and self.proc.stdout:
            self.proc.stdout.close()
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _get(self, path, timeout=PATIENCE):
        with urllib.request.urlopen(self.base + path, timeout=timeout) as r:
            body = r.read()
            return json.loads(body) if body else None

    def _post(self, path, value, timeout=PATIENCE):
        req = urllib.request.Request(self.base + path, data=json.dumps(value).encode(), method="POST")
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read())

    def eval(self, script, timeout=PATIENCE):
        """Runs `script` as the body of an async function in the web application's page
        (`bridge` is window.__DOVRA_BRIDGE__) and returns its value; raises ScriptError on a throw."""
        result = self._post("/__test/eval", {"script": script, "timeout": timeout}, timeout=timeout + 10)
        if not result.get("ok"):
            raise ScriptError(result.get("error"))
        return result.get("value")

    def try_eval(self, script, timeout=PATIENCE):
        """Like eval, but returns the raw {"ok", "value"|"error"} record."""
        return self._post("/__test/eval", {"script": script, "timeout": timeout}, timeout=timeout + 10)

    def invoke(self, command, args=None, timeout=PATIENCE):
        """The raw record (as try_eval) of the page's bridge.invoke(command, args)."""
        return self.try_eval(f"return await bridge.invoke({json.dumps(command)}, {json.dumps(args or {})})",
                             timeout=timeout)

    def wait_for_page(self, timeout=PATIENCE):
        """Waits until the web application's page in the client answers the control channel."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            r = self.try_eval("return location.href", timeout=5)
            if r.get("ok"):
                return r["value"]
        raise TimeoutError("the web application did not come up in the client")

    def requests(self):
        return self._get("/__test/requests")

    def paths(self):
        return [r["path"] for r in self.requests()]

    def log(self):
        return self._get("/__test/log")

    def events(self, name=None):
        return [e for e in self.log() if e.get("type") == "event" and (name is None or e.get("event") == name)]

    def wait_for(self, predicate, timeout=PATIENCE, interval=0.1):
        return wait_until(predicate, timeout, interval)

    def hold(self, path):
        """The next GET of `path` waits for release() before it is answered."""
        self._post("/__test/hold", {"path": path})

    def holding(self):
        """How many held responses wait for release() now."""
        return self._get("/__test/holding")

    def release(self):
        """Lets the held responses go on: pages come, attachments send their second half."""
        self._post("/__test/release", None)

    def reset(self):
        self._post("/__test/reset", None)
