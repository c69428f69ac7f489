#include "app/note_page_sources.hpp"

#include "content/comic_page_cache.hpp"
#include "content/content_service.hpp"

namespace brelm {

NotePageSources note_page_sources() {
  NotePageSources sources;
  sources.resolve_comic_page_file = [](const AppState& state, std::string_view handle) {
    return resolve_comic_page_file(state, handle);
  };
  // Any failure to load the content means "no page list": the note then keeps the image it has.
  sources.comic_page_paths = [](const AppState& state,
                                std::string_view publication_id) -> std::optional<std::vector<std::string>> {
    auto content = load_publication_content(state, std::string(publication_id));
    if (!content) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& page : content->comic_pages) paths.push_back(page.path);
    return paths;
  };
  return sources;
}

}  // namespace brelm
