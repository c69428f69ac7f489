// Loading a publication for reading: file presence, library record, stored position, cached or built content.
#include "content/content_service.hpp"

#include "content/content_cache.hpp"
#include "content/content_index.hpp"
#include "content/managed_file.hpp"
#include "core/json/json_string_in_place.hpp"
#include "core/json/json_text.hpp"
#include "core/json/record_io.hpp"
#include "db/publication_records.hpp"
#include "db/reading_progress.hpp"
#include "db/source_assets.hpp"
#include "formats/comic_display.hpp"

namespace brelm {
namespace fs = std::filesystem;

namespace {

// What a load gathers before it is written: the record, the progress, and the content (shared with the cache, or
// owned here when the cache does not keep it).
struct LoadedPublication {
  PublicationSummary publication;
  std::optional<ReadingProgress> progress;
  SharedContent content;
  std::shared_ptr<LoadedContent> owned;  // set when nothing else holds `content`
  ManagedFileFingerprint file;           // the book file's, taken before its content was looked up
};

LibraryResult<LoadedPublication> load_publication(const AppState& state, const std::string& publication_id) {
  // A book the start-up check retired says so and why, rather than asking to wait for a download.
  auto retired = retired_file_refusal(state, publication_id);
  if (!retired) return retired.error();
  if (*retired) return LibraryError::other(**retired);
  auto present = resolve_publication_file(state, publication_id);
  if (!present) return present.error();
  if (!*present) return LibraryError::other(DOWNLOAD_INCOMPLETE);
  auto summary = get_publication_summary(state, publication_id);
  if (!summary) return summary.error();
  if (!*summary) return LibraryError::other(PUBLICATION_NOT_IN_LIBRARY);
  auto progress = get_reading_progress(state.database_path, publication_id);
  if (!progress) return progress.error();

  const fs::path& book_file = (*summary)->source_path;
  std::error_code ec;
  const auto size = fs::file_size(book_file, ec);
  if (ec) return LibraryError::io(ec);
  const auto time = fs::last_write_time(book_file, ec);
  if (ec) return LibraryError::io(ec);
  const std::uint64_t seconds = modified_seconds(time);

  LoadedPublication loaded{std::move(**summary), std::move(*progress), {}, {}, {modified_millis(time), size}};
  loaded.content = lookup_cached_content(state, publication_id, seconds, size);
  if (!loaded.content) {
    auto built = load_text_content(state, publication_id, loaded.publication.kind, loaded.publication.format,
                                   book_file, seconds, size);
    if (!built) return built.error();
    if (!built->cached) loaded.owned = built->content;
    loaded.content = std::move(built->content);
  }
  return loaded;
}

// The record without the text, which the callers add in the way that suits them.
PublicationContent record_without_text(LoadedPublication& loaded) {
  const LoadedContent& content = *loaded.content;
  return PublicationContent{std::move(loaded.publication), std::nullopt,
                            content.text_chapters,         content.comic_pages,
                            content.comic_volumes,         std::move(loaded.progress),
                            content.epub_package,          loaded.file};
}

}  // namespace

LibraryResult<PublicationContent> load_publication_content(const AppState& state, const std::string& publication_id) {
  auto loaded = load_publication(state, publication_id);
  if (!loaded) return loaded.error();
  PublicationContent record = record_without_text(*loaded);
  if (loaded->owned) {
    record.text_content = std::move(loaded->owned->text_content);
  } else {
    record.text_content = loaded->content->text_content;
  }
  return record;
}

LibraryResult<std::optional<std::string>> publication_text(const AppState& state, const std::string& publication_id) {
  auto loaded = load_publication(state, publication_id);
  if (!loaded) return loaded.error();
  if (loaded->owned) return std::move(loaded->owned->text_content);
  return loaded->content->text_content;
}

LibraryResult<std::string> publication_content_json(const AppState& state, const std::string& publication_id,
                                                    bool with_text) {
  auto loaded = load_publication(state, publication_id);
  if (!loaded) return loaded.error();
  PublicationContent record = record_without_text(*loaded);
  const std::optional<std::string>& text = loaded->content->text_content;
  if (!text || !with_text) return write_record_text(record);

  // The record is written with an empty text, and the book's text goes in its place: a quote cannot stand bare
  // inside a written string, so the first bare `,"textContent":""` is the field itself.
  record.text_content.emplace();
  const std::string written = write_record_text(record);
  constexpr std::string_view FIELD = ",\"textContent\":";
  const std::size_t at = written.find(std::string(FIELD) + "\"\"");
  if (at == std::string::npos) return LibraryError::other("content answer without its text field");
  const std::string_view before = std::string_view(written).substr(0, at + FIELD.size());
  const std::string_view after = std::string_view(written).substr(at + FIELD.size() + 2);
  if (loaded->owned) return wrap_json_string_in_place(std::move(*loaded->owned->text_content), before, after);

  std::string out;
  out.reserve(written.size() + text->size() + text->size() / 16);
  out.append(before);
  append_json_string(out, *text);
  out.append(after);
  return out;
}

}  // namespace brelm
