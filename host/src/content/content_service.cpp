// Loading a publication for reading: file presence, library record, stored position, cached or built content.
#include "content/content_service.hpp"

#include "content/content_cache.hpp"
#include "content/content_index.hpp"
#include "content/managed_file.hpp"
#include "db/publication_records.hpp"
#include "db/reading_progress.hpp"
#include "db/source_assets.hpp"
#include "library/comic_display.hpp"

namespace brelm {
namespace fs = std::filesystem;

LibraryResult<PublicationContent> load_publication_content(const AppState& state, const std::string& publication_id) {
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

  SharedContent content = lookup_cached_content(state, publication_id, seconds, size);
  if (!content) {
    auto built = load_text_content(state, publication_id, (*summary)->kind, (*summary)->format, book_file, seconds,
                                   size);
    if (!built) return built.error();
    content = std::move(*built);
  }
  return PublicationContent{std::move(**summary), content->text_content, content->text_chapters,
                            content->comic_pages, content->comic_volumes, std::move(*progress)};
}

}  // namespace brelm
