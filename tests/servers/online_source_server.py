#!/usr/bin/env python3
"""A loopback HTTP stand-in for WebDAV folders and OPDS catalogues, for the host's online-source tests.

It listens on 127.0.0.1 only. Its answers come from a routes file (JSON) that the test writes and may rewrite
between requests; the file is read again for every request. A route is looked up by, in this order,
"METHOD host/path", "host/path", "METHOD /path" and "/path" (path with its query, host without its port) and holds:

  status        the status code (default 200)
  headers       an object of response headers
  body          the body as text
  body_file     the body as the bytes of this file
  repeat        {"head": text, "unit": text, "count": n, "tail": text}: a large body made on the fly
  no_length     true: no Content-Length; the body ends when the connection closes
  sequence      a list of routes answered in turn, one per request; the last one is repeated
  delay         seconds to wait before answering
  ranged        true: "Range: bytes=N-" is answered 206 with the rest of the body and a Content-Range, unless an
                If-Range differs from the route's ETag header (then the whole body, 200)
  trickle       {"size": n, "delay": seconds}: the body is sent n bytes at a time with a pause after each piece
  cut_after     n: the full Content-Length is announced but the connection closes after n bytes of the body
  stall_after   {"bytes": n, "seconds": s}: as cut_after, but the connection stays open and silent for s seconds
                after n bytes (a dropped mobile link) before it closes

The routes file may also hold "__login": {host or "*": {"scheme": "Basic" or "Digest", "user", "password", "realm"}}:
every request to that host must then sign in. Without an Authorization header it gets a 401 with the scheme's
challenge; a Digest login is checked as RFC 7616 says (MD5, qop "auth", a nonce of this server or the login's
"nonce"), and a Digest host answers an Authorization of another scheme with 400, as a common library server does,
or with its challenge when the login holds "other_scheme": "challenge", as a common web server does; a wrong login
gets 401. A nonce count is not checked, so a client may answer later requests from one challenge.

Every request except GET /__hits is logged; GET /__hits answers the log as JSON lines (method, host, path, the
Authorization, Range, If-Range, Depth and Content-Type headers, and the body).

Usage: online_source_server.py ROUTES_FILE PORT_FILE [CERT KEY]; the chosen port is written to PORT_FILE. With a
certificate and key the server speaks HTTPS.
"""
import base64
import hashlib
import json
import re
import secrets
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from parent_watch import end_with_parent

HITS = []
HITS_LOCK = threading.Lock()
SEQUENCE_POSITIONS = {}  # how many answers of each sequence route were served


def id_of(route):
    return json.dumps(route, sort_keys=True)
ROUTES_FILE = None
LOGGED_HEADERS = ("Authorization", "Range", "If-Range", "Depth", "Content-Type", "Accept")


NONCE = secrets.token_hex(16)


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def login_refusal(handler, login):
    """None when the request signs in as `login` asks, else (status, headers) of the refusal."""
    given = handler.headers.get("Authorization") or ""
    realm = login.get("realm", "loopback")
    if login.get("scheme") == "Digest":
        nonce = login.get("nonce", NONCE)
        challenge = {"WWW-Authenticate": 'Digest realm="%s", nonce="%s", qop="auth", algorithm=MD5' % (realm, nonce)}
        if not given:
            return 401, challenge
        if not given.startswith("Digest "):
            return (401, challenge) if login.get("other_scheme") == "challenge" else (400, {})
        fields = {k: a or b for k, a, b in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', given[7:])}
        ha1 = md5("%s:%s:%s" % (login["user"], realm, login["password"]))
        ha2 = md5("%s:%s" % (handler.command, fields.get("uri", "")))
        expected = md5(":".join([ha1, fields.get("nonce", ""), fields.get("nc", ""), fields.get("cnonce", ""),
                                 fields.get("qop", ""), ha2]))
        ok = (fields.get("username") == login["user"] and fields.get("nonce") == nonce and
              fields.get("uri") == handler.path and fields.get("qop") == "auth" and
              fields.get("response") == expected)
        return None if ok else (401, challenge)
    wanted = "Basic " + base64.b64encode(("%s:%s" % (login["user"], login["password"])).encode()).decode()
    return None if given == wanted else (401, {"WWW-Authenticate": 'Basic realm="%s"' % realm})


def load_routes():
    try:
        with open(ROUTES_FILE, "r", encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        host = (self.headers.get("Host") or "").rsplit(":", 1)[0]
        if self.command == "GET" and self.path == "/__hits":
            with HITS_LOCK:
                data = "".join(json.dumps(h) + "\n" for h in HITS).encode("utf-8")
            self._reply(200, {"Content-Type": "application/x-ndjson"}, data, False)
            return
        hit = {"method": self.command, "host": host, "path": self.path, "body": body}
        for name in LOGGED_HEADERS:
            if self.headers.get(name) is not None:
                hit[name] = self.headers.get(name)
        with HITS_LOCK:
            HITS.append(hit)
        routes = load_routes()
        logins = routes.get("__login", {})
        login = logins.get(host, logins.get("*"))
        if login:
            refusal = login_refusal(self, login)
            if refusal:
                self._reply(refusal[0], refusal[1], b"", False)
                return
        route = None
        for key in (f"{self.command} {host}{self.path}", f"{host}{self.path}", f"{self.command} {self.path}",
                    self.path):
            if key in routes:
                route = routes[key]
                break
        if route is None:
            self._reply(404, {}, b"", False)
            return
        if "sequence" in route:
            with HITS_LOCK:
                served = SEQUENCE_POSITIONS.get(id_of(route), 0)
                SEQUENCE_POSITIONS[id_of(route)] = served + 1
            steps = route["sequence"]
            route = steps[min(served, len(steps) - 1)]
        if route.get("delay"):
            import time
            time.sleep(float(route["delay"]))
        if "repeat" in route:
            r = route["repeat"]
            data = (r.get("head", "") + r["unit"] * int(r["count"]) + r.get("tail", "")).encode("utf-8")
        elif "body_file" in route:
            with open(route["body_file"], "rb") as f:
                data = f.read()
        else:
            data = route.get("body", "").encode("utf-8")
        status = int(route.get("status", 200))
        headers = dict(route.get("headers", {}))
        wanted = self.headers.get("Range")
        if route.get("ranged") and wanted and wanted.startswith("bytes=") and wanted.endswith("-"):
            if_range = self.headers.get("If-Range")
            if if_range is None or if_range == headers.get("ETag"):
                start = int(wanted[6:-1])
                headers["Content-Range"] = "bytes %d-%d/%d" % (start, len(data) - 1, len(data))
                data = data[start:]
                status = 206
        self._reply(status, headers, data, bool(route.get("no_length")), route.get("trickle"), route.get("cut_after"),
                    route.get("stall_after"))

    def _reply(self, status, headers, data, no_length, trickle=None, cut_after=None, stall_after=None):
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        if no_length:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            try:
                if stall_after is not None:
                    import time
                    self.wfile.write(data[:int(stall_after["bytes"])])
                    self.wfile.flush()
                    time.sleep(float(stall_after["seconds"]))
                    self.close_connection = True
                elif cut_after is not None:
                    self.wfile.write(data[:int(cut_after)])
                    self.wfile.flush()
                    self.close_connection = True
                elif trickle:
                    import time
                    size = int(trickle["size"])
                    for at in range(0, len(data), size):
                        self.wfile.write(data[at:at + size])
                        self.wfile.flush()
                        time.sleep(float(trickle["delay"]))
                else:
                    self.wfile.write(data)
            except (BrokenPipeError, ConnectionResetError):
                pass

    do_GET = do_POST = do_PROPFIND = do_PUT = do_DELETE = _handle


class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # a client that stops reading early (a refused answer, a size cap) is part of the tests


def main():
    end_with_parent()
    global ROUTES_FILE
    ROUTES_FILE = sys.argv[1]
    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) >= 5:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(sys.argv[2] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]) + "\n")
    import os
    os.replace(sys.argv[2] + ".tmp", sys.argv[2])
    server.serve_forever()


if __name__ == "__main__":
    main()
