// Installing a comic that the cloud keeps as volume packages: the manifest text is fetched and checked against the
// cloud content hash, then every package is fetched with resume into "library/<hash>/volumes/<sha>.part", verified
// by size and SHA-256 and renamed to "<sha>.cbz"; packages already intact on disk are not fetched again. Only when
// all of them are there does the folder become (or stay) the publication, bound to its cloud publication.
// Package downloads of all comics take turns through one process-wide lock; any task state other than RUNNING
// ends the installation quietly, keeping what is on disk for the next attempt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cloud/transfer_run.hpp"
#include "cloud/transfer_store.hpp"

namespace brelm {

// A package is fetched only when this much free space remains beyond its missing bytes.
inline constexpr std::uint64_t PACKAGE_FREE_SPACE_MARGIN = 33'554'432;
inline constexpr const char* WORKING_DIRECTORY_FULL = "工作目录剩余空间不足";

// Success also when it stopped because the task is no longer RUNNING.
LibraryResult<void> install_downloaded_packages(const TransferRun& run, const std::string& cloud_publication_id,
                                                const ReadyCloudFile& cloud);

#ifdef BRELM_TEST_SEAMS
// Test build only: the free space the check sees (none: the volume's own), to reach the margin exactly.
void set_package_free_space_for_tests(std::optional<std::uint64_t> bytes);
#endif

}  // namespace brelm
