// Field tables and builders of the library records.
#include "core/records/library_records.hpp"

#include <limits>

#include "core/json/record_codec.hpp"

namespace brelm {
namespace {

// Maps the library records to JSON and builds the ones whose members depend on each other. The
// tables pair keys with members and are bound to their types by the definitions further down. The
// builders after them keep an import result's status in step with the members it fills, add up
// cache sizes without wrapping, derive the data paths from one root and name the platform. The
// last function writes a JSON object whose keys are data and so have no table. The functions share
// no state.
constexpr auto PUBLICATION_SUMMARY_FIELDS = std::tuple{
    field("id", &PublicationSummary::id),
    field("kind", &PublicationSummary::kind),
    field("format", &PublicationSummary::format),
    field("title", &PublicationSummary::title),
    field("author", &PublicationSummary::author),
    field("progress", &PublicationSummary::progress),
    field("coverPath", &PublicationSummary::cover_path),
    field("coverSource", &PublicationSummary::cover_source),
    field("sourcePath", &PublicationSummary::source_path),
    field("sourceFileName", &PublicationSummary::source_file_name),
    field("pageCount", &PublicationSummary::page_count),
    field("createdAt", &PublicationSummary::created_at),
    field("lastOpenedAt", &PublicationSummary::last_opened_at),
    field("shelfIds", &PublicationSummary::shelf_ids),
    field("fileUnavailable", &PublicationSummary::file_unavailable),
};

constexpr auto SHELF_FIELDS = std::tuple{
    field("id", &Shelf::id),
    field("name", &Shelf::name),
    field("color", &Shelf::color),
    field("icon", &Shelf::icon),
    field("publicationType", &Shelf::publication_type),
    field("createdAt", &Shelf::created_at),
    field("updatedAt", &Shelf::updated_at),
};

constexpr auto IMPORT_HISTORY_CANDIDATE_FIELDS = std::tuple{
    field("publicationId", &ImportHistoryCandidate::publication_id),
    field("title", &ImportHistoryCandidate::title),
    field("author", &ImportHistoryCandidate::author),
    field("format", &ImportHistoryCandidate::format),
    field("matchKind", &ImportHistoryCandidate::match_kind),
    field("hasProgress", &ImportHistoryCandidate::has_progress),
    field("noteCount", &ImportHistoryCandidate::note_count),
    field("totalReadingSeconds", &ImportHistoryCandidate::total_reading_seconds),
};

// The status tells which of the three members after it are filled; the four result builders below
// are where these combinations are set.
constexpr auto IMPORT_RESULT_FIELDS = std::tuple{
    field("path", &ImportResult::path),
    field("status", &ImportResult::status),
    field("publication", &ImportResult::publication),
    field("historyCandidate", &ImportResult::history_candidate),
    field("message", &ImportResult::message),
};

constexpr auto READER_OPEN_PAYLOAD_FIELDS = std::tuple{
    field("publicationId", &ReaderOpenPayload::publication_id),
    field("title", &ReaderOpenPayload::title),
    field("author", &ReaderOpenPayload::author),
    field("format", &ReaderOpenPayload::format),
    field("coverPath", &ReaderOpenPayload::cover_path),
    field("locatorJson", &ReaderOpenPayload::locator_json),
    field("fingerprint", &ReaderOpenPayload::fingerprint),
};

// Also serves the content records, which nest this fingerprint, so a changed key shows up in their
// JSON too.
constexpr auto MANAGED_FILE_FINGERPRINT_FIELDS = std::tuple{
    field("modifiedMillis", &ManagedFileFingerprint::modified_millis),
    field("sizeBytes", &ManagedFileFingerprint::size_bytes),
};

constexpr auto CACHE_INFO_FIELDS = std::tuple{
    field("memoryBytes", &CacheInfo::memory_bytes),
    field("diskBytes", &CacheInfo::disk_bytes),
    field("totalBytes", &CacheInfo::total_bytes),
    field("fileCount", &CacheInfo::file_count),
    field("maxMb", &CacheInfo::max_mb),
};

constexpr auto DATA_PATHS_FIELDS = std::tuple{
    field("dataDirectory", &DataPaths::data_directory),
    field("libraryDirectory", &DataPaths::library_directory),
    field("databasePath", &DataPaths::database_path),
};

constexpr auto APP_PLATFORM_FIELDS = std::tuple{
    field("operatingSystem", &AppPlatform::operating_system),
    field("architecture", &AppPlatform::architecture),
    field("displayName", &AppPlatform::display_name),
};

}  // namespace

BRELM_DEFINE_RECORD(PublicationSummary, PUBLICATION_SUMMARY_FIELDS)
BRELM_DEFINE_RECORD(Shelf, SHELF_FIELDS)
BRELM_DEFINE_RECORD(ImportHistoryCandidate, IMPORT_HISTORY_CANDIDATE_FIELDS)
BRELM_DEFINE_RECORD(ImportResult, IMPORT_RESULT_FIELDS)
BRELM_DEFINE_RECORD(ReaderOpenPayload, READER_OPEN_PAYLOAD_FIELDS)
BRELM_DEFINE_RECORD(ManagedFileFingerprint, MANAGED_FILE_FINGERPRINT_FIELDS)
BRELM_DEFINE_RECORD(CacheInfo, CACHE_INFO_FIELDS)
BRELM_DEFINE_RECORD(DataPaths, DATA_PATHS_FIELDS)
BRELM_DEFINE_RECORD(AppPlatform, APP_PLATFORM_FIELDS)

ImportResult imported_result(std::string path, PublicationSummary publication) {
  // The braces fill the members by position, here and in the three builders below: path, status,
  // publication, history candidate, message. Reordering the members of the struct would require
  // changing all four.
  return {std::move(path), "imported", std::move(publication), std::nullopt, std::nullopt};
}

ImportResult conflict_result(std::string path, PublicationSummary existing, std::string message) {
  // The publication here is the one already in the library, not a new one, and the message comes
  // along to explain the conflict. A reader must look at the status before treating the
  // publication as imported.
  return {std::move(path), "conflict", std::move(existing), std::nullopt, std::move(message)};
}

ImportResult history_conflict_result(std::string path, ImportHistoryCandidate candidate) {
  // Carries only the candidate: there is no publication yet and no message, so the receiver has to
  // word the question from the candidate's own fields.
  return {std::move(path), "history_conflict", std::nullopt, std::move(candidate), std::nullopt};
}

ImportResult failed_result(std::string path, std::string message) {
  // Only the message is filled, so the path is what ties the failure to its file.
  return {std::move(path), "failed", std::nullopt, std::nullopt, std::move(message)};
}

CacheInfo make_cache_info(std::uint64_t memory_bytes, std::uint64_t disk_bytes, std::uint64_t file_count,
                          std::uint64_t limit_bytes) {
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  // Compares before adding, because an unsigned sum would wrap to a small number. With disk_bytes
  // at MAX - 10, a memory size of 10 gives exactly MAX, and 11 is greater than the 10 left and is
  // held at MAX.
  const std::uint64_t total = memory_bytes > MAX - disk_bytes ? MAX : memory_bytes + disk_bytes;
  // The shift divides by 1,048,576 and drops the remainder: a limit of 1,572,864 bytes is reported
  // as 1, and one below 1,048,576 as 0. The sizes before it stay in bytes.
  return {memory_bytes, disk_bytes, total, file_count, limit_bytes >> 20};
}

// Only joins names to the root; it neither creates the paths nor checks that they exist. A
// relative root gives relative paths.
DataPaths make_data_paths(const std::filesystem::path& data_root) {
  return {data_root, data_root / "library", data_root / "reader.sqlite3"};
}

// The preprocessor makes both choices, so the answer describes the build's target: an x64 build
// run under emulation on an ARM machine still reports x64.
AppPlatform current_app_platform() {
  // The host reports where it really runs: the web interface only shows these texts, and a Linux build that
  // called itself "Windows" would tell the user something false.
#if defined(_WIN32)
  const std::string os = "Windows";
#elif defined(__APPLE__)
  const std::string os = "macOS";
#else
  // Also the answer for any other target that is neither Windows nor Apple, as this is the
  // fallback branch.
  const std::string os = "Linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  // The first macro of each pair is the one GCC and Clang define, the second is MSVC's; both are
  // needed for the same text on every toolchain.
  const std::string arch = "x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  const std::string arch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  const std::string arch = "x86";
#else
  // An architecture not listed above still builds and gives a display name such as "Linux
  // unknown".
  const std::string arch = "unknown";
#endif
  return {os, arch, os + " " + arch};
}

// The ids are data, not fixed keys, so the object is built by hand. An id without a fingerprint
// keeps its key, which lets the receiver tell it from an id that was not in the map; an empty map
// gives an empty object.
boost::json::value write_tab_fingerprints(const std::map<std::string, std::optional<std::string>>& fingerprints) {
  boost::json::object out;
  out.reserve(fingerprints.size());
  // The map is ordered by id and has no duplicates, so emplace does not meet an existing key and
  // the output order is the same for the same input.
  for (const auto& [id, fingerprint] : fingerprints) out.emplace(id, write_value(fingerprint));
  return out;
}

}  // namespace brelm
