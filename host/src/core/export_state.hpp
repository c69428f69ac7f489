// The single publication-export slot of the process: the status of the export that runs or ran last. The export
// itself lives with the notes and export services; this is only the data `AppState` holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace brelm {

// What "get_publication_export_status" answers and "reader-export-changed" carries.
struct ExportStatus {
  std::string task_id;
  std::string phase;  // "COPYING", "DONE", "CANCELLED" or "FAILED"
  std::uint64_t copied_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t file_count = 0;
  std::optional<std::string> error_key;
  friend bool operator==(const ExportStatus&, const ExportStatus&) = default;
};

struct ExportState {
  std::optional<ExportStatus> status;  // none until an export runs
  // The running export's cancel flag, shared with its copy loop (which reads it without this state's lock).
  std::shared_ptr<std::atomic<bool>> cancel;
};

}  // namespace brelm
