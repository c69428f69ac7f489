// The upload runner of a book file: waits until the sync has pushed the publication's event, opens (or resumes by
// GET) an upload session whose part size the server dictates, records the parts the server already holds, sends
// the others at most two at a time with their SHA-256, and completes the session only when the server confirms
// exactly the expected size and hash. Pause and cancel reach it only through the task row, read before every
// group of parts. Blocking: after the wait, which the starter does without holding a thread (one look at a time), it
// runs as one job on the runtime's transfer pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cloud/transfer_run.hpp"
#include "cloud/transfer_store.hpp"
#include "cloud/upload_parts.hpp"

namespace brelm {

// A server may dictate parts up to this size. Parts are streamed from the file, but the part time-out and the
// server's own limits make a sane size matter all the same; a hostile answer is refused.
inline constexpr std::uint64_t MAX_UPLOAD_CHUNK_BYTES = std::uint64_t{64} << 20;
inline constexpr const char* PUBLICATION_SYNC_FAILED = "PUBLICATION_SYNC_FAILED";
inline constexpr const char* PUBLICATION_SYNC_TIMEOUT = "PUBLICATION_SYNC_TIMEOUT";
inline constexpr const char* SERVER_RESPONSE_INVALID = "SERVER_RESPONSE_INVALID";

inline constexpr auto PUBLICATION_EVENT_POLL = std::chrono::milliseconds(100);

// The bounds of one wait for the publication's event: the sync gets 30 s to push it, and a sync paused by a
// conflict 2 s to settle it.
struct PublicationEventWait {
  std::chrono::steady_clock::time_point deadline;
  std::chrono::steady_clock::time_point conflict_grace;
};
PublicationEventWait publication_event_wait_from_now();

// One look at the wait: go on (the event was acknowledged, or the task has a session already), stop (the task was
// paused or cancelled, or the process is ending), the error that ends the upload, or none while the event is still
// pending: look again after PUBLICATION_EVENT_POLL. A few short database reads; never waits.
LibraryResult<std::optional<Check>> look_at_publication_event(const TransferRun& run, const std::string& event_id,
                                                              const PublicationEventWait& wait);

// `block`: the runner waits for the event itself (polling on its own thread); `acknowledged`: its starter already
// saw the event acknowledged (or a session stored).
enum class EventWait { block, acknowledged };

// Success also when it stopped because the task was paused or cancelled.
LibraryResult<void> run_upload_task(const TransferRun& run, const UploadSource& source,
                                    const std::optional<std::string>& event_id, EventWait wait = EventWait::block);

// The source still is what the library recorded: its size and SHA-256 (a book file), else HASH_MISMATCH.
LibraryResult<void> verify_upload_source(const AppState& state, const UploadSource& source);

}  // namespace brelm
