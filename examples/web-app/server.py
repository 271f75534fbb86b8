#!/usr/bin/env python3
"""Local stand-in for the maker's web application, served on 127.0.0.1.

It serves what the client relies on ("/version.json", "/desktop-login",
"/auth/social/callback") and a page that uses the client's page bridge to
exercise every command and event. With --test it also offers a control
channel (/__test/...) through which end-to-end tests run script in the page
and read back what the page and the server saw.
"""
import argparse
import json
import os
import queue
import select
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))


class State:
    def __init__(self, test_mode):
        self.test_mode = test_mode
        self.lock = threading.Lock()
        self.requests = []  # every request line, for tests
        self.log = []  # what the page reported (events, replies)
        self.scripts = queue.Queue()
        self.results = {}
        self.result_ready = threading.Condition(self.lock)
        self.next_id = 0
        # Held responses wait for the next /__test/release: attachments with the
        # query "held" after their first half, and the next request of each path
        # posted to /__test/hold before it starts.
        self.held = threading.Condition()
        self.releases = 0
        self.holding = 0  # responses waiting now
        self.hold_paths = set()


class Handler(BaseHTTPRequestHandler):
    server_version = "dovra-standin/1"
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        if os.environ.get("STANDIN_VERBOSE"):
            super().log_message(fmt, *args)

    @property
    def state(self):
        return self.server.state

    def send(self, status, body=b"", content_type="text/plain; charset=utf-8", headers=None):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, value, status=200):
        self.send(status, json.dumps(value), "application/json")

    def file(self, name, content_type):
        with open(os.path.join(HERE, name), "rb") as f:
            self.send(200, f.read(), content_type)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def record(self):
        if not self.path.startswith("/__test/"):
            with self.state.lock:
                self.state.requests.append({"method": self.command, "path": self.path, "time": time.time()})

    def send_error(self, code, message=None, explain=None):
        # http.server answers a request line over 64 KiB with 414 before any
        # do_* runs; keep what it read, so tests still see where it went.
        if code == 414 and getattr(self, "raw_requestline", None):
            method, _, rest = self.raw_requestline.decode("latin-1").partition(" ")
            with self.state.lock:
                self.state.requests.append({"method": method, "path": rest.rstrip("\r\n"), "time": time.time(),
                                            "truncated": True})
        super().send_error(code, message, explain)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.record()
        url = urlsplit(self.path)
        path = url.path
        with self.state.held:
            held = path in self.state.hold_paths
            self.state.hold_paths.discard(path)
        if held:
            self.hold()
        if path == "/version.json":
            return self.send_json({"name": "dovra.derez stand-in", "version": "0.0.0"})
        if path in ("/", "/index.html") or path.startswith("/app/"):
            return self.file("index.html", "text/html; charset=utf-8")
        if path == "/app.js":
            return self.file("app.js", "text/javascript")
        if path == "/desktop-login":
            return self.file("desktop-login.html", "text/html; charset=utf-8")
        if path == "/auth/social/callback":
            return self.file("callback.html", "text/html; charset=utf-8")
        if path.startswith("/__test/") and self.state.test_mode:
            return self.test_get(path, parse_qs(url.query))
        return self.send(404, "not found")

    def do_POST(self):
        self.record()
        # Read the body even when refusing: the connection is kept alive, and
        # an unread body would be taken for the next request line.
        body = self.body()
        path = urlsplit(self.path).path
        if path.startswith("/__test/") and self.state.test_mode:
            return self.test_post(path, body)
        return self.send(404, "not found")

    # ---- test control channel
    def test_get(self, path, query):
        st = self.state
        if path == "/__test/enabled":
            return self.send_json(True)
        if path == "/__test/next":
            # The page polls for script to run; 204 after a while keeps the loop alive.
            try:
                item = st.scripts.get(timeout=2)
            except queue.Empty:
                return self.send(204)
            if self.peer_gone():
                # A navigation in the page cancelled this request: the script
                # waits for the page's next one.
                st.scripts.put(item)
                self.close_connection = True
                return
            return self.send_json(item)
        if path == "/__test/requests":
            with st.lock:
                return self.send_json(st.requests)
        if path == "/__test/log":
            with st.lock:
                return self.send_json(st.log)
        if path == "/__test/holding":
            with st.held:
                return self.send_json(st.holding)
        if path == "/__test/download":
            # An attachment under the name the test chooses, hostile ones included;
            # "body" is sent "repeat" times over; with "held", the second half waits
            # for /__test/release; with "drop", the connection closes unanswered,
            # as when the network goes.
            if "drop" in query:
                self.close_connection = True
                return
            name = query.get("name", ["download"])[0].replace("\\", "\\\\").replace('"', '\\"')
            body = query.get("body", [""])[0].encode() * int(query.get("repeat", ["1"])[0])
            if "held" not in query:
                return self.send(200, body, "application/octet-stream",
                                 {"Content-Disposition": f'attachment; filename="{name}"'})
            self.send_response(200)
            for header, value in (("Content-Type", "application/octet-stream"), ("Content-Length", str(len(body))),
                                  ("Content-Disposition", f'attachment; filename="{name}"')):
                self.send_header(header, value)
            self.end_headers()
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.hold()
            self.wfile.write(body[len(body) // 2:])
            return
        if path == "/__test/html":
            # A page of the test's making, on whichever origin the test reaches this server by.
            return self.send(200, query.get("body", [""])[0], "text/html; charset=utf-8")
        return self.send(404, "not found")

    def peer_gone(self):
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
            return bool(readable) and not self.connection.recv(1, socket.MSG_PEEK)
        except OSError:
            return True

    def hold(self):
        st = self.state
        with st.held:
            mark = st.releases
            st.holding += 1
            # Long: a test on a busy machine may take minutes to release it.
            st.held.wait_for(lambda: st.releases > mark, timeout=900)
            st.holding -= 1

    def test_post(self, path, body):
        st = self.state
        data = json.loads(body or b"null")
        if path == "/__test/eval":
            with st.lock:
                st.next_id += 1
                sid = st.next_id
            st.scripts.put({"id": sid, "script": data["script"]})
            deadline = time.time() + float(data.get("timeout", 20))
            with st.result_ready:
                while sid not in st.results and time.time() < deadline:
                    st.result_ready.wait(deadline - time.time())
                result = st.results.pop(sid, {"error": "timed out waiting for the page"})
            return self.send_json(result)
        if path == "/__test/result":
            with st.result_ready:
                st.results[data["id"]] = {k: v for k, v in data.items() if k != "id"}
                st.result_ready.notify_all()
            return self.send_json(True)
        if path == "/__test/log":
            with st.lock:
                st.log.append(data)
            return self.send_json(True)
        if path == "/__test/hold":
            with st.held:
                st.hold_paths.add(data["path"])
            return self.send_json(True)
        if path == "/__test/release":
            with st.held:
                st.releases += 1
                st.held.notify_all()
            return self.send_json(True)
        if path == "/__test/reset":
            with st.lock:
                st.requests.clear()
                st.log.clear()
            return self.send_json(True)
        return self.send(404, "not found")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=47800)
    parser.add_argument("--test", action="store_true", help="enable the /__test control channel")
    args = parser.parse_args()
    try:
        server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    except OSError as error:
        # Most often another program holds the port: say so in one line, not a traceback.
        raise SystemExit(f"stand-in web application: cannot listen on 127.0.0.1:{args.port}: "
                         f"{error.strerror or error}")
    server.daemon_threads = True
    server.state = State(args.test)
    print(f"stand-in web application on http://127.0.0.1:{args.port}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
