"""The sync and transfer half of the loopback reader-account server: an in-memory account model that speaks the
sync protocol (device registration, bootstrap, pull, push) and the transfer endpoints (upload sessions and parts,
download tickets with ranged reads, restore, comic packages, private blobs), with a queue of scripted faults per
route and a log of the requests it saw. Used by reader_api_server.py; Python 3 stdlib only.

Reference semantics (the oracle the client tests rely on):
  - per account a monotonic serverSeq and a change log; pull returns changes with serverSeq > cursor in pages of
    `pageSize`, nextCursor = the last seq of the page (the cursor itself when the page is empty); a cursor below
    the compaction watermark answers FULL_RESYNC_REQUIRED;
  - push: the new sequences of a batch must continue lastClientSeq of (account, device), else the whole request is
    SYNC_CONFLICT; an eventId seen before (from any device of the account, also twice in one batch) replays its
    stored original result (APPLIED becomes DUPLICATE) and changes nothing; a baseVersion equal to the current
    version, or 0, applies; anything else is a CONFLICT that carries the current snapshot with its "version";
  - the account's preference document is kept as the server keeps it: the pushed fields, and under "extra" the
    document as "reader" and the pushed "fieldClocks" as "readerFieldClocks";
  - an upload session's part size is 4 MiB unless a test asks for another ("settings" {"chunkSize"});
  - a publication's file state ("cloudFileState") is the server's: "READY" once an upload of its file (or the
    commit of its comic package set) completed, "TRASHED" after a cloud deletion, else "NONE"; whatever a pushed
    snapshot says of it is replaced by that, and a completed upload, a deletion and a restore are each a change of
    the publication that every device of the account pulls; so is its cover ("coverBlobId"), the last cover blob
    uploaded with its cloudPublicationId; a file a test places with the controls "blob" (with a
    cloudPublicationId) or "comic" is one the server holds, and a change like an upload's;
  - a mutation the server cannot take is REJECTED with its key and changes nothing: READER_MUTATION_INVALID (an
    unknown entity type or operation, an upsert without an object payload), READER_IDENTIFIER_INVALID (an entity id
    that is empty, over 128 characters or holds control characters; a relation id that is not "<pub>:<shelf>", or
    the membership of a publication the account never held),
    READER_LOCATOR_INVALID (a position whose locator is no object or whose progression is outside 0..1);
  - a publication in the cloud trash takes nothing but its restore: an upsert of it or of a membership on it is
    REJECTED with PUBLICATION_NOT_FOUND (a device that still holds the book sends it again only after restoring
    it), an upload session for it is refused with PUBLICATION_NOT_FOUND and a download ticket with
    CLOUD_FILE_NOT_READY; its deletion and the records of its reading stay as they are;
  - a second live publication under one file-name key ("sourceFileNameKey") is refused with CONFLICT and errorKey
    FILENAME_CONFLICT, its conflict side the held publication with "canonicalCloudPublicationId";
  - a publication's record names the file the server holds: while a book file is held, its "contentHash" and
    "sizeBytes" are that file's, whatever a device pushed, until an upload of another file completes;
  - the preference document is versioned: an upsert needs an integer baseVersion (READER_PREFERENCE_VERSION_REQUIRED),
    one on a version that moved on (base 0 over a held document included) is CONFLICT with errorKey
    READER_PREFERENCE_VERSION_CONFLICT and the held document as its snapshot, and a document that is no object or whose
    "fieldClocks" is no object is READER_PREFERENCE_FIELD_INVALID (those two REJECTED);
  - an upload session is refused with QUOTA_EXCEEDED past the account's quota; its completion checks that every
    part arrived (UPLOAD_INCOMPLETE), the session has not expired (UPLOAD_EXPIRED) and the bytes have the promised
    size and SHA-256 (HASH_MISMATCH); reader/me reports quotaBytes, usedBytes (the files held), reservedBytes (open
    sessions), canAutoSync and canTransferBooks;
  - a session may expire (envelope code 1005) and a device may be removed from the account, by the control
    "expire" / "revoke"; a removed device's sessions are refused DEVICE_REVOKED on reader/me and on every route of
    the account's data (sync, uploads, publications, files and blobs, downloads included) until a sign-in on that
    device admits it again; FULL_RESYNC_REQUIRED answers a cursor before the log's compaction (the control
    "compact" drops the log through a sequence, as a server's clean-up does; the "settings" watermark only moves
    the mark); "refuse" makes the next mutation of a kind REJECTED with a key a client cannot provoke by what it
    sends;
  - tokens are never printed;
  - a second device is simulated by the control "device-push": its mutations go through the same rules as a push
    and come back to the client's pull like any other change ("entities" shows what the account holds).
"""
import hashlib
import json
import threading
import time
import uuid

LOCK = threading.Lock()
ENVELOPE_OK = 1000
PART_SIZE = 4 * 1024 * 1024
DEFAULT_SESSION = {"token": "good-token", "userId": 5, "deviceId": "dev-1"}


def fresh_state():
    return {
        "sessions": {DEFAULT_SESSION["token"]: dict(DEFAULT_SESSION)},
        "accounts": {},
        "faults": {},
        "requests": [],
        "uploads": {},
        "blobs": {},
        "tickets": {},
        "publications": {},
        "pageSize": 100,
        "chunkSize": PART_SIZE,
        "nextBlob": 1,
        "quotaBytes": 1024 * 1024 * 1024,
        "revoked": [],
        "refusals": {},
        "uploadLifetime": 3600.0,
    }


STATE = fresh_state()


def account(user_id):
    acct = STATE["accounts"].get(user_id)
    if acct is None:
        acct = {"seq": 0, "log": [], "entities": {}, "devices": {}, "events": {}, "watermark": 0}
        STATE["accounts"][user_id] = acct
    return acct


def ok(data):
    return 200, {"code": ENVELOPE_OK, "message": "ok", "data": data}


def refusal(status, key, code=4000):
    return status, {"code": code, "message": key, "data": None, "errorKey": key}


def parse_multipart(content_type, body):
    """The parts of a multipart/form-data body as dicts {name, filename, contentType, content (bytes)}."""
    marker = "boundary="
    if marker not in (content_type or ""):
        return None
    boundary = content_type.split(marker, 1)[1].strip().strip('"').encode()
    parts = []
    for chunk in body.split(b"--" + boundary)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, content = chunk.partition(b"\r\n\r\n")
        if content.endswith(b"\r\n"):
            content = content[:-2]
        part = {"name": None, "filename": None, "contentType": None, "content": content}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            name, _, value = line.partition(":")
            if name.lower() == "content-disposition":
                for item in value.split(";"):
                    key, _, val = item.strip().partition("=")
                    if key in ("name", "filename"):
                        part[key] = val.strip('"')
            elif name.lower() == "content-type":
                part["contentType"] = value.strip()
        parts.append(part)
    return parts


def entity_key(kind, entity_id):
    return kind + "\u0000" + entity_id


def record_change(acct, kind, entity_id, operation, snapshot):
    acct["seq"] += 1
    key = entity_key(kind, entity_id)
    entity = acct["entities"].get(key, {"version": 0})
    entity.update({"version": entity["version"] + 1, "snapshot": snapshot, "deleted": operation == "DELETE",
                   "kind": kind, "id": entity_id, "operation": operation, "seq": acct["seq"]})
    acct["entities"][key] = entity
    change = {"serverSeq": acct["seq"], "entityType": kind, "entityId": entity_id, "operation": operation,
              "entityVersion": entity["version"], "snapshot": snapshot}
    acct["log"].append(change)
    return entity


ENTITY_TYPES = ("PUBLICATION", "SHELF", "RELATION", "PROGRESS", "ANNOTATION", "ACTIVITY", "PREFERENCE")


def invalid_identifier(text):
    return not isinstance(text, str) or not text or len(text) > 128 or any(ord(c) < 32 for c in text)


def mutation_refusal(m):
    """The key a server refuses the mutation with before looking at any entity, or None."""
    kind, operation, payload = m.get("entityType"), m.get("operation"), m.get("payload")
    if kind not in ENTITY_TYPES or operation not in ("UPSERT", "DELETE"):
        return "READER_MUTATION_INVALID"
    if invalid_identifier(m.get("entityId")):
        return "READER_IDENTIFIER_INVALID"
    if kind == "RELATION":
        publication, colon, shelf = m["entityId"].partition(":")
        if not colon or invalid_identifier(publication) or invalid_identifier(shelf):
            return "READER_IDENTIFIER_INVALID"
    if operation == "DELETE":
        return None
    if kind == "PREFERENCE":
        if not is_int(m.get("baseVersion")):
            return "READER_PREFERENCE_VERSION_REQUIRED"
        if not isinstance(payload, dict) or not isinstance(payload.get("fieldClocks", {}), dict):
            return "READER_PREFERENCE_FIELD_INVALID"
        return None
    if not isinstance(payload, dict):
        return "READER_MUTATION_INVALID"
    if kind == "PROGRESS":
        progression = payload.get("progression")
        if not isinstance(payload.get("locator"), dict) or (
                progression is not None and (isinstance(progression, bool) or not isinstance(progression, (int, float))
                                             or not 0 <= progression <= 1)):
            return "READER_LOCATOR_INVALID"
    return None


def scripted_refusal(m):
    """The key of a refusal a test asked for (control "refuse") of the next mutation of this entity type, or None:
    the refusals whose cause a client never sends (a malformed locator, an identifier the server cannot take)."""
    queue = STATE["refusals"].get(m.get("entityType")) or []
    return queue.pop(0) if queue else None


def rejected(m, key):
    return {"eventId": m.get("eventId"), "status": "REJECTED", "errorKey": key}


def same_named_publication(acct, entity_id, payload):
    """Another live publication of the account under the payload's file-name key."""
    key = payload.get("sourceFileNameKey") if isinstance(payload, dict) else None
    if not isinstance(key, str) or not key:
        return None
    for other in acct["entities"].values():
        if other["kind"] == "PUBLICATION" and other["id"] != entity_id and not other["deleted"] \
                and isinstance(other["snapshot"], dict) and other["snapshot"].get("sourceFileNameKey") == key:
            return other
    return None


def trashed_publication_refusal(m):
    """PUBLICATION_NOT_FOUND for an upsert of a publication in the cloud trash or of a membership on one."""
    kind, operation = m.get("entityType"), m.get("operation")
    if operation != "UPSERT" or kind not in ("PUBLICATION", "RELATION"):
        return None
    cloud_id = m["entityId"] if kind == "PUBLICATION" else m["entityId"].partition(":")[0]
    return "PUBLICATION_NOT_FOUND" if is_trashed(cloud_id) else None


def is_trashed(cloud_id):
    return bool((STATE["publications"].get(cloud_id) or {}).get("deleted"))


def apply_mutation(acct, m):
    refused = mutation_refusal(m) or scripted_refusal(m) or trashed_publication_refusal(m)
    if refused:
        return rejected(m, refused)
    kind, entity_id = m["entityType"], m["entityId"]
    entity = acct["entities"].get(entity_key(kind, entity_id))
    current = entity["version"] if entity else 0
    base = m["baseVersion"]
    if kind == "PREFERENCE" and preference_version_moved(entity, base):
        return preference_version_conflict(m, entity)
    if base != 0 and base != current:
        conflict = dict(entity["snapshot"]) if entity and isinstance(entity["snapshot"], dict) else {}
        conflict["version"] = current
        return {"eventId": m["eventId"], "status": "CONFLICT", "entityVersion": current,
                "serverSeq": entity["seq"] if entity else None, "conflict": conflict}
    if kind == "RELATION" and m["operation"] == "UPSERT":
        held = acct["entities"].get(entity_key("PUBLICATION", entity_id.partition(":")[0]))
        if held is None:
            # A membership of a publication the account never held (one refused under its file name) names nothing.
            return rejected(m, "READER_IDENTIFIER_INVALID")
    if kind == "PUBLICATION" and m["operation"] == "UPSERT" and (entity is None or entity["deleted"]):
        held = same_named_publication(acct, entity_id, m["payload"])
        if held is not None:
            conflict = dict(held["snapshot"], canonicalCloudPublicationId=held["id"], version=held["version"])
            return {"eventId": m["eventId"], "status": "CONFLICT", "errorKey": "FILENAME_CONFLICT",
                    "entityVersion": held["version"], "serverSeq": held["seq"], "conflict": conflict}
    snapshot = m["payload"]
    if kind == "PREFERENCE" and isinstance(snapshot, dict):
        document = {k: v for k, v in snapshot.items() if k != "fieldClocks"}
        clocks = snapshot.get("fieldClocks")
        snapshot = dict(document, extra={"reader": document,
                                         "readerFieldClocks": clocks if isinstance(clocks, dict) else {}})
    if isinstance(snapshot, dict):
        snapshot = dict(snapshot)
        snapshot.setdefault("occurredAt", m["occurredAt"])
        if kind == "PUBLICATION":
            snapshot.update(server_fields(entity_id))
    entity = record_change(acct, kind, entity_id, m["operation"], snapshot)
    return {"eventId": m["eventId"], "status": "APPLIED", "entityVersion": entity["version"],
            "serverSeq": entity["seq"], "snapshot": snapshot}


def preference_version_moved(entity, base):
    """Whether a preference upsert was made against a version the account's document has moved on from. Base 0 is
    the first document of an account that holds none, never a way past another device's: taking it over a held
    document would drop every field that device changed."""
    if entity is None or entity["deleted"]:
        return base != 0
    return base != entity["version"]


def preference_version_conflict(m, entity):
    """A preference upsert on a moved-on version, answered as a server answers it: CONFLICT with the document the
    account holds (and its version), so that the device merges its fields into it and sends the merge again."""
    held = dict(entity["snapshot"]) if entity and isinstance(entity["snapshot"], dict) else {}
    version = entity["version"] if entity else 0
    held["readerVersion"] = version
    held["version"] = version
    return {"eventId": m["eventId"], "status": "CONFLICT", "errorKey": "READER_PREFERENCE_VERSION_CONFLICT",
            "entityVersion": version, "serverSeq": entity["seq"] if entity else None, "snapshot": held,
            "conflict": held}


def compact_log(acct, through=None):
    """The server's compaction: the change log through serverSeq `through` (all of it by default) is dropped, the
    entities keep what it built, and a device whose cursor lies before the dropped part can no longer be told what
    it missed, so its pull answers FULL_RESYNC_REQUIRED and it rebuilds from the bootstrap snapshot. A cursor at or
    past the compacted point pulls on as before."""
    through = acct["seq"] if through is None else min(int(through), acct["seq"])
    acct["log"] = [c for c in acct["log"] if c["serverSeq"] > through]
    acct["watermark"] = max(acct["watermark"], through)
    return through


def file_state(cloud_id):
    """The publication's file state as this server alone decides it."""
    pub = STATE["publications"].get(cloud_id) or {}
    if pub.get("deleted"):
        return "TRASHED"
    return "READY" if pub.get("blob") is not None or pub.get("comic") else "NONE"


def server_fields(cloud_id):
    """What of a publication's snapshot the server alone decides, whatever a device pushed: its file state, the
    content of the book file it holds and its cover."""
    fields = {"cloudFileState": file_state(cloud_id)}
    blob = STATE["blobs"].get((STATE["publications"].get(cloud_id) or {}).get("blob") or "")
    if blob is not None:
        fields["contentHash"] = hashlib.sha256(blob["bytes"]).hexdigest()
        fields["sizeBytes"] = len(blob["bytes"])
    cover = (STATE["publications"].get(cloud_id) or {}).get("cover")
    if cover is not None:
        fields["coverBlobId"] = cover
    return fields


def used_bytes():
    """The bytes of the book files and comic packages the server holds for publications."""
    held = {p.get("blob") for p in STATE["publications"].values() if p.get("blob") and not p.get("deleted")}
    return sum(len(b["bytes"]) for k, b in STATE["blobs"].items() if k in held or k.startswith("pkg:"))


def reserved_bytes():
    """The bytes promised by upload sessions still open."""
    now = time.time()
    return sum(u["request"].get("sizeBytes", 0) for u in STATE["uploads"].values()
               if u["state"] == "PENDING" and u.get("expiresAt", now + 1) > now)


def completion_refusal(upload):
    """Why an upload session cannot complete, or None: expiry first, then missing parts, then the bytes."""
    if upload["state"] == "ABORTED" or upload.get("expiresAt", time.time() + 1) <= time.time():
        return "UPLOAD_EXPIRED"
    size = upload["request"].get("sizeBytes", 0)
    count = max(1, -(-size // STATE["chunkSize"]))
    if any(n not in upload["parts"] for n in range(1, count + 1)):
        return "UPLOAD_INCOMPLETE"
    data = b"".join(upload["parts"][n] for n in sorted(upload["parts"]))
    promised = upload["request"].get("sha256")
    if len(data) != size or (promised is not None and hashlib.sha256(data).hexdigest() != promised):
        return "HASH_MISMATCH"
    return None


def record_file_change(acct, cloud_id, operation="UPSERT"):
    """A change of the publication's file or cover seen by every device: its snapshot as held, with what the server
    decides of it. A publication the account never announced has nothing to change."""
    entity = acct["entities"].get(entity_key("PUBLICATION", cloud_id))
    if entity is None:
        return
    snapshot = dict(entity["snapshot"]) if isinstance(entity["snapshot"], dict) else {}
    snapshot.update(server_fields(cloud_id))
    record_change(acct, "PUBLICATION", cloud_id, operation, snapshot)


def package_key(upload_request):
    """Where a comic volume package lives once uploaded: the key its download ticket is asked by."""
    return "pkg:" + str(upload_request.get("cloudPublicationId")) + ":" + str(upload_request.get("sha256"))


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


class SyncModel:
    """Answers one request of a model route: (status, body) with a JSON value or bytes as the body."""

    def __init__(self, method, route, query, headers, body):
        self.method, self.route, self.query, self.headers, self.body = method, route, query, headers, body

    def json_body(self):
        try:
            return json.loads(self.body.decode("utf-8"))
        except ValueError:
            return None

    def session(self):
        return STATE["sessions"].get(self.headers.get("BRelmToken"))

    def answer(self):
        session = self.session()
        if session is None:
            return 401, {"code": 1004, "message": "no session", "data": None}
        if session.get("expired"):
            return 401, {"code": 1005, "message": "session expired", "data": None}
        parts = self.route.split("/")
        acct = account(session["userId"])
        if STATE.get("syncDown") and parts[:2] in (["reader", "sync"], ["reader", "devices"]):
            return refusal(503, "SERVER_UNAVAILABLE")
        if removed_device_route(parts, session):
            return refusal(403, "DEVICE_REVOKED")
        if self.route == "reader/devices/register":
            return self.register(acct, session)
        if self.route == "reader/sync/pull":
            return self.pull(acct)
        if self.route == "reader/sync/bootstrap":
            return self.bootstrap(acct)
        if self.route == "reader/sync/push":
            return self.push(acct)
        if parts[:2] == ["reader", "uploads"]:
            return self.uploads(acct, parts[2:])
        if parts[:2] == ["reader", "publications"] and len(parts) >= 3:
            return self.publication(acct, parts[2], parts[3:])
        if parts[:2] == ["reader", "files"] and len(parts) == 3:
            return self.ranged_file(parts[2])
        if self.route in ("reader/blobs/covers", "reader/blobs/annotation-attachments"):
            return self.blob_upload()
        if parts[:2] == ["reader", "blobs"] and len(parts) == 4 and parts[3] == "content":
            blob = STATE["blobs"].get(parts[2])
            if blob is None:
                return refusal(404, "BLOB_NOT_FOUND")
            return 200, blob["bytes"]
        return 404, "not found"

    def protocol_ok(self, body):
        return isinstance(body, dict) and is_int(body.get("protocolVersion")) and body["protocolVersion"] == 1

    def register(self, acct, session):
        body = self.json_body()
        if not self.protocol_ok(body) or not isinstance(body.get("deviceId"), str):
            return refusal(400, "SYNC_REQUEST_INVALID")
        return ok({"lastClientSeq": acct["devices"].get(body["deviceId"], 0)})

    def pull(self, acct):
        try:
            cursor = int(self.query.get("cursor", ""))
        except ValueError:
            return refusal(400, "SYNC_REQUEST_INVALID")
        if acct["watermark"] > 0 and cursor < acct["watermark"]:
            return refusal(409, "FULL_RESYNC_REQUIRED")
        pending = [c for c in acct["log"] if c["serverSeq"] > cursor]
        page = pending[:STATE["pageSize"]]
        next_cursor = page[-1]["serverSeq"] if page else max(cursor, 0)
        return ok({"changes": page, "nextCursor": next_cursor, "hasMore": len(pending) > len(page)})

    def bootstrap(self, acct):
        body = self.json_body()
        if not self.protocol_ok(body) or not isinstance(body.get("bootstrapId"), str):
            return refusal(400, "SYNC_REQUEST_INVALID")
        snapshot = [{"serverSeq": e["seq"], "entityType": e["kind"], "entityId": e["id"], "operation": e["operation"],
                     "entityVersion": e["version"], "snapshot": e["snapshot"]}
                    for e in sorted(acct["entities"].values(), key=lambda e: e["seq"])]
        return ok({"snapshot": snapshot, "cursor": acct["seq"]})

    def push(self, acct):
        body = self.json_body()
        if not self.protocol_ok(body) or not isinstance(body.get("mutations"), list):
            return refusal(400, "SYNC_REQUEST_INVALID")
        device = body.get("deviceId")
        last = acct["devices"].get(device, 0)
        expected = last + 1
        seen = set()
        for m in body["mutations"]:
            if m.get("eventId") in acct["events"] or m.get("eventId") in seen:
                continue
            seen.add(m.get("eventId"))
            if m.get("deviceSeq") != expected:
                return refusal(409, "SYNC_CONFLICT")
            expected += 1
        results = []
        for m in body["mutations"]:
            stored = acct["events"].get(m.get("eventId"))
            if stored is not None:
                replay = dict(stored)
                if replay["status"] == "APPLIED":
                    replay["status"] = "DUPLICATE"
                results.append(replay)
                continue
            result = apply_mutation(acct, m)
            acct["events"][m["eventId"]] = result
            acct["devices"][device] = m["deviceSeq"]
            results.append(result)
        return ok({"results": results})

    def uploads(self, acct, rest):
        if not rest and self.method == "POST":
            body = self.json_body() or {}
            size = body.get("sizeBytes", 0)
            chunk = STATE["chunkSize"]
            upload_id = "up-" + uuid.uuid4().hex[:12]
            if not is_int(size) or size < 0:
                return refusal(400, "UPLOAD_PART_INVALID")
            if is_trashed(str(body.get("cloudPublicationId"))):
                return refusal(409, "PUBLICATION_NOT_FOUND")
            if used_bytes() + reserved_bytes() + size > STATE["quotaBytes"]:
                return refusal(409, "QUOTA_EXCEEDED")
            if body.get("generation") and package_key(body) in STATE["blobs"]:
                # A package of a comic the server already holds: nothing to send.
                return ok({"uploadId": None, "state": "COMPLETED", "chunkSizeBytes": chunk, "maxParallelParts": 1,
                           "partCount": 0, "uploadedParts": [], "blobId": None, "deduplicated": True})
            STATE["uploads"][upload_id] = {"request": body, "parts": {}, "state": "PENDING",
                                           "expiresAt": time.time() + STATE["uploadLifetime"]}
            return ok({"uploadId": upload_id, "state": "PENDING", "chunkSizeBytes": chunk, "maxParallelParts": 2,
                       "partCount": max(1, -(-size // chunk)), "uploadedParts": [], "blobId": None,
                       "deduplicated": False})
        upload = STATE["uploads"].get(rest[0]) if rest else None
        if upload is None:
            return refusal(404, "UPLOAD_NOT_FOUND")
        if len(rest) == 1 and self.method == "DELETE":
            upload["state"] = "ABORTED"
            return ok(None)
        if len(rest) == 1 and self.method == "GET":
            return ok({"uploadId": rest[0], "state": upload["state"], "chunkSizeBytes": STATE["chunkSize"],
                       "maxParallelParts": 2,
                       "partCount": max(1, -(-upload["request"].get("sizeBytes", 0) // STATE["chunkSize"])),
                       "uploadedParts": sorted(upload["parts"]), "blobId": None, "deduplicated": False})
        if len(rest) == 3 and rest[1] == "parts":
            parts = parse_multipart(self.headers.get("Content-Type"), self.body) or []
            files = [p for p in parts if p["name"] == "file"]
            if len(parts) != 1 or not files or files[0]["filename"] != "reader-upload-part":
                return refusal(400, "UPLOAD_PART_INVALID")
            if hashlib.sha256(files[0]["content"]).hexdigest() != self.headers.get("X-Content-SHA256"):
                return refusal(400, "UPLOAD_PART_HASH_MISMATCH")
            upload["parts"][int(rest[2])] = files[0]["content"]
            return ok(None)
        if len(rest) == 2 and rest[1] == "complete":
            refused = completion_refusal(upload)
            if refused:
                return refusal(409, refused)
            data = b"".join(upload["parts"][n] for n in sorted(upload["parts"]))
            digest = hashlib.sha256(data).hexdigest()
            blob_id = STATE["nextBlob"]
            STATE["nextBlob"] += 1
            STATE["blobs"][str(blob_id)] = {"bytes": data, "type": "PUBLICATION_FILE", "parts": []}
            cloud_id = upload["request"].get("cloudPublicationId")
            if upload["request"].get("generation"):
                STATE["blobs"][package_key(upload["request"])] = STATE["blobs"][str(blob_id)]
            elif cloud_id:
                STATE["publications"].setdefault(cloud_id, {})["blob"] = str(blob_id)
                record_file_change(acct, cloud_id)
            upload["state"] = "COMPLETED"
            return ok({"blobId": blob_id, "state": "READY", "sha256": digest, "sizeBytes": len(data)})
        return 404, "not found"

    def ticket_for(self, blob_key):
        blob = STATE["blobs"][blob_key]
        ticket = uuid.uuid4().hex
        STATE["tickets"][ticket] = blob_key
        return ok({"ticket": ticket, "url": "reader/files/" + ticket, "expiresAt": "2099-01-01T00:00:00+00:00",
                   "sizeBytes": len(blob["bytes"]), "sha256": hashlib.sha256(blob["bytes"]).hexdigest(),
                   "mimeType": "application/octet-stream"})

    def publication(self, acct, cloud_id, rest):
        pub = STATE["publications"].setdefault(cloud_id, {})
        if not rest and self.method == "DELETE":
            pub["deleted"] = True
            record_file_change(acct, cloud_id, "DELETE")
            return ok(None)
        if rest == ["restore"] and self.method == "POST":
            if not pub.get("deleted"):
                return refusal(409, "PUBLICATION_NOT_DELETED")
            pub["deleted"] = False
            record_file_change(acct, cloud_id)
            return ok(None)
        if rest == ["download"] and self.method == "POST":
            if pub.get("blob") is None or pub.get("deleted"):
                return refusal(404, "CLOUD_FILE_NOT_READY")
            return self.ticket_for(pub["blob"])
        if rest == ["comic"]:
            if self.method == "GET":
                return ok(pub.get("comic", ""))
            body = self.json_body()
            if not isinstance(body, dict) or not isinstance(body.get("generation"), str) \
                    or not isinstance(body.get("manifestJson"), str):
                return refusal(400, "COMIC_PACKAGE_INVALID")
            pub["pendingComic"] = body["manifestJson"]
            pub["pendingGeneration"] = body["generation"]
            return ok(None)
        if len(rest) == 3 and rest[0] == "comic" and rest[2] == "complete" and self.method == "POST":
            if pub.get("pendingGeneration") != rest[1]:
                return refusal(409, "COMIC_PACKAGE_INVALID")
            pub["comic"] = pub.pop("pendingComic")
            pub["generation"] = pub.pop("pendingGeneration")
            record_file_change(acct, cloud_id)
            return ok(None)
        if len(rest) == 4 and rest[:2] == ["comic", "packages"] and rest[3] == "download":
            key = "pkg:" + cloud_id + ":" + rest[2]
            if key not in STATE["blobs"]:
                return refusal(404, "CLOUD_FILE_NOT_READY")
            return self.ticket_for(key)
        return 404, "not found"

    def ranged_file(self, ticket):
        blob_key = STATE["tickets"].get(ticket)
        if blob_key is None:
            return refusal(404, "DOWNLOAD_TICKET_INVALID")
        data = STATE["blobs"][blob_key]["bytes"]
        wanted = self.headers.get("Range")
        if not wanted:
            return 200, data
        start_text, dash, end_text = wanted[len("bytes="):].partition("-")
        if not wanted.startswith("bytes=") or not dash or end_text or not start_text.isdigit():
            return 416, b""
        start = int(start_text)
        if start >= len(data):
            return 416, b""
        return 206, data[start:], {"Content-Range": "bytes %d-%d/%d" % (start, len(data) - 1, len(data))}

    def blob_upload(self):
        parts = parse_multipart(self.headers.get("Content-Type"), self.body)
        if not parts or parts[0]["name"] != "file":
            return refusal(400, "ANNOTATION_ATTACHMENT_INVALID")
        blob_id = STATE["nextBlob"]
        STATE["nextBlob"] += 1
        kind = "COVER" if self.route.endswith("covers") else "ANNOTATION_ATTACHMENT"
        data = parts[0]["content"]
        STATE["blobs"][str(blob_id)] = {"bytes": data, "type": kind,
                                        "parts": [{k: v for k, v in p.items() if k != "content"} for p in parts],
                                        "texts": {p["name"]: p["content"].decode("utf-8", "replace")
                                                  for p in parts[1:]}}
        cloud_id = STATE["blobs"][str(blob_id)]["texts"].get("cloudPublicationId")
        if kind == "COVER" and cloud_id:
            # The cover of a cloud publication, shown by every device from the publication's next change.
            STATE["publications"].setdefault(cloud_id, {})["cover"] = blob_id
            record_file_change(account(self.session()["userId"]), cloud_id)
        return ok({"blobId": blob_id, "blobType": kind, "sha256": hashlib.sha256(data).hexdigest(),
                   "sizeBytes": len(data), "mimeType": parts[0]["contentType"]})


def removed_device_route(parts, session):
    """Whether the route is one of the account's own data (sync, devices, uploads, publications and their files,
    blobs) asked by a session of a device the account removed: such a device gets none of it, downloads included,
    until a sign-in on it admits it again. The public configuration is nobody's."""
    return parts[:1] == ["reader"] and len(parts) > 1 and parts[1] != "public" \
        and session.get("deviceId") in STATE["revoked"]


def device_removed(token):
    """Whether the session's device is one the account removed."""
    with LOCK:
        session = STATE["sessions"].get(token)
        return bool(session and session.get("deviceId") in STATE["revoked"])


def admit_device(device_id):
    """A sign-in names its device: the account takes that device (back) as its own, as a server admits the device
    of a login it accepts."""
    if device_id in STATE["revoked"]:
        STATE["revoked"].remove(device_id)


def sign_in(raw_body):
    """user/login: any user name with the password "pw" (or "reader-pw", long enough for the sign-in form); the
    account is 5 unless the tests mapped the name to another user id (control "users"). A new session token each
    time, bound to the device the body names."""
    try:
        body = json.loads(raw_body.decode("utf-8"))
    except ValueError:
        body = None
    if not isinstance(body, dict) or not isinstance(body.get("userName"), str) \
            or body.get("passWord") not in ("pw", "reader-pw") or not isinstance(body.get("deviceId"), str):
        return 200, {"code": 4001, "message": "wrong password", "data": None, "errorKey": "LOGIN_FAILED"}
    with LOCK:
        user_id = STATE.setdefault("users", {}).get(body["userName"], 5)
        admit_device(body["deviceId"])
        token = "session-" + uuid.uuid4().hex
        STATE["sessions"][token] = {"token": token, "userId": user_id, "deviceId": body["deviceId"],
                                    "userName": body["userName"], "signedIn": True}
    return 200, {"code": ENVELOPE_OK, "message": "ok", "data": {
        "token": token, "permissions": ["reader_login"],
        "userInfo": {"id": user_id, "userName": body["userName"], "nickName": body["userName"]}}}


def signed_in_session(token):
    with LOCK:
        session = STATE["sessions"].get(token)
        return bool(session and session.get("signedIn"))


def session_answer(route, token):
    """reader/me, user/info and user/logout for a session made by sign_in."""
    with LOCK:
        session = STATE["sessions"].get(token)
        if route == "user/logout":
            STATE["sessions"].pop(token, None)
            return 200, {"code": ENVELOPE_OK, "message": "ok", "data": None}
        if route == "user/info":
            return 200, {"code": ENVELOPE_OK, "message": "ok",
                         "data": {"id": session["userId"], "userName": session["userName"]}}
        if session.get("expired"):
            return 200, {"code": 1005, "message": "session expired", "data": None}
        if session["deviceId"] in STATE["revoked"]:
            return refusal(403, "DEVICE_REVOKED")
        return 200, {"code": ENVELOPE_OK, "message": "ok", "data": {
            "userId": session["userId"], "permissions": ["reader_login"], "deviceId": session["deviceId"],
            "syncEnabled": True, "canAutoSync": True, "canTransferBooks": True,
            "quotaBytes": STATE["quotaBytes"], "usedBytes": used_bytes(), "reservedBytes": reserved_bytes()}}


def other_device_push(user_id, device, mutations):
    """A second device's push, through the same rules as the client's: its sequences continue its own record."""
    acct = account(user_id)
    results = []
    for m in mutations:
        seq = acct["devices"].get(device, 0) + 1
        m = dict(m)
        m.setdefault("eventId", str(uuid.uuid4()))
        m.setdefault("occurredAt", int(time.time() * 1000))
        m.setdefault("operation", "UPSERT")
        # A device that pulled before it pushed: on the version the account holds, unless the test names one.
        held = acct["entities"].get(entity_key(m.get("entityType", ""), m.get("entityId", "")))
        m.setdefault("baseVersion", held["version"] if held else 0)
        m["deviceSeq"] = seq
        result = apply_mutation(acct, m)
        acct["events"][m["eventId"]] = result
        acct["devices"][device] = seq
        results.append(result)
    return results


# "reader/public/" answers only what a test queues for it (the OneDrive configuration).
MODEL_PREFIXES = ("reader/devices/", "reader/sync/", "reader/uploads", "reader/publications/", "reader/files/",
                  "reader/blobs/", "reader/public/")


def is_model_route(route):
    return route.startswith(MODEL_PREFIXES)


def take_fault(queue, raw_body):
    """The first queued fault that serves this request: one with "device" serves only requests whose body names
    that deviceId (the others pass it by); one with "standing" stays queued for the next request until it is
    cleared; any other serves once."""
    for i, fault in enumerate(queue):
        if fault.get("device") is not None:
            try:
                device = json.loads(raw_body or b"{}").get("deviceId")
            except (ValueError, AttributeError):
                device = None
            if device != fault["device"]:
                continue
        return fault if fault.get("standing") else queue.pop(i)
    return {}


def handle_model(handler, method, route, query, raw_body):
    """Answers a model route through the handler; faults queued for the route come first."""
    headers = {k: v for k, v in handler.headers.items()}
    with LOCK:
        STATE["requests"].append({"method": method, "route": route, "query": query, "at": time.time(),
                                  "headers": {k: v for k, v in headers.items() if k != "BRelmToken"},
                                  "hasToken": "BRelmToken" in headers,
                                  "body": raw_body.decode("utf-8", "replace")})
        # A fault queued for "<folder>/*" serves any route in that folder (download tickets are random).
        queue = STATE["faults"].get(route) or STATE["faults"].get(route.rsplit("/", 1)[0] + "/*") or []
        fault = take_fault(queue, raw_body)
        if fault.get("status") is not None or fault.get("bigSnapshot") or fault.get("manySnapshot"):
            answer = (fault.get("status", 200), fault.get("body", ""))
        else:
            answer = None
    if fault.get("delay"):
        time.sleep(float(fault["delay"]))
    if answer is None:
        with LOCK:
            answer = SyncModel(method, route, query, headers, raw_body).answer()
    if fault.get("drop"):
        handler.close_connection = True
        return
    status, body = answer[0], answer[1]
    extra = answer[2] if len(answer) > 2 else {}
    if fault.get("bigSnapshot"):
        change = {"serverSeq": 1, "entityType": "SHELF", "entityId": "big", "operation": "UPSERT",
                  "entityVersion": 1, "snapshot": "x" * int(fault["bigSnapshot"])}
        body = {"code": 1000, "message": "ok",
                "data": {"snapshot": [change], "cursor": 1} if route.endswith("bootstrap")
                else {"changes": [change], "nextCursor": 1, "hasMore": False}}
    if fault.get("manySnapshot"):
        # {"count": N, "size": S}: a first-sync snapshot of N shelves of about S bytes each, written straight as
        # bytes (a tree of that many objects would cost the server more than the client it tests).
        many = fault["manySnapshot"]
        filler = b"x" * int(many["size"])
        changes = b",".join(
            b'{"serverSeq":%d,"entityType":"SHELF","entityId":"s%d","operation":"UPSERT","entityVersion":1,'
            b'"snapshot":{"name":"' % (i + 1, i) + filler + b'"}}' for i in range(int(many["count"])))
        body = b'{"code":1000,"message":"ok","data":{"snapshot":[' + changes + b'],"cursor":%d}}' % int(many["count"])
    if fault.get("bigBody"):
        body = b'{"code":1000,"message":"' + b"x" * int(fault["bigBody"]) + b'","data":null}'
    if isinstance(body, (dict, list)):
        data, content_type = json.dumps(body).encode("utf-8"), "application/json"
    elif isinstance(body, str):
        data, content_type = body.encode("utf-8"), "application/json"
    else:
        data, content_type = body, "application/octet-stream"
    handler.close_connection = True
    try:
        handler.send_response(status)
        for name, value in extra.items():
            handler.send_header(name, value)
        handler.send_header("Content-Type", content_type)
        handler.send_header("Content-Length", str(len(data)))
        handler.send_header("Connection", "close")
        handler.end_headers()
        if fault.get("stall"):
            handler.wfile.write(data[: len(data) // 2])
            handler.wfile.flush()
            time.sleep(float(fault["stall"]))
        else:
            handler.wfile.write(data)
    except OSError:
        pass  # the client hung up, as a client that caps a body does


def handle_control(handler, route, raw_body):
    """/ctl/ routes of the tests: reset, sessions, faults, settings, seeded changes and blobs, the request log."""
    body = json.loads(raw_body.decode("utf-8")) if raw_body else {}
    with LOCK:
        if route == "reset":
            STATE.clear()
            STATE.update(fresh_state())
            answer = {}
        elif route == "session":
            STATE["sessions"][body["token"]] = body
            answer = {}
        elif route == "fault":
            # {"route": R, "fault": F} queues F for R; {"route": R, "clear": true} drops every fault queued for R.
            if body.get("clear"):
                STATE["faults"].pop(body["route"], None)
            else:
                STATE["faults"].setdefault(body["route"], []).append(body["fault"])
            answer = {}
        elif route == "settings":
            for key in ("pageSize", "chunkSize", "syncDown", "quotaBytes", "uploadLifetime"):
                if key in body:
                    STATE[key] = body[key]
            if "watermark" in body:
                account(body["userId"])["watermark"] = body["watermark"]
            if "devices" in body:
                account(body["userId"])["devices"].update(body["devices"])
            answer = {}
        elif route == "change":
            record_change(account(body["userId"]), body["entityType"], body["entityId"], body["operation"],
                          body.get("snapshot"))
            answer = {}
        elif route == "blob":
            STATE["blobs"][body["key"]] = {"bytes": bytes.fromhex(body["hex"]), "type": body.get("type", "FILE"),
                                           "parts": []}
            if body.get("cloudPublicationId"):
                STATE["publications"].setdefault(body["cloudPublicationId"], {})["blob"] = body["key"]
                for acct in STATE["accounts"].values():
                    record_file_change(acct, body["cloudPublicationId"])
            answer = {}
        elif route == "expire":
            # {"token": T} or {"deviceId": D}: that session (every session of the device) answers 1005 from now on.
            for session in STATE["sessions"].values():
                if session.get("token") == body.get("token") or session.get("deviceId") == body.get("deviceId"):
                    session["expired"] = True
            answer = {}
        elif route == "refuse":
            # {"entityType": K, "errorKey": E}: the next mutation of kind K is REJECTED with E.
            STATE["refusals"].setdefault(body["entityType"], []).append(body["errorKey"])
            answer = {}
        elif route == "compact":
            # {"userId": U[, "throughSeq": N]}: the account's log compacted through N (all of it by default).
            answer = {"through": compact_log(account(body["userId"]), body.get("throughSeq"))}
        elif route == "revoke":
            STATE["revoked"].append(body["deviceId"])
            answer = {}
        elif route == "users":
            STATE.setdefault("users", {}).update(body)
            answer = {}
        elif route == "device-push":
            answer = other_device_push(body["userId"], body.get("deviceId", "dev-2"), body["mutations"])
        elif route == "entities":
            answer = [{"entityType": e["kind"], "entityId": e["id"], "version": e["version"], "seq": e["seq"],
                       "deleted": e["deleted"], "snapshot": e["snapshot"]}
                      for e in sorted(account(body["userId"])["entities"].values(), key=lambda e: e["seq"])]
        elif route == "comic":
            STATE["publications"].setdefault(body["cloudPublicationId"], {})["comic"] = body["manifest"]
            for sha, hexdata in body.get("packages", {}).items():
                STATE["blobs"]["pkg:" + body["cloudPublicationId"] + ":" + sha] = {
                    "bytes": bytes.fromhex(hexdata), "type": "COMIC_PACKAGE", "parts": []}
            for acct in STATE["accounts"].values():
                record_file_change(acct, body["cloudPublicationId"])
            answer = {}
        elif route == "requests":
            answer = STATE["requests"]
        elif route == "blobs":
            answer = {k: {"type": v["type"], "parts": v["parts"], "texts": v.get("texts", {}),
                          "sha256": hashlib.sha256(v["bytes"]).hexdigest()} for k, v in STATE["blobs"].items()}
        elif route == "publications":
            answer = STATE["publications"]
        elif route == "state":
            answer = {str(k): {"seq": a["seq"], "devices": a["devices"], "events": len(a["events"])}
                      for k, a in STATE["accounts"].items()}
        else:
            answer = None
    data = json.dumps(answer).encode("utf-8")
    handler.send_response(200 if answer is not None else 404)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(len(data)))
    handler.send_header("Connection", "close")
    handler.end_headers()
    handler.wfile.write(data)
    handler.close_connection = True
