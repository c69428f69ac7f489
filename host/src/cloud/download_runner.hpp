// The download runner of a book file: asks for a download ticket, resumes from the bytes already in the task's
// temporary file with an open range (a server that ignores the range gets one fresh download from byte 0), writes
// the body chunk by chunk, and hands the file to the library only after its size and SHA-256 match the task, the
// catalogue and the ticket; the file then enters through the same import path as a local import and is bound to
// the cloud publication. Pause and cancel reach it through the task row, read at least every 250 ms while data
// arrives. A comic kept as volume packages goes to the package installation (comic_install.hpp) after the common
// checks. Blocking: it runs as one job on the runtime's blocking pool.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud/transfer_run.hpp"
#include "platform/http_client.hpp"

namespace brelm {

inline constexpr const char* DOWNLOAD_IMPORT_NOT_FOUND = "DOWNLOAD_IMPORT_NOT_FOUND";

// Success also when it stopped because the task was paused or cancelled.
LibraryResult<void> run_download_task(const TransferRun& run);

}  // namespace brelm
