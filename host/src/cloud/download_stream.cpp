// Streaming a ranged download into its temporary file (see download_stream.hpp).
#include "cloud/download_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "cloud/transfer_files.hpp"
#include "cloud/transfer_runs.hpp"
#include "cloud/transfer_store.hpp"
#include "reader_api/transfer_requests.hpp"

namespace brelm {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto STATE_CHECK_PERIOD = std::chrono::milliseconds(250);
constexpr auto PROGRESS_PERIOD = std::chrono::milliseconds(500);

// Header names compare without regard to case. Only ASCII letters are folded, so the result does
// not depend on the locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The received bytes on disk before they count: a power loss after this leaves them whole for the next attempt.
LibraryResult<void> sync_to_disk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LibraryError::io("无法同步下载文件：" + path.string());
  // The result is kept until the descriptor is closed, so a failed sync does not leak it.
  const int synced = ::fsync(fd);
  ::close(fd);
  if (synced != 0) return LibraryError::io("无法同步下载文件：" + path.string());
  return {};
}

}  // namespace

std::optional<std::string> content_range_value(const std::vector<HttpHeader>& headers) {
  for (const auto& h : headers) {
    if (!iequals(h.name, "content-range")) continue;
    // The first header with this name decides. One bad byte yields no value, and later headers of
    // the same name are not consulted.
    for (unsigned char c : h.value) {
      if (!(c == '\t' || (c >= 32 && c <= 126))) return std::nullopt;
    }
    return h.value;
  }
  return std::nullopt;
}

LibraryResult<StreamOutcome> stream_download(const ReaderApiClient& client, const TransferRun& run,
                                             const DownloadStream& stream, std::uint64_t& done) {
  const std::uint64_t total = stream.total;
  // The first attempt resumes and the second starts over. With 300 of 1000 bytes on disk, the
  // first asks from 300; if its head is refused, the second asks from 0.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::uint64_t start = attempt == 0 ? done : 0;
    // A first attempt from byte 0 was already a fresh download, so repeating it would send the
    // same request. The loop ends with the invalid response error.
    if (attempt == 1 && done == 0) break;
    // The callbacks can only answer true or false, so these variables carry the reason for a stop
    // out to the code after the request.
    bool head_refused = false;
    bool opened = false;
    bool stopped = false;
    std::optional<LibraryError> stop_error;
    std::ofstream out;
    // Set one full period back so that the first chunk already triggers the account and state
    // check.
    auto last_check = Clock::now() - STATE_CHECK_PERIOD;
    auto last_progress = Clock::now();
    std::uint64_t written = start;

    auto accept_head = [&](std::uint16_t status, const std::vector<HttpHeader>& headers) {
      // The range is checked before the file is opened, so a refused answer leaves the bytes on
      // disk and their count unchanged.
      if (!content_range_matches(status, content_range_value(headers), start, total)) {
        head_refused = true;
        return false;
      }
      if (transfer_runners_stopping()) {
        stopped = true;
        return false;
      }
      // Before writing: a pause or cancel that arrived during the request wins.
      auto state = load_transfer_state(run.state, run.task_id);
      if (!state) {
        stop_error = state.error();
        return false;
      }
      if (*state != "RUNNING") {
        if (!stream.any_state_stops && *state == "CANCELLED") {
          std::error_code ec;
          fs::remove(stream.part, ec);
        }
        if (stream.any_state_stops || *state == "PAUSED" || *state == "CANCELLED") {
          stopped = true;
        } else {
          stop_error = LibraryError::other(TRANSFER_STATE_CONFLICT);
        }
        return false;
      }
      // A resumed download appends to the existing bytes. One from byte 0 truncates, which removes
      // what an earlier attempt left.
      out.open(stream.part, std::ios::binary | (start > 0 ? std::ios::app : std::ios::trunc));
      if (!out) {
        stop_error = LibraryError::io("无法写入下载文件：" + stream.part.string());
        return false;
      }
      opened = true;
      return true;
    };
    auto sink = [&](std::string_view chunk) {
      if (transfer_runners_stopping()) {
        // Buffered bytes are flushed before the count is reported, so the stored progress does not
        // run ahead of the file.
        out.flush();
        (void)stream.progress(written);
        stopped = true;
        return false;
      }
      if (Clock::now() - last_check >= STATE_CHECK_PERIOD) {
        if (auto owner = require_transfer_account(run.state, run.account_id); !owner) {
          stop_error = owner.error();
          return false;
        }
        auto state = load_transfer_state(run.state, run.task_id);
        if (!state) {
          stop_error = state.error();
          return false;
        }
        if (*state != "RUNNING") {
          if (stream.any_state_stops || *state == "PAUSED" || *state == "CANCELLED") {
            out.flush();
            (void)stream.progress(written);
            stopped = true;
          } else {
            stop_error = LibraryError::other(TRANSFER_STATE_CONFLICT);
          }
          return false;
        }
        last_check = Clock::now();
      }
      // Comparing with the remaining room avoids overflow in the sum, but relies on the caller
      // passing no more than the total in done. With 900 of 1000 written, a chunk of 101 bytes is
      // refused whole and nothing of it is written.
      if (chunk.size() > total - written) {
        stop_error = LibraryError::other(HASH_MISMATCH);
        return false;
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      if (!out) {
        stop_error = LibraryError::io("写入下载文件失败：" + stream.part.string());
        return false;
      }
      written += chunk.size();
      // The last byte is reported regardless of the period, so a complete file does not show an
      // older count.
      if (written == total || Clock::now() - last_progress >= PROGRESS_PERIOD) {
        if (auto p = stream.progress(written); !p) {
          stop_error = p.error();
          return false;
        }
        last_progress = Clock::now();
      }
      return true;
    };
    auto answer = download_transfer_range(client, run.token, stream.url, start, accept_head, sink);
    bool closed_well = true;
    if (opened) {
      out.flush();
      // The stream state is read after the flush, since a write that only failed in the buffer
      // shows up there.
      closed_well = static_cast<bool>(out);
      out.close();
    }
    // If the file was never opened, the incoming count still describes it.
    done = opened ? written : done;
    // The recorded reason comes before the answer, because an exchange broken off by a callback
    // may itself look like a network failure.
    if (stop_error) return *stop_error;
    if (opened && !closed_well) return LibraryError::io("写入下载文件失败：" + stream.part.string());
    if (stopped) return StreamOutcome::stopped;
    // The sync precedes the look at the answer, so bytes received before a broken connection are
    // also secured for resuming.
    if (opened) {
      if (auto synced = sync_to_disk(stream.part); !synced) return synced.error();
    }
    // The process is ending: whatever broke the exchange, the bytes on disk are the next start's to continue.
    if (transfer_runners_stopping()) {
      if (opened) (void)stream.progress(written);
      return StreamOutcome::stopped;
    }
    if (head_refused) continue;  // one fresh download from byte 0
    if (!answer) return api_failure(answer.error());
    // The answer arrived whole, as its own length said, and still falls short of the ticket: the file the server
    // holds is not the one promised, and asking again would fetch the same bytes.
    if (done < total) return LibraryError::other(HASH_MISMATCH);
    return StreamOutcome::done;
  }
  // Reached when the head of the last permitted attempt was refused.
  return LibraryError::other("SERVER_RESPONSE_INVALID");
}

}  // namespace brelm
