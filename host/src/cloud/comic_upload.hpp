// The upload of a comic kept as volume packages: the package set is registered with its whole manifest, every
// package goes up as an upload session of its own (one part at a time, at most 16 MiB each, packages the server
// already holds skipped), and the set is committed only when every package is on the server. No part rows are
// kept: a resumed upload registers the set again and relies on what the server reports it holds. Any task state
// but RUNNING at a check point ends the upload quietly. Blocking: it runs inside the upload runner's job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "cloud/transfer_run.hpp"
#include "cloud/transfer_store.hpp"

namespace brelm {

inline constexpr std::uint64_t MAX_COMIC_PACKAGE_CHUNK_BYTES = std::uint64_t{16} << 20;
inline constexpr const char* COMIC_PACKAGE_MIME = "application/vnd.comicbook+zip";

// Success also when the task stopped being RUNNING.
LibraryResult<void> upload_comic_packages(const TransferRun& run, const std::string& cloud_publication_id,
                                          const UploadSource& source);

// Before a comic upload starts: the manifest is valid and hashes to `content_hash`, and every package file next to
// it has its recorded size and SHA-256 (else HASH_MISMATCH; a missing package is a file error).
LibraryResult<void> check_comic_package_source(const std::filesystem::path& manifest_path,
                                               const std::string& content_hash);

}  // namespace brelm
