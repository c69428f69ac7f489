// What the reader window loads when it opens a publication in a tab ("get_publication_content"): the library
// record, the decoded text and chapters of a TXT book, the page and volume lists of a stored comic, and the stored
// reading position. Content is served from the in-memory cache while the book file keeps its modification second
// and size, and built by `load_text_content` otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/records/content_records.hpp"

namespace brelm {

// Body of "get_publication_content". "DOWNLOAD_INCOMPLETE" when the book file is not complete on this device (or
// there is no such publication); "这本内容已不在书架中" when its record vanished meanwhile.
LibraryResult<PublicationContent> load_publication_content(const AppState& state, const std::string& publication_id);
// The same answer as its JSON text, written without copying a book's text more than the answer needs: a text the
// cache keeps is escaped once into the answer, and one it does not keep becomes the answer in its own buffer.
// With `with_text` false the answer's text is null: a huge book's text goes to the page on its own
// ("get_publication_text"), as the text itself, which the page need not parse out of a JSON answer.
LibraryResult<std::string> publication_content_json(const AppState& state, const std::string& publication_id,
                                                    bool with_text = true);
// Body of "get_publication_text": the decoded text of a TXT book (none for other books), from the same cache.
LibraryResult<std::optional<std::string>> publication_text(const AppState& state, const std::string& publication_id);

}  // namespace brelm
