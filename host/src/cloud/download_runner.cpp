// The book download runner (see download_runner.hpp).
#include "cloud/download_runner.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cloud/cloud_bindings.hpp"
#include "cloud/comic_install.hpp"
#include "cloud/cover_uploads.hpp"
#include "cloud/download_stream.hpp"
#include "cloud/transfer_files.hpp"
#include "cloud/transfer_store.hpp"
#include "db/deleted_history.hpp"
#include "library/import_service.hpp"
#include "platform/clock.hpp"
#include "reader_api/api_response.hpp"
#include "reader_api/transfer_requests.hpp"

namespace brelm {

namespace {

namespace fs = std::filesystem;

LibraryError download_key(const char* k) { return LibraryError::other(k); }

// The ticket, checked: an unparsable expiry is SERVER_RESPONSE_INVALID; an expired or incomplete ticket sets the
// task ERROR (HASH_MISMATCH when the hash differs, whatever else is wrong).
LibraryResult<DownloadTicketResponse> request_ticket(const ReaderApiClient& client, const TransferRun& run,
                                                     const std::string& cloud_id, const std::string& expected) {
  // A cloud id that cannot form a path segment ends the run before any request is built, under the
  // same key as a request that cannot be built.
  auto segment = path_segment(cloud_id);
  if (!segment) return download_key("NETWORK_ERROR");
  auto request = build_api_request(client, HttpMethod::post, "reader/publications/" + *segment + "/download");
  if (!request) return download_key("NETWORK_ERROR");
  auto ticket = decode_api_response<DownloadTicketResponse>(std::move(*request), run.token);
  if (!ticket) return api_failure(ticket.error());
  auto expires = parse_rfc3339(ticket->expires_at);
  if (!expires) return download_key("SERVER_RESPONSE_INVALID");
  // All four conditions must hold. The expiry must lie strictly in the future. A missing MIME type
  // is accepted, but one that is present and empty is not. The hash must equal the one the task
  // was queued with.
  const bool valid = !ticket->ticket.empty() && *expires > now() &&
                     (!ticket->mime_type || !ticket->mime_type->empty()) && ticket->sha256 == expected;
  if (!valid) {
    const char* why = ticket->sha256 != expected ? HASH_MISMATCH : "SERVER_RESPONSE_INVALID";
    // When the ERROR state itself cannot be stored, that storage error is returned instead of the
    // ticket's, because the row does not yet say why the run ended.
    if (auto marked = set_transfer_state_and_error(run.state, run.task_id, "ERROR", std::string(why)); !marked)
      return marked.error();
    return download_key(why);
  }
  return std::move(*ticket);
}

// A deleted history of the same file name: the download restores it, unless that history belongs to another
// account's cloud publication (or matched by content, which only the user may decide).
LibraryResult<std::string> import_into_history(const TransferRun& run, const ReadyCloudFile& cloud,
                                               const ImportHistoryCandidate& candidate, const fs::path& downloaded) {
  // Any match other than by file name ends as an ownership conflict before anything is imported.
  if (candidate.match_kind != "FILE_NAME") return download_key(OWNERSHIP_CONFLICT);
  auto binding = get_deleted_history_cloud_binding(run.state, candidate.publication_id);
  if (!binding) return binding.error();
  // A history with no bound account passes this test, as does one bound to the running account.
  // Only a different account is refused.
  if (binding->account_id && *binding->account_id != run.account_id) return download_key(OWNERSHIP_CONFLICT);
  // The result needs a value before the try block, and the failure key serves as one until the
  // import assigns its own.
  LibraryResult<PublicationSummary> imported = download_key(DOWNLOAD_IMPORT_NOT_FOUND);
  try {
    // Passing the candidate's id directs the import at that deleted history. An exception is
    // turned into an error result here, so the caller can still put the file back.
    imported = import_downloaded_book_file(run.state, downloaded, cloud.source_file_name, cloud.publication_type,
                                           candidate.publication_id);
  } catch (...) {
    return download_key(DOWNLOAD_IMPORT_NOT_FOUND);
  }
  if (!imported) return imported.error();
  return imported->id;
}

// A book that arrived and was bound may carry a cover its cloud copy lacks (as may other bound books): those are
// queued, and one of them goes up at once when there is any. The pass's own failures leave the tasks queued.
LibraryResult<void> send_missing_covers(const TransferRun& run) {
  // The count leaves the inner block while the connection does not: it is closed before the upload
  // pass, which must run its upload with no database connection open.
  std::int64_t queued = 0;
  {
    auto db = open_connection(run.state);
    if (!db) return db.error();
    auto added = queue_missing_cover_uploads(*db, run.account_id);
    if (!added) return added.error();
    queued = *added;
  }
  // The pass is limited to one task, so a finished download is not held up by a long queue. Its
  // result is dropped because the book is already installed and bound at this point.
  if (queued > 0) (void)run_cover_upload_pass(run.state, AccountSession{run.account_id, run.token}, run.base_url, 1);
  return {};
}

// Import, then bind; on any failure the verified file goes back under the temporary name so that the next attempt
// imports the same bytes without fetching them again.
LibraryResult<void> import_and_bind(const TransferRun& run, const std::string& cloud_id, const ReadyCloudFile& cloud,
                                    const std::optional<std::string>& target, const fs::path& downloaded,
                                    const fs::path& temporary, const std::string& expected, std::uint64_t size) {
  // The rename error is ignored, so the caller still reports the failure that led here.
  auto restore = [&] {
    std::error_code ec;
    fs::rename(downloaded, temporary, ec);
  };
  ImportResult result;
  try {
    // There are three outcomes: a publication was imported, a deleted history stands in the way
    // and has to be settled first, or neither. The last counts as a failed import.
    result = import_file_for_decision(run.state, downloaded, cloud.source_file_name, cloud.publication_type, target);
  } catch (...) {
    restore();
    return download_key(DOWNLOAD_IMPORT_NOT_FOUND);
  }
  std::string publication_id;
  if (result.publication) {
    publication_id = result.publication->id;
  } else if (result.status == "history_conflict" && result.history_candidate) {
    auto restored = import_into_history(run, cloud, *result.history_candidate, downloaded);
    if (!restored) {
      restore();
      return restored.error();
    }
    publication_id = std::move(*restored);
  } else {
    restore();
    return download_key(DOWNLOAD_IMPORT_NOT_FOUND);
  }
  // Binding needs the id the import produced, so it comes second. The downloaded file is kept
  // until binding succeeds, since restore needs it to exist.
  if (auto bound = bind_downloaded_publication(run.state, run.account_id, cloud_id, publication_id, expected);
      !bound) {
    restore();
    return bound.error();
  }
  // From here on the library entry and its binding exist, so the transfer copy can go. A failed
  // removal does not fail the task.
  std::error_code ec;
  fs::remove(downloaded, ec);
  if (auto done = complete_transfer(run.state, run.task_id, static_cast<std::int64_t>(size)); !done)
    return done.error();
  return send_missing_covers(run);
}

}  // namespace

LibraryResult<void> run_download_task(const TransferRun& run) {
  if (auto owner = require_transfer_account(run.state, run.account_id); !owner) return owner.error();
  auto state = load_transfer_state(run.state, run.task_id);
  if (!state) return state.error();
  // A task paused or cancelled before the run began ends it as a success, with the row left
  // untouched.
  if (*state != "RUNNING") return {};
  auto task = load_transfer_task(run.state, run.task_id, run.account_id);
  if (!task) return task.error();
  const std::string cloud_id = task->cloud_publication_id;
  auto cloud = load_ready_cloud_file(run.state, run.account_id, cloud_id);
  if (!cloud) return cloud.error();
  // The hash recorded in the task must still be the catalogue's. If the cloud file was replaced
  // after queuing, the run stops before it asks for a ticket.
  if (!task->expected_sha256 || *task->expected_sha256 != cloud->content_hash)
    return download_key(TRANSFER_STATE_CONFLICT);
  const std::string expected = *task->expected_sha256;
  if (cloud->format == "DIR") return install_downloaded_packages(run, cloud_id, *cloud);

  auto target = find_download_target(run.state, run.account_id, cloud_id);
  if (!target) return target.error();
  auto adopted = cancel_cloud_download(run.state, run.account_id, cloud_id, expected, cloud->source_file_name_key);
  if (!adopted) return adopted.error();
  // A true flag means no download is needed: the task completes with 0 bytes, and neither a ticket
  // nor a temporary file is used.
  if (*adopted) return complete_transfer(run.state, run.task_id, 0);

  auto client = build_reader_api_client(run.base_url);
  if (!client) return client.error();
  auto ticket = request_ticket(*client, run, cloud_id, expected);
  if (!ticket) return ticket.error();
  const std::uint64_t total = ticket->size_bytes;

  if (!task->temporary_relative_path) return download_key(TRANSFER_STATE_CONFLICT);
  auto temporary = resolve_transfer_path(run.state.data_root, *task->temporary_relative_path);
  if (!temporary) return temporary.error();
  std::error_code ec;
  fs::create_directories(temporary->parent_path(), ec);
  if (ec) return LibraryError::io(ec);
  // The final name is the temporary path with its extension swapped: a.part with the extension
  // epub becomes a.epub, and without a stored extension a.bin.
  fs::path downloaded = *temporary;
  downloaded.replace_extension(task->file_extension && !task->file_extension->empty() ? *task->file_extension
                                                                                       : std::string("bin"));
  // An earlier run may have ended after the final rename but before the import finished, leaving
  // the bytes only under the final name. Moving them back lets this run count them as already
  // received. If the temporary file exists, it takes precedence.
  if (!fs::exists(*temporary, ec) && fs::is_regular_file(downloaded, ec)) {
    fs::rename(downloaded, *temporary, ec);
    if (ec) return LibraryError::io(ec);
  }
  std::uint64_t done = 0;
  // A missing file sets the error code, so the count stays 0 and the download starts from the
  // first byte.
  if (auto size = fs::file_size(*temporary, ec); !ec) done = size;
  // A file longer than the announced size cannot be the beginning of it, so it is discarded. With
  // 1200 bytes on disk and 1000 announced, the run starts again at 0.
  if (done > total) {
    fs::remove(*temporary, ec);
    if (ec) return LibraryError::io(ec);
    done = 0;
  }
  // The row gets the announced size and the resumed count before any data arrives, so progress
  // starts from what is already on disk.
  if (auto p = update_transfer_progress(run.state, run.task_id, static_cast<std::int64_t>(total),
                                        static_cast<std::int64_t>(done));
      !p) {
    return p.error();
  }
  // When all bytes are present, for example after a failed import, the stream is skipped and the
  // file goes straight to verification.
  if (done < total) {
    DownloadStream stream{ticket->url, total, *temporary,
                          [&](std::uint64_t written) {
                            return update_transfer_progress(run.state, run.task_id, static_cast<std::int64_t>(total),
                                                            static_cast<std::int64_t>(written));
                          },
                          false};
    auto fetched = stream_download(*client, run, stream, done);
    if (!fetched && error_code(fetched.error()) == HASH_MISMATCH) {
      // Bytes that disagree with the ticket are no start for another attempt.
      fs::remove(*temporary, ec);
      if (auto marked = set_transfer_state_and_error(run.state, run.task_id, "ERROR", std::string(HASH_MISMATCH));
          !marked) {
        return marked.error();
      }
    }
    // Other failures leave the temporary file in place, so its bytes remain available to resume
    // from.
    if (!fetched) return fetched.error();
    if (*fetched == StreamOutcome::stopped) return {};
  }

  // Verification.
  if (auto owner = require_transfer_account(run.state, run.account_id); !owner) return owner.error();
  // The account, state and catalogue hash are read again because they may have changed during the
  // transfer. A pause that arrives after the last byte still prevents the import, and the complete
  // file waits under its temporary name.
  auto before = load_transfer_state(run.state, run.task_id);
  if (!before) return before.error();
  if (*before != "RUNNING") return {};
  auto again = load_ready_cloud_file(run.state, run.account_id, cloud_id);
  if (!again) return again.error();
  if (again->content_hash != cloud->content_hash) return download_key(TRANSFER_STATE_CONFLICT);
  // The whole file is checked, including bytes resumed from earlier runs, which the stream itself
  // never hashes.
  auto same = verify_file_sha256(*temporary, total, ticket->sha256);
  if (!same) return same.error();
  if (!*same) {
    // Resuming from a full-length file with the wrong hash would only fail again, so it is deleted
    // and the next attempt begins empty.
    fs::remove(*temporary, ec);
    if (auto marked = set_transfer_state_and_error(run.state, run.task_id, "ERROR", std::string(HASH_MISMATCH));
        !marked) {
      return marked.error();
    }
    return download_key(HASH_MISMATCH);
  }
  // Only verified bytes receive the final name, which carries the book's extension for the import.
  fs::rename(*temporary, downloaded, ec);
  if (ec) return LibraryError::io(ec);
  return import_and_bind(run, cloud_id, *cloud, *target, downloaded, *temporary, expected, total);
}

}  // namespace brelm
