// Records of the notes, reading-statistics and export commands: notes and highlights as the notes views show
// them, lifetime and per-day reading figures, the two argument records that save a note and record reading
// time, and the JSON form of the export status kept in AppState.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/export_state.hpp"
#include "core/json/record_io.hpp"

namespace brelm {

// A note or highlight; it outlives its publication (`in_library` then false).
struct ReaderNote {
  std::string id;
  std::string publication_id;
  std::string publication_type;  // "ebook" or "comic"
  std::string format;
  std::string publication_title;   // as kept with the note
  std::string publication_author;  // as kept with the note
  // library cover, else the cover kept with the statistics, else the cached cloud cover when that file exists
  std::optional<std::filesystem::path> cover_path;
  std::string annotation_kind;  // "highlight" or "note"
  std::string target_kind;      // "text" or "page"
  std::string locator_json;
  std::string quote_text;
  std::string note_text;
  std::vector<std::string> tags;  // in stored order
  std::optional<std::filesystem::path> image_path;  // page image stored with a page note
  std::string color;  // "yellow", "green", "blue", "pink" or "purple"
  std::string created_at;
  std::string updated_at;
  bool in_library = false;
};

// Lifetime reading totals of one publication; kept after the publication is removed.
struct ReadingStatistic {
  std::string publication_id;
  std::string publication_type;
  std::string format;
  std::string title;   // display title as last recorded
  std::string author;  // display author as last recorded
  std::optional<std::filesystem::path> cover_path;
  std::uint64_t total_seconds = 0;
  std::uint64_t session_count = 0;
  std::string first_read_at;
  std::string last_read_at;
  bool in_library = false;
};

// The reading of one publication on one local day.
struct ReadingActivity {
  std::string publication_id;
  std::string activity_date;  // "%Y-%m-%d", local
  std::uint64_t total_seconds = 0;
  std::uint64_t session_count = 0;
};

// Argument "input" of "record_reading_time".
struct RecordReadingTimeInput {
  std::string publication_id;
  std::uint64_t seconds = 0;  // whole seconds; a negative, fractional or exponent-written number is refused
  bool start_session = false;
  std::string activity_date;  // "%Y-%m-%d", local
};

// Argument "input" of "save_reader_note". Only presence and JSON kinds are checked here; the note service checks
// values and lengths with its own messages.
struct SaveReaderNoteInput {
  std::string id;  // a new random UUID for a new note, the existing id to change one
  std::string publication_id;
  std::string publication_type;
  std::string format;
  std::string publication_title;
  std::string publication_author;
  std::string annotation_kind;
  std::string target_kind;
  std::string locator_json;
  std::string quote_text;
  std::string note_text;
  std::vector<std::string> tags;  // absent = empty; null refused
  std::string color;
};

BRELM_DECLARE_RECORD(ReaderNote);
BRELM_DECLARE_RECORD(ReadingStatistic);
BRELM_DECLARE_RECORD(ReadingActivity);
BRELM_DECLARE_RECORD(RecordReadingTimeInput);
BRELM_DECLARE_RECORD(SaveReaderNoteInput);
// {taskId, phase, copiedBytes, totalBytes, fileCount, errorKey}: "get_publication_export_status" and
// "reader-export-changed".
BRELM_DECLARE_RECORD(ExportStatus);

}  // namespace brelm
