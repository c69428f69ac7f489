// Download of a task's content into its staged file.
//
// Where a download starts, by the staged file found on disk: absent or empty -> from 0; L bytes and L is the
// expected size -> complete, no request; L bytes with a stored entity tag -> resume from L; otherwise the file is
// removed and the download starts from 0. A resumed answer is taken only when it proves that it continues the
// staged bytes (206, the same entity tag, Content-Range starting at L); an answer with another status rewrites the
// file from 0; any other 206 drops the partial file and asks once more from 0. A transfer cut off or gone silent
// is resumed that way by the stage itself a few times before the task fails (retryable, its bytes kept).
#include "online/task_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "online/credential_revisions.hpp"
#include "online/import_staging.hpp"
#include "online/source_credentials.hpp"
#include "online/source_errors.hpp"
#include "online/source_factory.hpp"
#include "online/source_network.hpp"
#include "online/source_policy.hpp"
#include "online/source_request.hpp"
#include "online/source_store.hpp"

namespace brelm {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t REPORT_EVERY_BYTES = 1 << 20;
constexpr std::chrono::milliseconds REPORT_EVERY{250};

// Ends a resumed request whose head does not continue the staged bytes; never leaves this file.
constexpr std::string_view ASK_AGAIN_FROM_ZERO = "ONLINE_IMPORT_RESTART_FROM_ZERO";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

LibraryResult<RemoteContent> fetch_direct_link(const OnlineImportEnv& env, const OnlineImportTaskRecord& task,
                                               const RemoteOpenRequest& request, const RemoteContentReader& reader) {
  const boost::json::object empty;
  const auto& ref = task.remote_ref.is_object() ? task.remote_ref.get_object() : empty;
  std::optional<std::string> url;
  if (task.task_credential_ref && env.credentials) {
    auto stored = read_stored_credential(*env.credentials, *task.task_credential_ref);
    if (!stored) return stored.error();
    if (*stored) {
      if (!(*stored)->is_object()) return source_error(ONLINE_SOURCE_CREDENTIALS_MISSING);
      url = json_string_member((*stored)->get_object(), "url");
      if (!url) return source_error(ONLINE_SOURCE_CREDENTIALS_MISSING);
    }
  }
  if (!url) url = json_string_member(ref, "url");
  if (!url) return source_error(ONLINE_SOURCE_CREDENTIALS_MISSING);
  auto parsed = boost::urls::parse_absolute_uri(*url);
  if (!parsed) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  const auto* insecure = ref.if_contains("allowInsecureHttp");
  const bool allow_insecure = insecure && insecure->is_bool() && insecure->get_bool();
  if (auto checked = check_source_url(*parsed, allow_insecure); !checked) return checked.error();
  SourceRequest get;
  get.url = *url;
  get.allow_insecure_http = allow_insecure;
  if (auto added = add_resume_headers(request, true, get.headers); !added) return added.error();
  return fetch_remote_content(std::move(get), reader);
}

// How often one download stage asks again after a cut: an attempt that brought at least a MiB gives its turn
// back, so only attempts that bring next to nothing use the budget up, and the whole stage sends a bounded number
// of requests whatever the connection does.
struct ResumeBudget {
  static constexpr unsigned IDLE_RESUMES = 3;
  static constexpr unsigned ALL_RESUMES = 64;
  static constexpr std::uint64_t PROGRESS_BYTES = 1 << 20;
  unsigned idle = 0;
  unsigned all = 0;
  std::uint64_t last = 0;

  bool take(std::uint64_t confirmed) {
    const bool progressed = confirmed >= last + PROGRESS_BYTES;
    last = confirmed;
    idle = progressed ? 0 : idle + 1;
    return idle <= IDLE_RESUMES && ++all <= ALL_RESUMES;
  }
};

struct StagedWrite {
  std::FILE* file = nullptr;
  ~StagedWrite() {
    if (file) std::fclose(file);
  }
  LibraryResult<void> open(const fs::path& path, bool append) {
    if (file) std::fclose(file);
    file = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (!file) return LibraryError::io(std::error_code(errno, std::generic_category()));
    return {};
  }
  // Flushes, makes the bytes durable and closes.
  LibraryResult<void> finish() {
    if (!file) return LibraryError::io("the staged file was never opened");
    const bool ok = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    const int err = errno;
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    if (!ok || !closed) return LibraryError::io(std::error_code(err, std::generic_category()));
    return {};
  }
};

struct DownloadRun {
  const OnlineImportEnv& env;
  const std::string& task_id;
  const std::string& token;
  const fs::path& staged;
  OnlineImportTaskRecord task;  // as read before the request
  StagedWrite out;
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  std::optional<std::uint64_t> announced;
  bool reported_once = false;
  std::uint64_t reported = 0;
  std::chrono::steady_clock::time_point reported_at{};
  std::chrono::steady_clock::time_point began{};  // when this answer's head arrived
  bool deadline_passed = false;                    // the answer outlived its allowance (a trickle, not a cut)

  // A trickle that stays above the low-speed limit would go on for ever: the answer must arrive within the
  // allowance of its announced length, or, without one, within the allowance of what it has sent so far.
  bool past_deadline(std::chrono::steady_clock::time_point at) const {
    return at - began > source_download_allowance(announced.value_or(count - start));
  }

  // The head of an answer: accepted, rewritten from 0, or refused (ask again from 0). `resumed_from` is the
  // offset asked for, 0 for a fresh request.
  LibraryResult<void> on_head(const RemoteContent& head, std::uint64_t resumed_from) {
    start = 0;
    if (resumed_from > 0) {
      if (head.status == 206) {
        if (head.entity_tag != task.remote_etag || content_range_start(head.headers) != resumed_from)
          return source_error(ASK_AGAIN_FROM_ZERO);
        start = resumed_from;
      }
    }
    announced = head.content_length;
    began = std::chrono::steady_clock::now();
    if (announced && saturating_add(start, *announced) > STAGED_FILE_MAX_BYTES)
      return source_error(ONLINE_SOURCE_SIZE_EXCEEDED);
    if (auto opened = out.open(staged, start > 0); !opened) return opened.error();
    auto temp = relative_staging_path(env.state.data_root, staged);
    if (!temp) return temp.error();
    count = start;
    std::optional<std::uint64_t> total;
    if (announced) total = saturating_add(start, *announced);
    return update_task_progress(env.state.database_path, task_id, token, start, total, head.entity_tag, *temp);
  }

  // Every chunk is written; the bookkeeping around it (the cancel check, free space, the lease, the recorded
  // progress and the event to the windows) runs for the first chunk and then at most once per MiB or per 250 ms,
  // so a large file does not cost several statements and a reload of the dialog for every 16 KiB that arrive.
  LibraryResult<void> on_chunk(std::string_view chunk) {
    const std::uint64_t next = saturating_add(count, chunk.size());
    if (next > STAGED_FILE_MAX_BYTES) return source_error(ONLINE_SOURCE_SIZE_EXCEEDED);
    const auto at = std::chrono::steady_clock::now();
    if (past_deadline(at)) {
      deadline_passed = true;
      return source_error(ONLINE_SOURCE_TIMEOUT);
    }
    const bool report = !reported_once || next - reported >= REPORT_EVERY_BYTES || at - reported_at >= REPORT_EVERY;
    if (report) {
      auto now_task = get_import_task(env.state.database_path, task_id);
      if (!now_task) return now_task.error();
      if (now_task->state == "CANCEL_REQUESTED") return source_error(ONLINE_IMPORT_CANCELED);
      if (auto space = check_staging_space(env.state); !space) return space.error();
    }
    if (!chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), out.file) != chunk.size())
      return LibraryError::io(std::error_code(errno, std::generic_category()));
    count = next;
    if (report) return record_progress(at);
    return {};
  }

  LibraryResult<void> record_progress(std::chrono::steady_clock::time_point at) {
    reported_once = true;
    reported = count;
    reported_at = at;
    if (auto extended = extend_task_lease(env.state.database_path, task_id, token); !extended)
      return extended.error();
    if (auto progressed =
            update_task_progress(env.state.database_path, task_id, token, count, std::nullopt, std::nullopt, std::nullopt);
        !progressed)
      return progressed.error();
    emit_task_changed(env, task_id);
    return {};
  }

  LibraryResult<RemoteContent> request(std::uint64_t offset) {
    RemoteContentReader reader;
    reader.on_open = [this, offset](const RemoteContent& head) { return on_head(head, offset); };
    reader.on_chunk = [this](std::string_view chunk) { return on_chunk(chunk); };
    deadline_passed = false;
    return fetch_task_content(env, task, offset, reader);
  }

  // A resumed answer that does not continue the staged bytes (or a validator that cannot be sent) drops them and
  // asks once more from 0.
  LibraryResult<RemoteContent> fetch_from(std::uint64_t offset) {
    auto answer = request(offset);
    if (!answer && offset > 0) {
      const std::string key = task_error_key(answer.error());
      if (key == ASK_AGAIN_FROM_ZERO || key == ONLINE_IMPORT_RESUME_INVALID) {
        if (auto removed = remove_staged(); !removed) return removed.error();
        answer = request(0);
      }
    }
    return answer;
  }

  // What was written stays confirmed, for the resume below or for a retry: flushed and its length recorded.
  void keep_confirmed_bytes() {
    if (!out.file) return;
    std::fflush(out.file);
    if (count > reported) {
      (void)update_task_progress(env.state.database_path, task_id, token, count, std::nullopt, std::nullopt,
                                 std::nullopt);
    }
  }

  // Where to ask again after the failure `error`, or the error the stage ends with: only a cut or silent
  // transfer with a validator of its own and bytes on disk is resumed, and only while the budget lasts.
  LibraryResult<std::uint64_t> resume_offset_after(const LibraryError& error, ResumeBudget& budget) {
    const std::string key = task_error_key(error);
    const bool cut = key == ONLINE_SOURCE_UNREACHABLE || key == ONLINE_SOURCE_SERVER_FAILED ||
                     (key == ONLINE_SOURCE_TIMEOUT && !deadline_passed);
    if (!cut || !out.file || count == 0) return error;
    auto now_task = get_import_task(env.state.database_path, task_id);
    if (!now_task) return error;
    if (now_task->state == "CANCEL_REQUESTED") return source_error(ONLINE_IMPORT_CANCELED);
    if (!now_task->remote_etag || !require_resumable_import(*now_task->remote_etag)) return error;
    std::error_code ec;
    if (fs::file_size(staged, ec) != count || ec) return error;
    if (!budget.take(count)) return error;
    // A link that keeps dropping at once is given a moment to come back.
    if (budget.idle > 1) std::this_thread::sleep_for(std::chrono::seconds(budget.idle - 1));
    task = std::move(*now_task);
    return count;
  }

  LibraryResult<void> remove_staged() {
    std::error_code ec;
    fs::remove(staged, ec);
    if (ec) return LibraryError::io(ec);
    return {};
  }
};

LibraryResult<void> remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return LibraryError::io(ec);
  return {};
}

}  // namespace

LibraryResult<RemoteContent> fetch_task_content(const OnlineImportEnv& env, const OnlineImportTaskRecord& task,
                                                std::uint64_t offset, const RemoteContentReader& reader) {
  RemoteOpenRequest request;
  if (offset > 0) {
    request.resume_offset = offset;
    if (task.remote_etag) {
      auto tag = require_resumable_import(*task.remote_etag);
      if (!tag) return tag.error();
      request.validator = *tag;
    }
  }
  if (task.remote_ref.is_object()) request.remote = task.remote_ref.get_object();
  if (task.source_kind == "URL") return fetch_direct_link(env, task, request, reader);
  if (!task.source_id) return source_error(ONLINE_SOURCE_NOT_FOUND);
  auto record = get_online_import_source(env.state.database_path, *task.source_id);
  if (!record) return record.error();
  if (!env.credentials) return source_error(ONLINE_SOURCE_CREDENTIAL_STORE_UNAVAILABLE);
  auto credential = load_source_with_credential(env.state.database_path, *env.credentials, *task.source_id);
  if (!credential) return credential.error();
  SourceOpenContext context;
  context.credential_store = env.credentials.get();
  auto source = open_online_source(env.state.database_path, *record, *credential, context);
  if (!source) return source.error();
  return (*source)->open_remote(request, reader);
}

LibraryResult<void> run_download_stage(const OnlineImportEnv& env, const std::string& task_id,
                                       const std::string& token, const fs::path& staged) {
  const auto& db = env.state.database_path;
  if (auto space = check_staging_space(env.state); !space) return space.error();
  auto task = get_import_task(db, task_id);
  if (!task) return task.error();
  if (task->state == "PENDING") {
    if (auto moved = record_task_outcome(db, task_id, "DOWNLOADING", std::nullopt, false, token); !moved)
      return moved.error();
  }
  std::error_code ec;
  fs::create_directories(staged.parent_path(), ec);
  if (ec) return LibraryError::io(ec);
  task = get_import_task(db, task_id);
  if (!task) return task.error();

  std::uint64_t offset = 0;
  const auto size = fs::file_size(staged, ec);
  if (!ec && size > 0) {
    if (task->bytes_total == size) {
      // A complete earlier download (the total its answer announced): nothing to ask for.
      auto temp = relative_staging_path(env.state.data_root, staged);
      if (!temp) return temp.error();
      if (auto p = update_task_progress(db, task_id, token, size, size, task->remote_etag, *temp); !p)
        return p.error();
      return {};
    }
    if (task->remote_etag) {
      offset = size;
    } else if (auto removed = remove_file(staged); !removed) {
      return removed.error();
    }
  }

  DownloadRun run{env, task_id, token, staged, *task, {}, 0, 0, {}};
  auto answer = run.fetch_from(offset);
  // A transfer cut off mid-body (ONLINE_SOURCE_UNREACHABLE) or gone silent (ONLINE_SOURCE_TIMEOUT) is asked again
  // from its confirmed bytes a few times before the task fails; a connection that drops every few MiB still
  // brings the whole book, one piece at a time.
  for (ResumeBudget budget{.last = offset}; !answer;) {
    run.keep_confirmed_bytes();
    auto next = run.resume_offset_after(answer.error(), budget);
    if (!next) return next.error();
    answer = run.fetch_from(*next);
  }
  if (auto finished = run.out.finish(); !finished) return finished.error();
  if (run.count != run.reported) {
    if (auto recorded = run.record_progress(std::chrono::steady_clock::now()); !recorded) return recorded.error();
  }
  // The transfer is held to what its own answer announced (Content-Length, from the Content-Range start when
  // resumed). A listing's size is only a hint for progress and the size cap: catalogue servers that rewrite a
  // book as they serve it send a few bytes more or less than they list. The archive checks judge the file itself.
  if (run.announced && run.count != saturating_add(run.start, *run.announced))
    return source_error(ONLINE_SOURCE_CONTENT_MISMATCH);
  // A file put together from more than one answer is only as sound as the server's entity tag; the task says so,
  // for a file that then turns out not to be a book (see the runner).
  return note_task_pieces(db, task_id, token, run.start > 0);
}

}  // namespace brelm
