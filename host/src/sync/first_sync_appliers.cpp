// The first-sync appliers of the local side (see first_sync_appliers.hpp).
#include "sync/first_sync_appliers.hpp"

#include <chrono>
#include <optional>

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "platform/clock.hpp"
#include "sync/entity_bindings.hpp"
#include "sync/outbox_rebasing.hpp"
#include "sync/sync_conflicts.hpp"
#include "sync/sync_locator.hpp"
#include "sync/sync_staging.hpp"

namespace brelm {

namespace json = boost::json;

namespace {

using Base = std::pair<std::int64_t, std::int64_t>;  // entity version, server sequence

// Turns the local library into outbox events at an account's first sync, so that each upload
// builds on the server version found in the staging table. The appliers share one path: read the
// local rows, keep the publications in the given id set, find or make cloud ids, look up the
// staged base, build the payload and hand it to rebase. An entity that is not staged gets the base
// 0, 0. A reading position that differs from the staged one becomes a conflict instead of an
// upload. The first error ends an applier, and undoing its earlier writes is up to the caller.
LibraryResult<Base> staged_base(LibraryDatabase& db, std::string_view account_id, std::string_view kind,
                                std::string_view entity_id) {
  auto staged = load_staged_version(db, account_id, kind, entity_id);
  if (!staged) return staged.error();
  return staged->value_or(Base{0, 0});
}

// Passes the base on as version and sequence and drops the event that comes back, since the
// appliers only need to know whether it worked.
LibraryResult<void> rebase(LibraryDatabase& db, std::string_view account_id, std::string_view type,
                           std::string_view id, bool deleted, const json::value& payload, Base base) {
  auto event = rebase_outbox_event(db, account_id, type, id, deleted ? "delete" : "upsert", payload, base.first,
                                   base.second);
  if (!event) return event.error();
  return {};
}

// Text that does not parse and the literal text "null" give the same result. A caller that has to
// tell them apart must parse again, as the tags of a note do.
json::value parsed_or_null(std::string_view text) {
  auto parsed = parse_json_strict(text);
  return parsed ? std::move(*parsed) : json::value(nullptr);
}

// ---- shelves ----

struct LocalShelf {
  std::string id, name, color, icon;
  std::int64_t sort_order = 0;
  bool deleted = false;
};

struct LocalMembership {
  std::string publication_id, shelf_id;
  bool deleted = false;
};

// Tells whether the staged server state deletes this publication. No staged row, or one with
// another operation, gives false.
LibraryResult<bool> staged_publication_deleted(LibraryDatabase& db, std::string_view account_id,
                                               std::string_view cloud_id) {
  return db.query_row(
      "SELECT EXISTS(SELECT 1 FROM reader_sync_staging WHERE account_id = ?1 AND entity_type = 'PUBLICATION' AND "
      "entity_id = ?2 AND operation = 'DELETE')",
      [](const Row& r) { return r.integer(0) != 0; }, account_id, cloud_id);
}

// Sends every local shelf, deleted ones included, since a deletion has to reach the server as
// well. Shelves are not tied to the set of matched books.
LibraryResult<void> upload_shelves(LibraryDatabase& db, std::string_view account_id) {
  auto shelves = db.query_rows("SELECT id, name, color, icon, sort_order, is_deleted FROM shelf", [](const Row& r) {
    return LocalShelf{r.text(0), r.text(1), r.text(2), r.text(3), r.integer(4), r.integer(5) != 0};
  });
  if (!shelves) return shelves.error();
  auto staged_ids = list_staged_entity_ids(db, account_id, "SHELF");
  if (!staged_ids) return staged_ids.error();
  const std::set<std::string> staged(staged_ids->begin(), staged_ids->end());
  for (const auto& shelf : *shelves) {
    // A shelf whose id is also staged from the cloud is the same shelf, so that id is offered for
    // the binding. Without the offer it would get a new UUID, and the account would hold the shelf
    // twice.
    const auto offered = staged.contains(shelf.id) ? std::optional<std::string>(shelf.id) : std::nullopt;
    auto cloud_id = ensure_entity_binding(db, account_id, "SHELF", shelf.id, offered);
    if (!cloud_id) return cloud_id.error();
    // Staged rows are keyed by cloud id, while the outbox event below is keyed by the local shelf
    // id.
    auto base = staged_base(db, account_id, "SHELF", *cloud_id);
    if (!base) return base.error();
    json::object payload{{"color", shelf.color}, {"icon", shelf.icon}, {"name", shelf.name},
                         {"sortOrder", shelf.sort_order}};
    if (auto done = rebase(db, account_id, "shelf", shelf.id, shelf.deleted, payload, *base); !done)
      return done.error();
  }
  return {};
}

// Sends the memberships of matched books, removed ones included. It relies on upload_shelves
// having bound the shelves before.
LibraryResult<void> upload_memberships(LibraryDatabase& db, std::string_view account_id,
                                       const FirstSyncIdSet& same_book) {
  auto memberships = db.query_rows("SELECT publication_id, shelf_id, is_deleted FROM publication_shelf",
                                   [](const Row& r) { return LocalMembership{r.text(0), r.text(1), r.integer(2) != 0}; });
  if (!memberships) return memberships.error();
  for (const auto& m : *memberships) {
    if (!same_book.contains(m.publication_id)) continue;
    auto cloud_publication = find_cloud_publication_id(db, account_id, m.publication_id);
    if (!cloud_publication) return cloud_publication.error();
    if (!*cloud_publication) continue;
    // No id is offered here. For a shelf already bound by upload_shelves this only reads the
    // binding back.
    auto cloud_shelf = ensure_entity_binding(db, account_id, "SHELF", m.shelf_id, std::nullopt);
    if (!cloud_shelf) return cloud_shelf.error();
    auto gone = staged_publication_deleted(db, account_id, **cloud_publication);
    if (!gone) return gone.error();
    if (*gone && !m.deleted) continue;  // the cloud deleted the book; a live membership would bring it back
    // The staged key joins the two cloud ids, while the event key joins the two local ids. With
    // book "b1" bound to "c1" and shelf "s1" bound to "c2", the base is looked up under "c1:c2"
    // and the event is filed under "b1:s1".
    auto base = staged_base(db, account_id, "RELATION", **cloud_publication + ":" + *cloud_shelf);
    if (!base) return base.error();
    json::object payload{{"cloudPublicationId", **cloud_publication}, {"shelfId", *cloud_shelf}};
    if (auto done = rebase(db, account_id, "publication_shelf", m.publication_id + ":" + m.shelf_id, m.deleted,
                           payload, *base);
        !done)
      return done.error();
  }
  return {};
}

// ---- reading positions ----

struct LocalProgress {
  std::string publication_id, locator_json;
  double progression = 0;
  std::string updated_at;
};

// Both the locator and the progression have to agree exactly, with no tolerance. A staged document
// that is no object or lacks either member counts as different, so the position is put to the user
// as a conflict and not overwritten.
bool same_position(const json::value& staged, const LocalProgress& local) {
  const auto* object = staged.if_object();
  if (!object) return false;
  const auto* locator = object->if_contains("locator");
  const auto* progression = object->if_contains("progression");
  if (!locator || !progression || !progression->is_number()) return false;
  // The locators are compared as parsed JSON, so spacing and the order of object members make no
  // difference.
  if (*locator != parsed_or_null(local.locator_json)) return false;
  return progression->to_number<double>() == local.progression;  // NaN is never equal
}

// Returns true when a conflict was recorded, which tells the caller to hold back the upload. It
// returns false when nothing is staged or both positions are equal.
LibraryResult<bool> record_progress_candidate(LibraryDatabase& db, std::string_view account_id,
                                              const LocalProgress& p, const std::string& cloud_id,
                                              std::int64_t server_seq) {
  auto text = db.query_optional(
      "SELECT snapshot_json FROM reader_sync_staging WHERE account_id = ?1 AND entity_type = 'PROGRESS' AND "
      "entity_id = ?2",
      [](const Row& r) { return r.text(0); }, account_id, cloud_id);
  if (!text) return text.error();
  if (!*text) return false;
  auto staged = parse_json_strict(**text);
  // A staged document that does not parse ends the whole step with an error, as uploading over it
  // would replace a position nobody could read.
  if (!staged) return LibraryError::other(STAGED_PROGRESS_CORRUPT_TEXT);
  if (same_position(*staged, p)) return false;
  // Built only now, after the comparison. The local side carries its time as "occurredAt", the
  // same name that the upload payload uses.
  json::object local{{"locator", parsed_or_null(p.locator_json)}, {"occurredAt", p.updated_at},
                     {"progression", p.progression}};
  // The conflict is filed under the cloud id of the publication. Moving `staged` is fine because
  // the comparison is done with it.
  auto recorded = record_sync_conflict(db, account_id, "PROGRESS", cloud_id, "REMOTE_PROGRESS_CANDIDATE",
                                       ConflictInput{server_seq, json::value(std::move(local)), std::move(*staged)});
  if (!recorded) return recorded.error();
  return true;
}

// ---- activity ----

struct LocalComponent {
  // The first three fields and the epoch together identify a component; the rest are its totals
  // and optional times.
  std::string publication_id, device_id, activity_date;
  std::int64_t history_epoch = 0, total_seconds = 0, session_count = 0;
  std::optional<std::string> first_read_at, last_read_at;
};

// Whole minutes east of UTC at the moment of the call, negative to the west: an offset of 5 h 30
// min is 19800 seconds and gives 330.
std::int64_t timezone_offset_minutes() {
  return std::chrono::duration_cast<std::chrono::seconds>(local_utc_offset(now())).count() / 60;
}

}  // namespace

LibraryResult<void> apply_bootstrap_shelves(LibraryDatabase& db, std::string_view account_id,
                                            const FirstSyncIdSet& same_book) {
  // Shelves go first because only upload_shelves offers the staged ids. If memberships came first,
  // a shelf known to the cloud would be bound to a new UUID, and that binding would then stay.
  if (auto shelves = upload_shelves(db, account_id); !shelves) return shelves.error();
  return upload_memberships(db, account_id, same_book);
}

// Uploads the reading position of each matched book unless the cloud holds a different one. In
// that case both are recorded as a conflict and neither replaces the other here.
LibraryResult<void> apply_bootstrap_progress(LibraryDatabase& db, std::string_view account_id,
                                             const FirstSyncIdSet& same_book) {
  auto rows = db.query_rows("SELECT publication_id, locator_json, progression, updated_at FROM reading_progress",
                            [](const Row& r) { return LocalProgress{r.text(0), r.text(1), r.real(2), r.text(3)}; });
  if (!rows) return rows.error();
  for (const auto& p : *rows) {
    if (!same_book.contains(p.publication_id)) continue;
    auto cloud_id = find_cloud_publication_id(db, account_id, p.publication_id);
    if (!cloud_id) return cloud_id.error();
    if (!*cloud_id) continue;
    auto staged = load_staged_version(db, account_id, "PROGRESS", **cloud_id);
    if (!staged) return staged.error();
    // Only a staged position can be in conflict. When it equals the local one, no conflict is
    // recorded and the code falls through to the upload, on the staged version.
    if (*staged) {
      auto candidate = record_progress_candidate(db, account_id, p, **cloud_id, (*staged)->second);
      if (!candidate) return candidate.error();
      if (*candidate) continue;
    }
    auto locator = normalize_locator_for_sync(db, account_id, p.publication_id, std::nullopt, p.locator_json,
                                              p.progression);
    if (!locator) return locator.error();
    // The revision is repeated at the top level of the payload, taken from the normalized locator.
    // A locator that is no object, or whose revision is missing or not a string, gives an empty
    // string there.
    const auto* revision = locator->value.is_object() ? locator->value.as_object().if_contains("engineRevision") : nullptr;
    json::object payload{{"engineRevision", revision && revision->is_string() ? revision->get_string() : ""},
                         {"locator", locator->value},
                         {"occurredAt", p.updated_at},
                         {"progression", p.progression}};
    // Positions are never sent as deletions, hence the fixed false. The version was already loaded
    // for the conflict check, so it is used again instead of calling staged_base.
    if (auto done = rebase(db, account_id, "reading_progress", p.publication_id, false, payload,
                           staged->value_or(Base{0, 0}));
        !done)
      return done.error();
  }
  return {};
}

// Sends the notes of matched books, deleted ones included, with the deletion flag choosing between
// delete and upsert.
LibraryResult<void> apply_bootstrap_annotations(LibraryDatabase& db, std::string_view account_id,
                                                const FirstSyncIdSet& same_book) {
  struct Note {
    std::string id, publication_id, kind, target, locator_json, quote, body, tags, color;
    bool deleted = false;
  };
  auto notes = db.query_rows(
      "SELECT id, publication_id, annotation_kind, target_kind, locator_json, quote_text, note_text, tags_json, "
      "color, is_deleted FROM reader_note",
      [](const Row& r) {
        return Note{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4),
                    r.text(5), r.text(6), r.text(7), r.text(8), r.integer(9) != 0};
      });
  if (!notes) return notes.error();
  for (const auto& n : *notes) {
    if (!same_book.contains(n.publication_id)) continue;
    auto cloud_publication = find_cloud_publication_id(db, account_id, n.publication_id);
    if (!cloud_publication) return cloud_publication.error();
    if (!*cloud_publication) continue;
    // The note offers its own id, so a note with a UUID keeps the same id in the cloud. An earlier
    // binding still takes precedence.
    auto cloud_id = ensure_entity_binding(db, account_id, "ANNOTATION", n.id, n.id);
    if (!cloud_id) return cloud_id.error();
    auto base = staged_base(db, account_id, "ANNOTATION", *cloud_id);
    if (!base) return base.error();
    // A note row has no progression of its own, so 0.0 is passed; the target kind goes along,
    // which reading positions do not have.
    auto locator = normalize_locator_for_sync(db, account_id, n.publication_id, n.target, n.locator_json, 0.0);
    if (!locator) return locator.error();
    json::value tags = parsed_or_null(n.tags);
    // Parses a second time to tell broken text from valid JSON: a broken tag list is sent as an
    // empty array instead of null. So ["a"] goes through as it is, while the cut-off text ["a
    // becomes [].
    if (!parse_json_strict(n.tags)) tags = json::array();
    json::object payload{{"annotationId", *cloud_id},   {"annotationType", n.kind},
                         {"attachmentBlobId", nullptr}, {"body", n.body},
                         {"cloudPublicationId", **cloud_publication},
                         {"color", n.color},            {"excerpt", n.quote},
                         {"locator", locator->value},   {"tags", std::move(tags)},
                         {"targetType", n.target}};
    // The event is filed under the local note id; the cloud id travels in the payload as
    // "annotationId".
    if (auto done = rebase(db, account_id, "annotation", n.id, n.deleted, payload, *base); !done) return done.error();
  }
  return {};
}

// Sends the totals of each local activity component as one event. The payload carries whole
// totals, not differences.
LibraryResult<void> apply_bootstrap_activity(LibraryDatabase& db, std::string_view account_id,
                                             const FirstSyncIdSet& publications) {
  auto components = db.query_rows(
      "SELECT publication_id, device_id, activity_date, history_epoch, total_seconds, session_count, first_read_at, "
      "last_read_at FROM reader_activity_local_component",
      [](const Row& r) {
        return LocalComponent{r.text(0),    r.text(1),    r.text(2),          r.integer(3),
                              r.integer(4), r.integer(5), r.optional_text(6), r.optional_text(7)};
      });
  if (!components) return components.error();
  // Taken once before the loop, so that every component of one run carries the same offset.
  const std::int64_t offset = timezone_offset_minutes();
  for (const auto& c : *components) {
    if (!publications.contains(c.publication_id)) continue;
    auto cloud_id = find_cloud_publication_id(db, account_id, c.publication_id);
    if (!cloud_id) return cloud_id.error();
    if (!*cloud_id) continue;
    // The epoch is part of the key, so the same book, device and day can have one component per
    // epoch. Book "b1" on device "d1" in epoch 2 gives "b1:d1:", the day and ":2".
    const std::string local_id =
        c.publication_id + ":" + c.device_id + ":" + c.activity_date + ":" + std::to_string(c.history_epoch);
    auto base = staged_base(db, account_id, "ACTIVITY", local_id);
    if (!base) return base.error();
    json::object payload{{"activityDate", c.activity_date},   {"cloudPublicationId", **cloud_id},
                         {"deviceId", c.device_id},           {"historyEpoch", c.history_epoch},
                         {"sessionCount", c.session_count},   {"timezoneOffsetMinutes", offset},
                         {"totalSeconds", c.total_seconds}};
    // An unknown time is left out of the payload and not sent as null.
    if (c.first_read_at) payload["firstReadAt"] = *c.first_read_at;
    if (c.last_read_at) payload["lastReadAt"] = *c.last_read_at;
    if (auto done = rebase(db, account_id, "activity_component", local_id, false, payload, *base); !done)
      return done.error();
  }
  return {};
}

// Same work as apply_bootstrap_activity for a caller that holds its ids in an ordered set; the ids
// are copied into the set type that function takes.
LibraryResult<void> apply_merged_activity(LibraryDatabase& db, std::string_view account_id,
                                          const std::set<std::string>& publications) {
  return apply_bootstrap_activity(db, account_id, FirstSyncIdSet(publications.begin(), publications.end()));
}

// Decides whether this device's preference document goes up. The checks run from strongest to
// weakest: an event already queued, a choice for the cloud, nothing stored locally, an empty local
// document. Each of them ends in success without an event.
LibraryResult<void> apply_bootstrap_preference(LibraryDatabase& db, std::string_view account_id,
                                               std::string_view choice) {
  auto pending = db.query_row(
      "SELECT EXISTS(SELECT 1 FROM reader_sync_outbox WHERE account_id = ?1 AND entity_type = 'preference' AND "
      "status = 'PENDING')",
      [](const Row& r) { return r.integer(0) != 0; }, account_id);
  if (!pending) return pending.error();
  if (*pending) return {};  // that event goes up unchanged and wins
  const std::string owner = "ACCOUNT:" + std::string(account_id);
  // The comparison in ORDER BY is 1 for the account's own row and 0 for the 'LOCAL' one, so
  // descending order prefers the account's row and falls back to the other.
  auto local = db.query_optional(
      "SELECT value_json FROM reader_roaming_preference WHERE owner_key IN (?1, 'LOCAL') "
      "ORDER BY owner_key = ?1 DESC LIMIT 1",
      [](const Row& r) { return r.text(0); }, owner);
  if (!local) return local.error();
  // Looks by account and type without an entity id, as one row is enough to supply the base
  // version.
  auto staged = db.query_optional(
      "SELECT entity_version, server_seq FROM reader_sync_staging WHERE account_id = ?1 AND "
      "entity_type = 'PREFERENCE' LIMIT 1",
      [](const Row& r) { return Base{r.integer(0), r.integer(1)}; }, account_id);
  if (!staged) return staged.error();
  // The choice for the cloud counts only when the cloud has a document. With nothing staged, the
  // local one goes up in spite of it.
  if (choice == "CLOUD" && *staged) return {};  // the staged cloud document is applied afterwards
  if (!*local) return {};
  // Parsed even though it is sent on unchanged: corrupt text has to stop here with an error
  // instead of reaching the outbox.
  auto document = parse_json_strict(**local);
  if (!document) return LibraryError::other(LOCAL_PREFERENCE_CORRUPT_TEXT);
  // A device where no preference was ever set (the sign-in seeds it "{}") has nothing to keep: its empty document
  // would take the place of the account's, and every other device would then send its own again. Without an event
  // the staged cloud document is applied instead, and the device's first change goes up on the version it brings.
  if (document->is_object() && document->get_object().empty()) return {};
  // The key "reader" is the one under which the sync metadata files the preference document too.
  return rebase(db, account_id, "preference", "reader", false, *document, staged->value_or(Base{0, 0}));
}

// Opens a connection of its own, unlike the appliers, which work on the caller's.
LibraryResult<std::string> load_preference_choice(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto choice = db->query_optional("SELECT preference_choice FROM reader_sync_cursor WHERE account_id = ?1",
                                   [](const Row& r) { return r.optional_text(0); }, account_id);
  if (!choice) return choice.error();
  // Two cases share the default: no cursor row for the account, and a row whose choice is NULL.
  // Any other stored text is returned as it is, without a check.
  if (!*choice || !**choice) return std::string("LOCAL");
  return std::move(***choice);
}

}  // namespace brelm
