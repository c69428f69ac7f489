// The notes Markdown export: a golden document with its "_assets" folder compared byte for byte, the derived texts
// (escaping, tags, places, the document stem) and the refusals that come before anything is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>

#include "db/notes_markdown_export.hpp"
#include "notes_fixture.hpp"
#include "platform/crypto.hpp"

namespace brelm {
namespace {
namespace fs = std::filesystem;

const fs::path GOLDEN = fs::path(BRELM_TEST_SOURCE_DIR) / "golden_notes_export";

// Maps each file name to its bytes. Comparing two such maps catches missing, extra and changed
// files at once, and the sorted keys hide the order in which the directory is read.
std::map<std::string, std::string> folder_files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = test::read_file(entry.path());
  }
  return files;
}

// The process's time zone for one test: the export writes the reader's local time.
class TimeZone {
 public:
  // Copies the old value into a string before setenv, since the pointer from getenv may not
  // outlive that call. An unset variable leaves saved_ empty. tzset makes the C library take up
  // the new zone.
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Tells an unset variable from an empty one, so the process gets back what it had. Objects can
  // be nested if they end in reverse order: a local zone in a test restores UTC0, then utc_
  // restores the original.
  ~TimeZone() {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // A copy would restore the zone a second time, when its own lifetime ends.
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Fills two publications with four notes and lets run() export them into out_, a folder beside the
// data root. Tests add further notes before they call run().
class db_markdown_export : public ::testing::Test, protected test::NotesFixture {
 protected:
  // As a member it is set before SetUp and lasts until the fixture is destroyed, so the expected
  // times do not depend on the machine's zone.
  TimeZone utc_{"UTC0"};

  void SetUp() override {
    add_publication("pa", "ebook", "EPUB", "Alpha");
    add_publication("pb", "comic", "DIR", "Beta");
    out_ = state().data_root.parent_path() / "out";
    fs::create_directories(out_);
    // The images must be on disk before add_note, which reads them for their hash.
    write_data_file("reader-notes/images/b1.png", "png bytes of b1");
    write_data_file("reader-notes/images/b2.JPG", "jpeg bytes of b2");
    // From newest to oldest the notes are a1, b1, a2, b2, so the two publications alternate. The
    // texts carry edge cases: markup characters in the title, a blank line inside the quote,
    // spaces round the note and the chapter title, a backtick in a tag.
    add_note("a1", "pa", "Alpha [1] `x` \\y", "Ann", "EPUB", "highlight", "text",
             R"({"chapterTitle":"  Chapter One  ","sectionIndex":4})", "line1\n\nline3\n", "  my note  ",
             R"(["a`b","c"])", std::nullopt, "2024-03-05T10:00:00+00:00");
    add_note("b1", "pb", "Beta", "", "DIR", "note", "page", R"({"pageIndex":0})", "", "", "[]", "b1.png",
             "2024-03-04T10:00:00+00:00");
    add_note("a2", "pa", "Alpha [1] `x` \\y", "Ann", "EPUB", "NOTE", "text", R"({"sectionIndex":2})", "", "   ",
             "[]", std::nullopt, "2024-03-03T10:00:00.5+00:00");
    add_note("b2", "pb", "Beta", "", "DIR", "highlight", "page", R"({"pageIndex":4})", "q\r\nr", "", "[]",
             "b2.JPG", "2024-03-02T10:00:00+00:00");
  }

  void add_note(const std::string& id, const std::string& publication, const std::string& title,
                const std::string& author, const std::string& format, const std::string& kind,
                const std::string& target, const std::string& locator, const std::string& quote,
                const std::string& text, const std::string& tags, const std::optional<std::string>& image,
                const std::string& updated_at) {
    auto connection = db();
    std::optional<std::string> path, hash;
    if (image) {
      path = "reader-notes/images/" + *image;
      hash = sha256_hex(test::read_file(state().data_root / *path));
    }
    // The CASE stores the kind "NOTE" as "highlight", which is why a2 is expected under a
    // highlight heading.
    auto r = connection.execute(
        "INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, "
        "publication_author, annotation_kind, target_kind, locator_json, quote_text, note_text, tags_json, color, "
        "created_at, updated_at, image_relative_path, image_content_sha256) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
        "CASE WHEN ?7 = 'NOTE' THEN 'highlight' ELSE ?7 END, ?8, ?9, ?10, ?11, ?12, 'yellow', "
        "'2024-01-01T00:00:00+00:00', ?13, ?14, ?15)",
        id, publication, format == "DIR" ? "comic" : "ebook", format, title, author, kind, target, locator, quote,
        text, tags, updated_at, path, hash);
    ASSERT_TRUE(r) << r.error().detail();
  }

  // The fixed export time keeps the document the same on each run; with the current time its
  // export line could not match the golden file.
  LibraryResult<std::uint64_t> run(MarkdownExportRequest request) {
    return export_notes_markdown(state(), request, sources(), parse_rfc3339("2024-05-01T08:00:00Z"));
  }

  fs::path out_;
};

TEST_F(db_markdown_export, the_document_and_its_images_match_the_golden_export) {
  // An older export in place is replaced, and an existing image folder is reused.
  test::write_file(out_ / "reading-notes.md", "an older export that is much longer than nothing");
  fs::create_directories(out_ / "reading-notes_assets");
  // No value for the publication and none for the ids means no filter, so the four notes of SetUp
  // are exported.
  auto written = run({out_ / "reading-notes.md", std::nullopt, std::nullopt});
  ASSERT_TRUE(written) << library_error_message(written.error());
  EXPECT_EQ(*written, 4u);
  EXPECT_EQ(test::read_file(out_ / "reading-notes.md"), test::read_file(GOLDEN / "reading-notes.md"));
  EXPECT_EQ(folder_files(out_ / "reading-notes_assets"), folder_files(GOLDEN / "reading-notes_assets"));
  // Nothing but the document and the image folder is left beside it (no temporary files).
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"reading-notes.md", "reading-notes_assets"}));
}

TEST_F(db_markdown_export, a_selection_keeps_only_the_listed_notes) {
  // Of the four ids one note is left: the second a2 is a repeat, b1 belongs to the other
  // publication and zzz matches no note.
  auto written = run({out_ / "one.txt", std::string("pa"), std::vector<std::string>{"a2", "a2", "b1", "zzz"}});
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 1u);
  const std::string doc = test::read_file(out_ / "one.txt");
  EXPECT_NE(doc.find("- 笔记与高亮：1 条\n"), std::string::npos);
  EXPECT_NE(doc.find("### 高亮 · 第 3 节\n"), std::string::npos);
  EXPECT_EQ(doc.find("my note"), std::string::npos);
  // The selected note has no image, so no image folder is made.
  EXPECT_FALSE(fs::exists(out_ / "one_assets"));
}

TEST_F(db_markdown_export, times_are_the_readers_local_minutes_and_notes_follow_the_book) {
  // One second before midnight UTC is 07:59:59 on the next day in a zone eight hours ahead.
  // Seconds are cut off, not rounded, so the expected minute is 07:59 and not 08:00.
  add_note("a3", "pa", "Alpha [1] `x` \\y", "Ann", "EPUB", "highlight", "text",
           R"({"sectionIndex":2,"progression":0.25})", "earlier in section 3", "", "[]", std::nullopt,
           "2024-03-06T23:59:59.123456789+00:00");
  // POSIX zone strings count westwards, so CST-8 is eight hours ahead of UTC and the export time
  // of 08:00 becomes 16:00. It overrides utc_ until the end of the test.
  TimeZone shanghai("CST-8");
  ASSERT_TRUE(run({out_ / "local.md", std::string("pa"), std::nullopt}));
  const std::string doc = test::read_file(out_ / "local.md");
  EXPECT_NE(doc.find("- 导出时间：2024-05-01 16:00\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("- 更新于：2024-03-07 07:59\n"), std::string::npos) << doc;
  EXPECT_EQ(doc.find("+00:00"), std::string::npos) << doc;
  // Newest first in the list (a3, a1, a2); in the book section 3 comes before section 5, its start before later on.
  const auto a2 = doc.find("- 更新于：2024-03-03 18:00"), a3 = doc.find("earlier in section 3"),
             a1 = doc.find("Chapter One");
  // Checking a1 is enough: npos is the largest value, so once a1 is found, the two comparisons
  // below fail if a2 or a3 is missing.
  ASSERT_NE(a1, std::string::npos);
  EXPECT_LT(a2, a3);
  EXPECT_LT(a3, a1);
}

// Compared as text, /6/10 would come before /6/8 and c-second-section would not be first. The
// range starts at /4/10/1:4, which puts it after both offsets in /4/8. The single "note" lies in
// /6/12, so it must follow the highlights of the earlier sections although it is the newest.
TEST_F(db_markdown_export, epub_annotations_follow_the_book_by_their_cfi_whatever_their_kind) {
  add_publication("pc", "ebook", "EPUB", "Gamma");
  // Listed newest first: the later note, then highlights that come before it in the book. Step numbers compare as
  // numbers ("/10" after "/8"), a range by its start, and a locator without a CFI comes last.
  const std::pair<const char*, const char*> notes[] = {
      {"c-later-note", R"~({"cfi":"epubcfi(/6/12!/4/2/1:0)","chapterTitle":"第四章"})~"},
      {"c-no-cfi", R"~({"href":"x.xhtml"})~"},
      {"c-range-end", R"~({"cfi":"epubcfi(/6/10[c3]!/4/10,/1:4,/1:9)","chapterTitle":"第三章 烟少人火"})~"},
      {"c-offset-40", R"~({"cfi":"epubcfi(/6/10[c3]!/4/8/1:40)","chapterTitle":"第三章 烟少人火"})~"},
      {"c-offset-3", R"~({"cfi":"epubcfi(/6/10[c3]!/4/8/1:3)","chapterTitle":"第三章 烟少人火"})~"},
      {"c-second-section", R"~({"cfi":"epubcfi(/6/8!/4/2/1:0)"})~"},
  };
  int minute = 50;
  for (const auto& [id, locator] : notes) {
    // Each note is a minute older than the one before, and its quote is its own id, so its place
    // in the document can be found by searching for the quoted line.
    add_note(id, "pc", "Gamma", "", "EPUB", std::string(id) == "c-later-note" ? "note" : "highlight", "text", locator,
             id, "", "[]", std::nullopt, "2024-03-09T10:" + std::to_string(minute--) + ":00+00:00");
  }
  ASSERT_TRUE(run({out_ / "gamma.md", std::string("pc"), std::nullopt}));
  const std::string doc = test::read_file(out_ / "gamma.md");
  const char* book_order[] = {"c-second-section", "c-offset-3", "c-offset-40", "c-range-end", "c-later-note",
                              "c-no-cfi"};
  std::size_t previous = 0;
  for (const char* id : book_order) {
    const std::size_t at = doc.find(std::string("> ") + id + "\n");
    ASSERT_NE(at, std::string::npos) << id;
    EXPECT_GT(at, previous) << id << "\n" << doc;
    previous = at;
  }
  EXPECT_NE(doc.find("### 高亮 · 第三章 烟少人火\n"), std::string::npos);
  EXPECT_NE(doc.find("### 笔记 · 第四章\n"), std::string::npos);
}

TEST_F(db_markdown_export, a_note_id_that_cannot_name_a_file_gets_no_image) {
  write_data_file("reader-notes/images/odd.png", "odd");
  // The image is in place and readable; the dot in the id is what rules it out as a file name. The
  // export still succeeds, just without an image link or folder.
  add_note("x.y", "pb", "Beta", "", "DIR", "note", "page", R"({"pageIndex":1})", "", "", "[]", "odd.png",
           "2024-03-06T10:00:00+00:00");
  ASSERT_TRUE(run({out_ / "odd.md", std::string("pb"), std::vector<std::string>{"x.y"}}));
  EXPECT_EQ(test::read_file(out_ / "odd.md").find("!["), std::string::npos);
  EXPECT_FALSE(fs::exists(out_ / "odd_assets"));
}

TEST_F(db_markdown_export, refusals_come_before_anything_is_written) {
  // An empty list selects nothing, whereas no list at all would select every note.
  EXPECT_EQ(library_error_message(run({out_ / "x.md", std::nullopt, std::vector<std::string>{}}).error()),
            MARKDOWN_EXPORT_EMPTY);
  EXPECT_EQ(library_error_message(run({out_ / "x.md", std::string("nothing"), std::nullopt}).error()),
            MARKDOWN_EXPORT_EMPTY);
  // A missing target folder is refused, not created. The bare file name further down has no folder
  // part and gets the same message.
  EXPECT_EQ(library_error_message(run({out_ / "missing" / "x.md", std::nullopt, std::nullopt}).error()),
            MARKDOWN_EXPORT_NO_FOLDER);
  EXPECT_EQ(library_error_message(run({"x.md", std::nullopt, std::nullopt}).error()), MARKDOWN_EXPORT_NO_FOLDER);
  EXPECT_TRUE(fs::is_empty(out_));
}

TEST(db_markdown_texts, escaping_tags_places_and_stems) {
  // Brackets, backticks and backslashes are escaped; *, _ and # pass unchanged.
  EXPECT_EQ(escape_markdown_text("a[b]`c`\\d*_#"), "a\\[b\\]\\`c\\`\\\\d*_#");
  EXPECT_EQ(format_markdown_tags({"a`b", "c"}), "`a\\`b` `c`");
  EXPECT_EQ(format_markdown_tags({}), "");

  // Indexes count from zero and are shown from one. 1.5, -1 and 2e0 are not taken as an index, so
  // the text falls back to the trimmed chapter title if there is one, or else to the general word.
  // A blank title is skipped as well, so sectionIndex 2 gives section 3.
  const std::pair<const char*, const char*> places[] = {
      {R"({"pageIndex":0})", "第 1 页"},
      {R"({"pageIndex":1.5})", "正文"},
      {R"({"pageIndex":-1,"chapterTitle":"  Word  "})", "Word"},
      {R"({"chapterTitle":"   ","sectionIndex":2})", "第 3 节"},
      {R"({"sectionIndex":2e0})", "正文"},
      {"not json", "正文"},
      {"[1]", "正文"},
  };
  for (const auto& [locator, place] : places) EXPECT_EQ(markdown_place_text(locator), place) << locator;

  // Just the last extension goes, so a.b.md gives a.b. A name that is blank, missing or not valid
  // UTF-8 gives the default stem. By the rules of the filesystem library ".md" has no extension
  // and stays whole. Spaces round a real name are kept.
  const std::pair<const char*, const char*> stems[] = {
      {"/out/notes.md", "notes"},    {"/out/a.b.md", "a.b"},  {"/out/   .md", MARKDOWN_DEFAULT_STEM},
      {"/out/.md", ".md"},           {"/out/", MARKDOWN_DEFAULT_STEM}, {"/out/ x .txt", " x "},
      {"/out/\xff.md", MARKDOWN_DEFAULT_STEM},
  };
  for (const auto& [target, stem] : stems) EXPECT_EQ(markdown_document_stem(target), stem) << target;
}

// Rounded to a hundredth, 0.0131, 0.01 and 0.0052 are all 0.01, so the expected order depends on
// the exact values. The two notes at 0.0131 are told apart by their offsets, 12 before 40. The
// list order is the exact reverse of the expected one, so a sort that left ties alone would not
// pass.
TEST_F(db_markdown_export, engine_book_notes_a_hundredth_apart_follow_their_exact_place) {
  add_publication("pt", "ebook", "TXT", "Tau");
  // Listed newest first. The older note has only the page's progression, rounded to a hundredth; the others keep
  // their place: the progression there unrounded, and their offset in the block for two at the same progression.
  const std::pair<const char*, const char*> notes[] = {
      {"t-offset-40",
       R"({"kind":"narvok","sectionIndex":0,"progression":0.0131,"anchorBlockId":"b","anchorTextOffset":40})"},
      {"t-offset-12",
       R"({"kind":"narvok","sectionIndex":0,"progression":0.0131,"anchorBlockId":"b","anchorTextOffset":12})"},
      {"t-older", R"({"kind":"narvok","sectionIndex":0,"progression":0.01})"},
      {"t-earliest",
       R"({"kind":"narvok","sectionIndex":0,"progression":0.0052,"anchorBlockId":"a","anchorTextOffset":7})"},
  };
  int minute = 50;
  for (const auto& [id, locator] : notes) {
    add_note(id, "pt", "Tau", "", "TXT", "highlight", "text", locator, id, "", "[]", std::nullopt,
             "2024-03-09T10:" + std::to_string(minute--) + ":00+00:00");
  }
  ASSERT_TRUE(run({out_ / "tau.md", std::string("pt"), std::nullopt}));
  const std::string doc = test::read_file(out_ / "tau.md");
  std::size_t previous = 0;
  for (const char* id : {"t-earliest", "t-older", "t-offset-12", "t-offset-40"}) {
    const std::size_t at = doc.find(std::string("> ") + id + "\n");
    ASSERT_NE(at, std::string::npos) << id;
    EXPECT_GT(at, previous) << id << "\n" << doc;
    previous = at;
  }
}

}  // namespace
}  // namespace brelm
