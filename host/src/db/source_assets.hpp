// Source assets: the `asset` row of every publication's stored file (where it lies under the data root, its content
// hash, size and MIME type, and whether it is still there), and the checks of whether a stored file may be opened.
// An asset is born 'ready' on import, becomes 'unavailable' when the start-up check finds its file gone (counted
// once in the "resource_cleanup_notice" setting), and is revived by a later import of a file with the same hash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "db/new_publication.hpp"

namespace brelm {

// On the import's open transaction: the id of the asset with the record's hash (an 'unavailable' one revived with
// the record's path, size and MIME type; a 'ready' one left as it is), else of a new 'ready' row with `asset_id`.
LibraryResult<std::string> upsert_asset(LibraryDatabase& db, const NewPublication& publication);

struct SourceAssetHash {
  std::string content_hash;
  std::uint64_t size_bytes = 0;
};
// An unknown id is the "no rows" database error.
LibraryResult<SourceAssetHash> get_source_asset_hash(const AppState& state, std::string_view publication_id);

// A non-empty regular file (for "DIR": a manifest whose volume packages are all present). A missing path is false;
// another file-system failure is `Io`.
LibraryResult<bool> is_managed_file_present(const std::filesystem::path& path, std::string_view format);

// False for an unknown publication, for one whose file the signed-in account still has only in the cloud, and for a
// stored file that is not present.
LibraryResult<bool> resolve_publication_file(const AppState& state, std::string_view publication_id);

inline constexpr const char* PUBLICATION_FILE_MISSING = "PUBLICATION_FILE_MISSING";
inline constexpr const char* PUBLICATION_FILE_CHANGED = "PUBLICATION_FILE_CHANGED";
inline constexpr const char* PUBLICATION_FILE_OUTSIDE_LIBRARY = "PUBLICATION_FILE_OUTSIDE_LIBRARY";
// Why a publication whose stored file the start-up check retired (its asset 'unavailable') cannot be read:
// "PUBLICATION_FILE_MISSING" when no usable file is there, "PUBLICATION_FILE_CHANGED" when a file is there but not
// of the size recorded, "PUBLICATION_FILE_OUTSIDE_LIBRARY" when its folder or file is a link that leads out of the
// library (which no open follows). None for any other publication (an unknown one too), which the callers judge as before.
LibraryResult<std::optional<std::string>> retired_file_refusal(const AppState& state, std::string_view publication_id);

struct PublicationToVerify {
  std::string publication_id;
  std::string managed_relative_path;
  std::string format;
  std::int64_t size_bytes = 0;  // as recorded when the file was stored (a comic: its packages together)
};
// Publications whose file the start-up check should look at: not already 'unavailable', not being transferred.
LibraryResult<std::vector<PublicationToVerify>> list_publications_to_verify(const AppState& state);

// The same publications read a batch at a time, so that the check holds one batch whatever the library: which
// ones are fixed when the plan is read (the last publication then, and those being transferred then, which stay
// left out when their transfers end before their batch is read); each batch is read when it is asked for and
// leaves out what is 'unavailable' by then.
struct VerifyPlan {
  std::int64_t last_rowid = 0;                 // no publication after it is judged (none: 0)
  std::vector<std::string> being_transferred;  // sorted
};
LibraryResult<VerifyPlan> plan_publications_to_verify(const AppState& state);
// At most `most` of the plan's publications after the rowid `after` (0 at first), in rowid order, and the rowid
// to ask after next.
struct VerifyBatch {
  std::vector<PublicationToVerify> publications;
  std::int64_t next_after = 0;
};
LibraryResult<VerifyBatch> publications_to_verify_after(const AppState& state, const VerifyPlan& plan,
                                                        std::int64_t after, std::size_t most);

// Marks the publication's source asset 'unavailable' and counts it in the clean-up notice, once per asset.
// With `removed_folder` (the data-root-relative folder, "library/<name>", that the caller deleted), covers stored in
// it are forgotten in the same transaction, so that no listing names a file that is gone.
LibraryResult<void> mark_asset_unavailable(const AppState& state, std::string_view publication_id,
                                           std::optional<std::string> removed_folder = std::nullopt);

LibraryResult<bool> has_unavailable_asset_with_hash(const AppState& state, std::string_view publication_id,
                                                    std::string_view content_hash);
LibraryResult<bool> has_unavailable_asset_with_hash(LibraryDatabase& db, std::string_view publication_id,
                                                    std::string_view content_hash);

}  // namespace brelm
