// The notes commands through the dispatcher with a real migrated database: saving with its checks and messages,
// listing, the soft delete, and the Markdown export into a path the user picked (and only there).
#include <gtest/gtest.h>

#include "app/reading_commands_fixture.hpp"
#include "db/notes_markdown_export.hpp"
#include "db/reader_notes.hpp"

namespace brelm {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using test::error_text;

// A complete text note that passes the checks as long as its publication exists. Tests change or
// remove single members, so a refusal can be traced to that one change. The locator needs the `J`
// delimiter because its text contains `)"`, which would end a plain raw string early.
json::object note(const std::string& id, const std::string& publication = "p1") {
  return {{"id", id},
          {"publicationId", publication},
          {"publicationType", "ebook"},
          {"format", "EPUB"},
          {"publicationTitle", "Title"},
          {"publicationAuthor", "Author"},
          {"annotationKind", "note"},
          {"targetKind", "text"},
          {"locatorJson", R"J({"href":"c1.xhtml","cfi":"epubcfi(/6/2)","progression":0.5})J"},
          {"quoteText", "quote"},
          {"noteText", "text"},
          {"tags", json::array{}},
          {"color", "yellow"}};
}

// Turns the text note into a note on a comic page. `page` counts from 0, so 1 means the file
// 01.png. The page count is fixed at 2, which fits comics made with `add_comic(id, 2)`.
json::object page_note(const std::string& id, const std::string& publication, std::uint64_t page) {
  json::object n = note(id, publication);
  n["publicationType"] = "comic";
  n["format"] = "DIR";
  n["targetKind"] = "page";
  n["locatorJson"] = json::serialize(json::object{{"pageIndex", page}, {"pageCount", 2}});
  n["quoteText"] = "";
  n["publicationTitle"] = "Comic " + publication;
  return n;
}

// The command expects the note under the key `input`, not as the arguments themselves.
json::object save(const json::object& input) { return {{"input", input}}; }

std::string json_path(const fs::path& p) { return p.string(); }

TEST(reading_commands_notes, save_cleans_tags_keeps_created_at_and_wakes_sync) {
  test::ReadingCommands c;
  c.add_publication("p1");
  auto input = note("n1");
  input["tags"] = json::array{"  线索 ", "线索", "Reread", "reread", ""};
  auto saved = c.ok_json("save_reader_note", save(input));
  EXPECT_TRUE(c.took_wake());
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved.at("id"), "n1");
  // Five tags become two: spaces at the ends are cut, the empty tag is dropped, and of tags that
  // differ only in case the first spelling stays, so "Reread" wins over "reread".
  EXPECT_EQ(saved.at("tags"), (json::array{"线索", "Reread"}));
  EXPECT_EQ(saved.at("inLibrary"), true);
  EXPECT_EQ(saved.at("imagePath"), nullptr);
  EXPECT_EQ(json::parse(saved.at("locatorJson").as_string()).at("kind"), "epub");  // stored normalised

  // Saving again under the same id changes the texts in place: createdAt stays.
  c.exec("UPDATE reader_note SET created_at = '2024-01-01T00:00:00+00:00', updated_at = '2024-01-01T00:00:00+00:00'");
  input["noteText"] = "second thought";
  input["color"] = "blue";
  auto again = c.ok_json("save_reader_note", save(input));
  EXPECT_EQ(again.at("createdAt"), "2024-01-01T00:00:00+00:00");
  // The row was dated back to 2024 by SQL just before. Without that, two saves in quick succession
  // might carry the same time and this comparison would prove nothing.
  EXPECT_NE(again.at("updatedAt"), "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(again.at("noteText"), "second thought");
  EXPECT_EQ(again.at("color"), "blue");
  // Two saves under one id bring the version to 2.
  EXPECT_EQ(c.sql_text("SELECT sync_version FROM reader_note WHERE id = 'n1'"), "2");

  // The listing: every live note, or one publication's; the record is the one the save answered.
  c.add_publication("p2");
  ASSERT_TRUE(c.ok_json("save_reader_note", save(note("n2", "p2"))).is_object());
  auto all = c.ok_json("list_reader_notes", {});
  ASSERT_EQ(all.as_array().size(), 2u);
  EXPECT_EQ(all.at(0).at("id"), "n2");  // most recently changed first
  // Compares the whole record, so the listing and the save can't drift apart in any member.
  EXPECT_EQ(all.at(1), again);
  auto of_p1 = c.ok_json("list_reader_notes", {{"publicationId", "p1"}});
  ASSERT_EQ(of_p1.as_array().size(), 1u);
  EXPECT_EQ(of_p1.at(0).at("id"), "n1");
  // An unknown publication gives an empty list, not an error.
  EXPECT_EQ(c.ok_json("list_reader_notes", {{"publicationId", "none"}}), json::array{});
}

TEST(reading_commands_notes, save_refuses_with_the_first_failing_check_and_writes_nothing) {
  test::ReadingCommands c;
  c.add_publication("p1");
  c.add_publication("p2");
  // This note belongs to p2, while the cases below save for p1. Reusing its id there is a
  // conflict, whereas the same id with the same publication would be an update.
  ASSERT_TRUE(c.ok_json("save_reader_note", save(note("taken", "p2"))).is_object());
  // Takes the wake-up of this save, since otherwise the first refused case would seem to have
  // woken the sync.
  ASSERT_TRUE(c.took_wake());

  // `base` is taken by value, so each case starts from a fresh note. Calls can be nested to make
  // two members wrong at once.
  auto with = [](const char* key, json::value value, json::object base = note("n1")) {
    base[key] = std::move(value);
    return base;
  };
  json::array nine;
  for (int i = 0; i < 9; ++i) nine.push_back(json::string("tag" + std::to_string(i)));
  // The lengths are one over their limits: 4001 characters for the note against 4000, and 10001
  // for the quote against 10000. The last case is valid JSON and still refused, with a different
  // message from the text that can't be parsed.
  const std::vector<std::pair<json::object, std::string>> cases = {
      {with("color", "red"), NOTE_DATA_INVALID},
      {with("targetKind", "image"), NOTE_DATA_INVALID},
      {with("id", "n 1"), NOTE_DATA_INVALID},
      // The first failing check wins: a bad colour beside a too-long note is a data error.
      {with("color", "red", with("noteText", json::string(std::string(4001, 'x')))), NOTE_DATA_INVALID},
      {with("noteText", json::string(std::string(4001, 'x'))), NOTE_TOO_LONG},
      {with("quoteText", json::string(std::string(10001, 'x'))), NOTE_TOO_LONG},
      {with("locatorJson", "{not json"), NOTE_LOCATOR_INVALID},
      {with("tags", nine), NOTE_TAGS_LIMIT},
      {with("tags", json::array{json::string(std::string(25, 'a'))}), NOTE_TAGS_LIMIT},
      {with("publicationId", "gone"), NOTE_PUBLICATION_MISSING},
      {with("id", "taken"), NOTE_ID_CONFLICT},
      {with("locatorJson", R"({"href":"c1.xhtml"})"), NOTE_LOCATOR_RELOCATION},
  };
  for (const auto& [input, message] : cases) {
    // The input is cut to 200 characters in the failure output, because some cases hold thousands.
    EXPECT_EQ(c.answer("save_reader_note", save(input)), error_text(message)) << json::serialize(input).substr(0, 200);
    EXPECT_FALSE(c.took_wake());
  }
  // Joins all ids in the table, so a row left behind by any refused case would show up beside
  // "taken".
  EXPECT_EQ(c.sql_text("SELECT group_concat(id) FROM reader_note"), "taken");

  // The limits themselves pass; a note with a missing member never reaches the service.
  auto at_limits =
      with("quoteText", json::string(std::string(10000, 'q')), with("noteText", json::string(std::string(4000, 'x'))));
  EXPECT_TRUE(c.ok_json("save_reader_note", save(at_limits)).is_object());
  auto missing = note("n2");
  missing.erase("color");
  // `rfind` with position 0 tests for a prefix. Only the refusal matters here, not its wording.
  EXPECT_EQ(c.answer("save_reader_note", save(missing)).rfind("error ", 0), 0u);
  EXPECT_EQ(c.answer("save_reader_note", {}), "error \"command save_reader_note missing required key input\"");
}

TEST(reading_commands_notes, delete_marks_the_note_and_an_unknown_id_is_no_error) {
  test::ReadingCommands c;
  c.add_comic("c1", 2);
  auto saved = c.ok_json("save_reader_note", save(page_note("pn", "c1", 1)));
  ASSERT_TRUE(saved.is_object());
  ASSERT_TRUE(saved.at("imagePath").is_string()) << saved;
  // `imagePath` must name a file that can be read, with the content of the second page, as the
  // index is 1.
  const fs::path image(std::string(saved.at("imagePath").as_string()));
  EXPECT_EQ(test::read_file(image), "page 1 of c1");
  // Takes the save's wake-up so that it isn't counted for the deletes that follow.
  ASSERT_TRUE(c.took_wake());

  EXPECT_EQ(c.answer("delete_reader_note", {{"noteId", "unknown"}}), "ok null");
  EXPECT_EQ(c.answer("delete_reader_note", {{"noteId", "pn"}}), "ok null");
  EXPECT_TRUE(c.took_wake());
  EXPECT_EQ(c.ok_json("list_reader_notes", {}), json::array{});
  // The row stays in the table, marked as deleted and with its version raised from 1 to 2,
  // although the listing no longer returns it.
  EXPECT_EQ(c.sql_text("SELECT is_deleted || ' ' || sync_version FROM reader_note WHERE id = 'pn'"), "1 2");
  EXPECT_FALSE(fs::exists(image));  // no other live note uses it
  EXPECT_EQ(c.answer("delete_reader_note", {}), "error \"command delete_reader_note missing required key noteId\"");
}

// A library with one text note and one page note to export. The base class is built first, so the
// folder and the dispatcher are ready when `out` and the constructor body use them.
struct ExportLibrary : test::ReadingCommands {
  fs::path out = dir / "exports";
  ExportLibrary() {
    fs::create_directories(out);
    // The title holds brackets and backticks, which mean something in Markdown, so the export has
    // to escape them.
    add_publication("p1", "ebook", "EPUB", "A [B] `C`");
    add_comic("c1", 2);
    auto text = note("t1");
    text["publicationTitle"] = "A [B] `C`";
    text["tags"] = json::array{"x"};
    EXPECT_TRUE(ok_json("save_reader_note", save(text)).is_object());
    // Must run before the page note is saved: it dates back only the text note, which leaves the
    // page note as the latest change and fixes the order in the export.
    exec("UPDATE reader_note SET updated_at = '2024-01-01T00:00:00+00:00'");
    EXPECT_TRUE(ok_json("save_reader_note", save(page_note("pg", "c1", 0))).is_object());
  }
  json::object args(const fs::path& target) { return {{"path", json_path(target)}}; }
};

TEST(reading_commands_notes, export_writes_only_to_a_path_the_user_picked) {
  ExportLibrary c;
  const fs::path target = c.out / "notes.md";
  // Not picked in a dialog: refused before anything is read or written, wherever it points.
  for (const fs::path& p : {target, c.state.data_root / "notes.md", c.state.database_path, fs::path("notes.md")}) {
    // `granted` is still empty, so even a harmless target in the export folder is refused, just
    // like the database file and a relative path.
    EXPECT_EQ(c.answer("export_reader_notes_markdown", c.args(p)), error_text(MARKDOWN_EXPORT_PATH_NOT_GRANTED)) << p;
  }
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(c.state.data_root / "notes.md"));

  c.granted.push_back(target);
  auto nothing = c.args(target);
  nothing["noteIds"] = json::array{"none"};
  EXPECT_EQ(c.answer("export_reader_notes_markdown", nothing), error_text(MARKDOWN_EXPORT_EMPTY));
  // An empty list means that no notes were chosen. It must not be taken as a missing filter, which
  // would export everything.
  nothing["noteIds"] = json::array{};
  EXPECT_EQ(c.answer("export_reader_notes_markdown", nothing), error_text(MARKDOWN_EXPORT_EMPTY));
  // Granted, but its parent folder doesn't exist: the export reports that instead of creating the
  // folder.
  const fs::path no_folder = c.out / "missing" / "notes.md";
  c.granted.push_back(no_folder);
  EXPECT_EQ(c.answer("export_reader_notes_markdown", c.args(no_folder)), error_text(MARKDOWN_EXPORT_NO_FOLDER));
  // The target was granted before the empty exports ran, so this shows that they don't leave an
  // empty file behind.
  EXPECT_FALSE(fs::exists(target));
}

TEST(reading_commands_notes, export_writes_the_document_and_the_page_images_beside_it) {
  ExportLibrary c;
  const fs::path target = c.out / "notes.md";
  c.granted.push_back(target);
  // The older text must be gone afterwards: the document is expected to start with its own heading
  // at position 0.
  test::write_file(target, "an older export");
  EXPECT_EQ(c.answer("export_reader_notes_markdown", c.args(target)), "ok 2");
  // The images are gathered on the blocking pool, not on the thread that dispatched the command.
  EXPECT_NE(c.page_lookup_thread.load(), std::this_thread::get_id());

  const std::string doc = test::read_file(target);
  EXPECT_EQ(doc.rfind("# Brelm Reader 阅读笔记\n\n- 导出时间：", 0), 0u) << doc;
  EXPECT_NE(doc.find("- 笔记与高亮：2 条\n"), std::string::npos) << doc;
  // The page note was changed last, so it comes first: its image is number 001.
  EXPECT_LT(doc.find("## 《Comic c1》"), doc.find("## 《A \\[B\\] \\`C\\`》")) << doc;
  // The stored index 0 is shown to the reader as page 1.
  EXPECT_NE(doc.find("### 笔记 · 第 1 页\n"), std::string::npos) << doc;
  // The link is relative to the document. The folder takes the name of the file without its
  // extension, so notes.md gives notes_assets, and the image name joins a three-digit number with
  // the note id.
  EXPECT_NE(doc.find("![第 1 页](<notes_assets/001-pg.png>)\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("- 标签：`x`\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("> quote\n"), std::string::npos) << doc;
  EXPECT_EQ(test::read_file(c.out / "notes_assets" / "001-pg.png"), "page 0 of c1");

  // One publication's notes, and a chosen few.
  const fs::path single = c.out / "one.md";
  c.granted.push_back(single);
  auto one = c.args(single);
  one["publicationId"] = "p1";
  EXPECT_EQ(c.answer("export_reader_notes_markdown", one), "ok 1");
  EXPECT_EQ(test::read_file(single).find("Comic c1"), std::string::npos);
  EXPECT_FALSE(fs::exists(c.out / "one_assets"));  // made only when an image is written
  auto chosen = c.args(single);
  // The unknown id is passed over, so the export succeeds and counts one note. It writes to the
  // same target as the export before it.
  chosen["noteIds"] = json::array{"pg", "unknown"};
  EXPECT_EQ(c.answer("export_reader_notes_markdown", chosen), "ok 1");
  EXPECT_TRUE(fs::exists(c.out / "one_assets" / "001-pg.png"));
}

}  // namespace
}  // namespace brelm
