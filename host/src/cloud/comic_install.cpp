// The installation of a comic downloaded as volume packages (see comic_install.hpp).
#include "cloud/comic_install.hpp"

#include <filesystem>
#include <mutex>

#include "cloud/cloud_bindings.hpp"
#include "cloud/download_stream.hpp"
#include "cloud/transfer_files.hpp"
#include "cloud/upload_parts.hpp"
#include "db/publication_records.hpp"
#include "formats/comic_manifest.hpp"
#include "library/comic_import.hpp"
#include "library/comic_package_install.hpp"
#include "library/covers.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "reader_api/api_response.hpp"
#include "reader_api/transfer_requests.hpp"

namespace brelm {

namespace {

namespace fs = std::filesystem;

// The manifest arrives as a JSON string inside the envelope; escaping can make the envelope larger than the text,
// so the body is capped with room for that and the text itself is checked against the manifest limit.
constexpr std::size_t MANIFEST_ENVELOPE_LIMIT = 2 * COMIC_MANIFEST_MAX_BYTES + (std::size_t{64} << 10);

LibraryError key(const char* k) { return LibraryError::other(k); }

// Package downloads of every comic take turns: the runners are blocking jobs, so a plain mutex serialises them.
std::mutex& package_lock() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together, so all callers in the process lock the same mutex.
  static std::mutex m;
  return m;
}

#ifdef BRELM_TEST_SEAMS
// Guards the value below, since a test may set it on one thread while a download job reads it on
// another.
std::mutex free_space_seam_mutex;
std::optional<std::uint64_t> free_space_seam;
#endif

// A test build returns the set value if there is one. Otherwise, and in any other build, the
// platform is asked about the folder. The inner block releases the lock before that call.
LibraryResult<std::uint64_t> free_space_of(const fs::path& folder) {
#ifdef BRELM_TEST_SEAMS
  {
    std::lock_guard lock(free_space_seam_mutex);
    if (free_space_seam) return *free_space_seam;
  }
#endif
  return free_space_bytes(folder);
}

// The returned text is still unchecked. The caller compares its size and hash with the cloud
// record before it writes or parses anything.
LibraryResult<std::string> fetch_manifest_text(const ReaderApiClient& client, const TransferRun& run,
                                               const std::string& segment) {
  auto request = build_api_request(client, HttpMethod::get, "reader/publications/" + segment + "/comic");
  if (!request) return key("NETWORK_ERROR");
  // JSON sends a quote as two bytes, so a manifest full of quotes can nearly double in size. The
  // extra 65,536 bytes leave room for the envelope around it.
  request->max_body_bytes = MANIFEST_ENVELOPE_LIMIT;
  auto text = decode_api_response<std::string>(std::move(*request), run.token);
  if (!text) return api_failure(text.error());
  return std::move(*text);
}

LibraryResult<DownloadTicketResponse> request_package_ticket(const ReaderApiClient& client, const TransferRun& run,
                                                             const std::string& segment,
                                                             const ComicPackage& package) {
  // The package hash passed the manifest's strict check (64 lower-case hex digits), so it is a plain segment.
  auto request = build_api_request(client, HttpMethod::post,
                                   "reader/publications/" + segment + "/comic/packages/" + package.sha256 +
                                       "/download");
  if (!request) return key("NETWORK_ERROR");
  attach_json_body(*request, "{}");
  auto ticket = decode_api_response<DownloadTicketResponse>(std::move(*request), run.token);
  if (!ticket) return api_failure(ticket.error());
  // The ticket has to describe the very package the manifest lists. A different hash or size ends
  // the attempt before a byte is fetched or the part file is touched.
  if (ticket->sha256 != package.sha256 || ticket->size_bytes != package.size_bytes) return key(HASH_MISMATCH);
  return std::move(*ticket);
}

// "stopped" is not a failure: the caller turns it into plain success, so the state that ended the
// task stays as it was set.
enum class Step { done, stopped };

// One package into "volumes/<sha>.cbz", under the package lock. `base` is the bytes of the packages before it.
LibraryResult<Step> install_package(const ReaderApiClient& client, const TransferRun& run, const std::string& segment,
                                    const fs::path& volumes, const ComicPackage& package, std::uint64_t base,
                                    std::uint64_t total) {
  // Held until the function returns, so through the download and the hashing too. A second comic
  // waits here between packages, not between whole comics.
  std::lock_guard lock(package_lock());
  // Turns bytes of this package into bytes of the whole comic: with 100 bytes in earlier packages
  // and 30 fetched here, the task shows 130. It captures by reference, so it must not outlive this
  // call.
  auto progress = [&](std::uint64_t bytes) {
    return update_transfer_progress(run.state, run.task_id, static_cast<std::int64_t>(total),
                                    static_cast<std::int64_t>(base + bytes));
  };
  // Checked after the lock is taken, because the wait for another comic's package may have been
  // long and the task may have ended meanwhile.
  auto running = check_transfer_running(run, true);
  if (!running) return running.error();
  if (*running == Check::stop) return Step::stopped;

  const fs::path cbz = volumes / (package.sha256 + ".cbz");
  const fs::path part = volumes / (package.sha256 + ".part");
  std::error_code ec;
  // A finished file is hashed again and not accepted on its name alone. If it differs, control
  // falls through to a new download, and the old file stays until the rename replaces it.
  if (fs::is_regular_file(cbz, ec)) {
    auto intact = verify_file_sha256(cbz, package.size_bytes, package.sha256);
    if (!intact) return intact.error();
    if (*intact) {
      // Nothing was fetched, but the full size is reported so that progress agrees with the base
      // the caller passes for the next package.
      if (auto p = progress(package.size_bytes); !p) return p.error();
      return Step::done;
    }
  }
  auto ticket = request_package_ticket(client, run, segment, package);
  if (!ticket) return ticket.error();

  std::uint64_t done = 0;
  // A missing part file sets the error code and leaves the count at zero, which means a download
  // from the start.
  if (auto size = fs::file_size(part, ec); !ec) done = size;
  // A part longer than the package cannot be the beginning of it, so it is dropped. With a package
  // of 1,000 bytes, a part of 1,200 restarts at 0, while one of 400 leaves 600 to fetch.
  if (done > package.size_bytes) {
    fs::remove(part, ec);
    if (ec) return LibraryError::io(ec);
    done = 0;
  }
  // A part that already has the full size skips the download and goes straight to the hash check,
  // as when an earlier attempt ended just before its rename.
  if (done < package.size_bytes) {
    auto free = free_space_of(volumes);
    if (!free) return free.error();
    const std::uint64_t missing = package.size_bytes - done;
    // The sum is capped at the largest value, because a wrapped one would look small and pass.
    // With 600 bytes missing, 33,555,032 free bytes are needed, and exactly that many is enough.
    const std::uint64_t needed =
        missing > UINT64_MAX - PACKAGE_FREE_SPACE_MARGIN ? UINT64_MAX : missing + PACKAGE_FREE_SPACE_MARGIN;
    if (needed > *free) return LibraryError::other(WORKING_DIRECTORY_FULL);
    DownloadStream stream{ticket->url, package.size_bytes, part, progress, true};
    auto fetched = stream_download(client, run, stream, done);
    if (!fetched) return fetched.error();
    // The part file is left in place, and its size is where the next attempt resumes.
    if (*fetched == StreamOutcome::stopped) return Step::stopped;
  }

  running = check_transfer_running(run, true);
  if (!running) return running.error();
  if (*running == Check::stop) return Step::stopped;
  // A resumed part joins bytes from several attempts, so only a hash over the complete file shows
  // that they fit together.
  auto same = verify_file_sha256(part, package.size_bytes, package.sha256);
  if (!same) return same.error();
  if (!*same) {
    // Removed so that the next attempt starts from zero and does not find a full-sized but wrong
    // part. The mismatch is reported whether or not the removal works.
    fs::remove(part, ec);
    return key(HASH_MISMATCH);
  }
  fs::rename(part, cbz, ec);  // replaces a damaged package of the same name
  if (ec) return LibraryError::io(ec);
  if (auto p = progress(package.size_bytes); !p) return p.error();
  return Step::done;
}

}  // namespace

#ifdef BRELM_TEST_SEAMS
void set_package_free_space_for_tests(std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(free_space_seam_mutex);
  free_space_seam = bytes;
}
#endif

// Nothing is bound until every package has been verified. An early return leaves finished packages
// and parts under the content hash, where a later attempt finds them.
LibraryResult<void> install_downloaded_packages(const TransferRun& run, const std::string& cloud_publication_id,
                                                const ReadyCloudFile& cloud) {
  auto client = build_reader_api_client(run.base_url);
  if (!client) return client.error();
  auto segment = path_segment(cloud_publication_id);
  if (!segment) return key("NETWORK_ERROR");
  auto text = fetch_manifest_text(*client, run, *segment);
  if (!text) return text.error();
  // Past this check the content hash is our own lower-case hex digest, safe as a folder name.
  if (text->size() > COMIC_MANIFEST_MAX_BYTES || sha256_hex(*text) != cloud.content_hash) return key(HASH_MISMATCH);

  const fs::path folder = run.state.data_root / "library" / cloud.content_hash;
  const fs::path volumes = folder / "volumes";
  std::error_code ec;
  fs::create_directories(volumes, ec);
  if (ec) return LibraryError::io(ec);
  // The task id in the name keeps two tasks for the same content from writing one file.
  // "manifest.json" itself is not touched until all packages are present.
  const fs::path manifest_part = folder / (run.task_id + ".manifest.part");
  if (auto written = write_file_atomic(manifest_part, *text); !written) return written.error();
  auto manifest = read_comic_manifest(manifest_part);
  if (!manifest) return manifest.error();
  std::uint64_t total = 0;
  for (const auto& package : manifest->packages) total += package.size_bytes;

  auto running = check_transfer_running(run, true);
  if (!running) return running.error();
  if (*running == Check::stop) return {};

  // Packages of 10, 20 and 5 bytes get the bases 0, 10 and 30 out of a total of 35.
  std::uint64_t base = 0;
  for (const auto& package : manifest->packages) {
    auto step = install_package(*client, run, *segment, volumes, package, base, total);
    if (!step) return step.error();
    if (*step == Step::stopped) return {};
    base += package.size_bytes;
  }

  // The downloads may have taken long, so the cloud record is read again. If its hash has changed,
  // these packages belong to other content and must not be bound to the publication.
  auto again = load_ready_cloud_file(run.state, run.account_id, cloud_publication_id);
  if (!again) return again.error();
  if (again->content_hash != cloud.content_hash) return key(TRANSFER_STATE_CONFLICT);
  running = check_transfer_running(run, true);
  if (!running) return running.error();
  if (*running == Check::stop) return {};

  const fs::path manifest_path = folder / "manifest.json";
  auto bound = find_local_publication_for_cloud(run.state, run.account_id, cloud_publication_id);
  if (!bound) return bound.error();
  bool installed_here = false;
  if (*bound) {
    auto summary = get_publication_summary(run.state, **bound);
    if (!summary) return summary.error();
    // True when the bound local publication already has this very manifest as its source, so only
    // the manifest file needs replacing. Normalising both paths keeps a "." or a doubled separator
    // from making them differ; the disk is not consulted.
    installed_here =
        *summary && fs::path((*summary)->source_path).lexically_normal() == manifest_path.lexically_normal();
  }
  // The installer below is handed only the folder, so the manifest takes its final name first.
  fs::rename(manifest_part, manifest_path, ec);
  if (ec) return LibraryError::io(ec);
  std::string publication_id;
  if (installed_here) {
    publication_id = **bound;
  } else {
    const ComicImportServicesOf& services_of = app_comic_import_services();
    auto installed = install_comic_packages(run.state, folder, cloud.source_file_name, *bound,
                                            services_of ? services_of(run.state) : ComicImportServices{});
    if (!installed) return installed.error();
    publication_id = installed->id;
  }
  // Binding comes before completion: if it fails, the task is not marked complete while the comic
  // is still unbound.
  if (auto b = bind_downloaded_publication(run.state, run.account_id, cloud_publication_id, publication_id,
                                           cloud.content_hash);
      !b) {
    return b.error();
  }
  if (auto c = complete_transfer(run.state, run.task_id, static_cast<std::int64_t>(total)); !c) return c.error();
  (void)refresh_missing_covers(run.state);  // a cover is a nicety; its failure does not undo the download
  return {};
}

}  // namespace brelm
