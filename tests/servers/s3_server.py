#!/usr/bin/env python3
"""A loopback S3 stand-in for the host's S3-source tests: one bucket, ListObjectsV2 and GetObject, and a
Signature Version 4 check written here independently of the host's signer.

It listens on 127.0.0.1 only and speaks plain HTTP. Its state comes from a JSON file that the test writes (read
again for every request):

  bucket        the bucket name; requests name it in the path ("/bucket/key", path style) or in the Host header
                ("bucket.<host>", virtual-hosted style)
  access_key    the access key id it accepts
  secret        its secret key
  objects       {key: {"body": text, "etag": text}}, {key: {"body_file": path}} (the bytes of a file), or {key: text}
  max_keys      a cap on keys per answer below the request's max-keys (to force continuation tokens)
  delay         seconds to wait before answering (a stalled store)
  (a request whose SignedHeaders name a header it did not send fails its signature check, as on a real store)
  endless       true: every listing answer is truncated with a further token and no keys (a store that never ends)

Every request except GET /__hits is logged; GET /__hits answers the log as JSON lines (method, host, path, query,
the Range, If-Match, x-amz-security-token headers and whether the signature matched).

Usage: s3_server.py STATE_FILE PORT_FILE; the chosen port is written to PORT_FILE.
"""
import hashlib
import hmac
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape
from parent_watch import end_with_parent

HITS = []
HITS_LOCK = threading.Lock()
STATE_FILE = None
UNRESERVED = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~"


def load_state():
    try:
        with open(STATE_FILE, "r", encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def uri_encode(text, keep_slash):
    safe = UNRESERVED + ("/" if keep_slash else "")
    return "".join(ch if ch in safe else "".join("%%%02X" % b for b in ch.encode("utf-8")) for ch in text)


def expected_signature(handler, state, raw_path, raw_query):
    auth = handler.headers.get("Authorization") or ""
    if not auth.startswith("AWS4-HMAC-SHA256 "):
        return False
    parts = dict(p.strip().split("=", 1) for p in auth[len("AWS4-HMAC-SHA256 "):].split(","))
    credential = parts.get("Credential", "").split("/")
    if len(credential) != 5 or credential[0] != state.get("access_key"):
        return False
    date, region = credential[1], credential[2]
    signed = parts.get("SignedHeaders", "").split(";")
    if "host" not in signed or "x-amz-date" not in signed or "x-amz-content-sha256" not in signed:
        return False
    # As a real store: the signature covers the headers that arrived, so one that is named but was not sent
    # (an HTTP client drops headers without a value) makes the signature fail.
    if any(handler.headers.get(name) is None for name in signed):
        return False
    pairs = urllib.parse.parse_qsl(raw_query, keep_blank_values=True)
    query = "&".join("%s=%s" % kv for kv in sorted((uri_encode(k, False), uri_encode(v, False)) for k, v in pairs))
    headers = "".join("%s:%s\n" % (name, " ".join((handler.headers.get(name) or "").split())) for name in signed)
    canonical = "\n".join([handler.command, raw_path, query, headers, ";".join(signed),
                           handler.headers.get("x-amz-content-sha256") or ""])
    amz_date = handler.headers.get("x-amz-date") or ""
    scope = "%s/%s/s3/aws4_request" % (date, region)
    to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(canonical.encode()).hexdigest()])
    key = ("AWS4" + state.get("secret", "")).encode()
    for piece in (date, region, "s3", "aws4_request"):
        key = hmac.new(key, piece.encode(), hashlib.sha256).digest()
    return hmac.compare_digest(hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest(), parts.get("Signature", ""))


def object_of(value):
    """An object of the state file with its body as bytes."""
    obj = dict(value) if isinstance(value, dict) else {"body": value}
    if "body_file" in obj:
        with open(obj["body_file"], "rb") as f:
            obj["body"] = f.read()
    else:
        obj["body"] = obj.get("body", "").encode()
    return obj


def error_xml(code):
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>%s</Code><Message>%s</Message></Error>"
            % (code, code)).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        raw_path, _, raw_query = self.path.partition("?")
        if raw_path == "/__hits":
            with HITS_LOCK:
                data = "".join(json.dumps(h) + "\n" for h in HITS).encode()
            return self.reply(200, data, {"Content-Type": "application/x-ndjson"})
        state = load_state()
        host = (self.headers.get("Host") or "").rsplit(":", 1)[0]
        bucket = state.get("bucket", "")
        signature_ok = expected_signature(self, state, raw_path, raw_query)
        hit = {"method": self.command, "host": host, "path": raw_path, "query": raw_query,
               "signature_ok": signature_ok}
        for name in ("Range", "If-Match", "x-amz-security-token"):
            if self.headers.get(name) is not None:
                hit[name] = self.headers.get(name)
        with HITS_LOCK:
            HITS.append(hit)
        if state.get("delay"):
            time.sleep(float(state["delay"]))
        if host.startswith(bucket + "."):
            key_path = raw_path[1:]
        elif raw_path.startswith("/" + bucket + "/") or raw_path == "/" + bucket:
            key_path = raw_path[len(bucket) + 2:]
        else:
            return self.reply(404, error_xml("NoSuchBucket"))
        if not signature_ok:
            return self.reply(403, error_xml("SignatureDoesNotMatch"))
        objects = {k: object_of(v) for k, v in state.get("objects", {}).items()}
        if key_path == "":
            return self.list_objects(state, objects, dict(urllib.parse.parse_qsl(raw_query, keep_blank_values=True)))
        key = urllib.parse.unquote(key_path)
        if key not in objects:
            return self.reply(404, error_xml("NoSuchKey"))
        obj = objects[key]
        body = obj["body"]
        etag = obj.get("etag", '"%s"' % hashlib.md5(body).hexdigest())
        if self.headers.get("If-Match") is not None and self.headers.get("If-Match") != etag:
            return self.reply(412, error_xml("PreconditionFailed"))
        status = 200
        rng = self.headers.get("Range")
        if rng and rng.startswith("bytes=") and rng.endswith("-"):
            body = body[int(rng[6:-1]):]
            status = 206
        return self.reply(status, body, {"ETag": etag})

    def list_objects(self, state, objects, query):
        if query.get("list-type") != "2":
            return self.reply(400, error_xml("InvalidArgument"))
        prefix = query.get("prefix", "")
        delimiter = query.get("delimiter")
        limit = min(int(query.get("max-keys", "1000")), int(state.get("max_keys", 1000)))
        if state.get("endless"):
            token = str(int(query.get("continuation-token", "0")) + 1)
            xml = ("<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>%s"
                   "</NextContinuationToken></ListBucketResult>" % token)
            return self.reply(200, xml.encode(), {"Content-Type": "application/xml"})
        entries = []  # (sort key, kind, value, size)
        seen_prefixes = set()
        for key in sorted(objects):
            if not key.startswith(prefix):
                continue
            rest = key[len(prefix):]
            if delimiter and delimiter in rest:
                common = prefix + rest[:rest.index(delimiter) + len(delimiter)]
                if common not in seen_prefixes:
                    seen_prefixes.add(common)
                    entries.append((common, "prefix", common, None))
                continue
            entries.append((key, "key", key, len(objects[key]["body"])))
        start = int(query.get("continuation-token", "0"))
        page = entries[start:start + limit]
        truncated = start + limit < len(entries)
        xml = ['<?xml version="1.0" encoding="UTF-8"?>',
               '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">',
               "<Name>%s</Name><Prefix>%s</Prefix><KeyCount>%d</KeyCount>" % (escape(state.get("bucket", "")),
                                                                            escape(prefix), len(page)),
               "<IsTruncated>%s</IsTruncated>" % ("true" if truncated else "false")]
        if truncated:
            xml.append("<NextContinuationToken>%d</NextContinuationToken>" % (start + limit))
        for _, kind, value, size in page:
            if kind == "prefix":
                xml.append("<CommonPrefixes><Prefix>%s</Prefix></CommonPrefixes>" % escape(value))
            else:
                xml.append("<Contents><Key>%s</Key><Size>%d</Size></Contents>" % (escape(value), size))
        xml.append("</ListBucketResult>")
        return self.reply(200, "".join(xml).encode(), {"Content-Type": "application/xml"})

    def reply(self, status, data, headers=None):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that gives up early (a cancel) is part of the tests


def main():
    end_with_parent()
    global STATE_FILE
    STATE_FILE = sys.argv[1]
    server = Server(("127.0.0.1", 0), Handler)
    with open(sys.argv[2] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]) + "\n")
    os.replace(sys.argv[2] + ".tmp", sys.argv[2])
    server.serve_forever()


if __name__ == "__main__":
    main()
