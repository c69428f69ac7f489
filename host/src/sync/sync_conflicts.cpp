// The conflict writer of the sync store.
#include "sync/sync_conflicts.hpp"

#include <string>

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "platform/clock.hpp"
#include "sync/conflict_lookups.hpp"
#include "sync/remote_snapshot.hpp"
#include "sync/sync_json.hpp"

namespace brelm {
namespace {

// A shelf's or membership's snapshot reads the same for a deletion as for an upsert: only "tombstone" tells them
// apart, and a push conflict carries the server's snapshot without it. A record of the same id names the same
// server sequence, so the same server state: a deletion the pulled change showed stays a deletion, or the
// automatic pass would read it as an upsert and send a second delete (or revive the membership).
LibraryResult<boost::json::value> with_known_deletion(LibraryDatabase& db, std::string_view entity_type,
                                                      std::string_view id, const boost::json::value& remote) {
  if (entity_type != "SHELF" && entity_type != "RELATION") return remote;
  if (!remote.is_object() || remote.get_object().contains("tombstone")) return remote;
  auto stored = db.query_optional("SELECT remote_json FROM reader_sync_conflict WHERE conflict_id = ?1",
                                  [](const Row& r) { return r.text(0); }, id);
  if (!stored) return stored.error();
  if (!*stored) return remote;
  auto earlier = parse_json_strict(**stored);
  if (!earlier || !snapshot_flag(*earlier, "tombstone")) return remote;
  boost::json::value kept = remote;
  kept.get_object()["tombstone"] = true;
  return kept;
}

}  // namespace

LibraryResult<void> record_sync_conflict(LibraryDatabase& db, std::string_view account_id,
                                         std::string_view entity_type, std::string_view entity_id,
                                         std::string_view conflict_kind, const ConflictInput& input) {
  std::int64_t order = input.server_seq.value_or(0);
  if (entity_type == "PREFERENCE") {
    order = 0;
    if (const auto* o = input.remote_json.if_object())
      if (const auto* v = o->if_contains("readerVersion"); v && v->is_int64()) order = v->get_int64();
  }
  std::string id(account_id);
  id += ':';
  id += entity_type;
  id += ':';
  id += entity_id;
  id += ':';
  id += std::to_string(order);
  auto remote = with_known_deletion(db, entity_type, id, input.remote_json);
  if (!remote) return remote.error();
  std::optional<std::string> local;
  if (input.local_json) local = sorted_json_text(*input.local_json);
  const std::string now = now_rfc3339_utc();
  auto written = db.execute(
      "INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, local_json, "
      "remote_json, server_seq, status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'PENDING', ?9) "
      "ON CONFLICT (conflict_id) DO UPDATE SET local_json = excluded.local_json, remote_json = "
      "excluded.remote_json, status = 'PENDING', resolved_at = NULL",
      id, account_id, entity_type, entity_id, conflict_kind, local, sorted_json_text(*remote),
      input.server_seq, now);
  if (!written) return written.error();
  auto settled = db.execute(
      "UPDATE reader_sync_conflict AS c SET status = 'RESOLVED', resolved_at = ?5 WHERE c.account_id = ?1 "
      "AND c.entity_type = ?2 AND c.entity_id = ?3 AND c.status = 'PENDING' AND c.resolution_event_id IS NULL "
      "AND " + conflict_rank_sql("c") + " < ?4",
      account_id, entity_type, entity_id, order, now);
  if (!settled) return settled.error();
  return {};
}

}  // namespace brelm
