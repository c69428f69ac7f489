// The frozen push form of an outbox event. The first time a batch takes an event, its payload is built from the
// current local rows and stored, then the whole mutation; from then on the event always goes out exactly as it was
// frozen, so a repeated push is the same request and the server can recognise it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "sync/outbox_events.hpp"

namespace brelm {

inline constexpr const char* MUTATION_SNAPSHOT_CORRUPT_TEXT = "同步请求快照已损坏";
inline constexpr const char* PAYLOAD_SNAPSHOT_CORRUPT_TEXT = "同步发送快照已损坏";
inline constexpr const char* PAYLOAD_FREEZE_FAILED_TEXT = "同步发送快照冻结失败";
inline constexpr const char* MUTATION_ENCODING_FAILED_TEXT = "同步请求编码失败";

struct PreparedMutation {
  std::string event_id;
  std::string device_id;
  std::int64_t device_sequence = 0;
  std::string entity_type;  // the server kind
  std::string entity_id;    // the server entity id
  std::string operation;    // "UPSERT" or "DELETE"
  std::int64_t base_version = 0;
  std::int64_t base_server_seq = 0;
  boost::json::value payload;
  std::string occurred_at;
  std::int64_t protocol_version = 1;

  friend bool operator==(const PreparedMutation&, const PreparedMutation&) = default;
};

// The stored form: the eleven snake_case members in their declared order, the payload's objects key-sorted.
std::string prepared_mutation_text(const PreparedMutation& mutation);
// Reads a stored form back; every member must be there with its type, other members are ignored.
std::optional<PreparedMutation> parse_prepared_mutation(std::string_view text);
// The mutation as the push request carries it: the same values under camelCase names ("deviceSeq" for the
// sequence), the keys in ascending byte order: "baseServerSeq", "baseVersion", "deviceId", "deviceSeq",
// "entityId", "entityType", "eventId", "occurredAt", "operation", "payload", "protocolVersion".
void append_mutation_request_json(std::string& out, const PreparedMutation& mutation);
// One request object per mutation, in batch order: the "mutations" of the push body.
std::vector<std::string> build_mutation_body(const std::vector<PreparedMutation>& mutations);

// Freezes the event (when not yet frozen) and returns its push form. Runs inside the caller's batch transaction.
LibraryResult<PreparedMutation> prepare_outbox_mutation(LibraryDatabase& db, std::string_view account_id,
                                                        const OutboxEvent& event);

// Stores the frozen payload while the event has none; PAYLOAD_FREEZE_FAILED_TEXT when no row took it.
LibraryResult<void> store_prepared_payload(LibraryDatabase& db, std::string_view account_id,
                                           std::string_view event_id, const boost::json::value& payload);

}  // namespace brelm
