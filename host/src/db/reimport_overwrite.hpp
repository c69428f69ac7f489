// Re-import overwrite: a newly imported file replaces the stored one of an existing publication, which keeps its id,
// creation time, the user's own title and author, shelves and ownership. The reading data is kept (comic positions
// follow their pages into the new layout) or discarded, which marks the publication for a reset of its history.
#pragma once

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/records/library_records.hpp"
#include "db/new_publication.hpp"
#include "db/note_images.hpp"
#include "db/sync_change_hooks.hpp"

namespace brelm {

// The file already lies in the managed library; nothing on disk is touched except the page note images refreshed
// after the commit. Any failure before the commit leaves nothing behind, the asset row included.
LibraryResult<PublicationSummary> update_reimported_publication(const AppState& state,
                                                               const NewPublication& publication,
                                                               bool keep_reading_data,
                                                               const NotePageSources& sources = {},
                                                               const SyncChangeHooks& hooks = {});

// The overwrite on the caller's transaction (an import commits it together with the rest of its change); nothing is
// committed or read back, and the page note images are left to `refresh_reimported_note_images` after the commit.
LibraryResult<void> update_reimported_publication_in(WriteTransaction& tx, const AppState& state,
                                                     const NewPublication& publication, bool keep_reading_data,
                                                     const SyncChangeHooks& hooks = {});

// After a committed overwrite: the page note images of the publication follow its new pages; a note whose page
// cannot be read keeps its old image, and nothing is reported.
void refresh_reimported_note_images(const AppState& state, std::string_view publication_id,
                                    const NotePageSources& sources, const SyncChangeHooks& hooks = {});

}  // namespace brelm
