// The publication export: the start's checks, the files to copy, and the copy task.
#include "notes/export_service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/json/record_io.hpp"
#include "core/records/notes_records.hpp"
#include "db/publication_records.hpp"
#include "db/source_assets.hpp"
#include "formats/comic_manifest.hpp"
#include "notes/export_move.hpp"
#include "notes/export_names.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"

namespace brelm {
namespace fs = std::filesystem;
namespace {

// Checks an export request first, then hands the copying to the blocking pool. The start claims
// the publication, validates the destination, lists the files with their recorded sizes and
// hashes, and takes the single export slot in the shared state. The run writes under a temporary
// name inside the destination and moves the result to a free final name only after sizes and
// hashes have matched. Cancelling sets an atomic flag that the run polls, and progress goes both
// to the slot and out as an event.
constexpr std::size_t COPY_BUFFER_BYTES = 1'048'576;
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(200);
constexpr unsigned MAX_NAME_NUMBER = 9999;

struct ExportFile {
  fs::path source;
  std::string target_name;
  std::uint64_t size_bytes = 0;
  std::string sha256;
};

LibraryError key(const char* error_key) { return LibraryError::other(error_key); }

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// True when `path` is `folder` or lies below it, both canonical, compared part by part.
bool is_at_or_below(const fs::path& path, const fs::path& folder) {
  // With folder "/data/lib", the path "/data/lib2" differs in its last part and is not below it,
  // though the text is a prefix. Equal paths give true, so a caller that must exclude the folder
  // itself tests for that.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return true;
}

LibraryResult<std::vector<ExportFile>> collect_export_files(const AppState& state, const PublicationSummary& s) {
  std::error_code ec;
  const fs::path stored = fs::canonical(s.source_path, ec);
  if (ec || s.source_path.empty()) return key(EXPORT_LOCAL_REQUIRED);
  const fs::path library = fs::canonical(state.data_root / "library", ec);
  if (ec || !is_at_or_below(stored, library) || stored == library || !fs::is_regular_file(stored, ec))
    return key(EXPORT_LOCAL_REQUIRED);

  std::vector<ExportFile> files;
  if (s.format != "DIR") {
    auto asset = get_source_asset_hash(state, s.id);
    if (!asset) return key(EXPORT_LOCAL_REQUIRED);
    const std::string ext = export_extension(stored.filename().string());
    std::string name = export_file_stem(s.source_file_name);
    // The original name is kept if it ends in the stored extension, in either case: "Book.EPUB"
    // stays for a stored ".epub". A name that lacks the extension, or lost it in the cut to 100
    // characters, gives way to the title plus the extension.
    if (!lower(name).ends_with("." + ext)) name = export_file_stem(s.title) + "." + ext;
    files.push_back({stored, name, asset->size_bytes, asset->content_hash});
    return files;
  }
  auto manifest = read_comic_manifest(stored);
  if (!manifest) return key(EXPORT_LOCAL_REQUIRED);
  std::size_t n = 0;
  for (const auto& package : manifest->packages) {
    // Padded to three digits: 7 becomes "007", 1000 stays. The number also keeps volumes with
    // equal titles apart, as creating a second file of the same name would fail.
    std::string number = std::to_string(++n);
    if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
    files.push_back({stored.parent_path() / "volumes" / (package.sha256 + ".cbz"),
                     number + " - " + export_file_stem(package.title) + ".cbz", package.size_bytes, package.sha256});
  }
  return files;
}

// Six random characters for the temporary names.
std::string random_suffix() { return to_hex(random_bytes(3)); }

// One copy task, meant for a single call of run. It holds its own copies of the status, state and
// services, because it goes on after the starting call has returned.
class ExportRun {
 public:
  ExportRun(ExportStatus status, std::shared_ptr<std::atomic<bool>> cancel, const AppState& state,
            const ExportServices& services)
      : status_(std::move(status)), cancel_(std::move(cancel)), state_(state), services_(services) {}

  // The slot is updated before the event goes out, so a listener that reads the state on the event
  // does not find an older status.
  void emit_status() {
    state_.export_state->lock()->status = status_;
    services_.emit("reader-export-changed", write_record_text(status_));
  }

  void run(const std::vector<ExportFile>& files, const fs::path& destination, const std::string& name) {
    emit_status();
    last_progress_ = std::chrono::steady_clock::now();
    // A comic with a single volume is also written as a plain file, without a folder.
    auto written = files.size() == 1 ? write_one(files.front(), destination) : write_folder(files, destination, name);
    if (written) {
      status_.phase = "DONE";
      status_.copied_bytes = status_.total_bytes;
    } else if (written.error().detail() == EXPORT_CANCELLED) {
      status_.phase = "CANCELLED";
    } else {
      status_.phase = "FAILED";
      status_.error_key = written.error().detail();
    }
    emit_status();
  }

 private:
  bool cancelled() const { return cancel_->load(); }

  // Streams the source into `fd` through one buffer, hashing as it goes.
  LibraryResult<void> copy(const ExportFile& file, int fd) {
    int in = ::open(file.source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return key(EXPORT_LOCAL_REQUIRED);
    Sha256 hash;
    std::vector<char> buffer(COPY_BUFFER_BYTES);
    std::uint64_t copied = 0;
    auto fail = [&](const char* error_key) -> LibraryResult<void> {
      ::close(in);
      return key(error_key);
    };
    for (;;) {
      // Polled once per buffer, so a cancel request takes effect after at most 1 MiB more.
      if (cancelled()) return fail(EXPORT_CANCELLED);
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(EXPORT_READ_FAILED);
      }
      if (n == 0) break;
      copied += static_cast<std::uint64_t>(n);
      // A source longer than recorded is stopped before the excess is written, which also keeps
      // the progress from passing the total.
      if (copied > file.size_bytes) return fail(EXPORT_CHECKSUM_FAILED);
      // One write may take only part of the buffer, so the rest is offered again; a result of 0
      // counts as failure rather than looping forever.
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return fail(EXPORT_WRITE_FAILED);
        done += w;
      }
      hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      status_.copied_bytes += static_cast<std::uint64_t>(n);
      if (std::chrono::steady_clock::now() - last_progress_ >= PROGRESS_INTERVAL) {
        emit_status();
        last_progress_ = std::chrono::steady_clock::now();
      }
    }
    ::close(in);
    // A source that ended early leaves the loop normally and is caught here by its size. The
    // recorded hash is lowered because the digests are compared as text.
    if (copied != file.size_bytes || hash.hex_digest() != lower(file.sha256)) return key(EXPORT_CHECKSUM_FAILED);
    // Flushed before the caller gives the file its final name, so that name does not stand for
    // data still waiting to be written.
    if (::fsync(fd) != 0) return key(EXPORT_WRITE_FAILED);
    if (cancelled()) return key(EXPORT_CANCELLED);
    return {};
  }

  // Copies into a new file and closes it; the file is removed when anything failed.
  LibraryResult<void> copy_into_new_file(const ExportFile& file, const fs::path& path) {
    // O_EXCL makes an existing name an error instead of overwriting it. After a failed copy the
    // partial file is left to write_one or write_folder, which remove it with their temporary.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return key(EXPORT_WRITE_FAILED);
    auto copied = copy(file, fd);
    // A failing close counts as a write error, but does not replace the error of a copy that had
    // already failed.
    if (::close(fd) != 0 && copied) copied = key(EXPORT_WRITE_FAILED);
    return copied;
  }

  LibraryResult<void> write_one(const ExportFile& file, const fs::path& destination) {
    // The temporary lies in the destination folder itself, so the final move is a change of name
    // and copies no data.
    const fs::path temporary = destination / (".tmp" + random_suffix());
    auto copied = copy_into_new_file(file, temporary);
    if (copied) {
      auto moved = move_to_free_name(
          temporary, destination,
          [&](unsigned n) { return n == 0 ? file.target_name : numbered_file_name(file.target_name, n); },
          MAX_NAME_NUMBER, EXPORT_WRITE_FAILED);
      if (moved) return {};
      copied = moved.error();
    }
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return copied;
  }

  LibraryResult<void> write_folder(const std::vector<ExportFile>& files, const fs::path& destination,
                                   const std::string& name) {
    const fs::path temporary = destination / (".reader-export-" + random_suffix());
    std::error_code ec;
    // An existing name gives false without an error; it is refused too, so the remove_all below
    // cannot hit a folder this run did not make.
    if (!fs::create_directory(temporary, ec) || ec) return key(EXPORT_WRITE_FAILED);
    LibraryResult<void> outcome;
    for (const auto& file : files) {
      outcome = copy_into_new_file(file, temporary / file.target_name);
      if (!outcome) break;
    }
    if (outcome && cancelled()) outcome = key(EXPORT_CANCELLED);
    if (outcome) {
      auto moved = move_to_free_name(
          temporary, destination, [&](unsigned n) { return n == 0 ? name : numbered_folder_name(name, n); },
          MAX_NAME_NUMBER, EXPORT_WRITE_FAILED);
      if (moved) return {};
      outcome = moved.error();
    }
    fs::remove_all(temporary, ec);
    return outcome;
  }

  ExportStatus status_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  AppState state_;
  ExportServices services_;
  std::chrono::steady_clock::time_point last_progress_;
};

}  // namespace

LibraryResult<std::string> start_publication_export(const AppState& state, std::string_view publication_id,
                                                    const fs::path& directory, const ExportServices& services) {
  auto claim = claim_publication_for_export(state, std::string(publication_id));
  if (!claim) return LibraryError::other(claim.error());

  std::error_code ec;
  const fs::path root = fs::canonical(state.data_root, ec);
  if (ec) return key(EXPORT_LOCAL_REQUIRED);
  const fs::path destination = fs::canonical(directory, ec);
  if (ec || !fs::is_directory(destination, ec) || is_at_or_below(destination, root))
    return key(EXPORT_DESTINATION_INVALID);

  auto summary = get_publication_summary(state, publication_id);
  if (!summary || !*summary) return key(EXPORT_LOCAL_REQUIRED);
  auto files = collect_export_files(state, **summary);
  if (!files) return files.error();

  ExportStatus status{new_uuid_v4(), "COPYING", 0, 0, files->size(), std::nullopt};
  for (const auto& f : *files) status.total_bytes += f.size_bytes;
  auto space = services.free_space(destination);
  if (!space) return key(EXPORT_DESTINATION_INVALID);
  if (*space < status.total_bytes + EXPORT_SPACE_MARGIN_BYTES) return key(EXPORT_NO_SPACE);

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    // Testing and taking the slot under one lock keeps two starts from both passing. It comes
    // after the other checks, so a request they refuse leaves the last export's status as it was.
    auto slot = state.export_state->lock();
    if (slot->status && slot->status->phase == "COPYING") return LibraryError::other(EXPORT_BUSY);
    slot->cancel = cancel;
    slot->status = status;
  }

  const std::string name = export_file_stem((*summary)->title);
  auto held = std::make_shared<PublicationClaim>(std::move(*claim));  // released when the copy ends
  auto run = std::make_shared<ExportRun>(status, cancel, state, services);
  services.run_blocking([run, held, files = std::move(*files), destination, name]() mutable {
    run->run(files, destination, name);
    held.reset();
  });
  return status.task_id;
}

void cancel_publication_export(const AppState& state, std::string_view task_id) {
  auto slot = state.export_state->lock();
  // Only the flag is set here; the run itself reports CANCELLED, or DONE if it was already past
  // its last check.
  if (slot->status && slot->status->task_id == task_id && slot->status->phase == "COPYING" && slot->cancel)
    slot->cancel->store(true);
}

}  // namespace brelm
