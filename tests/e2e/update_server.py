"""A local HTTPS update server for end-to-end tests and benchmarks: answers
each path with a status and body set by the test, can hold an answer back
until released, and records every request with its headers.

    server = UpdateServer(pki_dir).start()       # https://127.0.0.1:47801
    server.answer("/latest.json", 200, manifest_bytes, hold=True)
    ...
    server.release("/latest.json")
    server.requests()                            # [{"path": ..., "headers": {...}}]

The certificate is the one tools/make-test-pki made for the build folder,
issued by a CA that only the local client trusts.
"""
import argparse
import http.server
import json
import os
import socketserver
import ssl
import threading
import time

LOCAL_UPDATE_PORT = 47801  # the local client is built against https://127.0.0.1:47801/latest.json


class UpdateServer:
    def __init__(self, pki_dir, port=LOCAL_UPDATE_PORT):
        self.pki_dir = pki_dir
        self.port = port
        self.base = "https://127.0.0.1:%d" % port
        self.lock = threading.Condition()
        self.answers = {}
        self.holds = {}
        self.log = []
        self.log_file = None
        self.server = None

    def answer(self, path, status, body=b"", hold=False, headers=None, rate=None):
        """`rate`: bytes per second to send the body at (None: as fast as possible)."""
        if isinstance(body, str):
            body = body.encode()
        with self.lock:
            self.answers[path] = (status, body, headers or {}, rate)
            if hold:
                self.holds[path] = threading.Event()
            else:
                self.holds.pop(path, None)

    def release(self, path):
        with self.lock:
            event = self.holds.pop(path, None)
        if event:
            event.set()

    def requests(self, path=None):
        with self.lock:
            return [r for r in self.log if path is None or r["path"] == path]

    def wait_requests(self, path, count, timeout=20):
        with self.lock:
            ok = self.lock.wait_for(lambda: len([r for r in self.log if r["path"] == path]) >= count, timeout)
        if not ok:
            raise TimeoutError("expected %d request(s) of %s, got %d" % (count, path, len(self.requests(path))))

    def start(self):
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                path = self.path.split("?", 1)[0]
                with owner.lock:
                    owner.log.append({"path": path, "headers": {k.lower(): v for k, v in self.headers.items()}})
                    owner.lock.notify_all()
                    status, body, headers, rate = owner.answers.get(path, (404, b"", {}, None))
                    hold = owner.holds.get(path)
                    log_file = owner.log_file
                if log_file:
                    with open(log_file, "a") as f:
                        f.write(json.dumps(owner.log[-1]) + "\n")
                if hold:
                    hold.wait(120)
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                if status != 204:
                    self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                if status != 204:
                    view = memoryview(body)
                    started = time.monotonic()
                    for start in range(0, len(body), 1 << 20):
                        self.wfile.write(view[start:start + (1 << 20)])
                        if rate:
                            ahead = (start + (1 << 20)) / rate - (time.monotonic() - started)
                            if ahead > 0:
                                time.sleep(ahead)
                self.close_connection = True

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.pki_dir + "/server.pem", self.pki_dir + "/server.key")
        self.server = Server(("127.0.0.1", self.port), Handler)
        self.port = self.server.server_address[1]
        self.base = "https://127.0.0.1:%d" % self.port
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        with self.lock:
            holds = list(self.holds.values())
            self.holds.clear()
        for event in holds:
            event.set()
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None


def main():
    """Runs the server for a test written in another language: the answers come
    from a JSON file ({"/path": {"status": 200, "body": "...", "headers": {...}}}),
    each request is appended to the log file as a JSON line, and the port is
    written to the port file once the server listens."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--pki", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    server = UpdateServer(args.pki, args.port)
    with open(args.routes) as f:
        for path, spec in json.load(f).items():
            server.answer(path, spec.get("status", 200), spec.get("body", ""), headers=spec.get("headers"))
    server.log_file = args.log
    server.start()
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.port))
    os.rename(args.port_file + ".tmp", args.port_file)
    threading.Event().wait()


if __name__ == "__main__":
    main()
