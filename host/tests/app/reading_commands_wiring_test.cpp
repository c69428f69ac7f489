// The notes commands as the running app registers them: a comic folder imported through the import command, a page
// note saved on one of its pages (the real page sources find the page through the loaded content), and the
// Markdown export copying that page beside the document, at a path granted the way the shell grants one.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/dispatch_harness.hpp"
#include "app/import_wiring.hpp"
#include "commands/command_helpers.hpp"
#include "commands/notes_commands.hpp"
#include "db/migrate_database.hpp"
#include "platform/images.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

std::string png_page(std::uint8_t shade) {
  Image image{16, 24, 3, std::vector<std::uint8_t>(16 * 24 * 3, shade)};
  auto png = encode_png(image, PngEffort::Default);
  EXPECT_TRUE(png);
  return png ? *png : std::string{};
}

struct GrantReset {
  ~GrantReset() { set_path_grant_check({}); }
};

TEST(reading_commands_wiring, a_page_note_on_an_imported_comic_is_captured_and_exported) {
  test::TempDir dir{"wiring"};
  AppState state = create_app_state(dir / "Brelm-Reader");
  ASSERT_TRUE(migrate_database(state));
  test::Harness h;  // every registration of the running app
  h.dispatcher.managed().manage_state(state);
  h.dispatcher.managed().manage_worker(*new_reader_api_client());
  wire_import_services();

  const fs::path folder = state.data_root / "incoming" / "Harbour";  // inside the data root: no grant needed
  const std::string first = png_page(40), second = png_page(200);
  test::write_file(folder / "001.png", first);
  test::write_file(folder / "002.png", second);
  auto imported =
      h.call("import_comic_directories", json::serialize(json::object{{"paths", json::array{folder.string()}}}));
  ASSERT_TRUE(imported && imported->ok) << (imported ? imported->body : "");
  auto result = json::parse(imported->body);
  ASSERT_EQ(result.at(0).at("status"), "imported") << result;
  const std::string id(result.at(0).at("publication").at("id").as_string());

  json::object input{{"id", "page-note-1"},      {"publicationId", id},           {"publicationType", "comic"},
                     {"format", "DIR"},          {"publicationTitle", "Harbour"}, {"publicationAuthor", ""},
                     {"annotationKind", "note"}, {"targetKind", "page"},          {"locatorJson", R"({"pageIndex":1})"},
                     {"quoteText", ""},          {"noteText", "the lighthouse"},  {"tags", json::array{}},
                     {"color", "green"}};
  auto saved = h.call("save_reader_note", json::serialize(json::object{{"input", input}}));
  ASSERT_TRUE(saved && saved->ok) << (saved ? saved->body : "");
  auto note = json::parse(saved->body);
  ASSERT_TRUE(note.at("imagePath").is_string()) << note;
  EXPECT_EQ(test::read_file(std::string(note.at("imagePath").as_string())), second);

  GrantReset reset;
  const fs::path target = dir / "out" / "harbour.md";
  fs::create_directories(target.parent_path());
  const std::string args = json::serialize(json::object{{"path", target.string()}});
  auto refused = h.call("export_reader_notes_markdown", args);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->body, json::serialize(json::string(MARKDOWN_EXPORT_PATH_NOT_GRANTED)));
  set_path_grant_check([target](const fs::path& p) { return p == target; });
  auto exported = h.call("export_reader_notes_markdown", args);
  ASSERT_TRUE(exported && exported->ok) << (exported ? exported->body : "");
  EXPECT_EQ(exported->body, "1");
  EXPECT_EQ(test::read_file(dir / "out" / "harbour_assets" / "001-page-note-1.png"), second);
  EXPECT_NE(test::read_file(target).find("![第 2 页](<harbour_assets/001-page-note-1.png>)"), std::string::npos);
}

}  // namespace
}  // namespace brelm
