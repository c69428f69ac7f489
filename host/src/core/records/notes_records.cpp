// Field tables of the notes, statistics and export records.
#include "core/records/notes_records.hpp"

#include "core/json/record_codec.hpp"

namespace brelm {
namespace {

// Pairs each JSON member name with the struct member that holds its value, one table per record,
// and passes each table to BRELM_DEFINE_RECORD at the end. The tables sit in an unnamed namespace,
// so other files reach them only through those definitions. The compiler checks the member pointer
// of a pair but not its text: a mistyped JSON name still builds and silently changes what the
// views see.
constexpr auto READER_NOTE_FIELDS = std::tuple{
    field("id", &ReaderNote::id),
    field("publicationId", &ReaderNote::publication_id),
    field("publicationType", &ReaderNote::publication_type),
    field("format", &ReaderNote::format),
    field("publicationTitle", &ReaderNote::publication_title),
    field("publicationAuthor", &ReaderNote::publication_author),
    field("coverPath", &ReaderNote::cover_path),
    field("annotationKind", &ReaderNote::annotation_kind),
    field("targetKind", &ReaderNote::target_kind),
    field("locatorJson", &ReaderNote::locator_json),
    field("quoteText", &ReaderNote::quote_text),
    field("noteText", &ReaderNote::note_text),
    field("tags", &ReaderNote::tags),
    field("imagePath", &ReaderNote::image_path),
    field("color", &ReaderNote::color),
    field("createdAt", &ReaderNote::created_at),
    field("updatedAt", &ReaderNote::updated_at),
    field("inLibrary", &ReaderNote::in_library),
};

// Title and author go out as "title" and "author" here, but as "publicationTitle" and
// "publicationAuthor" in a note, so code that reads both records can't share the names.
constexpr auto READING_STATISTIC_FIELDS = std::tuple{
    field("publicationId", &ReadingStatistic::publication_id),
    field("publicationType", &ReadingStatistic::publication_type),
    field("format", &ReadingStatistic::format),
    field("title", &ReadingStatistic::title),
    field("author", &ReadingStatistic::author),
    field("coverPath", &ReadingStatistic::cover_path),
    field("totalSeconds", &ReadingStatistic::total_seconds),
    field("sessionCount", &ReadingStatistic::session_count),
    field("firstReadAt", &ReadingStatistic::first_read_at),
    field("lastReadAt", &ReadingStatistic::last_read_at),
    field("inLibrary", &ReadingStatistic::in_library),
};

// "totalSeconds" and "sessionCount" are also names in the lifetime record, but here they cover one
// day; a row is identified by publicationId and activityDate together.
constexpr auto READING_ACTIVITY_FIELDS = std::tuple{
    field("publicationId", &ReadingActivity::publication_id),
    field("activityDate", &ReadingActivity::activity_date),
    field("totalSeconds", &ReadingActivity::total_seconds),
    field("sessionCount", &ReadingActivity::session_count),
};

constexpr auto RECORD_READING_TIME_INPUT_FIELDS = std::tuple{
    field("publicationId", &RecordReadingTimeInput::publication_id),
    field("seconds", &RecordReadingTimeInput::seconds),
    field("startSession", &RecordReadingTimeInput::start_session),
    field("activityDate", &RecordReadingTimeInput::activity_date),
};

// Only "tags" may be left out, which gives the same empty list as sending []. The cover path,
// image path, timestamps and library flag of ReaderNote have no entry, so a caller can't set them
// through this record.
constexpr auto SAVE_READER_NOTE_INPUT_FIELDS = std::tuple{
    field("id", &SaveReaderNoteInput::id),
    field("publicationId", &SaveReaderNoteInput::publication_id),
    field("publicationType", &SaveReaderNoteInput::publication_type),
    field("format", &SaveReaderNoteInput::format),
    field("publicationTitle", &SaveReaderNoteInput::publication_title),
    field("publicationAuthor", &SaveReaderNoteInput::publication_author),
    field("annotationKind", &SaveReaderNoteInput::annotation_kind),
    field("targetKind", &SaveReaderNoteInput::target_kind),
    field("locatorJson", &SaveReaderNoteInput::locator_json),
    field("quoteText", &SaveReaderNoteInput::quote_text),
    field("noteText", &SaveReaderNoteInput::note_text),
    defaulted_field("tags", &SaveReaderNoteInput::tags),
    field("color", &SaveReaderNoteInput::color),
};

// Only the JSON form is set here, not the struct, so a member added to ExportStatus needs its own
// entry in this table.
constexpr auto EXPORT_STATUS_FIELDS = std::tuple{
    field("taskId", &ExportStatus::task_id),
    field("phase", &ExportStatus::phase),
    field("copiedBytes", &ExportStatus::copied_bytes),
    field("totalBytes", &ExportStatus::total_bytes),
    field("fileCount", &ExportStatus::file_count),
    field("errorKey", &ExportStatus::error_key),
};

}  // namespace

// These stand outside the unnamed namespace because they must match the BRELM_DECLARE_RECORD lines
// of the header, and below the tables because they name them.
BRELM_DEFINE_RECORD(ReaderNote, READER_NOTE_FIELDS)
BRELM_DEFINE_RECORD(ReadingStatistic, READING_STATISTIC_FIELDS)
BRELM_DEFINE_RECORD(ReadingActivity, READING_ACTIVITY_FIELDS)
BRELM_DEFINE_RECORD(RecordReadingTimeInput, RECORD_READING_TIME_INPUT_FIELDS)
BRELM_DEFINE_RECORD(SaveReaderNoteInput, SAVE_READER_NOTE_INPUT_FIELDS)
BRELM_DEFINE_RECORD(ExportStatus, EXPORT_STATUS_FIELDS)

}  // namespace brelm
