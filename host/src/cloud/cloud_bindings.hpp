// The library and sync writes a transfer makes around its file: the publication event an upload waits for, the
// adoption of an identical local copy instead of a download, and the binding of a downloaded publication to its
// cloud publication. Each is one IMMEDIATE transaction; hashing a local file happens before it, never inside.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/library_error.hpp"

namespace brelm {

// Requires the binding of exactly these ids and a publication the sync can read (else PUBLICATION_SYNC_FAILED);
// returns the event that tells the account the publication's record: the one that already carries it as it stands
// (waiting, or acknowledged), else its upsert recorded in the outbox now.
LibraryResult<std::string> record_publication_upload_event(const AppState& state, std::string_view account_id,
                                                           std::string_view cloud_publication_id,
                                                           std::string_view local_publication_id);

// When the library already holds this content under the same file-name key (its file still hashing to it) and the
// cloud publication is still live (not in the cloud trash), binds it to the cloud publication, cancels the
// publication's open downloads and returns its id; else none.
LibraryResult<std::optional<std::string>> cancel_cloud_download(const AppState& state, std::string_view account_id,
                                                                std::string_view cloud_publication_id,
                                                                std::string_view expected_sha256,
                                                                std::string_view source_file_name_key);

// Binds the downloaded publication: CLOUD_FILE_NOT_READY when no live catalogue row is left,
// DOWNLOAD_IMPORT_NOT_FOUND when the imported publication is gone, HASH_MISMATCH unless the catalogue and the
// publication both carry the expected hash. Title, author and type come from the catalogue.
LibraryResult<void> bind_downloaded_publication(const AppState& state, std::string_view account_id,
                                                std::string_view cloud_publication_id,
                                                std::string_view publication_id, std::string_view expected_sha256);

// The catalogue row back from the cloud trash ("NONE", no deletion time) and the publication's tombstone removed.
LibraryResult<void> restore_cloud_publication_state(const AppState& state, std::string_view account_id,
                                                    std::string_view cloud_publication_id);

}  // namespace brelm
