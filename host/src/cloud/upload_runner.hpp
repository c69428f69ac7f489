// The upload runner of a book file: waits until the sync has pushed the publication's event, opens (or resumes by
// GET) an upload session whose part size the server dictates, records the parts the server already holds, sends
// the others at most two at a time with their SHA-256, and completes the session only when the server confirms
// exactly the expected size and hash. Pause and cancel reach it only through the task row, read before every
// group of parts. Blocking: it runs as one job on the runtime's blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cloud/transfer_run.hpp"
#include "cloud/transfer_store.hpp"

namespace brelm {

// A server may dictate parts up to this size. Parts are streamed from the file, but the part time-out and the
// server's own limits make a sane size matter all the same; a hostile answer is refused.
inline constexpr std::uint64_t MAX_UPLOAD_CHUNK_BYTES = std::uint64_t{64} << 20;
inline constexpr const char* PUBLICATION_SYNC_FAILED = "PUBLICATION_SYNC_FAILED";
inline constexpr const char* PUBLICATION_SYNC_TIMEOUT = "PUBLICATION_SYNC_TIMEOUT";
inline constexpr const char* SERVER_RESPONSE_INVALID = "SERVER_RESPONSE_INVALID";

// Success also when it stopped because the task was paused or cancelled.
LibraryResult<void> run_upload_task(const TransferRun& run, const UploadSource& source,
                                    const std::optional<std::string>& event_id);

// The source still is what the library recorded: its size and SHA-256 (a book file), else HASH_MISMATCH.
LibraryResult<void> verify_upload_source(const AppState& state, const UploadSource& source);

}  // namespace brelm
