// The book upload runner (see upload_runner.hpp).
#include "cloud/upload_runner.hpp"

#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "cloud/comic_upload.hpp"
#include "cloud/cover_uploads.hpp"
#include "cloud/transfer_files.hpp"
#include "cloud/upload_parts.hpp"
#include "platform/crypto.hpp"
#include "reader_api/api_response.hpp"
#include "reader_api/transfer_requests.hpp"

namespace brelm {

namespace {

using Clock = std::chrono::steady_clock;
// Carries one book from its local file to the server under the control of a task row.
// run_upload_task waits for the publication's event if asked, opens or resumes a session, records
// the parts already held, sends the rest in small groups and ends in finish_completed once the
// server's answer matches. The row is the shared state: its upload id lets a later run resume, and
// its state is read again before each group so that a pause or cancel takes effect there. A DIR
// source leaves for the comic package upload after the wait.
constexpr auto EVENT_TIMEOUT = std::chrono::seconds(30);
constexpr auto SYNC_CONFLICT_GRACE = std::chrono::seconds(2);

LibraryError key(const char* k) { return LibraryError::other(k); }

// Repeats look_at_publication_event until it gives a verdict or an error. The bounds are taken
// once before the loop, so the deadline covers the whole wait and does not start again with each
// look.
LibraryResult<Check> wait_for_publication_event(const TransferRun& run, const std::string& event_id) {
  const PublicationEventWait wait = publication_event_wait_from_now();
  for (;;) {
    auto look = look_at_publication_event(run, event_id, wait);
    if (!look) return look.error();
    if (*look) return **look;
    std::this_thread::sleep_for(PUBLICATION_EVENT_POLL);
  }
}

ReaderApiResult<UploadSessionResponse> open_session(const ReaderApiClient& client, const TransferRun& run,
                                                    const std::string& cloud_id, const UploadSource& source,
                                                    const std::optional<std::string>& upload_id) {
  // A stored id asks for the existing session by GET, so an interrupted upload goes on with the
  // parts the server holds. Without one, the POST below describes the file and asks for a session.
  if (upload_id) {
    auto segment = path_segment(*upload_id);
    if (!segment) return network_api_error();
    auto request = build_api_request(client, HttpMethod::get, "reader/uploads/" + *segment);
    if (!request) return network_api_error();
    return decode_api_response<UploadSessionResponse>(std::move(*request), run.token);
  }
  auto request = build_api_request(client, HttpMethod::post, "reader/uploads");
  if (!request) return network_api_error();
  boost::json::object body;
  body["cloudPublicationId"] = cloud_id;
  body["sha256"] = source.content_hash;
  body["sizeBytes"] = source.size_bytes;
  body["mimeType"] = source.mime_type;
  body["extension"] = lower_ascii(source.format);
  attach_json_body(*request, boost::json::serialize(body));
  return decode_api_response<UploadSessionResponse>(std::move(*request), run.token);
}

// Reached after the last part as well as when the server had the content already. The cloud file
// is marked first and the task completed second, so a failure in between leaves an uncompleted
// task rather than a completed one whose file is not marked.
LibraryResult<void> finish_completed(const TransferRun& run, const std::string& cloud_id, const UploadSource& source) {
  if (auto ready = set_uploaded_cloud_file(run.state, run.account_id, cloud_id, source.content_hash); !ready)
    return ready.error();
  if (auto done = complete_transfer(run.state, run.task_id, source.size_bytes); !done) return done.error();
  // The book is in the cloud now: its cover follows. A cover that cannot go up stays queued for a later pass and
  // never fails the finished upload.
  if (auto db = open_connection(run.state)) {
    if (queue_source_cover_upload(*db, run.account_id, cloud_id, source.local_publication_id,
                                  source.cover_relative_path))
      (void)run_cover_upload_pass(run.state, AccountSession{run.account_id, run.token}, run.base_url, 1);
  }
  return {};
}

}  // namespace

// Both bounds come from one reading of the steady clock, so they share a starting point and a
// change of the system time does not move them.
PublicationEventWait publication_event_wait_from_now() {
  const auto start = Clock::now();
  return PublicationEventWait{start + EVENT_TIMEOUT, start + SYNC_CONFLICT_GRACE};
}

// Looks at the task before the event, so a stop or a stored session settles the wait without a
// look at the event. After that ACK goes on, REJECTED and unknown states are errors, and only
// PENDING can lead to the empty optional that means look again.
LibraryResult<std::optional<Check>> look_at_publication_event(const TransferRun& run, const std::string& event_id,
                                                              const PublicationEventWait& wait) {
  auto running = check_transfer_running(run);
  if (!running) return running.error();
  if (*running == Check::stop) return std::optional<Check>(Check::stop);
  // A task that already has a session was past this wait before (a resumed upload).
  auto task = load_transfer_task(run.state, run.task_id, run.account_id);
  if (!task) return task.error();
  if (task->upload_id) return std::optional<Check>(Check::go_on);
  auto db = open_connection(run.state);
  if (!db) return db.error();
  auto event = query_publication_event_status(*db, run.account_id, event_id);
  if (!event) return event.error();
  auto paused = query_paused_sync_error_key(*db, run.account_id);
  if (!paused) return paused.error();
  if (!*event) return key(PUBLICATION_SYNC_FAILED);
  const auto& status = (*event)->status;
  if (status == "ACK") return std::optional<Check>(Check::go_on);
  if (status == "REJECTED") {
    return LibraryError::other((*event)->last_error_key.value_or(PUBLICATION_SYNC_FAILED));
  }
  if (status != "PENDING") return key(PUBLICATION_SYNC_FAILED);
  // A paused sync ends the wait with its own key, except that SYNC_CONFLICT is tolerated during
  // the grace: 1.5 s after the start the wait goes on, at 2.5 s it returns SYNC_CONFLICT.
  if (*paused && !(**paused == "SYNC_CONFLICT" && Clock::now() < wait.conflict_grace)) {
    return LibraryError::other(**paused);
  }
  // Tested last, so an event acknowledged or rejected right at the deadline still gets its own
  // verdict and not a time-out.
  if (Clock::now() >= wait.deadline) return key(PUBLICATION_SYNC_TIMEOUT);
  return std::optional<Check>();
}

// A DIR source is checked by the comic package code against the same recorded hash. For a book
// file an error while verifying is passed on as it is, and only a finished comparison that differs
// becomes HASH_MISMATCH.
LibraryResult<void> verify_upload_source(const AppState& state, const UploadSource& source) {
  auto path = resolve_transfer_path(state.data_root, source.managed_relative_path);
  if (!path) return path.error();
  if (source.format == "DIR") return check_comic_package_source(*path, source.content_hash);
  auto same = verify_file_sha256(*path, static_cast<std::uint64_t>(source.size_bytes), source.content_hash);
  if (!same) return same.error();
  if (!*same) return key(HASH_MISMATCH);
  return {};
}

// A task that is not RUNNING at the start returns success before the server is asked anything.
// Errors go back to the caller; this body itself puts the row into ERROR only for the mismatch
// found at the end.
LibraryResult<void> run_upload_task(const TransferRun& run, const UploadSource& source,
                                    const std::optional<std::string>& event_id, EventWait wait) {
  if (auto owner = require_transfer_account(run.state, run.account_id); !owner) return owner.error();
  auto state = load_transfer_state(run.state, run.task_id);
  if (!state) return state.error();
  if (*state != "RUNNING") return {};
  auto client = build_reader_api_client(run.base_url);
  if (!client) return client.error();
  auto task = load_transfer_task(run.state, run.task_id, run.account_id);
  if (!task) return task.error();

  // A stored upload id shows that an earlier run got past the event, so a resumed task needs
  // neither the wait nor an event id.
  if (!task->upload_id && wait == EventWait::block) {
    if (!event_id) return key(PUBLICATION_SYNC_FAILED);
    auto waited = wait_for_publication_event(run, *event_id);
    if (!waited) return waited.error();
    if (*waited == Check::stop) return {};
    // The sync may have moved the task to another cloud id while the event was pushed.
    task = load_transfer_task(run.state, run.task_id, run.account_id);
    if (!task) return task.error();
  }
  // Branches off only after the wait, so the packages are held back by the event too and get the
  // cloud id from the reloaded task.
  if (source.format == "DIR") return upload_comic_packages(run, task->cloud_publication_id, source);

  const std::string cloud_id = task->cloud_publication_id;
  const auto total = static_cast<std::uint64_t>(source.size_bytes);
  auto session = open_session(*client, run, cloud_id, source, task->upload_id);
  if (!session) return api_failure(session.error());

  // Nothing has to be sent when the server knows the content or the session was completed before,
  // but the answer must name a blob before the book is marked as uploaded.
  if (session->deduplicated || session->state == "COMPLETED") {
    if (!session->blob_id) return key(SERVER_RESPONSE_INVALID);
    return finish_completed(run, cloud_id, source);
  }
  const std::uint64_t chunk = session->chunk_size_bytes;
  // The part count must be the size divided by the chunk, rounded up: 10 MiB in chunks of 4 MiB
  // makes 3, an empty file 0. The zero test stands before the division in the chain, so a chunk of
  // 0 never reaches it.
  if (!session->upload_id || chunk == 0 || chunk > MAX_UPLOAD_CHUNK_BYTES || session->max_parallel_parts == 0 ||
      session->part_count != (total + chunk - 1) / chunk) {
    return key(SERVER_RESPONSE_INVALID);
  }
  const std::string upload_id = *session->upload_id;
  // Stored before the first part goes out, so a run that breaks off later finds its session again.
  if (auto stored = store_upload_id(run.state, run.task_id, upload_id); !stored) return stored.error();
  // The task may have been paused or cancelled while the session request was under way. A pause
  // leaves the server's session in place for resuming, a cancel asks the server to abort it.
  auto after_open = load_transfer_state(run.state, run.task_id);
  if (!after_open) return after_open.error();
  if (*after_open == "PAUSED") return {};
  if (*after_open == "CANCELLED") {
    (void)abort_upload_session(*client, run.token, upload_id);
    return {};
  }
  if (*after_open != "RUNNING") return key(TRANSFER_STATE_CONFLICT);

  auto path = resolve_transfer_path(run.state.data_root, source.managed_relative_path);
  if (!path) return path.error();
  std::ifstream file(*path, std::ios::binary);
  if (!file) return LibraryError::io("无法打开上传文件：" + path->string());

  const std::uint64_t part_count = session->part_count;
  std::set<std::uint64_t> held;
  for (auto n : session->uploaded_parts) {
    // Numbers out of range are dropped here and duplicates by the set; counted into done, either
    // could push the progress past the file size.
    if (n >= 1 && n <= part_count) held.insert(n);
  }
  std::uint64_t done = 0;
  for (auto n : held) {
    // Progress is rebuilt from the server's list. These parts were not hashed in this run, so they
    // are recorded with an empty digest.
    const auto part = plan_part(n, chunk, total);
    auto recorded = upsert_transfer_part(run.state, run.task_id, static_cast<std::int64_t>(n),
                                         static_cast<std::int64_t>(part.start), static_cast<std::int64_t>(part.size),
                                         "", "COMPLETED");
    if (!recorded) return recorded.error();
    done += part.size;
  }
  if (auto p = update_transfer_progress(run.state, run.task_id, source.size_bytes, static_cast<std::int64_t>(done));
      !p) {
    return p.error();
  }

  std::vector<PartPlan> missing;
  for (std::uint64_t n = 1; n <= part_count; ++n) {
    if (!held.count(n)) missing.push_back(plan_part(n, chunk, total));
  }
  // The check above made sure of at least 1. A server that allows 8 still gets groups of 2, so
  // five missing parts go out as 2, 2 and 1.
  const std::size_t group_size = session->max_parallel_parts >= 2 ? 2 : 1;
  for (std::size_t first = 0; first < missing.size(); first += group_size) {
    auto running = check_transfer_running(run);
    if (!running) return running.error();
    if (*running == Check::stop) return {};
    const std::size_t end = std::min(first + group_size, missing.size());
    // The parts of a group are sent one after the other, each hashed and then streamed from the file, so no part
    // is held in memory; the group counts only when all of its parts arrived.
    std::vector<std::string> digests;
    for (std::size_t i = first; i < end; ++i) {
      // The digest is handed to the sending call, so the part is read once for the hash and again
      // for the transfer.
      auto digest = hash_part(file, missing[i]);
      if (!digest) return digest.error();
      digests.push_back(*digest);
      auto r = upload_transfer_part_from_file(*client, run.token, upload_id, missing[i].number, *path,
                                              missing[i].start, missing[i].size, *digest);
      if (!r) return api_failure(r.error());
    }
    // Runs only after the whole group was sent: if its second part fails, neither is recorded
    // here, and a resumed run learns from the server's list what arrived.
    for (std::size_t i = first; i < end; ++i) {
      done += missing[i].size;
      auto recorded = upsert_transfer_part(run.state, run.task_id, static_cast<std::int64_t>(missing[i].number),
                                           static_cast<std::int64_t>(missing[i].start),
                                           static_cast<std::int64_t>(missing[i].size), digests[i - first],
                                           "COMPLETED");
      if (!recorded) return recorded.error();
    }
    if (auto p = update_transfer_progress(run.state, run.task_id, source.size_bytes, static_cast<std::int64_t>(done));
        !p) {
      return p.error();
    }
  }

  auto completed = complete_upload_session(*client, run.token, upload_id);
  if (!completed) return api_failure(completed.error());
  if (completed->blob_id <= 0 || completed->state != "READY" || completed->sha256 != source.content_hash ||
      completed->size_bytes != total) {
    // The row gets the error before the function returns it. If that write fails, its error is
    // returned in place of the mismatch.
    if (auto marked = set_transfer_state_and_error(run.state, run.task_id, "ERROR", std::string(HASH_MISMATCH));
        !marked) {
      return marked.error();
    }
    return key(HASH_MISMATCH);
  }
  return finish_completed(run, cloud_id, source);
}

}  // namespace brelm
