// Reading position capture: the candidate positions, the comparison with the acknowledged snapshot, the payload.
#include "sync/position_capture.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "core/json/json_text.hpp"
#include "db/library_database.hpp"
#include "sync/outbox_events.hpp"
#include "sync/outbox_rebasing.hpp"
#include "sync/sync_locator.hpp"

namespace brelm {
namespace {

struct Position {
  std::string publication_id;
  std::string locator_json;
  double progression = 0;
  std::string updated_at;
  std::optional<std::string> snapshot_json;
};

// Live positions of bound publications, then positions kept in the history of this account's deleted publications,
// of this device only, without a pending event or a pending conflict of their cloud publication (a pulled change
// set aside as unappliable is none: it would hold the position back until the server sent that book again).
constexpr const char* CANDIDATES_SQL = R"sql(
WITH position AS (
  SELECT g.publication_id, b.cloud_publication_id, g.device_id, g.locator_json, g.progression, g.updated_at
  FROM reading_progress g
  JOIN reader_publication_binding b ON b.account_id = ?1 AND b.local_publication_id = g.publication_id
  UNION ALL
  SELECT h.publication_id, h.cloud_publication_id, h.progress_device_id, h.progress_locator_json,
         h.progress_progression, h.progress_updated_at
  FROM reader_deleted_publication_history h
  WHERE h.account_id = ?1 AND h.cloud_publication_id IS NOT NULL AND h.progress_locator_json IS NOT NULL
    AND NOT EXISTS (SELECT 1 FROM publication p WHERE p.id = h.publication_id)
)
SELECT x.publication_id, x.locator_json, x.progression, x.updated_at, m.acknowledged_snapshot_json,
       typeof(x.progression), x.updated_at IS NULL
FROM position x
LEFT JOIN reader_account_entity_sync_metadata m
  ON m.account_id = ?1 AND m.entity_type = 'reading_progress' AND m.entity_id = x.publication_id
WHERE x.device_id = (SELECT client_id FROM reader_sync_client_state WHERE singleton_id = 1)
  AND NOT EXISTS (SELECT 1 FROM reader_sync_outbox o WHERE o.account_id = ?1 AND o.entity_type = 'reading_progress'
                  AND o.entity_id = x.publication_id AND o.status = 'PENDING')
  AND NOT EXISTS (SELECT 1 FROM reader_sync_conflict k WHERE k.account_id = ?1 AND k.entity_type = 'PROGRESS'
                  AND k.entity_id = x.cloud_publication_id AND k.status = 'PENDING'
                  AND k.conflict_kind <> 'REMOTE_CHANGE_INVALID')
)sql";

struct Candidate {
  Position position;
  bool readable = true;
};

// A floating JSON number: an integral value keeps a decimal point (1 is written 1.0); not finite is null.
void append_float(std::string& out, double value) {
  const std::size_t start = out.size();
  append_json_double(out, value);
  if (out.compare(start, std::string::npos, "null") == 0) return;
  if (out.find_first_of(".eE", start) == std::string::npos) out += ".0";
}

// Keys in ascending order; the locator goes in as the normaliser wrote it.
std::string position_payload(const SyncLocator& locator, const Position& p) {
  std::string payload = "{\"locator\":";
  payload += locator.text;
  payload += ",\"occurredAt\":";
  append_json_string(payload, p.updated_at);
  payload += ",\"progression\":";
  append_float(payload, p.progression);
  payload += '}';
  return payload;
}

// Whether the position must be sent given the acknowledged snapshot (which is known to be a JSON value).
bool differs_from_snapshot(LibraryDatabase& db, std::string_view account, const Position& p,
                           const SyncLocator& own, const boost::json::value& snapshot) {
  const auto* object = snapshot.if_object();
  const auto* locator = object ? object->if_contains("locator") : nullptr;
  if (!locator) return true;
  const auto* progression = object->if_contains("progression");
  const bool has_number = progression && progression->is_number();
  const double remote_progression = has_number ? progression->to_number<double>() : 0.0;
  auto remote = normalize_locator_for_sync(db, account, p.publication_id, std::nullopt, to_json_text(*locator),
                                           remote_progression);
  if (!remote) return true;
  if (!(remote->value == own.value)) return true;
  if (!has_number) return true;
  if (!(remote_progression == p.progression)) return true;
  return is_local_newer_than_remote(p.updated_at, snapshot);
}

}  // namespace

LibraryResult<std::uint64_t> capture_reading_positions(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  std::uint64_t recorded = 0;
  auto done = with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    auto& c = tx.connection();
    auto candidates = c.query_rows(
        CANDIDATES_SQL,
        [](const Row& r) {
          Candidate candidate;
          candidate.position = Position{r.text(0), r.text(1), r.real(2), r.text(3), r.optional_text(4)};
          const std::string type = r.text(5);
          candidate.readable = (type == "real" || type == "integer") && r.integer(6) == 0;
          return candidate;
        },
        account_id);
    if (!candidates) return candidates.error();
    for (const auto& candidate : *candidates) {
      if (!candidate.readable)
        return LibraryError::database("a kept reading position has no progression or no update time");
      const Position& p = candidate.position;
      auto rejected = has_unresolved_rejection(c, account_id, "reading_progress", p.publication_id);
      if (!rejected) return rejected.error();
      if (*rejected) continue;
      auto own = normalize_locator_for_sync(c, account_id, p.publication_id, std::nullopt, p.locator_json,
                                            p.progression);
      // A position whose locator cannot take its sync form (it waits for relocation) would fail this capture, and
      // with it every pass, until it is read again: it is left out until then. Store failures still fail.
      if (!own && own.error().kind() == LibraryError::Kind::Other) continue;
      if (!own) return own.error();

      std::optional<boost::json::value> snapshot;
      if (p.snapshot_json)
        if (auto parsed = parse_json_strict(*p.snapshot_json)) snapshot = std::move(*parsed);
      if (snapshot && !differs_from_snapshot(c, account_id, p, *own, *snapshot)) continue;

      auto event = enqueue_outbox_event(c, account_id, "reading_progress", p.publication_id, "upsert",
                                        position_payload(*own, p));
      if (!event) return event.error();
      ++recorded;
      if (!snapshot && *event) {
        auto reset = c.execute(
            "UPDATE reader_sync_outbox SET base_version = 0, base_server_seq = 0 WHERE event_id = ?1", **event);
        if (!reset) return reset.error();
      }
    }
    return {};
  });
  if (!done) return done.error();
  return recorded;
}

}  // namespace brelm
