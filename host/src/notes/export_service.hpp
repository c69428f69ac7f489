// Copying a publication's stored files out of the library into a folder the user chose: a book as one file, a comic
// stored as volume packages as one folder of ".cbz" files. Bytes are copied unchanged and checked against the
// SHA-256 the library recorded. One export at a time, on the blocking pool, reported to both windows with
// "reader-export-changed" (at most one progress event per 200 ms, then exactly one final event), cancellable.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/library_error.hpp"

namespace brelm {

inline constexpr const char* EXPORT_DESTINATION_INVALID = "EXPORT_DESTINATION_INVALID";
inline constexpr const char* EXPORT_LOCAL_REQUIRED = "EXPORT_LOCAL_REQUIRED";
inline constexpr const char* EXPORT_NO_SPACE = "EXPORT_NO_SPACE";
inline constexpr const char* EXPORT_WRITE_FAILED = "EXPORT_WRITE_FAILED";
inline constexpr const char* EXPORT_READ_FAILED = "EXPORT_READ_FAILED";
inline constexpr const char* EXPORT_CHECKSUM_FAILED = "EXPORT_CHECKSUM_FAILED";
inline constexpr const char* EXPORT_CANCELLED = "EXPORT_CANCELLED";
inline constexpr std::uint64_t EXPORT_SPACE_MARGIN_BYTES = 1'048'576;

// What an export needs of the running process: a way to run the copy on the blocking pool, the event to both
// windows, and the free space of a folder (replaceable in tests).
struct ExportServices {
  std::function<void(std::function<void()>)> run_blocking;
  std::function<void(std::string_view event, std::string payload_json)> emit;
  std::function<LibraryResult<std::uint64_t>(const std::filesystem::path&)> free_space;
};

// Checks and starts the export; the task id of the new export, or the error key as an `Other` error ("EXPORT_BUSY"
// when one runs or the publication is being modified). The copy goes on after this returns.
LibraryResult<std::string> start_publication_export(const AppState& state, std::string_view publication_id,
                                                    const std::filesystem::path& directory,
                                                    const ExportServices& services);

// Asks the running export with this task id to stop; anything else is left alone.
void cancel_publication_export(const AppState& state, std::string_view task_id);

}  // namespace brelm
