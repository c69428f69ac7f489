// The first sync of an account, before the user confirms it: the cloud snapshot goes into staging, the library is
// compared with the staged cloud publications, and the account waits in "AWAITING_CONFIRMATION" with a summary of
// that comparison. Nothing of the library changes here; the confirmation applies the snapshot later. The
// comparison itself (which local book pairs with which cloud book, and which pairs the user must decide) is
// shared with the confirmation, so that the summary and the confirmation's check always agree.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/records/sync_records.hpp"
#include "db/library_database.hpp"
#include "reader_api/sync_payloads.hpp"
#include "sync/applier_rows.hpp"  // BOOTSTRAP_SUMMARY_FAILED_TEXT
#include "sync/publication_records.hpp"
#include "sync/snapshot_spool.hpp"

namespace brelm {

// The account's staged PUBLICATION rows as comparison records, any operation, in the store's order. "tombstone"
// in each snapshot says whether the row is a DELETE; a snapshot that is not a JSON object reads as an empty one.
LibraryResult<std::vector<CloudPublicationRecord>> list_staged_publications(LibraryDatabase& db,
                                                                            std::string_view account_id);

// The first staged record, in list order, that the local record matches; none when it matches none.
const CloudPublicationRecord* first_staged_match(const LocalPublicationRecord& local,
                                                 const std::vector<CloudPublicationRecord>& staged);

// Equal content hashes on both sides, the local one not empty.
bool has_same_content_hash(const PublicationRecord& a, const PublicationRecord& b);

// The pairs of a local and a staged publication that the user must decide on, in local order: each local
// publication's first match, unless the two are already bound to each other or have the same content.
LibraryResult<std::vector<BootstrapFilenameConflictDto>> find_filename_conflicts(
    LibraryDatabase& db, std::string_view account_id, const std::vector<LocalPublicationRecord>& locals,
    const std::vector<CloudPublicationRecord>& staged);

// Replaces the account's staging with the snapshot (changes in server order), compares, and stores the summary and
// `cursor` in the runtime row with the phase "AWAITING_CONFIRMATION"; one transaction. A snapshot the staging
// table refuses (an entity twice, an unknown operation, a version below 1) fails the call and changes nothing.
LibraryResult<BootstrapSummaryDto> stage_bootstrap_snapshot(const AppState& state, std::string_view account_id,
                                                            const std::vector<RemoteChange>& changes,
                                                            std::int64_t cursor);
// The same over rows read one at a time (a snapshot spooled on disk).
LibraryResult<BootstrapSummaryDto> stage_bootstrap_rows(const AppState& state, std::string_view account_id,
                                                        const SnapshotRows& rows, std::int64_t cursor);

}  // namespace brelm
