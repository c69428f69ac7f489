# A second device of a reader account, played by the test: it signs in to the loopback reader-account server and
# speaks the reader API itself (device registration, push, pull with a cursor, upload sessions in parts, covers,
# download tickets and cloud deletion), so what the app sends and what it must receive cross the server as between two
# devices, with nothing written into the server's model by hand.
import hashlib
import http.client
import json
import time
import uuid


class ProtocolDevice:
    """One signed-in device of `user_name` on `server` (a LoopbackServer); its own device id and sequence."""

    def __init__(self, server, user_name, device_id):
        self.server, self.device_id = server, device_id
        self.seq, self.cursor, self.token = 0, 0, None
        signed = self.call("POST", "user/login", {"userName": user_name, "passWord": "pw", "deviceId": device_id})
        self.token = signed["data"]["token"]
        self.seq = self.call("POST", "reader/devices/register",
                             {"deviceId": device_id, "protocolVersion": 1})["data"]["lastClientSeq"]

    def call(self, method, route, body=None, raw=None, headers=None):
        """The envelope of one request; an answer that is not code 1000 raises with the server's key."""
        data = raw if raw is not None else (json.dumps(body).encode("utf-8") if body is not None else None)
        sent = dict(headers or {})
        if raw is None and body is not None:
            sent["Content-Type"] = "application/json"
        if self.token:
            sent["BRelmToken"] = self.token
        status, text = self.send(method, route, data, sent)
        if status != 200:
            raise AssertionError("%s %s was refused: %s %s" % (method, route, status, text[:300]))
        envelope = json.loads(text)
        if envelope.get("code") != 1000:
            raise AssertionError("%s %s answered %r" % (method, route, envelope))
        return envelope

    def send(self, method, route, data, headers):
        """(status, body) of one request; http.client keeps the header names as the server reads them."""
        connection = http.client.HTTPSConnection("127.0.0.1", self.server.port, context=self.server.context,
                                                 timeout=30)
        try:
            connection.request(method, "/api/" + route, body=data, headers=headers)
            answer = connection.getresponse()
            return answer.status, answer.read()
        finally:
            connection.close()

    def push(self, kind, entity_id, payload, operation="UPSERT", base_version=0):
        """Pushes one mutation and answers its result."""
        self.seq += 1
        mutation = {"eventId": str(uuid.uuid4()), "deviceSeq": self.seq, "entityType": kind, "entityId": entity_id,
                    "operation": operation, "baseVersion": base_version, "payload": payload,
                    "occurredAt": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}
        answer = self.call("POST", "reader/sync/push",
                           {"protocolVersion": 1, "deviceId": self.device_id, "mutations": [mutation]})
        return answer["data"]["results"][0]

    def pull(self):
        """Every change since this device's last pull, page after page."""
        changes = []
        while True:
            page = self.call("GET", "reader/sync/pull?cursor=%d" % self.cursor)["data"]
            changes.extend(page["changes"])
            self.cursor = page["nextCursor"]
            if not page["hasMore"]:
                return changes

    def upload_book(self, cloud_id, data, title, file_name):
        """Announces a TXT book and uploads its file in the server's parts, as a device sends a cloud copy."""
        digest = hashlib.sha256(data).hexdigest()
        announced = self.push("PUBLICATION", cloud_id, {
            "publicationType": "ebook", "format": "TXT", "title": title, "author": "Other Device",
            "contentHash": digest, "sizeBytes": len(data), "resourceSyncPolicy": "BOOK_FILE",
            "sourceFileName": file_name, "sourceFileNameKey": file_name.lower(), "userTitle": None,
            "userAuthor": None})
        if announced["status"] != "APPLIED":
            raise AssertionError("the book was not announced: %r" % announced)
        session = self.call("POST", "reader/uploads", {"cloudPublicationId": cloud_id, "sha256": digest,
                                                       "sizeBytes": len(data), "mimeType": "text/plain",
                                                       "extension": "txt"})["data"]
        size = session["chunkSizeBytes"]
        for number in range(1, session["partCount"] + 1):
            self.send_part(session["uploadId"], number, data[(number - 1) * size:number * size])
        done = self.call("POST", "reader/uploads/%s/complete" % session["uploadId"])["data"]
        if done["state"] != "READY" or done["sha256"] != digest:
            raise AssertionError("the upload did not complete: %r" % done)

    def send_part(self, upload_id, number, part):
        boundary = "part-" + uuid.uuid4().hex
        body = ("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"reader-upload-part\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n" % boundary).encode() + part + \
            ("\r\n--%s--\r\n" % boundary).encode()
        self.call("POST", "reader/uploads/%s/parts/%d" % (upload_id, number), raw=body, headers={
            "Content-Type": "multipart/form-data; boundary=" + boundary,
            "X-Content-SHA256": hashlib.sha256(part).hexdigest()})

    def upload_cover(self, cloud_id, image):
        """Sends a cover of the cloud publication as a private blob; answers its blob id."""
        boundary = "cover-" + uuid.uuid4().hex
        body = ("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cover.jpg\"\r\n"
                "Content-Type: image/jpeg\r\n\r\n" % boundary).encode() + image + \
            ("\r\n--%s\r\nContent-Disposition: form-data; name=\"cloudPublicationId\"\r\n\r\n%s\r\n--%s--\r\n"
             % (boundary, cloud_id, boundary)).encode()
        answer = self.call("POST", "reader/blobs/covers", raw=body,
                           headers={"Content-Type": "multipart/form-data; boundary=" + boundary})
        return answer["data"]["blobId"]

    def download(self, cloud_id):
        """The file of a cloud publication, through a download ticket."""
        ticket = self.call("POST", "reader/publications/%s/download" % cloud_id)["data"]
        status, data = self.send("GET", ticket["url"], None, {"BRelmToken": self.token})
        if status != 200:
            raise AssertionError("the ticket's file was refused: %s" % status)
        return data

    def delete(self, cloud_id):
        self.call("DELETE", "reader/publications/" + cloud_id)
