// Cover caching, deletion and restore of cloud publications (see cloud_catalogue.hpp).
#include "cloud/cloud_catalogue.hpp"

#include <algorithm>
#include <fstream>
#include <map>

#include "cloud/cloud_projections.hpp"
#include "cloud/cover_uploads.hpp"
#include "cloud/transfer_store.hpp"
#include "db/library_database.hpp"
#include "db/publication_edits.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"
#include "platform/images.hpp"
#include "reader_api/reader_api_client.hpp"
#include "reader_api/transfer_requests.hpp"

namespace brelm {

namespace {

// A downloaded cover is kept only when it is an image this host can show: a known format, a header that reads, a
// pixel count under the cap (checked before any pixel buffer exists), and pixel data that decodes.
bool is_usable_cover(std::string_view bytes) {
  // An empty body is refused before anything reads it. A body of exactly 8 MiB passes, while one a
  // single byte longer, which the fetch below may return, fails here.
  if (bytes.empty() || bytes.size() > COVER_CACHE_MAX_BYTES) return false;
  auto format = sniff_image_format(bytes.substr(0, 64));
  if (!format) return false;
  auto size = probe_image_size(bytes, *format);
  // The width is widened to 64 bits before the product is taken: 65536 x 65536 is 4294967296,
  // which 32-bit arithmetic would turn into 0 and let under the cap. Zero sides are tested on
  // their own because their product would pass too.
  if (!size || size->width == 0 || size->height == 0 ||
      std::uint64_t{size->width} * size->height > COVER_CACHE_MAX_PIXELS)
    return false;
  // The decoded pixels are dropped; only success counts, and the cache keeps the bytes as they
  // were downloaded.
  return bool(decode_image(bytes, *format, DecodeLimits{COVER_CACHE_MAX_PIXELS}));
}

// An error while looking counts as absent, since this overload reports through the error code
// instead of throwing.
bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Writes through a temporary file of its own random name and moves it into place. True when the cover is now the
// cache file written here; false when another writer put the file there first.
LibraryResult<bool> store_cover(const std::filesystem::path& folder, const std::string& number,
                                std::string_view bytes) {
  // The name ends in ".jpg" whatever format was sniffed, because the cover lookup in the
  // projections builds the same name from the blob number alone.
  const auto target = folder / (number + ".jpg");
  // The temporary file lies in the target's own folder, so the rename stays within one directory,
  // and a reader looking for the cover's name does not meet a half-written file.
  const auto temporary = folder / ("." + number + "-" + new_uuid_v4() + ".part");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the test brings out write errors still held back by the buffer; the
    // destructor would swallow them. The block then closes the file before it is renamed.
    out.flush();
    if (!out) return LibraryError::io(std::make_error_code(std::errc::io_error));
  }
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
  if (!ec) return true;
  // The clean-up has its own error code so that the rename's error in `ec` survives for the last
  // return.
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  if (file_exists(target)) return false;
  return LibraryError::io(ec);
}

LibraryError key_error(const ReaderApiError& error) { return LibraryError::other(error.error_key); }

}  // namespace

// Queues and runs cover uploads first, then lists the account's entries, picks the covers not yet
// on disk and downloads them one at a time. The outcome of the upload pass is ignored, so its
// failure does not keep covers from being downloaded.
LibraryResult<std::int64_t> cache_cloud_publication_covers(const AppState& state, const AccountTokenStore& tokens,
                                                           std::string_view base_url) {
  auto session = require_account_session(state, tokens);
  if (!session) return session.error();
  {
    // The block closes this connection before the upload pass starts; the listing below does the
    // same before the downloads.
    auto db = open_connection(state);
    if (!db) return db.error();
    if (auto queued = queue_missing_cover_uploads(*db, session->account_id); !queued) return queued.error();
  }
  (void)run_cover_upload_pass(state, *session, base_url, 4);

  std::vector<CloudPublicationProjectionDto> entries;
  {
    auto db = open_connection(state);
    if (!db) return db.error();
    auto listed = list_publication_bindings(*db, state.data_root, session->account_id);
    if (!listed) return listed.error();
    entries = std::move(*listed);
  }
  auto client = build_reader_api_client(base_url);
  if (!client) return client.error();
  const auto folder = cloud_cover_folder(state.data_root, session->account_id);
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return LibraryError::io(made);

  // Each blob once, smallest number first; the ones past the batch wait for a later call.
  std::map<std::uint64_t, std::string> candidates;
  for (const auto& entry : entries) {
    if (!entry.cover_blob_id) continue;
    // Working with the number folds spellings together: "7", "+7" and "007" all mean 7.jpg and
    // give one candidate. Text that is no number is passed over without a recorded error.
    auto number = cloud_cover_blob_number(*entry.cover_blob_id);
    if (!number || file_exists(folder / (std::to_string(*number) + ".jpg"))) continue;
    candidates.emplace(*number, std::to_string(*number));
  }

  std::int64_t written = 0;
  std::size_t taken = 0;
  for (const auto& [number, text] : candidates) {
    // `taken` counts attempts, not files written, so failed covers use up places too. The ninth
    // candidate finds it at 8 and ends the loop.
    if (taken++ == COVER_CACHE_BATCH) break;
    // Another call may have written the file since the candidates were gathered.
    if (file_exists(folder / (text + ".jpg"))) continue;
    std::optional<std::string> failure;
    std::string body;
    if (number > static_cast<std::uint64_t>(INT64_MAX)) {
      failure = "NETWORK_ERROR";  // no request can name it
    } else {
      // One byte past the cap is read so an oversized cover is told apart from one exactly at it.
      auto fetched = fetch_blob_content(*client, session->token, static_cast<std::int64_t>(number),
                                        COVER_CACHE_MAX_BYTES + 1);
      if (!fetched) {
        // An oversized cover gets the same key as one that does not decode; other fetch errors
        // keep their own.
        failure = fetched.error().error_key == BLOB_CONTENT_TOO_LARGE ? std::string(COVER_CACHE_INVALID)
                                                                        : fetched.error().error_key;
      } else {
        body = std::move(*fetched);
        if (!is_usable_cover(body)) failure = COVER_CACHE_INVALID;
      }
    }
    // Opened only once the download is over, so no connection waits on the network.
    auto db = open_connection(state);
    if (!db) return db.error();
    if (failure) {
      if (auto recorded = record_cover_cache_error(*db, session->account_id, text, *failure); !recorded)
        return recorded.error();
      continue;
    }
    // A cover that cannot be written ends the whole call, unlike a bad cover, which is recorded
    // and passed over.
    auto stored = store_cover(folder, text, body);
    if (!stored) return stored.error();
    if (!*stored) continue;
    // Removes the error an earlier attempt may have recorded for this blob; finding no such row is
    // no failure.
    auto cleared = db->execute(
        "DELETE FROM reader_cloud_cover_cache_error WHERE account_id = ?1 AND cover_blob_id = ?2",
        session->account_id, text);
    if (!cleared) return cleared.error();
    ++written;
  }
  return written;
}

LibraryResult<void> delete_reader_cloud_publication(const AppState& state, const AccountTokenStore& tokens,
                                                    std::string_view base_url,
                                                    std::string_view cloud_publication_id) {
  auto session = require_account_session(state, tokens);
  if (!session) return session.error();
  for (const char* direction : {"UPLOAD", "DOWNLOAD"}) {
    auto open = find_open_transfer_task(state, session->account_id, cloud_publication_id, direction);
    if (!open) return open.error();
    if (*open) return LibraryError::other("TRANSFER_IN_PROGRESS");
  }
  auto client = build_reader_api_client(base_url);
  if (!client) return client.error();
  // The server goes first: if it refuses, the catalogue row stays as it was.
  if (auto deleted = request_publication_delete(*client, session->token, cloud_publication_id); !deleted)
    return key_error(deleted.error());
  auto db = open_connection(state);
  if (!db) return db.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    const std::string now = now_rfc3339_utc();
    // The new state and the deletion time each take the row out of the cloud-only list. When the
    // catalogue has no such row, nothing changes and the call still succeeds.
    auto trashed = tx->execute(
        "UPDATE reader_cloud_publication_cache SET cloud_file_state = 'TRASHED', deleted_at = ?3, updated_at = ?3 "
        "WHERE account_id = ?1 AND cloud_publication_id = ?2",
        session->account_id, cloud_publication_id, now);
    if (!trashed) return trashed.error();
    return {};
  });
}

LibraryResult<void> restore_cloud_publication(const AppState& state, const AccountTokenStore& tokens,
                                              std::string_view base_url, std::string_view expected_account_id,
                                              std::string_view cloud_publication_id,
                                              std::string_view local_publication_id) {
  auto session = require_account_session(state, tokens);
  if (!session) return session.error();
  // Compared before the request, so a switched account changes nothing on the server or here.
  if (session->account_id != expected_account_id) return LibraryError::other("ACCOUNT_SWITCHED");
  auto client = build_reader_api_client(base_url);
  if (!client) return client.error();
  if (auto restored = request_publication_restore(*client, session->token, cloud_publication_id); !restored)
    return key_error(restored.error());
  // Reached only after the server accepted the restore; an error from here leaves the cloud side
  // already restored.
  return reset_ownership_to_local(state, local_publication_id, session->account_id, cloud_publication_id);
}

}  // namespace brelm
