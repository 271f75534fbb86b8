"""A local HTTPS update server for end-to-end tests and benchmarks: answers
each path with a status and body set by the test, can hold an answer back
until released (sending nothing, or keeping the connection busy with blanks),
can leave the length unannounced, and records every request with its headers.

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

from harness import PATIENCE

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

    def answer(self, path, status, body=b"", hold=False, headers=None, rate=None, announce=True, repeat=1,
               trickle=False):
        """`rate`: bytes per second to send the body at (None: as fast as possible).
        `hold`: nothing is sent until `release` (a stalled server; at most 120 s).
        `trickle`: while held, the status goes out at once and then a blank of
        body every quarter second (JSON allows leading white space).
        `announce`: send Content-Length; without it the body ends when the connection closes.
        `repeat`: the body is sent that many times over."""
        if isinstance(body, str):
            body = body.encode()
        with self.lock:
            self.answers[path] = (status, body, headers or {}, rate, announce, repeat, trickle)
            if hold or trickle:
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

    def wait_requests(self, path, count, timeout=PATIENCE):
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

            def setup(self):
                # The TLS handshake here, not in the accepting thread: one slow client holds up no other.
                self.request.settimeout(130)
                try:
                    self.request.do_handshake()
                except (OSError, ssl.SSLError):
                    pass
                super().setup()

            def do_GET(self):
                path = self.path.split("?", 1)[0]
                with owner.lock:
                    owner.log.append({"path": path, "headers": {k.lower(): v for k, v in self.headers.items()}})
                    owner.lock.notify_all()
                    status, body, headers, rate, announce, repeat, trickle = owner.answers.get(
                        path, (404, b"", {}, None, True, 1, False))
                    hold = owner.holds.get(path)
                    log_file = owner.log_file
                if log_file:
                    with open(log_file, "a") as f:
                        f.write(json.dumps(owner.log[-1]) + "\n")
                try:
                    self.answer(status, body, headers, rate, announce, repeat, trickle, hold)
                except (OSError, ssl.SSLError):
                    pass  # the client gave up or refused the rest
                self.close_connection = True

            def answer(self, status, body, headers, rate, announce, repeat, trickle, hold):
                if hold and not trickle:
                    hold.wait(PATIENCE)
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                chunked = trickle and status != 204
                if chunked:
                    self.send_header("Transfer-Encoding", "chunked")
                elif status != 204 and announce:
                    self.send_header("Content-Length", str(len(body) * repeat))
                self.send_header("Connection", "close")
                self.end_headers()
                if status == 204:
                    return
                if chunked:
                    while hold is not None and not hold.wait(0.25):  # None: released before this request
                        self.wfile.write(b"1\r\n \r\n")
                        self.wfile.flush()
                    self.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body) if body else b"0\r\n\r\n")
                    return
                view = memoryview(body)
                started = time.monotonic()
                sent = 0
                for _ in range(repeat):
                    for start in range(0, len(body), 1 << 20):
                        chunk = view[start:start + (1 << 20)]
                        self.wfile.write(chunk)
                        sent += len(chunk)
                        if rate:
                            ahead = sent / rate - (time.monotonic() - started)
                            if ahead > 0:
                                time.sleep(ahead)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True
            request_queue_size = 256

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.pki_dir + "/server.pem", self.pki_dir + "/server.key")
        self.server = Server(("127.0.0.1", self.port), Handler)
        self.port = self.server.server_address[1]
        self.base = "https://127.0.0.1:%d" % self.port
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True, do_handshake_on_connect=False)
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
            server.answer(path, spec.get("status", 200), spec.get("body", ""), headers=spec.get("headers"),
                          hold=spec.get("hold", False), announce=spec.get("announce", True),
                          repeat=spec.get("repeat", 1))
    server.log_file = args.log
    server.start()
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.port))
    os.rename(args.port_file + ".tmp", args.port_file)
    threading.Event().wait()


if __name__ == "__main__":
    main()
