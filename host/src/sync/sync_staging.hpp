// The parked remote changes of `reader_sync_staging`: one row per account and entity, a newer change of the same
// entity replacing the older in place. Rows come from the pull (changes of publications without a local copy yet)
// and from the first-sync snapshot; they are read back as the same `RemoteChange` records a pull delivers. Caller's
// connection and transaction, except `load_sync_cursor`, which opens its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "reader_api/sync_payloads.hpp"

namespace brelm {

LibraryResult<void> upsert_staged_change(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change);
// Ascending server sequence; a stored snapshot that is not JSON fails the listing.
LibraryResult<std::vector<RemoteChange>> list_staged_changes(LibraryDatabase& db, std::string_view account_id);
// Where a batched reading of staged changes stands: the kind rank it reads (as `sync_entity_rank` gives it) and,
// once it has read one, the last change read of that rank.
struct StagedChangeKey {
  std::uint8_t rank = 0;
  bool started = false;
  std::int64_t server_seq = 0;
  std::string entity_type;
  std::string entity_id;
};
// At most `limit` staged changes after `after`, in the order a pulled batch is applied (kind rank, then server
// sequence, then kind and id), so that a snapshot of any size is read a few changes at a time. Rows removed or
// kept back meanwhile do not disturb the reading; a stored snapshot that is not JSON fails it.
LibraryResult<std::vector<RemoteChange>> next_staged_changes(LibraryDatabase& db, std::string_view account_id,
                                                             const StagedChangeKey& after, std::int64_t limit);
LibraryResult<std::vector<std::string>> list_staged_entity_ids(LibraryDatabase& db, std::string_view account_id,
                                                               std::string_view entity_type);
// (entity version, server sequence) of the row, or none.
LibraryResult<std::optional<std::pair<std::int64_t, std::int64_t>>> load_staged_version(LibraryDatabase& db,
                                                                                        std::string_view account_id,
                                                                                        std::string_view entity_type,
                                                                                        std::string_view entity_id);
LibraryResult<void> delete_staged_change(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change);

// The account's pull cursor; 0 without a cursor row.
LibraryResult<std::int64_t> load_sync_cursor(const AppState& state, std::string_view account_id);

}  // namespace brelm
