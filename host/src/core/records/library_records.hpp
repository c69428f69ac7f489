// Records of the library commands as the library window receives them: publications, shelves, import outcomes,
// the "reader-open" payload, the content-cache figures, the data paths and the platform. Plain values filled by
// the library, import and content services; their JSON form is fixed by the codecs (core/json/record_io.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record_io.hpp"

namespace brelm {

// One publication of the library as the library window shows it.
struct PublicationSummary {
  std::string id;
  std::string kind;    // "ebook" or "comic"
  std::string format;  // upper-case format code; "DIR" for a comic stored as volume packages
  std::string title;   // the user's title when set and not empty, else the stored title
  std::string author;  // by the same rule; "" when there is none
  double progress = 0;  // stored progression 0..1; 0 without a stored position
  // Full paths as text (the library listing builds 200,000 of them; see `join_data_root_text`).
  std::optional<std::string> cover_path;
  // "EMBEDDED", "COMIC_FIRST_PAGE", "USER_CUSTOM", "PDF_GENERATED", "CLOUD_CUSTOM" or "UNKNOWN"
  std::string cover_source;
  std::string source_path;
  std::string source_file_name;
  std::optional<std::uint32_t> page_count;
  std::string created_at;                     // RFC 3339 as stored
  std::optional<std::string> last_opened_at;  // update time of the stored position
  std::vector<std::string> shelf_ids;         // live memberships, in the order they were made
  // The start-up check retired the stored file (its asset is 'unavailable'): the book is listed, but cannot be
  // read until the same file is imported again.
  bool file_unavailable = false;
};

// A user category of one publication type.
struct Shelf {
  std::string id;
  std::string name;
  std::string color;
  std::string icon;
  std::string publication_type;  // "ebook" or "comic"
  std::string created_at;
  std::string updated_at;
};

// Deleted-publication history that an import proposes to restore.
struct ImportHistoryCandidate {
  std::string publication_id;
  std::string title;
  std::string author;
  std::string format;
  std::string match_kind;  // "CONTENT_HASH" or "FILE_NAME"
  bool has_progress = false;
  std::uint64_t note_count = 0;
  std::uint64_t total_reading_seconds = 0;
};

// The outcome of importing one path; which fields are set depends on `status` (use the builders below).
struct ImportResult {
  std::string path;    // the path as given to the import
  std::string status;  // "imported", "conflict", "history_conflict" or "failed"
  std::optional<PublicationSummary> publication;
  std::optional<ImportHistoryCandidate> history_candidate;
  std::optional<std::string> message;
};

ImportResult imported_result(std::string path, PublicationSummary publication);
// `existing` is the publication the new one conflicts with; `message` the conflict text for the user.
ImportResult conflict_result(std::string path, PublicationSummary existing, std::string message);
ImportResult history_conflict_result(std::string path, ImportHistoryCandidate candidate);
// `message` is the error's message text.
ImportResult failed_result(std::string path, std::string message);

// Payload of the host event "reader-open".
struct ReaderOpenPayload {
  std::string publication_id;
  std::string title;
  std::string author;
  std::string format;
  std::optional<std::filesystem::path> cover_path;
  std::optional<std::string> locator_json;  // the position the sender wants shown, if it names one
  std::string fingerprint;                  // opaque tab fingerprint, compared for equality only
};

// Identity of the managed book file, against which the engine's parse cache is checked.
struct ManagedFileFingerprint {
  std::uint64_t modified_millis = 0;  // ms since 1970 UTC, rounded down; 0 before 1970
  std::uint64_t size_bytes = 0;
  friend bool operator==(const ManagedFileFingerprint&, const ManagedFileFingerprint&) = default;
};

// The content cache's figures.
struct CacheInfo {
  std::uint64_t memory_bytes = 0;
  std::uint64_t disk_bytes = 0;
  std::uint64_t total_bytes = 0;  // memory + disk, held at 2^64-1 instead of wrapping
  std::uint64_t file_count = 0;
  std::uint64_t max_mb = 0;       // the limit in bytes >> 20
};

CacheInfo make_cache_info(std::uint64_t memory_bytes, std::uint64_t disk_bytes, std::uint64_t file_count,
                          std::uint64_t limit_bytes);

// Where the system keeps its data.
struct DataPaths {
  std::filesystem::path data_directory;
  std::filesystem::path library_directory;  // <root>/library
  std::filesystem::path database_path;      // <root>/reader.sqlite3
};

DataPaths make_data_paths(const std::filesystem::path& data_root);

// The platform the host runs on; fixed for a build.
struct AppPlatform {
  std::string operating_system;
  std::string architecture;
  std::string display_name;  // operating system, a blank, architecture
};

AppPlatform current_app_platform();

// Answer of "reader_tab_fingerprints": one key per asked id, its fingerprint or null when no such publication.
boost::json::value write_tab_fingerprints(const std::map<std::string, std::optional<std::string>>& fingerprints);

BRELM_DECLARE_RECORD(PublicationSummary);
BRELM_DECLARE_RECORD(Shelf);
BRELM_DECLARE_RECORD(ImportHistoryCandidate);
BRELM_DECLARE_RECORD(ImportResult);
BRELM_DECLARE_RECORD(ReaderOpenPayload);
BRELM_DECLARE_RECORD(ManagedFileFingerprint);
BRELM_DECLARE_RECORD(CacheInfo);
BRELM_DECLARE_RECORD(DataPaths);
BRELM_DECLARE_RECORD(AppPlatform);

}  // namespace brelm
