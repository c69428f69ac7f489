// Removing a publication from the library: the snapshot kept in the deleted-publication history, the delete with
// its cascades, the removal of the managed folder once nothing refers to it, and the purge of everything the reader
// recorded for a publication id (used when a re-import or a discarded history starts the reading data afresh).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "db/note_images.hpp"

namespace brelm {

// Deletes the publication after writing its history snapshot. Returns the folder that held its managed file when
// the asset row went too; none when the publication is unknown or another publication still uses the asset. Page
// note images are refreshed first; a page that cannot be read keeps its note's old image (a broken comic can still
// be deleted).
LibraryResult<std::optional<std::filesystem::path>> delete_publication(const AppState& state,
                                                                       std::string_view publication_id,
                                                                       const NotePageSources& sources = {});

// Removes a folder returned by `delete_publication` with all its contents, only when its canonical path lies strictly
// inside the canonical "library" folder of the data root and it is not a symbolic link. True when removed; false
// when it was already gone or was refused.
LibraryResult<bool> remove_publication_folder(const AppState& state, const std::filesystem::path& folder);

// The removal step of the "remove_publication" and "remove_publications" commands, after the content cache let go
// of the publication: delete, then remove the folder when one is returned.
LibraryResult<void> remove_publication_from_library(const AppState& state, std::string_view publication_id,
                                                    const NotePageSources& sources = {});

// Inside the caller's transaction: notes with their sync rows, progress, statistics, daily activity, activity
// components with their outbox events, statistic epochs and the publication's sync conflicts.
LibraryResult<void> purge_publication_reading_data(WriteTransaction& tx, std::string_view publication_id);
// The same on a connection whose transaction the caller holds.
LibraryResult<void> purge_publication_reading_data(LibraryDatabase& db, std::string_view publication_id);

// The key of a name as the history stores it when the publication has none: trimmed, trailing "." and " " dropped,
// lower-cased (no Unicode normalisation, as the keys that older versions wrote).
std::string fallback_source_file_name_key(std::string_view name);

}  // namespace brelm
