// A first-sync snapshot on its way from the answer to the staging table. The snapshot may be as large as its
// answer's cap (a gigabyte), so its changes wait in a scratch file beside the database instead of memory: the
// answer is read as a stream into the spool, and the staging reads the spool back one row at a time. Each row is
// already in the form the staging table stores (the snapshot as compact JSON text).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/library_error.hpp"
#include "platform/scratch_file.hpp"
#include "reader_api/sync_payloads.hpp"

namespace brelm {

struct StagedSnapshotRow {
  std::int64_t server_seq = 0;
  std::string entity_type;
  std::string entity_id;
  std::string operation;
  std::int64_t entity_version = 0;
  std::string snapshot_json;
};

using SnapshotRowVisitor = std::function<LibraryResult<void>(const StagedSnapshotRow&)>;
// Hands every row of a snapshot to the visitor, in server order; stops at the visitor's first failure.
using SnapshotRows = std::function<LibraryResult<void>(const SnapshotRowVisitor&)>;

StagedSnapshotRow staged_snapshot_row(const RemoteChange& change);
// The rows of changes held in memory (small snapshots, tests).
SnapshotRows snapshot_rows_of(const std::vector<RemoteChange>& changes);

// Invariant: rows are read back exactly as appended, in order; the file has no name and goes with the spool.
class SnapshotSpool {
 public:
  static LibraryResult<SnapshotSpool> open(const std::filesystem::path& folder);

  LibraryResult<void> append(const RemoteChange& change);
  LibraryResult<void> for_each(const SnapshotRowVisitor& visit);
  // The spool's rows as staging takes them; the spool must outlive the call.
  SnapshotRows rows();
  std::uint64_t size() const { return count_; }

 private:
  explicit SnapshotSpool(ScratchFile file) : file_(std::move(file)) {}
  ScratchFile file_;
  std::uint64_t count_ = 0;
};

}  // namespace brelm
