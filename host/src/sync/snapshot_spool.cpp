// The first-sync snapshot's scratch file (see snapshot_spool.hpp). A row is written as two 64-bit integers and four
// texts, each text as its 64-bit length and its bytes, in the machine's own byte order: the file never leaves the
// process that wrote it.
#include "sync/snapshot_spool.hpp"

#include <boost/json/serialize.hpp>

namespace brelm {
namespace {

// Moves snapshot changes through a scratch file and replays them row by row to a visitor. append
// and for_each share one stream and one field order, so a field added to one chain of calls must
// be added at the same place in the other. count_ alone says how many rows to read back.
// snapshot_rows_of offers the same visitor interface over changes in memory.
constexpr const char* SPOOL_WRITE_FAILED = "首次同步快照暂存写入失败";
constexpr const char* SPOOL_READ_FAILED = "首次同步快照暂存读取失败";

// A short write counts as failure. For size 0 both sides are 0, so an empty text is written and
// read back without error.
bool put(std::FILE* f, const void* data, std::size_t size) { return std::fwrite(data, 1, size, f) == size; }
bool put_text(std::FILE* f, const std::string& text) {
  const std::uint64_t size = text.size();
  return put(f, &size, sizeof size) && put(f, text.data(), text.size());
}
bool get(std::FILE* f, void* data, std::size_t size) { return std::fread(data, 1, size, f) == size; }
bool get_text(std::FILE* f, std::string& text) {
  std::uint64_t size = 0;
  if (!get(f, &size, sizeof size)) return false;
  text.resize(size);
  return get(f, text.data(), size);
}

}  // namespace

StagedSnapshotRow staged_snapshot_row(const RemoteChange& change) {
  return StagedSnapshotRow{change.server_seq, change.entity_type,     change.entity_id,
                           change.operation,  change.entity_version, boost::json::serialize(change.snapshot)};
}

// The changes are captured by reference, so the vector must outlive the returned function; each
// row is built only when visited.
SnapshotRows snapshot_rows_of(const std::vector<RemoteChange>& changes) {
  return [&changes](const SnapshotRowVisitor& visit) -> LibraryResult<void> {
    for (const auto& change : changes) {
      if (auto done = visit(staged_snapshot_row(change)); !done) return done.error();
    }
    return {};
  };
}

LibraryResult<SnapshotSpool> SnapshotSpool::open(const std::filesystem::path& folder) {
  auto file = open_scratch_file(folder);
  if (!file) return file.error();
  return SnapshotSpool(std::move(*file));
}

LibraryResult<void> SnapshotSpool::append(const RemoteChange& change) {
  std::FILE* f = file_.get();
  const StagedSnapshotRow row = staged_snapshot_row(change);
  const bool written = put(f, &row.server_seq, sizeof row.server_seq) &&
                       put(f, &row.entity_version, sizeof row.entity_version) && put_text(f, row.entity_type) &&
                       put_text(f, row.entity_id) && put_text(f, row.operation) && put_text(f, row.snapshot_json);
  if (!written) return LibraryError::io(SPOOL_WRITE_FAILED);
  // Counted only once all six fields are written, so for_each does not try to read a row that was
  // cut short.
  ++count_;
  return {};
}

LibraryResult<void> SnapshotSpool::for_each(const SnapshotRowVisitor& visit) {
  std::FILE* f = file_.get();
  // C requires a flush or a reposition between writing and reading one stream. Starting from 0
  // also lets the rows be read more than once.
  if (std::fflush(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0) return LibraryError::io(SPOOL_READ_FAILED);
  // One row is reused for the whole pass, so a visitor must copy whatever it wants to keep.
  StagedSnapshotRow row;
  for (std::uint64_t i = 0; i < count_; ++i) {
    const bool read = get(f, &row.server_seq, sizeof row.server_seq) &&
                      get(f, &row.entity_version, sizeof row.entity_version) && get_text(f, row.entity_type) &&
                      get_text(f, row.entity_id) && get_text(f, row.operation) && get_text(f, row.snapshot_json);
    if (!read) return LibraryError::io(SPOOL_READ_FAILED);
    if (auto done = visit(row); !done) return done.error();
  }
  // Appending goes on at the end, whatever was read.
  if (std::fseek(f, 0, SEEK_END) != 0) return LibraryError::io(SPOOL_READ_FAILED);
  return {};
}

// The function holds a plain pointer to this spool, so it must not be used after the spool is
// moved elsewhere.
SnapshotRows SnapshotSpool::rows() {
  return [this](const SnapshotRowVisitor& visit) { return for_each(visit); };
}

}  // namespace brelm
