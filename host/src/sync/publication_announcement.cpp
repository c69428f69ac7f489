// The event that already carries a publication's record (see publication_announcement.hpp).
#include "sync/publication_announcement.hpp"

#include <boost/json.hpp>

#include "sync/entity_bindings.hpp"
#include "sync/publication_payload.hpp"
#include "sync/sync_json.hpp"

namespace brelm {

namespace {

// Decides whether the newest outbox event can stand for a publication's present record. One query
// fills NewestEvent, and its operation, status and frozen parts settle the simple cases. Only an
// event with a frozen payload costs more: the payload is built again from the local rows and
// compared, then the cloud id is checked.
struct NewestEvent {
  std::string event_id;
  std::string operation;
  std::string status;
  std::optional<std::string> error_key;
  std::optional<std::string> frozen_payload;
  std::optional<std::string> sent_to;  // the cloud id of the frozen mutation
  bool frozen_mutation = false;
};

}  // namespace

LibraryResult<std::optional<std::string>> find_event_carrying_publication(LibraryDatabase& db,
                                                                          std::string_view account_id,
                                                                          std::string_view publication_id) {
  using None = std::optional<std::string>;
  // json_extract gives NULL for a missing mutation, so sent_to is then empty; the last column
  // tells separately whether a mutation is stored.
  auto newest = db.query_optional(
      "SELECT event_id, operation, status, last_error_key, prepared_payload_json, "
      "json_extract(prepared_mutation_json, '$.entity_id'), prepared_mutation_json IS NOT NULL "
      "FROM reader_sync_outbox WHERE owner_kind = 'ACCOUNT' AND account_id = ?1 AND entity_type = 'publication' "
      "AND entity_id = ?2 ORDER BY device_sequence DESC LIMIT 1",
      [](const Row& r) {
        return NewestEvent{r.text(0),          r.text(1),          r.text(2),         r.optional_text(3),
                           r.optional_text(4), r.optional_text(5), r.integer(6) != 0};
      },
      account_id, publication_id);
  if (!newest) return newest.error();
  // Only the newest event counts: after a deletion, an older upsert is not looked for.
  if (!*newest || (*newest)->operation != "upsert") return None{};
  const NewestEvent& e = **newest;
  if (e.status == "PENDING" && !e.frozen_payload && !e.frozen_mutation) return None{e.event_id};
  const bool held = e.status == "PENDING" || (e.status == "ACK" && !e.error_key);
  if (!held || !e.frozen_payload) return None{};

  auto current = load_local_publication_payload(db, publication_id);
  if (!current) return current.error();
  // This compares text, so the rebuilt payload is key-sorted first; otherwise member order alone
  // could make equal records differ.
  if (!*current || sorted_json_text(boost::json::value(std::move(**current))) != *e.frozen_payload) return None{};
  auto cloud_id = find_cloud_publication_id(db, account_id, publication_id);
  if (!cloud_id) return cloud_id.error();
  // Without a frozen mutation there is no sent_to to compare, and any present binding is enough.
  if (!*cloud_id || (e.sent_to && *e.sent_to != **cloud_id)) return None{};
  return None{e.event_id};
}

}  // namespace brelm
