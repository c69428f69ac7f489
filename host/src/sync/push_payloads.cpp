// Per-kind resolution of outbox events into their server kind, server entity id and payload.
#include "sync/push_payloads.hpp"

#include <cmath>
#include <optional>

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "db/roaming_preference_document.hpp"
#include "platform/clock.hpp"
#include "platform/text.hpp"
#include "sync/entity_bindings.hpp"
#include "sync/publication_payload.hpp"
#include "sync/sync_locator.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// An event without a payload and one whose payload does not parse both give none, so callers
// cannot tell them apart and treat them alike.
std::optional<json::value> own_payload(const OutboxEvent& event) {
  if (!event.payload_json) return std::nullopt;
  auto parsed = parse_json_strict(*event.payload_json);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Picks the payload in a fixed order: the current library state, then the event's own payload,
// then an empty object. An event queued before later edits therefore sends the newest state, and
// its own payload matters only when the current state is absent.
json::value current_else_own(std::optional<json::value> current, const OutboxEvent& event) {
  if (current) return std::move(*current);
  if (auto own = own_payload(event)) return std::move(*own);
  return json::object();
}

// Turns a missing cloud id into an error with the caller's text, while a database error passes
// through unchanged. Callers can therefore use the returned id without a further check.
LibraryResult<std::string> required_cloud_publication(LibraryDatabase& db, std::string_view account,
                                                      std::string_view publication_id, const char* missing_text) {
  auto found = find_cloud_publication_id(db, account, publication_id);
  if (!found) return found.error();
  if (!*found) return LibraryError::other(missing_text);
  return std::move(**found);
}

// The event names the local publication, while the resolution carries its cloud id. A publication
// no longer in the library still resolves as long as a cloud id is found, with the event's own
// payload.
LibraryResult<PushResolution> resolve_publication(LibraryDatabase& db, std::string_view account,
                                                  const OutboxEvent& event) {
  auto cloud_id = required_cloud_publication(db, account, event.entity_id, PUBLICATION_NOT_BOUND_TEXT);
  if (!cloud_id) return cloud_id.error();
  auto current = load_local_publication_payload(db, event.entity_id);
  if (!current) return current.error();
  std::optional<json::value> value;
  if (*current) value = json::value(std::move(**current));
  return PushResolution{"PUBLICATION", std::move(*cloud_id), current_else_own(std::move(value), event)};
}

LibraryResult<PushResolution> resolve_shelf(LibraryDatabase& db, std::string_view account, const OutboxEvent& event) {
  auto cloud_id = ensure_entity_binding(db, account, "SHELF", event.entity_id, event.entity_id);
  if (!cloud_id) return cloud_id.error();
  // SQLite builds the JSON text itself, so the row comes back as one column that is parsed again
  // below.
  auto row = db.query_optional(
      "SELECT json_object('color', color, 'icon', icon, 'name', name, 'sortOrder', sort_order) FROM shelf "
      "WHERE id = ?1",
      [](const Row& r) { return r.optional_text(0); }, event.entity_id);
  if (!row) return row.error();
  std::optional<json::value> current;
  // Three layers are unwrapped here: the query result, the row that may not exist, and the column
  // that may be NULL. Text that does not parse leaves `current` empty, and the event's own payload
  // is used.
  if (*row && **row)
    if (auto parsed = parse_json_strict(***row)) current = std::move(*parsed);
  return PushResolution{"SHELF", std::move(*cloud_id), current_else_own(std::move(current), event)};
}

LibraryResult<PushResolution> resolve_relation(LibraryDatabase& db, std::string_view account,
                                               const OutboxEvent& event) {
  // The id is split at its first colon: "p1:s1" gives publication "p1" and shelf "s1", and any
  // later colon stays in the shelf part.
  const auto colon = event.entity_id.find(':');
  if (colon == std::string::npos) return LibraryError::other(RELATION_ID_INVALID_TEXT);
  const std::string publication_id = event.entity_id.substr(0, colon);
  const std::string shelf_id = event.entity_id.substr(colon + 1);
  // The publication is looked up first, so a relation whose publication has no cloud id fails
  // before the shelf's binding is touched.
  auto cloud_publication = required_cloud_publication(db, account, publication_id, RELATION_NOT_BOUND_TEXT);
  if (!cloud_publication) return cloud_publication.error();
  auto cloud_shelf = ensure_entity_binding(db, account, "SHELF", shelf_id, shelf_id);
  if (!cloud_shelf) return cloud_shelf.error();
  json::object payload;
  payload["cloudPublicationId"] = *cloud_publication;
  payload["shelfId"] = *cloud_shelf;
  // The server's relation id joins the two cloud ids, not the local ones from the event. The
  // event's own payload is not read, so an upsert and a delete of one pair resolve alike.
  return PushResolution{"RELATION", *cloud_publication + ":" + *cloud_shelf, std::move(payload)};
}

struct StoredPosition {
  std::string locator_json;
  double progression = 0;
  std::string occurred_at;
};

LibraryResult<std::optional<StoredPosition>> stored_position(LibraryDatabase& db, std::string_view account,
                                                             std::string_view publication_id) {
  auto live = db.query_optional(
      "SELECT locator_json, progression, updated_at FROM reading_progress WHERE publication_id = ?1",
      [](const Row& r) { return StoredPosition{r.text(0), r.real(1), r.text(2)}; }, publication_id);
  // Returns on an error as well as on a found row; only a successful query without a row goes on
  // to the history of deleted publications.
  if (!live || *live) return live;
  // A history row without an account matches any account. Rows whose locator is NULL hold no
  // position and are left out.
  return db.query_optional(
      "SELECT progress_locator_json, progress_progression, progress_updated_at FROM "
      "reader_deleted_publication_history WHERE publication_id = ?1 AND (account_id = ?2 OR account_id IS NULL) "
      "AND progress_locator_json IS NOT NULL",
      [](const Row& r) { return StoredPosition{r.text(0), r.real(1), r.text(2)}; }, publication_id, account);
}

// Takes the position from the first source that has one: the live progress row, the
// deleted-publication history, then the event's payload. A stored position wins even for a delete
// event.
LibraryResult<PushResolution> resolve_progress(LibraryDatabase& db, std::string_view account,
                                               const OutboxEvent& event) {
  auto cloud_id = required_cloud_publication(db, account, event.entity_id, PROGRESS_NOT_BOUND_TEXT);
  if (!cloud_id) return cloud_id.error();
  auto stored = stored_position(db, account, event.entity_id);
  if (!stored) return stored.error();

  json::value locator;
  double progression = 0;
  std::string occurred_at;
  if (*stored) {
    auto normalized = normalize_locator_for_sync(db, account, event.entity_id, std::nullopt,
                                                 (*stored)->locator_json, (*stored)->progression);
    if (!normalized) return normalized.error();
    locator = std::move(normalized->value);
    progression = (*stored)->progression;
    occurred_at = (*stored)->occurred_at;
  } else {
    json::value own = current_else_own(std::nullopt, event);
    if (event.operation == "delete") {
      // With nothing stored, a delete sends its whole payload as the locator, takes the event's
      // creation time and leaves the progression at 0.
      locator = std::move(own);
      occurred_at = event.created_at;
    } else {
      const auto* object = own.if_object();
      const auto* time = object ? object->if_contains("occurredAt") : nullptr;
      // An upsert with nothing stored must bring its own time. A missing, non-text or blank one is
      // an error, and the event's creation time is not used in its place.
      if (!time || !time->is_string() || trim_unicode_space(time->get_string()).empty())
        return LibraryError::other(PROGRESS_TIME_MISSING_TEXT);
      occurred_at = std::string(time->get_string());
      // `object` cannot be null from here on, because the time checked above was found through it.
      // A missing or non-numeric progression stays 0.
      const auto* number = object->if_contains("progression");
      if (number && number->is_number()) progression = number->to_number<double>();
      const auto* member = object->if_contains("locator");
      // A payload without a "locator" member is taken to be the locator itself.
      locator = member ? *member : own;
    }
  }
  json::object payload;
  // `revision` points into the locator, so it has to be read into the payload before the locator
  // is moved there. A missing or non-text revision becomes an empty string.
  const auto* locator_object = locator.if_object();
  const auto* revision = locator_object ? locator_object->if_contains("engineRevision") : nullptr;
  payload["engineRevision"] = revision && revision->is_string() ? revision->get_string() : json::string();
  payload["locator"] = std::move(locator);
  payload["occurredAt"] = occurred_at;
  // JSON has no NaN or infinity, so such a progression is sent as null.
  payload["progression"] = std::isfinite(progression) ? json::value(progression) : json::value(nullptr);
  return PushResolution{"PROGRESS", std::move(*cloud_id), std::move(payload)};
}

LibraryResult<void> mark_note_image_for_upload(LibraryDatabase& db, std::string_view account,
                                               std::string_view note_id) {
  // Adds a pending row only for a live note that has an image and no attachment row yet for this
  // account. Repeated calls thus leave an existing row, with its blob id and flag, as it is. A
  // hash that is not 64 characters long is stored as NULL.
  auto inserted = db.execute(
      "INSERT INTO reader_annotation_attachment_binding (account_id, local_annotation_id, attachment_blob_id, "
      "content_sha256, pending_upload, updated_at) SELECT ?1, n.id, NULL, CASE WHEN "
      "length(n.image_content_sha256) = 64 THEN n.image_content_sha256 END, 1, ?3 FROM reader_note n "
      "WHERE n.id = ?2 AND n.is_deleted = 0 AND n.image_relative_path IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
      "reader_annotation_attachment_binding b WHERE b.account_id = ?1 AND b.local_annotation_id = n.id)",
      account, note_id, now_rfc3339_utc());
  if (!inserted) return inserted.error();
  return {};
}

// The member order matters: the row mapper in resolve_annotation fills this by position, in the
// order of its SELECT list.
struct NoteRow {
  std::string publication_id, annotation_kind, target_kind, locator_json, color;
  std::optional<std::string> quote_text, note_text, tags_json;
  std::optional<std::int64_t> attachment_blob_id;
};

json::value push_text_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return json::value(*text);
}

LibraryResult<PushResolution> resolve_annotation(LibraryDatabase& db, std::string_view account,
                                                 const OutboxEvent& event, bool has_frozen_payload) {
  auto cloud_id = ensure_entity_binding(db, account, "ANNOTATION", event.entity_id, event.entity_id);
  if (!cloud_id) return cloud_id.error();
  // With a frozen payload only the kind and cloud id are resolved. The null payload is a
  // placeholder, and neither the note nor its image is touched.
  if (has_frozen_payload) return PushResolution{"ANNOTATION", std::move(*cloud_id), nullptr};
  // A delete must not queue the note's image for upload, so only other operations mark it.
  if (event.operation != "delete")
    if (auto marked = mark_note_image_for_upload(db, account, event.entity_id); !marked) return marked.error();

  // The account test belongs in the join condition; in the WHERE clause it would drop notes that
  // have no attachment row. Notes flagged as deleted are not filtered out, so they still resolve
  // from their row.
  auto note = db.query_optional(
      "SELECT n.publication_id, n.annotation_kind, n.target_kind, n.locator_json, n.color, n.quote_text, "
      "n.note_text, n.tags_json, b.attachment_blob_id FROM reader_note n LEFT JOIN "
      "reader_annotation_attachment_binding b ON b.local_annotation_id = n.id AND b.account_id = ?2 "
      "WHERE n.id = ?1",
      [](const Row& r) {
        return NoteRow{r.text(0),          r.text(1),          r.text(2),          r.text(3),
                       r.text(4),          r.optional_text(5), r.optional_text(6), r.optional_text(7),
                       r.optional_integer(8)};
      },
      event.entity_id, account);
  if (!note) return note.error();
  if (!*note) return PushResolution{"ANNOTATION", std::move(*cloud_id), current_else_own(std::nullopt, event)};
  const NoteRow& n = **note;

  auto cloud_publication = required_cloud_publication(db, account, n.publication_id, ANNOTATION_NOT_BOUND_TEXT);
  if (!cloud_publication) return cloud_publication.error();
  auto locator = normalize_locator_for_sync(db, account, n.publication_id, n.target_kind, n.locator_json, 0.0);
  if (!locator) return locator.error();

  // Missing or unparsable tags are sent as an empty list and do not fail the push.
  json::value tags = json::array();
  if (n.tags_json)
    if (auto parsed = parse_json_strict(*n.tags_json)) tags = std::move(*parsed);
  json::object payload;
  payload["annotationId"] = *cloud_id;
  payload["annotationType"] = n.annotation_kind;
  // Null until the attachment row has a blob id, which includes a note whose image was marked just
  // above.
  payload["attachmentBlobId"] =
      n.attachment_blob_id ? json::value(*n.attachment_blob_id) : json::value(nullptr);
  payload["body"] = push_text_or_null(n.note_text);
  payload["cloudPublicationId"] = *cloud_publication;
  payload["color"] = n.color;
  payload["excerpt"] = push_text_or_null(n.quote_text);
  payload["locator"] = std::move(locator->value);
  payload["tags"] = std::move(tags);
  payload["targetType"] = n.target_kind;
  return PushResolution{"ANNOTATION", std::move(*cloud_id), std::move(payload)};
}

LibraryResult<PushResolution> resolve_statistic(LibraryDatabase& db, std::string_view account,
                                                const OutboxEvent& event) {
  auto cloud_id = required_cloud_publication(db, account, event.entity_id, STATISTIC_NOT_BOUND_TEXT);
  if (!cloud_id) return cloud_id.error();
  // Only the epoch is taken from the event. An integer 3 is kept, while a missing payload, a
  // missing member or the text "3" leaves it at 0.
  std::int64_t epoch = 0;
  if (auto own = own_payload(event))
    if (const auto* object = own->if_object())
      if (const auto* member = object->if_contains("historyEpoch"); member && member->is_int64())
        epoch = member->get_int64();
  // Date, session count and seconds are fixed, so statistic events differ only in publication and
  // epoch.
  json::object payload;
  payload["activityDate"] = "1970-01-01";
  payload["cloudPublicationId"] = *cloud_id;
  payload["historyEpoch"] = epoch;
  payload["sessionCount"] = 0;
  payload["totalSeconds"] = 0;
  return PushResolution{"ACTIVITY", std::move(*cloud_id), std::move(payload)};
}

LibraryResult<PushResolution> resolve_activity_component(LibraryDatabase& db, std::string_view account,
                                                         const OutboxEvent& event) {
  json::value base = current_else_own(std::nullopt, event);
  // The part before the first colon is the default publication id, or the whole id when there is
  // no colon. A "publicationId" text in the payload overrides it, so "p1:x" with "p2" in the
  // payload resolves p2.
  std::string publication_id = event.entity_id.substr(0, event.entity_id.find(':'));
  if (const auto* object = base.if_object())
    if (const auto* member = object->if_contains("publicationId"); member && member->is_string())
      publication_id = std::string(member->get_string());
  auto cloud_id = required_cloud_publication(db, account, publication_id, STATISTIC_NOT_BOUND_TEXT);
  if (!cloud_id) return cloud_id.error();
  if (auto* object = base.if_object()) {
    // The local id is replaced by the cloud id, so it does not leave in the payload. The other
    // members stay as the event recorded them.
    object->erase("publicationId");
    (*object)["cloudPublicationId"] = *cloud_id;
    // The member is looked up after the insertion above because inserting can move the object's
    // storage and leave older pointers dangling. An undated component gets the same date
    // resolve_statistic sends.
    if (auto* date = object->if_contains("activityDate"); date && date->is_string() &&
                                                          date->get_string() == "LEGACY_UNDATED")
      *date = "1970-01-01";
  }
  return PushResolution{"ACTIVITY", std::move(*cloud_id), std::move(base)};
}

// Takes no event, since it always sends the account's whole current preference document. For
// account "a1" the owner key is "ACCOUNT:a1". Unlike tags or a shelf row, unparsable JSON here is
// an error with no fallback.
LibraryResult<PushResolution> resolve_preference(LibraryDatabase& db, std::string_view account) {
  const std::string owner = "ACCOUNT:" + std::string(account);
  auto row = db.query_row(
      "SELECT value_json, field_versions_json FROM reader_roaming_preference WHERE owner_key = ?1",
      [](const Row& r) { return std::pair{r.text(0), r.text(1)}; }, owner);
  if (!row) return row.error();
  auto document = parse_json_strict(row->first);
  if (!document) return LibraryError::other(LOCAL_PREFERENCE_INVALID_TEXT);
  json::value payload = map_preference_field_names(*document, PreferenceNames::to_exchange);
  auto versions = parse_json_strict(row->second);
  if (!versions) return LibraryError::other(LOCAL_PREFERENCE_INVALID_TEXT);
  // The clocks are added after the renaming, so their own keys do not pass through it. A document
  // that is not an object is replaced by an empty one first, because get_object would throw on it.
  if (!payload.is_object()) payload = json::object();
  payload.get_object()["fieldClocks"] = std::move(*versions);
  return PushResolution{"PREFERENCE", PREFERENCE_ENTITY_ID, std::move(payload)};
}

}  // namespace

// Chooses the resolver by the exact, case-sensitive entity type. Only annotations look at the
// frozen flag; the other kinds build their payload regardless. An unknown type is an error, not a
// skipped event.
LibraryResult<PushResolution> resolve_push_entity(LibraryDatabase& db, std::string_view account_id,
                                                  const OutboxEvent& event, bool has_frozen_payload) {
  const std::string_view type = event.entity_type;
  if (type == "publication") return resolve_publication(db, account_id, event);
  if (type == "shelf") return resolve_shelf(db, account_id, event);
  if (type == "publication_shelf") return resolve_relation(db, account_id, event);
  if (type == "reading_progress") return resolve_progress(db, account_id, event);
  if (type == "annotation") return resolve_annotation(db, account_id, event, has_frozen_payload);
  if (type == "reading_statistic") return resolve_statistic(db, account_id, event);
  if (type == "activity_component") return resolve_activity_component(db, account_id, event);
  if (type == "preference") return resolve_preference(db, account_id);
  return LibraryError::other(LOCAL_ENTITY_TYPE_INVALID_TEXT);
}

}  // namespace brelm
