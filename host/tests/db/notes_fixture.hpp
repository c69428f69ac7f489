// Shared set-up of the note, note-image and export tests: a migrated library with publications, page image files
// made by the test inside the library folder, page sources that stand in for the content side, and a note input
// with every field filled.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/records/notes_records.hpp"
#include "db/note_images.hpp"
#include "reading_data_fixture.hpp"

namespace brelm::test {

class NotesFixture : public ReadingDataFixture {
 public:
  // Writes `bytes` to data_root/<relative> (parents made) and returns the absolute path.
  std::filesystem::path write_data_file(const std::string& relative, const std::string& bytes) const;
  // Ten page files "library/<publication>/pages/NN.png" (page 3 is "03.jpg") that the page sources list.
  void add_comic_pages(const std::string& publication_id);
  std::filesystem::path page_file(const std::string& publication_id, std::size_t index) const;

  // Page lists per publication, and "comic:<relative>" handles resolved under the data root; a handle that names
  // "comic:broken" fails as an unreadable package does.
  NotePageSources sources() const;

  static SaveReaderNoteInput note_input(const std::string& id, const std::string& publication_id = "p1");
  static SaveReaderNoteInput page_note(const std::string& id, const std::string& publication_id,
                                       const std::string& locator_json);

  void activate_account(const std::string& account_id) const;
  std::string note_column(const std::string& id, const std::string& column) const;
  std::int64_t note_int(const std::string& id, const std::string& column) const;

 private:
  std::map<std::string, std::vector<std::string>> pages_;
};

}  // namespace brelm::test
