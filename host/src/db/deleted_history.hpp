// The deleted-publication history on re-import: restoring it onto the publication just imported under its id
// (newest position, shelves, and the data of older deletions of the same book), discarding it with all reading data
// kept under its ids, reading its cloud binding, and the reset flag of a publication that is a different book.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "db/sync_change_hooks.hpp"

namespace brelm {

struct DeletedHistoryCloudBinding {
  std::optional<std::string> account_id;
  std::optional<std::string> cloud_publication_id;
  friend bool operator==(const DeletedHistoryCloudBinding&, const DeletedHistoryCloudBinding&) = default;
};

// Applies remote changes that waited for a cloud publication of an account to be bound; run inside the merge.
using ApplyDeferredStagedChanges =
    std::function<LibraryResult<void>(WriteTransaction&, std::string_view account_id, std::string_view cloud_id)>;

// S first, then the other rows of the same book by deletion time, newest first; [S] when S has no row.
LibraryResult<std::vector<std::string>> list_deleted_history_group(LibraryDatabase& db, std::string_view publication_id);

// The merge on the import's own transaction, so that an import and its restored history commit together.
LibraryResult<DeletedHistoryCloudBinding> merge_deleted_history_in(WriteTransaction& tx,
                                                                   std::string_view publication_id,
                                                                   const ApplyDeferredStagedChanges& apply = {});

// The same in a transaction of its own. A failure leaves the history rows, so calling it again is safe.
LibraryResult<DeletedHistoryCloudBinding> merge_deleted_history(const AppState& state, std::string_view publication_id,
                                                                const ApplyDeferredStagedChanges& apply = {});

LibraryResult<DeletedHistoryCloudBinding> discard_deleted_history(const AppState& state,
                                                                  std::string_view publication_id);

// A missing row is "待恢复的历史资料不存在".
LibraryResult<DeletedHistoryCloudBinding> get_deleted_history_cloud_binding(const AppState& state,
                                                                            std::string_view publication_id);

LibraryResult<void> set_reset_reading_history(const AppState& state, std::string_view publication_id, bool reset,
                                              const SyncChangeHooks& hooks = {});

}  // namespace brelm
