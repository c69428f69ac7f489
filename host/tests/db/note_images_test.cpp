// Note images: capture only from inside the library and only for image files, the checked resolution of stored
// paths, removal, the page image of a saved page note, the refresh and the sweep with its account views.
#include <gtest/gtest.h>

#include "db/note_images.hpp"
#include "db/reader_notes.hpp"
#include "notes_fixture.hpp"
#include "platform/crypto.hpp"

namespace brelm {
namespace {
namespace fs = std::filesystem;

// Gives the tests a comic c1 whose page files hold a short text such as "page 3 of c1", so bytes
// and hashes can be checked against a plain string. Pages 0 to 2 are png files and page 3 is a
// jpg, which lets a test change the extension of a note's image.
class db_note_images : public ::testing::Test, protected test::NotesFixture {
 protected:
  void SetUp() override {
    add_publication("c1", "comic", "DIR");
    add_comic_pages("c1");
  }
  LibraryResult<std::optional<NoteImage>> capture(const std::string& locator, const std::string& id = "n1") {
    return capture_page_note_image(state(), id, "c1", locator, sources());
  }
  fs::path image(const std::string& name) const { return note_images_dir(state()) / name; }
  // Goes through save_note with the recording hooks, so the row, the image file and the sync call
  // come from one ordinary save.
  LibraryResult<ReaderNote> save_page(const std::string& id, const std::string& locator) {
    return save_note(state(), page_note(id, "c1", locator), sources(), recording_hooks());
  }
};

TEST_F(db_note_images, capture_takes_library_image_files_only) {
  auto third = capture(R"({"pageIndex":3})");
  ASSERT_TRUE(third && *third);
  EXPECT_EQ((*third)->relative_path, "reader-notes/images/n1.jpg");
  EXPECT_EQ((*third)->sha256, sha256_hex("page 3 of c1"));
  EXPECT_EQ(test::read_file(image("n1.jpg")), "page 3 of c1");

  // Each file fails for one reason: page.png has an accepted extension but lies outside the
  // library, scan.tif lies inside but has the wrong type, and link.png lies inside but leads out
  // of it.
  const fs::path outside = write_data_file("elsewhere/page.png", "x");
  write_data_file("library/c1/pages/scan.tif", "x");
  write_data_file("library/c1/pages/UPPER.JPG", "upper");
  fs::create_symlink(outside, state().data_root / "library/c1/pages/link.png");
  struct Case {
    std::string locator;
    std::optional<std::string> stored;  // relative path, or none for "nothing captured"
  };
  // The index cases yield nothing because the locator is flagged, the index has no page, or 2.0 is
  // not an integer. A full path is accepted if it lies in the library, as the last case shows.
  // UPPER.JPG is stored with its extension in lower case.
  const Case cases[] = {
      {R"({"pageIndex":3,"relocationRequired":true})", std::nullopt},
      {R"({"pageIndex":10})", std::nullopt},
      {R"({"pageIndex":2.0})", std::nullopt},
      {"not json", std::nullopt},
      {R"({"pagePath":")" + outside.string() + R"("})", std::nullopt},
      {R"({"pagePath":"library/c1/pages/link.png"})", std::nullopt},
      {R"({"pagePath":"library/c1/../../elsewhere/page.png"})", std::nullopt},
      {R"({"pagePath":"library/c1/pages/scan.tif"})", std::nullopt},
      {R"({"pagePath":"library/c1/pages/UPPER.JPG"})", "reader-notes/images/n2.jpg"},
      {R"({"pagePath":"comic:library/c1/pages/01.png"})", "reader-notes/images/n2.png"},
      {R"({"pagePath":")" + page_file("c1", 0).string() + R"("})", "reader-notes/images/n2.png"},
  };
  for (const auto& c : cases) {
    auto r = capture(c.locator, "n2");
    // An unusable locator is not an error: the call succeeds and holds no image.
    ASSERT_TRUE(r) << c.locator << ": " << r.error().detail();
    if (c.stored) {
      ASSERT_TRUE(*r) << c.locator;
      EXPECT_EQ((*r)->relative_path, *c.stored) << c.locator;
    } else {
      EXPECT_FALSE(*r) << c.locator;
    }
  }
  EXPECT_FALSE(capture(R"({"pagePath":"comic:broken"})"));  // the page cache's error ends the capture
  // Ids that cannot name a file capture nothing, whatever path they take.
  for (const std::string& id : std::vector<std::string>{"../x", std::string(129, 'a'), "a/b"}) {
    // Page 0 can be captured under a good id, so the id alone decides here.
    auto r = capture(R"({"pageIndex":0})", id);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r) << id;
  }
}

TEST_F(db_note_images, stored_paths_resolve_only_inside_the_image_folder) {
  // The spelling of the path counts, not just its target: "reader-notes/images/./a.png" would lead
  // to the same file as the accepted form and is still refused, as is the folder itself.
  for (const char* bad : {"reader-notes/images/../../reader.sqlite3", "/etc/passwd", "reader-notes/other/a.png",
                          "reader-notes/images", "reader-notes/images/./a.png", "C:/a.png", ""}) {
    EXPECT_FALSE(resolve_note_image_file(state(), bad)) << bad;
  }
  // Backslashes count as separators, and the file need not exist to be resolved; this test does
  // not create a.png.
  EXPECT_EQ(resolve_note_image_file(state(), "reader-notes\\images\\a.png"), image("a.png"));
  // Two steps up from the image folder is the data root, so the path in the next line would reach
  // this file. The removal reports success but deletes nothing.
  write_data_file("reader.keep", "x");
  EXPECT_TRUE(remove_note_image_file(state(), "reader-notes/images/../../reader.keep"));
  EXPECT_TRUE(fs::exists(state().data_root / "reader.keep"));
  EXPECT_TRUE(remove_note_image_file(state(), "reader-notes/images/gone.png"));  // already gone
}

TEST_F(db_note_images, a_page_note_keeps_its_image_and_replaces_an_older_one) {
  auto png = save_page("n1", R"({"pageIndex":0})");
  ASSERT_TRUE(png) << library_error_message(png.error());
  EXPECT_EQ(png->image_path, image("n1.png"));
  EXPECT_EQ(note_column("n1", "image_content_sha256"), sha256_hex("page 0 of c1"));
  // Page 3 is a jpg, so the new image gets another name and does not overwrite n1.png. The save
  // has to remove the old file itself, or it would stay behind with no note naming it.
  auto jpg = save_page("n1", R"({"pageIndex":3})");
  ASSERT_TRUE(jpg);
  EXPECT_EQ(note_column("n1", "image_relative_path"), "reader-notes/images/n1.jpg");
  EXPECT_FALSE(fs::exists(image("n1.png")));

  // A text save of the same note keeps the stored image.
  auto text = page_note("n1", "c1", R"({"pageIndex":3,"relocationRequired":true})");
  text.target_kind = "text";
  ASSERT_FALSE(save_note(state(), text, sources(), recording_hooks()));  // flagged locators are refused
  EXPECT_EQ(note_column("n1", "image_relative_path"), "reader-notes/images/n1.jpg");
}

TEST_F(db_note_images, a_new_image_resets_only_a_stale_upload_of_the_active_account) {
  ASSERT_TRUE(save_page("n1", R"({"pageIndex":0})"));
  activate_account("acc-1");
  auto connection = db();
  const std::string same = sha256_hex("page 0 of c1");
  auto bind = [&](const std::string& account, std::optional<int> blob, const std::string& hash) {
    auto r = connection.execute(
        "INSERT OR REPLACE INTO reader_annotation_attachment_binding (account_id, local_annotation_id, "
        "attachment_blob_id, content_sha256, updated_at) VALUES (?1, 'n1', ?2, ?3, 'a')",
        account, blob ? std::optional<std::int64_t>(*blob) : std::nullopt, hash);
    ASSERT_TRUE(r) << r.error().detail();
  };
  // The hash in the binding equals that of the saved image, so saving the same page again keeps
  // the binding.
  bind("acc-1", 7, same);
  ASSERT_TRUE(save_page("n1", R"({"pageIndex":0})"));
  EXPECT_EQ(test::query_int(connection, "SELECT COUNT(*) FROM reader_annotation_attachment_binding"), 1);
  EXPECT_EQ(save_page("n1", R"({"pageIndex":0})")->image_path, image("n1.png"));

  // Sixty-four f characters have the length of a SHA-256 hex text but do not match the image, so
  // the save drops the binding.
  bind("acc-1", 7, std::string(64, 'f'));
  ASSERT_TRUE(save_page("n1", R"({"pageIndex":0})"));
  EXPECT_EQ(test::query_int(connection, "SELECT COUNT(*) FROM reader_annotation_attachment_binding"), 0);

  // A binding of another account only hides the image.
  bind("acc-2", 9, same);
  // acc-1 is still active while the binding belongs to acc-2: the query returns the note without
  // an image path, and the file stays on disk.
  auto notes = query_notes(state(), std::string("c1"));
  ASSERT_TRUE(notes);
  EXPECT_FALSE(notes->at(0).image_path);
  EXPECT_TRUE(fs::exists(image("n1.png")));
}

TEST_F(db_note_images, removal_waits_for_the_last_live_user) {
  write_data_file("reader-notes/images/shared.png", "x");
  auto connection = db();
  test::exec(connection, "INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, "
                         "annotation_kind, target_kind, locator_json, color, created_at, updated_at, "
                         "image_relative_path, is_deleted) VALUES ('other', 'c1', 'comic', 'DIR', 'T', 'note', "
                         "'page', '{}', 'blue', 'a', 'a', 'reader-notes/images/shared.png', 0)");
  // The note "other" still uses the file, so a removal asked for on behalf of n1 leaves it in
  // place. Once "other" is soft-deleted the same call deletes the file: a deleted row still names
  // the path but no longer counts as a user.
  ASSERT_TRUE(remove_note_image_if_unused(state(), "reader-notes/images/shared.png", "n1"));
  EXPECT_TRUE(fs::exists(image("shared.png")));
  test::exec(connection, "UPDATE reader_note SET is_deleted = 1 WHERE id = 'other'");
  ASSERT_TRUE(remove_note_image_if_unused(state(), "reader-notes/images/shared.png", "n1"));
  EXPECT_FALSE(fs::exists(image("shared.png")));
}

TEST_F(db_note_images, refresh_without_force_repairs_files_and_hashes_silently) {
  ASSERT_TRUE(save_page("n1", R"({"pageIndex":0})"));
  ASSERT_TRUE(save_page("n2", R"({"pageIndex":1})"));
  ASSERT_TRUE(save_page("n3", R"({"pageIndex":2})"));
  const auto updated = note_column("n1", "updated_at");
  // Each note is damaged in its own way: n1 loses its file, n2 its hash, and n3 both its file and
  // a readable page.
  fs::remove(image("n1.png"));
  auto connection = db();
  test::exec(connection, "UPDATE reader_note SET image_content_sha256 = NULL WHERE id = 'n2'");
  // n3's page lives in a package that can no longer be read: without strict it is skipped.
  test::exec(connection, "UPDATE reader_note SET locator_json = '{\"pagePath\":\"comic:broken\"}' WHERE id = 'n3'");
  fs::remove(image("n3.png"));

  ASSERT_TRUE(refresh_page_note_images(state(), {}, sources(), recording_hooks()));
  EXPECT_TRUE(fs::exists(image("n1.png")));
  // The repair does not count as an edit: the version stays at 1 and the update time is unchanged.
  EXPECT_EQ(note_int("n1", "sync_version"), 1);
  EXPECT_EQ(note_column("n1", "updated_at"), updated);
  EXPECT_EQ(note_column("n2", "image_content_sha256"), sha256_hex("page 1 of c1"));
  // The third option is strict: the unreadable page of n3, skipped above, now fails the call.
  EXPECT_FALSE(refresh_page_note_images(state(), {std::nullopt, false, true}, sources(), recording_hooks()));
}

TEST_F(db_note_images, refresh_with_force_syncs_only_a_changed_image) {
  ASSERT_TRUE(save_page("n1", R"({"pageIndex":0})"));
  auto connection = db();
  test::exec(connection, "INSERT INTO reader_annotation_attachment_binding (account_id, local_annotation_id, "
                         "pending_upload, updated_at) VALUES ('acc-9', 'n1', 1, 'a')");
  const auto before = calls().size();
  // Even with force, a page whose bytes are unchanged leaves the version at 1 and adds no call.
  ASSERT_TRUE(refresh_page_note_images(state(), {std::string("c1"), true, false}, sources(), recording_hooks()));
  EXPECT_EQ(note_int("n1", "sync_version"), 1);
  EXPECT_EQ(calls().size(), before);

  test::write_file(page_file("c1", 0), "a new scan");
  // The page file now holds other bytes, so the hash changes, the version goes from 1 to 2 and the
  // note is published.
  ASSERT_TRUE(refresh_page_note_images(state(), {std::string("c1"), true, false}, sources(), recording_hooks()));
  EXPECT_EQ(note_int("n1", "sync_version"), 2);
  EXPECT_EQ(note_column("n1", "image_content_sha256"), sha256_hex("a new scan"));
  // The pending binding of acc-9 is gone although this test does not activate that account, so a
  // changed image does not leave an outdated upload waiting there.
  EXPECT_EQ(test::query_int(connection, "SELECT COUNT(*) FROM reader_annotation_attachment_binding"), 0);
  EXPECT_EQ(calls().back(), "publication annotation n1 upsert");
}

TEST_F(db_note_images, the_sweep_keeps_what_working_notes_and_account_views_refer_to) {
  ASSERT_TRUE(save_page("live", R"({"pageIndex":0})"));
  ASSERT_TRUE(save_page("gone", R"({"pageIndex":1})"));
  ASSERT_TRUE(soft_delete_note(state(), "gone", recording_hooks()));
  // A refresh captures deleted page notes again; the sweep removes their files.
  ASSERT_TRUE(refresh_page_note_images(state(), {}, sources(), recording_hooks()));
  EXPECT_TRUE(fs::exists(image("gone.png")));
  write_data_file("reader-notes/images/orphan.webp", "x");
  write_data_file("reader-notes/images/in-view.png", "x");
  write_data_file("reader-notes/images/readme.txt", "x");
  write_data_file("reader-notes/images/sub/deep.png", "x");
  auto connection = db();
  // The snapshot is what protects in-view.png here; no row written to reader_note by this test
  // names it.
  test::exec(connection,
             "INSERT INTO reader_account_view (owner_key, snapshot_json, updated_at) VALUES ('LOCAL', "
             "'{\"reader_note\":[{\"id\":\"v1\",\"image_relative_path\":\"reader-notes/images/in-view.png\","
             "\"is_deleted\":0}]}', 'a')");

  auto removed = remove_unreferenced_note_images(state());
  ASSERT_TRUE(removed) << removed.error().detail();
  // Two files go: gone.png, whose note is deleted, and orphan.webp, which nothing names. The
  // others stay for different reasons: live.png for its note, in-view.png for the view, readme.txt
  // because it is no image, and sub/deep.png because the sweep leaves subfolders alone.
  EXPECT_EQ(*removed, 2u);
  EXPECT_FALSE(fs::exists(image("gone.png")));
  EXPECT_FALSE(fs::exists(image("orphan.webp")));
  for (const char* kept : {"live.png", "in-view.png", "readme.txt", "sub/deep.png"}) {
    EXPECT_TRUE(fs::exists(image(kept))) << kept;
  }

  // A view that cannot be read could refer to anything: nothing is removed.
  write_data_file("reader-notes/images/orphan2.png", "x");
  test::exec(connection, "UPDATE reader_account_view SET snapshot_json = 'broken'");
  // The unreadable view gives a successful result with a count of 0, not an error, and orphan2.png
  // stays although no note names it.
  EXPECT_EQ(*remove_unreferenced_note_images(state()), 0u);
  EXPECT_TRUE(fs::exists(image("orphan2.png")));
}

}  // namespace
}  // namespace brelm
