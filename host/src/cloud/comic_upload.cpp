// The comic package upload (see comic_upload.hpp).
#include "cloud/comic_upload.hpp"

#include <boost/json.hpp>
#include <fstream>
#include <set>

#include "cloud/cover_uploads.hpp"
#include "cloud/transfer_files.hpp"
#include "cloud/upload_parts.hpp"
#include "cloud/upload_runner.hpp"
#include "core/utf8.hpp"
#include "formats/comic_manifest.hpp"
#include "platform/crypto.hpp"
#include "reader_api/api_response.hpp"
#include "reader_api/transfer_requests.hpp"

namespace brelm {

namespace {

namespace fs = std::filesystem;

LibraryError upload_key(const char* k) { return LibraryError::other(k); }

// The manifest as text; invalid UTF-8 is a file error like a failed read.
LibraryResult<std::string> read_manifest_text(const fs::path& path) {
  std::error_code ec;
  // The size is checked before the buffer is allocated, so an oversized file costs no memory.
  const auto size = fs::file_size(path, ec);
  if (ec || size > COMIC_MANIFEST_MAX_BYTES) return LibraryError::io("无法读取漫画清单：" + path.string());
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file that shrank after its size was taken gives a short read. It is refused here, since the
  // rest of the buffer would be zero bytes.
  if (!in || static_cast<std::uintmax_t>(in.gcount()) != size)
    return LibraryError::io("无法读取漫画清单：" + path.string());
  // The text later travels inside a JSON string, which has to be valid UTF-8.
  if (!is_valid_utf8(text)) return LibraryError::io("漫画清单不是有效的 UTF-8 文本");
  return text;
}

// Packages lie in "volumes" beside the manifest and are named by their hash, the same layout that
// a cloud download of a comic creates.
fs::path package_path(const fs::path& manifest_path, const std::string& sha256) {
  return manifest_path.parent_path() / "volumes" / (sha256 + ".cbz");
}

// The hash and size let the server answer that it already holds the package. The generation is the
// manifest's content hash, which ties the session to the registered set.
ReaderApiResult<UploadSessionResponse> open_package_session(const ReaderApiClient& client, const TransferRun& run,
                                                            const std::string& cloud_id, const ComicPackage& package,
                                                            const std::string& generation) {
  auto request = build_api_request(client, HttpMethod::post, "reader/uploads");
  if (!request) return network_api_error();
  boost::json::object body;
  body["cloudPublicationId"] = cloud_id;
  body["sha256"] = package.sha256;
  body["sizeBytes"] = package.size_bytes;
  body["mimeType"] = COMIC_PACKAGE_MIME;
  body["extension"] = "cbz";
  body["generation"] = generation;
  attach_json_body(*request, boost::json::serialize(body));
  return decode_api_response<UploadSessionResponse>(std::move(*request), run.token);
}

// "done" also covers a package the server already had. "stopped" means the task left RUNNING,
// which the caller reports as success.
enum class Sent { done, stopped };

// One package through its own session; `uploaded` is the bytes of the packages before it.
LibraryResult<Sent> upload_package(const ReaderApiClient& client, const TransferRun& run, const std::string& cloud_id,
                                   const UploadSource& source, const fs::path& manifest_path,
                                   const ComicPackage& package, std::uint64_t uploaded) {
  auto session = open_package_session(client, run, cloud_id, package, source.content_hash);
  if (!session) return api_failure(session.error());
  // Returns before the local file is opened and without reporting progress; the caller adds the
  // package's size itself.
  if (session->deduplicated || session->state == "COMPLETED") return Sent::done;
  const std::uint64_t chunk = session->chunk_size_bytes;
  const std::uint64_t size = package.size_bytes;
  // The order of these tests matters: a zero chunk has to be caught before the division. The count
  // is rounded up, so 40 MiB in chunks of 16 MiB must be announced as 3 parts; any other count is
  // refused before a part is sent.
  if (!session->upload_id || chunk == 0 || chunk > MAX_COMIC_PACKAGE_CHUNK_BYTES ||
      session->part_count != (size + chunk - 1) / chunk) {
    return upload_key(SERVER_RESPONSE_INVALID);
  }
  const std::string upload_id = *session->upload_id;
  if (auto stored = store_upload_id(run.state, run.task_id, upload_id); !stored) return stored.error();
  // A cancel that came while the session was being opened could not have known its id, so the
  // state is read again once the id is stored, and the session is aborted here. Other states go on
  // to the check in the loop, which stops without aborting the session.
  auto after_open = load_transfer_state(run.state, run.task_id);
  if (!after_open) return after_open.error();
  if (*after_open == "CANCELLED") {
    (void)abort_upload_session(client, run.token, upload_id);
    return Sent::stopped;
  }

  // This stream serves the hashing only; the sending call gets the path and the byte range.
  std::ifstream file(package_path(manifest_path, package.sha256), std::ios::binary);
  if (!file) return LibraryError::io("无法打开漫画分卷：" + package_path(manifest_path, package.sha256).string());
  // Part numbers the server reports from an earlier attempt. They count from 1, like the loop
  // below.
  const std::set<std::uint64_t> held(session->uploaded_parts.begin(), session->uploaded_parts.end());
  for (std::uint64_t n = 1; n <= session->part_count; ++n) {
    // Checked before each part, so a stop waits for at most the part in flight.
    auto running = check_transfer_running(run, true);
    if (!running) return running.error();
    if (*running == Check::stop) return Sent::stopped;
    const PartPlan part = plan_part(n, chunk, size);
    if (!held.count(n)) {
      // The digest is taken from the file just before sending and goes up with the part.
      auto digest = hash_part(file, part);
      if (!digest) return digest.error();
      auto sent = upload_transfer_part_from_file(client, run.token, upload_id, n,
                                                 package_path(manifest_path, package.sha256), part.start, part.size,
                                                 *digest);
      if (!sent) return api_failure(sent.error());
    }
    // Also reported for parts that were skipped, so a resumed upload moves past what the server
    // holds. With 100 bytes in earlier packages, a part starting at 32 with 8 bytes brings the
    // count to 140.
    if (auto p = update_transfer_progress(run.state, run.task_id, source.size_bytes,
                                          static_cast<std::int64_t>(uploaded + part.start + part.size));
        !p) {
      return p.error();
    }
  }
  auto completed = complete_upload_session(client, run.token, upload_id);
  if (!completed) return api_failure(completed.error());
  // The parts were hashed one by one; this compares the server's result for the whole package with
  // the manifest. Anything but the same hash, the same size and READY fails the upload, so the set
  // is not committed.
  if (completed->sha256 != package.sha256 || completed->size_bytes != size || completed->state != "READY") {
    return upload_key(HASH_MISMATCH);
  }
  return Sent::done;
}

}  // namespace

// The manifest is checked first, because its package list is what the loop relies on and the
// packages are costly to read in full. The first failure ends the check.
LibraryResult<void> check_comic_package_source(const fs::path& manifest_path, const std::string& content_hash) {
  auto manifest = read_comic_manifest(manifest_path);
  if (!manifest) return manifest.error();
  auto hash = sha256_file_hex(manifest_path);
  if (!hash) return hash.error();
  if (*hash != content_hash) return upload_key(HASH_MISMATCH);
  for (const auto& package : manifest->packages) {
    auto same = verify_file_sha256(package_path(manifest_path, package.sha256), package.size_bytes, package.sha256);
    if (!same) return same.error();
    if (!*same) return upload_key(HASH_MISMATCH);
  }
  return {};
}

namespace {

// The comic is in the cloud now: its cover follows at once, one cover only, so the transfer that triggered it is
// not held up. A cover that cannot go up stays queued for a later pass and does not fail the finished upload.
LibraryResult<void> send_source_cover(const TransferRun& run, const std::string& cloud_publication_id,
                                      const UploadSource& source) {
  {
    // The block ends this connection before the pass starts, which opens connections of its own.
    auto db = open_connection(run.state);
    if (!db) return db.error();
    if (auto queued = queue_source_cover_upload(*db, run.account_id, cloud_publication_id,
                                                source.local_publication_id, source.cover_relative_path);
        !queued) {
      return queued.error();
    }
  }
  (void)run_cover_upload_pass(run.state, AccountSession{run.account_id, run.token}, run.base_url, 1);
  return {};
}

}  // namespace

LibraryResult<void> upload_comic_packages(const TransferRun& run, const std::string& cloud_publication_id,
                                          const UploadSource& source) {
  auto client = build_reader_api_client(run.base_url);
  if (!client) return client.error();
  auto manifest_path = resolve_transfer_path(run.state.data_root, source.managed_relative_path);
  if (!manifest_path) return manifest_path.error();
  auto manifest = read_comic_manifest(*manifest_path);
  if (!manifest) return manifest.error();
  // The raw text is needed beside the parsed manifest: the content hash covers the file's exact
  // bytes, and writing the JSON anew could change them.
  auto manifest_text = read_manifest_text(*manifest_path);
  if (!manifest_text) return manifest_text.error();

  auto segment = path_segment(cloud_publication_id);
  // Used only in the commit path at the end, but built here so that an unusable value fails before
  // anything is sent.
  auto generation = path_segment(source.content_hash);
  if (!segment || !generation) return upload_key("NETWORK_ERROR");
  const std::string comic_path = "reader/publications/" + *segment + "/comic";
  boost::json::object registration;
  // The same hash names the set in the registration, in each package session and in the commit
  // path, and the three have to agree.
  registration["generation"] = source.content_hash;
  registration["manifestJson"] = *manifest_text;
  if (auto sent = send_comic_package_request(*client, run.token, comic_path, boost::json::serialize(registration));
      !sent) {
    return api_failure(sent.error());
  }

  std::uint64_t uploaded = 0;
  for (const auto& package : manifest->packages) {
    // Checked before a session is opened, so a stopped task does not leave a new one on the
    // server.
    auto running = check_transfer_running(run, true);
    if (!running) return running.error();
    if (*running == Check::stop) return {};
    auto sent = upload_package(*client, run, cloud_publication_id, source, *manifest_path, package, uploaded);
    if (!sent) return sent.error();
    if (*sent == Sent::stopped) return {};
    uploaded += package.size_bytes;
    // Needed for packages the server already held, for which upload_package reports nothing.
    if (auto p = update_transfer_progress(run.state, run.task_id, source.size_bytes,
                                          static_cast<std::int64_t>(uploaded));
        !p) {
      return p.error();
    }
  }

  // The last point at which a stop takes effect. It catches a change made while the final package
  // was being completed; once the commit is accepted, the remaining steps run without further
  // checks.
  auto running = check_transfer_running(run, true);
  if (!running) return running.error();
  if (*running == Check::stop) return {};
  if (auto committed = send_comic_package_request(*client, run.token, comic_path + "/" + *generation + "/complete",
                                                  "{}");
      !committed) {
    return api_failure(committed.error());
  }
  // The local catalogue says READY only after the server has accepted the commit.
  // queue_missing_cover_uploads relies on that state when it picks publications.
  if (auto ready = set_cloud_file_state(run.state, run.account_id, cloud_publication_id, "READY"); !ready)
    return ready.error();
  if (auto done = complete_transfer(run.state, run.task_id, static_cast<std::int64_t>(uploaded)); !done)
    return done.error();
  return send_source_cover(run, cloud_publication_id, source);
}

}  // namespace brelm
