// Streaming one ranged download into its ".part" file, shared by book downloads and comic volume packages: resumes
// from `done` with an open range (a server that ignores the range gets one fresh download from byte 0), checks the
// task row before writing and at least every 250 ms while data arrives, never writes past the announced size, and
// reports progress through the caller (at most every 500 ms, and at the last byte).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cloud/transfer_run.hpp"
#include "platform/http_client.hpp"
#include "reader_api/reader_api_client.hpp"

namespace brelm {

struct DownloadStream {
  std::string url;               // the ticket's address, under the API base
  std::uint64_t total = 0;       // the announced size
  std::filesystem::path part;    // the temporary file
  // Writes the progress for `written` bytes of this file.
  std::function<LibraryResult<void>(std::uint64_t written)> progress;
  // Book downloads: a cancel seen before writing deletes the file, a state other than RUNNING, PAUSED or
  // CANCELLED is TRANSFER_STATE_CONFLICT. Comic packages: every state but RUNNING stops quietly, the file kept.
  bool any_state_stops = false;
};

enum class StreamOutcome { done, stopped };

// `done` enters as the bytes already in the file and leaves as the bytes in it now.
LibraryResult<StreamOutcome> stream_download(const ReaderApiClient& client, const TransferRun& run,
                                             const DownloadStream& stream, std::uint64_t& done);

// The first "content-range" value of the headers, none when absent or holding bytes outside visible ASCII and tab.
std::optional<std::string> content_range_value(const std::vector<HttpHeader>& headers);

}  // namespace brelm
