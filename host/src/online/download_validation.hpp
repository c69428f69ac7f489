// Validation of a downloaded file before it may enter the library: what kind of book its own bytes say it is,
// refusal of what must not be imported (DRM-protected EPUBs, archives that are no e-book, HTML pages, binary
// files, content that contradicts the remote name, archives beyond the library's safety limits, counted on what
// their entries actually inflate to), and its SHA-256.
// Reads the file at most three times and never changes it. Blocking: run it on the blocking pool.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/library_error.hpp"

namespace brelm {

struct ValidatedFile {
  std::string format;        // "EPUB", "FB2", "PDF", "MOBI", "AZW", "AZW3" or "TXT"
  std::string content_hash;  // SHA-256, 64 lower-case hex digits
};

// `remote_name` only serves to compare formats; it is never used as a path.
LibraryResult<ValidatedFile> inspect_downloaded_file(const std::filesystem::path& file, std::string_view remote_name);

// The staged file's extension for a detected format ("fb2.zip" and "fbz" kept from the remote name).
std::string extension_for_format(std::string_view format, std::string_view remote_name);

// Whether an EPUB's META-INF/encryption.xml names a DRM scheme (Readium LCP, Adobe ADEPT, XML Encryption AES);
// font obfuscation alone is no DRM.
bool names_drm_scheme(std::string_view encryption_xml);

}  // namespace brelm
