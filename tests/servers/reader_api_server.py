#!/usr/bin/env python3
"""A loopback HTTPS stand-in for the reader-account server, for the host's reader API client tests.

It listens on 127.0.0.1 only, on one or more ports (separate origins sharing one request log), and answers what
the request asks for, so each test states the answer it needs in the path it sends:

  /api/respond?status=S&body=B[&location=L][&stall=1]   status S with body B (stall: part of it, then silence)
  /api/echo                                              an envelope whose data describes the request received
  /api/redirect?n=K[&status=302]                         K redirects in a row, then an envelope with data "done"
  /api/big?bytes=N                                       a valid envelope of about N bytes
  /api/range                                             206 with the Range and BRelmToken headers as the body
  /api/reader/me, /api/user/info, /api/user/logout      account answers for the token "good-token", else 1004
  /api/user/login/security                               password only
  /api/user/login                                        signs in any user name with the password "pw" or
                                                         "reader-pw" (the model's sessions; the device is the one
                                                         the request names), so the real app can sign in and
                                                         sync against the model
  /api/hits                                              every request seen so far, as JSON lines
  /api/reader/devices/..., /api/reader/sync/...,        the sync and transfer model of reader_sync_model.py
  /api/reader/uploads..., /api/reader/publications/...,  (sessions, registration, bootstrap, pull, push, uploads,
  /api/reader/files/..., /api/reader/blobs/...           tickets and ranged files, blobs), with scripted faults
  /ctl/reset|session|fault|settings|change|blob          the tests' controls of that model (POST, JSON body), and
  /ctl/requests|blobs|state                              what it saw and holds
  /acct/SCENE/ROUTE                                      scripted account server (needs SCRIPT_DIR): answers from
                                                         SCRIPT_DIR/SCENE/ROUTE.json {"status", "body" (text or
                                                         JSON), "bodyFile", "contentType", "delay"}, else 404; every
                                                         request is appended to SCRIPT_DIR/SCENE/log.jsonl

Usage: reader_api_server.py CERT KEY PORT_FILE [PORT_COUNT [SCRIPT_DIR]]; the chosen ports are written to
PORT_FILE, one a line.
"""
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

import reader_sync_model
from parent_watch import end_with_parent

HITS = []
HITS_LOCK = threading.Lock()
SCRIPT_DIR = None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _raw_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _send(self, status, body, headers=None):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def _handle(self):
        url = urlsplit(self.path)
        query = {k: v[-1] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
        raw_body = self._raw_body()
        body = raw_body.decode("utf-8", "replace")
        port = self.server.server_address[1]
        with HITS_LOCK:
            HITS.append({"port": port, "method": self.command, "path": self.path,
                         "token": self.headers.get("BRelmToken")})
        route = url.path
        if route.startswith("/ctl/"):
            reader_sync_model.handle_control(self, route[len("/ctl/"):], raw_body)
            return
        if route.startswith("/api/") and reader_sync_model.is_model_route(route[len("/api/"):]):
            reader_sync_model.handle_model(self, self.command, route[len("/api/"):], query, raw_body)
            return
        if route.startswith("/acct/") and SCRIPT_DIR:
            self._scripted(route[len("/acct/"):], body)
            return
        if route == "/api/respond":
            status = int(query.get("status", "200"))
            text = query.get("body", "")
            headers = {"Location": query["location"]} if "location" in query else {}
            if query.get("stall"):
                data = text.encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Length", str(len(data) + 100))
                self.end_headers()
                self.wfile.write(data)
                self.wfile.flush()
                time.sleep(float(query.get("stall")))
                self.close_connection = True
                return
            self._send(status, text, headers)
        elif route == "/api/echo":
            data = {
                "method": self.command,
                "path": self.path,
                "port": port,
                "token": self.headers.get("BRelmToken"),
                "contentType": self.headers.get("Content-Type"),
                "userAgent": self.headers.get("User-Agent"),
                "body": body,
            }
            self._send(200, json.dumps({"code": 1000, "message": "ok", "data": data}))
        elif route == "/api/redirect":
            n = int(query.get("n", "0"))
            status = int(query.get("status", "302"))
            if n > 0:
                self._send(status, "", {"Location": "/api/redirect?n=%d&status=%d" % (n - 1, status)})
            else:
                self._send(200, json.dumps({"code": 1000, "message": "ok", "data": self.command}))
        elif route == "/api/big":
            n = int(query.get("bytes", "0"))
            self._send(200, '{"code":1000,"message":"' + "x" * n + '","data":"big"}')
        elif route == "/api/range":
            self._send(206, "range " + str(self.headers.get("Range")) + " token " + str(self.headers.get("BRelmToken")))
        elif route == "/api/user/login/security":
            self._send(200, json.dumps({"code": 1000, "message": "ok", "data": {
                "loginSecurityMode": "password_only", "tokenValiditySeconds": 86400}}))
        elif route == "/api/user/login" and self.command == "POST":
            status, answer = reader_sync_model.sign_in(raw_body)
            self._send(status, json.dumps(answer))
        elif route in ("/api/reader/me", "/api/user/info", "/api/user/logout") and \
                reader_sync_model.signed_in_session(self.headers.get("BRelmToken")):
            status, answer = reader_sync_model.session_answer(route[len("/api/"):], self.headers.get("BRelmToken"))
            self._send(status, json.dumps(answer))
        elif route in ("/api/reader/me", "/api/user/info", "/api/user/logout"):
            token = self.headers.get("BRelmToken")
            if token != "good-token":
                self._send(401, json.dumps({"code": 1004, "message": "no session"}))
            elif route == "/api/reader/me" and reader_sync_model.device_removed(token):
                self._send(403, json.dumps({"code": 4000, "message": "DEVICE_REVOKED", "data": None,
                                            "errorKey": "DEVICE_REVOKED"}))
            elif route == "/api/reader/me":
                self._send(200, json.dumps({"code": 1000, "message": "ok", "data": {
                    "userId": 5, "permissions": ["reader_login"], "deviceId": "dev-1", "syncEnabled": True}}))
            elif route == "/api/user/info":
                self._send(200, json.dumps({"code": 1000, "message": "ok", "data": {
                    "id": 5, "userName": "u", "avatar": " /avatars/5.png "}}))
            else:
                self._send(200, json.dumps({"code": 1000, "message": "ok", "data": {"ignored": [1]}}))
        elif route == "/api/hits":
            with HITS_LOCK:
                lines = "\n".join(json.dumps(h) for h in HITS)
            self._send(200, lines)
        else:
            self._send(404, "not found")

    def _scripted(self, rest, body):
        scene, _, name = rest.partition("/")
        if not scene or ".." in rest.split("/"):
            self._send(404, "not found")
            return
        folder = os.path.join(SCRIPT_DIR, scene)
        with HITS_LOCK:
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "log.jsonl"), "a") as log:
                log.write(json.dumps({"method": self.command, "route": name,
                                      "token": self.headers.get("BRelmToken"), "body": body}) + "\n")
        answer_file = os.path.join(folder, name + ".json")
        if not os.path.isfile(answer_file):
            self._send(404, "not found")
            return
        with open(answer_file) as f:
            answer = json.load(f)
        if answer.get("delay"):
            time.sleep(float(answer["delay"]))
        if "bodyFile" in answer:
            with open(answer["bodyFile"], "rb") as f:
                data = f.read()
        else:
            data = answer.get("body", "")
            if not isinstance(data, str):
                data = json.dumps(data)
        status = int(answer.get("status", 200))
        payload = data.encode("utf-8") if isinstance(data, str) else data
        self.send_response(status)
        self.send_header("Content-Type", answer.get("contentType", "application/json"))
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(payload)
        self.close_connection = True

    do_GET = _handle
    do_POST = _handle
    do_DELETE = _handle


def main():
    end_with_parent()
    global SCRIPT_DIR
    cert, key, port_file = sys.argv[1], sys.argv[2], sys.argv[3]
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    SCRIPT_DIR = sys.argv[5] if len(sys.argv) > 5 else None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    servers = []
    for _ in range(count):
        server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.daemon_threads = True
        server.socket = context.wrap_socket(server.socket, server_side=True)
        servers.append(server)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(port_file + ".tmp", "w") as f:
        f.write("\n".join(str(s.server_address[1]) for s in servers) + "\n")
    os.replace(port_file + ".tmp", port_file)
    threading.Event().wait()


if __name__ == "__main__":
    main()
