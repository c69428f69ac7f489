// Note images at the end of a sync pass: images of notes whose blob changed elsewhere come down, images of local
// page notes that have no blob yet go up. At most two each way per pass; nothing here fails the pass, and what is
// left over is tried by a later pass (pending uploads make the pass ask for one soon).
//
// An image that the normaliser refuses would be refused on every pass; its upload goes dormant instead (the
// binding keeps the refused image's hash) and is owed again only once the note's image changes.
#include <filesystem>

#include "account/private_image_encoding.hpp"
#include "db/note_images.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/images.hpp"
#include "reader_api/transfer_requests.hpp"
#include "sync/note_attachments.hpp"
#include "sync/sync_pass.hpp"
#include "sync/sync_service.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t DOWNLOAD_LIST_LIMIT = 2;
constexpr std::uint32_t DOWNLOAD_ATTEMPT_LIMIT = 2;
constexpr std::uint32_t UPLOAD_LIST_LIMIT = 3;
constexpr std::uint32_t UPLOAD_LIMIT = 2;
constexpr std::uint32_t CACHED_IMAGE_MAX_SIDE = 2560;
// A note's own image file is read whole before it is re-encoded; past this it is not read at all.
constexpr std::uint64_t UPLOAD_SOURCE_LIMIT = std::uint64_t{64} << 20;

std::string cache_file_name(std::string_view account, std::string_view note_id, std::int64_t blob_id) {
  const std::string key = std::string(account) + ":" + std::string(note_id) + ":" + std::to_string(blob_id);
  return "cloud-" + sha256_hex(key).substr(0, 32) + ".jpg";
}

// A cache file from an earlier attempt, when it is a plausible image of the accepted size.
std::optional<std::string> reusable_cache(const fs::path& file) {
  auto read = read_file_nofollow(file, BLOB_CONTENT_LIMIT);
  if (!read || read->kind != NoFollowRead::Kind::Read || read->bytes.empty()) return std::nullopt;
  auto format = sniff_image_format(std::string_view(read->bytes).substr(0, 64));
  if (!format) return std::nullopt;
  auto size = probe_image_size(read->bytes, *format);
  if (!size || size->width > CACHED_IMAGE_MAX_SIDE || size->height > CACHED_IMAGE_MAX_SIDE) return std::nullopt;
  return std::move(read->bytes);
}

bool local_image_current(const AppState& state, const AttachmentDownloadItem& item) {
  if (!item.image_relative_path || !item.note_content_hash || !item.binding_content_hash) return false;
  if (*item.note_content_hash != *item.binding_content_hash) return false;
  auto file = resolve_note_image_file(state, *item.image_relative_path);
  std::error_code ec;
  return file && fs::is_regular_file(*file, ec);
}

// The data-root relative form of a file under the data root, with "/" separators.
std::optional<std::string> data_root_relative(const AppState& state, const fs::path& file) {
  if (!is_strictly_inside(file, state.data_root)) return std::nullopt;
  std::string text = file.lexically_relative(state.data_root).generic_string();
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

enum class Download { stored, skipped, stop };

Download download_one(const SyncPassContext& ctx, const std::string& token, const fs::path& folder,
                      const AttachmentDownloadItem& item) {
  const AppState& state = ctx.state;
  const std::string& account = ctx.ticket.account_id;
  const fs::path cache = folder / cache_file_name(account, item.note_id, item.attachment_blob_id);
  std::string bytes;
  if (auto cached = reusable_cache(cache)) {
    bytes = std::move(*cached);
  } else {
    auto client = client_within_deadline(ctx);
    if (!client) return Download::stop;
    // The body is cut off while it arrives once it passes the cap, so a hostile blob never fills memory.
    auto body = fetch_blob_content(*client, token, item.attachment_blob_id, BLOB_CONTENT_LIMIT);
    if (!body) return Download::skipped;
    auto jpeg = normalize_upload_image(*body);
    if (!jpeg) return Download::skipped;
    bytes = std::move(*jpeg);
  }
  if (!check_account_unchanged(ctx, token)) return Download::stop;
  const std::string hash = sha256_hex(bytes);
  const fs::path temporary = folder / (".annotation-" + new_uuid_v4() + ".part");
  std::error_code ec;
  if (!write_file_atomic_via(temporary, cache, bytes)) {
    fs::remove(temporary, ec);
    return Download::skipped;
  }
  auto relative = data_root_relative(state, cache);
  if (!relative) {
    fs::remove(cache, ec);
    return Download::stop;
  }
  auto stored = store_downloaded_attachment(state, account, item.note_id, item.attachment_blob_id, *relative, hash);
  if (!stored || !stored->stored) {
    fs::remove(cache, ec);
    return Download::skipped;
  }
  if (stored->former_image_relative_path && *stored->former_image_relative_path != *relative) {
    auto shared = is_note_image_shared(state, item.note_id, *stored->former_image_relative_path);
    if (!shared) return Download::stop;
    if (!*shared) {
      if (auto old = resolve_note_image_file(state, *stored->former_image_relative_path)) fs::remove(*old, ec);
    }
  }
  return Download::stored;
}

enum class Upload { uploaded, left, dormant };

Upload upload_one(const SyncPassContext& ctx, const std::string& token, AttachmentUploadItem item) {
  const AppState& state = ctx.state;
  const std::string& account = ctx.ticket.account_id;
  auto queued = queue_attachment_upload(state, account, item);
  if (!queued || !*queued) return Upload::left;
  auto file = resolve_note_image_file(state, item.image_relative_path);
  if (!file) return Upload::left;
  auto read = read_file_nofollow(*file, UPLOAD_SOURCE_LIMIT);
  if (read && read->kind == NoFollowRead::Kind::Oversize) {
    // Far too large to ever be prepared: owed no longer, until the note's image changes.
    (void)mark_attachment_dormant(state, account, item.note_id, item.content_hash);
    return Upload::dormant;
  }
  if (!read || read->kind != NoFollowRead::Kind::Read) return Upload::left;
  const std::string hash = sha256_hex(read->bytes);
  if (hash != item.content_hash) {
    auto taken = update_attachment_hash(state, account, item.note_id, item.image_relative_path, hash);
    if (!taken || !*taken) return Upload::left;
    item.content_hash = hash;
  }
  auto jpeg = normalize_upload_image(read->bytes);
  if (!jpeg) {
    (void)mark_attachment_dormant(state, account, item.note_id, hash);
    return Upload::dormant;  // nothing is owed for it until the image changes
  }
  auto client = client_within_deadline(ctx);
  if (!client) return Upload::left;
  auto blob = upload_private_blob(*client, token, "ANNOTATION_ATTACHMENT", *jpeg, "annotation.jpg", "image/jpeg",
                                  std::nullopt);
  if (!blob || !check_account_unchanged(ctx, token)) return Upload::left;
  if (blob->blob_type != "ANNOTATION_ATTACHMENT" || blob->blob_id < 1) return Upload::left;
  auto prepared = prepare_attachment_upload(state, account, item, blob->blob_id);
  return prepared && *prepared ? Upload::uploaded : Upload::left;
}

}  // namespace

std::uint32_t download_note_images(const SyncPassContext& ctx, const std::string& token) {
  auto candidates = list_attachment_downloads(ctx.state, ctx.ticket.account_id, DOWNLOAD_LIST_LIMIT);
  if (!candidates || candidates->empty()) return 0;
  const fs::path folder = note_images_dir(ctx.state);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return 0;
  std::uint32_t attempts = 0;
  std::uint32_t stored = 0;
  for (const auto& item : *candidates) {
    if (local_image_current(ctx.state, item)) continue;
    if (attempts == DOWNLOAD_ATTEMPT_LIMIT) break;
    auto touched = touch_attachment_binding(ctx.state, ctx.ticket.account_id, item.note_id, item.attachment_blob_id);
    if (!touched) return 0;
    if (!*touched) continue;
    ++attempts;
    const Download outcome = download_one(ctx, token, folder, item);
    if (outcome == Download::stop) return 0;
    if (outcome == Download::stored) ++stored;
  }
  return stored;
}

LibraryResult<NoteImageUploads> upload_note_images(const SyncPassContext& ctx, const std::string& token) {
  auto candidates = list_attachment_uploads(ctx.state, ctx.ticket.account_id, UPLOAD_LIST_LIMIT);
  if (!candidates) return candidates.error();
  NoteImageUploads result;
  if (candidates->size() > UPLOAD_LIMIT) {
    candidates->resize(UPLOAD_LIMIT);
    result.remaining = true;
  }
  for (auto& item : *candidates) {
    const Upload outcome = upload_one(ctx, token, item);
    if (outcome == Upload::uploaded) ++result.uploaded;
    if (outcome == Upload::left) result.remaining = true;
  }
  return result;
}

}  // namespace brelm
