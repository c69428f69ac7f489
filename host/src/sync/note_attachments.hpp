// The bindings between page-note images and the account's blobs (`reader_annotation_attachment_binding`): which
// blob a note's image corresponds to and whether an upload is still owed. The sync pass reads, hashes, uploads and
// downloads the files; these operations record the outcome and hand out the work lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library_error.hpp"
#include "db/library_database.hpp"

namespace brelm {

struct AppState;

inline constexpr const char* ATTACHMENT_ID_INVALID_TEXT = "标注附件标识无效";

struct AttachmentUploadItem {
  std::string note_id;
  std::string image_relative_path;
  std::string content_hash;  // empty when the note has none
};

struct AttachmentDownloadItem {
  std::string note_id;
  std::int64_t attachment_blob_id = 0;
  std::optional<std::string> image_relative_path;  // the note's
  std::optional<std::string> note_content_hash;
  std::optional<std::string> binding_content_hash;
};

struct StoredAttachment {
  bool stored = false;
  std::optional<std::string> former_image_relative_path;
};

// Page-note images of the account's sync scope that still owe an upload, at most 32.
LibraryResult<std::vector<AttachmentUploadItem>> list_attachment_uploads(const AppState& state,
                                                                         std::string_view account_id,
                                                                         std::uint32_t limit);
// Marks the upload as owed (or refreshes an owed one, or re-arms a dormant one whose image changed); false for a
// binding that is uploaded or dormant for the same image.
LibraryResult<bool> queue_attachment_upload(const AppState& state, std::string_view account_id,
                                            const AttachmentUploadItem& item);
// An owed upload whose image can never be prepared stops being owed; it keeps the image's hash, and a different
// image of the note makes it owed again (the listing and `queue_attachment_upload` re-arm it).
LibraryResult<bool> mark_attachment_dormant(const AppState& state, std::string_view account_id,
                                            std::string_view note_id, std::string_view content_hash);
// The image file's actual hash, taken by the note and its owed upload; false when the note changed meanwhile.
LibraryResult<bool> update_attachment_hash(const AppState& state, std::string_view account_id,
                                           std::string_view note_id, std::string_view image_relative_path,
                                           std::string_view content_hash);
// Records the uploaded blob and, when needed, an annotation upsert that carries it; false when the note no longer
// matches the item.
LibraryResult<bool> prepare_attachment_upload(const AppState& state, std::string_view account_id,
                                              const AttachmentUploadItem& item, std::int64_t blob_id);
// Uploaded bindings of live notes, those whose hashes differ first, at most 32.
LibraryResult<std::vector<AttachmentDownloadItem>> list_attachment_downloads(const AppState& state,
                                                                             std::string_view account_id,
                                                                             std::uint32_t limit);
LibraryResult<bool> touch_attachment_binding(const AppState& state, std::string_view account_id,
                                             std::string_view note_id, std::int64_t blob_id);
// Installs a downloaded image as the note's while its binding still names that blob.
LibraryResult<StoredAttachment> store_downloaded_attachment(const AppState& state, std::string_view account_id,
                                                            std::string_view note_id, std::int64_t blob_id,
                                                            std::string_view image_relative_path,
                                                            std::string_view content_hash);
// Whether another live note uses the image file.
LibraryResult<bool> is_note_image_shared(const AppState& state, std::string_view note_id,
                                         std::string_view image_relative_path);
// After the server refused the blob: the upload is owed again (with the base the next event must carry), or the
// binding goes dormant when the note has no usable image hash. Runs in the caller's transaction.
LibraryResult<void> reset_attachment_binding(LibraryDatabase& db, std::string_view account_id,
                                             std::string_view note_id, std::int64_t blob_id,
                                             std::int64_t base_version);

}  // namespace brelm
