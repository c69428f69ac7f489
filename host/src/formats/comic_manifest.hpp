// "manifest.json", the managed file of a comic: its volume packages in reading order with their pages, checksums,
// sizes and pixel sizes. Its exact bytes are hashed into the comic's content hash (the folder name), so the writer
// is byte-exact; every reader of a comic's packages goes through the strict `read_comic_manifest`. The content
// fingerprint depends on the page checksums alone, so two builds of the same pages compare equal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/library_error.hpp"
#include "formats/comic_scan.hpp"

namespace brelm {

struct ComicPage {
  std::string entry;   // entry name inside the package
  std::string sha256;  // of the image bytes, 64 hex digits (lower case when written here)
  std::uint64_t size_bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ComicPage&, const ComicPage&) = default;
};

struct ComicPackage {
  std::string title;
  std::string sha256;  // of the package file; stored as "volumes/<sha256>.cbz"
  std::uint64_t size_bytes = 0;
  std::vector<ComicPage> pages;
  friend bool operator==(const ComicPackage&, const ComicPackage&) = default;
};

struct ComicManifest {
  std::uint32_t manifest_version = 1;
  std::string title;
  std::vector<ComicPackage> packages;
  friend bool operator==(const ComicManifest&, const ComicManifest&) = default;
};

inline constexpr std::uint32_t COMIC_FINGERPRINT_VERSION = 1;
inline constexpr std::uint64_t COMIC_MANIFEST_MAX_BYTES = 33'554'432;

// Compact UTF-8 JSON, keys in field order, nothing escaped but what JSON requires.
std::string comic_manifest_bytes(const ComicManifest& manifest);
// Reads and validates; never reads a file above 32 MiB.
LibraryResult<ComicManifest> read_comic_manifest(const std::filesystem::path& path);
// The same checks on bytes already in memory (a downloaded manifest text).
LibraryResult<ComicManifest> parse_comic_manifest(std::string_view bytes);

// Fingerprint version 1 from the page files of scanned volumes (each page read once, in 1 MiB pieces).
LibraryResult<std::string> comic_fingerprint(const std::vector<ComicSourceVolume>& volumes);
// The same fingerprint from page digests already known (in volume order); `digests` are 32 raw bytes each.
std::string comic_fingerprint_of_digests(const std::vector<std::vector<std::string>>& digests);
// The same fingerprint from a validated manifest.
std::string comic_fingerprint_of_manifest(const ComicManifest& manifest);

}  // namespace brelm
