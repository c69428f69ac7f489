// The sync answers of the reader API: the first-sync snapshot ("reader/sync/bootstrap"), a page of remote changes
// ("reader/sync/pull") and the results of a push ("reader/sync/push"), built from their element records. The
// readers check shape and type only; what the values mean belongs to the sync engine and the sync stores.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record_io.hpp"

namespace brelm {

// One remote change. A null "snapshot" is kept as the JSON null. The objects of a snapshot hold their members in
// ascending name order.
struct RemoteChange {
  std::int64_t server_seq = 0;
  std::string entity_type;  // a SyncEntityKind name as the server wrote it; not checked here
  std::string entity_id;
  std::string operation;  // "UPSERT" or "DELETE" in the sync vocabulary; not checked here
  std::int64_t entity_version = 0;
  boost::json::value snapshot;
};

// The outcome of one pushed mutation; every member but the first two may be absent, and null means absent.
struct MutationResult {
  std::string event_id;
  std::string status;
  std::optional<std::int64_t> entity_version;
  std::optional<std::int64_t> server_seq;
  std::optional<std::string> error_key;
  std::optional<boost::json::value> snapshot;
  std::optional<boost::json::value> conflict;
};

struct PullResponse {
  std::vector<RemoteChange> changes;
  std::int64_t next_cursor = 0;
  bool has_more = false;
};

struct PushResponse {
  std::vector<MutationResult> results;
};

struct BootstrapResponse {
  std::vector<RemoteChange> snapshot;
  std::int64_t cursor = 0;
};

// A JSON value with the members of every object, at every depth, in ascending byte order of their names.
boost::json::value sorted_json_value(const boost::json::value& v);

BRELM_DECLARE_RECORD(RemoteChange);
BRELM_DECLARE_RECORD(MutationResult);
BRELM_DECLARE_RECORD(PullResponse);
BRELM_DECLARE_RECORD(PushResponse);
BRELM_DECLARE_RECORD(BootstrapResponse);

}  // namespace brelm
