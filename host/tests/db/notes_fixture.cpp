// Shared set-up of the note tests (see notes_fixture.hpp).
#include "notes_fixture.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace brelm::test {
namespace fs = std::filesystem;

// Puts files under the test's data root and builds the callbacks and inputs that lead note-saving
// code to them. add_comic_pages writes the page files and remembers their relative paths in
// pages_; page_file and sources read that map, so pages must be added before either is asked about
// them. The other helpers build a note input, switch on an account and read back single columns of
// a stored note.
fs::path NotesFixture::write_data_file(const std::string& relative, const std::string& bytes) const {
  const fs::path path = state().data_root / relative;
  fs::create_directories(path.parent_path());
  write_file(path, bytes);
  return path;
}

void NotesFixture::add_comic_pages(const std::string& publication_id) {
  std::vector<std::string> pages;
  // The index stays a single digit, so one leading zero gives two-digit names: 3 becomes "03.jpg"
  // and 9 becomes "09.png".
  for (int i = 0; i < 10; ++i) {
    const std::string name = "0" + std::to_string(i) + (i == 3 ? ".jpg" : ".png");
    const std::string relative = "library/" + publication_id + "/pages/" + name;
    write_data_file(relative, "page " + std::to_string(i) + " of " + publication_id);
    pages.push_back(relative);
  }
  // Assignment replaces an earlier list, so a repeated call does not double the pages.
  pages_[publication_id] = pages;
}

fs::path NotesFixture::page_file(const std::string& publication_id, std::size_t index) const {
  return state().data_root / pages_.at(publication_id).at(index);
}

NotePageSources NotesFixture::sources() const {
  NotePageSources s;
  // The callback keeps its own copy of the map, so pages added after this call are unknown to it.
  auto pages = pages_;
  s.comic_page_paths = [pages](const AppState&, std::string_view id) -> std::optional<std::vector<std::string>> {
    auto it = pages.find(std::string(id));
    if (it == pages.end()) return std::nullopt;
    return it->second;
  };
  s.resolve_comic_page_file = [](const AppState& st, std::string_view handle) -> LibraryResult<fs::path> {
    // Drops the six characters of "comic:", so "comic:library/p1/pages/03.jpg" leads to that page
    // under the data root; whether the file exists is not checked here.
    const std::string rest(handle.substr(6));
    if (rest == "broken") return LibraryError::invalid_archive("package unreadable");
    return st.data_root / rest;
  };
  return s;
}

SaveReaderNoteInput NotesFixture::note_input(const std::string& id, const std::string& publication_id) {
  SaveReaderNoteInput in;
  in.id = id;
  in.publication_id = publication_id;
  in.publication_type = "ebook";
  in.format = "EPUB";
  in.publication_title = "Title";
  in.publication_author = "Author";
  in.annotation_kind = "note";
  in.target_kind = "text";
  // The J delimiter is needed because the cfi ends in )" and that would close a plain raw string.
  in.locator_json = R"J({"href":"c1.xhtml","cfi":"epubcfi(/6/2)","progression":0.5})J";
  in.quote_text = "quote";
  in.note_text = "text";
  in.color = "yellow";
  return in;
}

SaveReaderNoteInput NotesFixture::page_note(const std::string& id, const std::string& publication_id,
                                            const std::string& locator_json) {
  SaveReaderNoteInput in = note_input(id, publication_id);
  in.publication_type = "comic";
  in.format = "DIR";
  in.target_kind = "page";
  in.locator_json = locator_json;
  return in;
}

void NotesFixture::activate_account(const std::string& account_id) const {
  auto connection = db();
  auto done = connection.execute(
      "INSERT INTO reader_account_cache (account_id, is_active, refreshed_at) VALUES (?1, 1, '2024-01-01')",
      account_id);
  ASSERT_TRUE(done) << done.error().detail();
}

std::string NotesFixture::note_column(const std::string& id, const std::string& column) const {
  auto connection = db();
  // A column name cannot be bound as a parameter, so it is joined into the statement. COALESCE
  // keeps NULL apart from empty text.
  auto value = connection.query_row("SELECT COALESCE(" + column + ", '<null>') FROM reader_note WHERE id = ?1",
                                    [](const Row& r) { return r.text(0); }, id);
  EXPECT_TRUE(value) << value.error().detail();
  return value ? *value : std::string{};
}

std::int64_t NotesFixture::note_int(const std::string& id, const std::string& column) const {
  auto connection = db();
  auto value = connection.query_row("SELECT " + column + " FROM reader_note WHERE id = ?1",
                                    [](const Row& r) { return r.integer(0); }, id);
  EXPECT_TRUE(value) << value.error().detail();
  return value ? *value : -1;
}

}  // namespace brelm::test
