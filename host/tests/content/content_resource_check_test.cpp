// The start-up check of the managed files: which publications count as broken, which are left alone, what is
// removed and marked, and that a second run marks nothing.
#include <gtest/gtest.h>

#include <map>

#include "content/content_service.hpp"
#include "content/managed_file.hpp"
#include "content/resource_check.hpp"
#include "content_fixture.hpp"
#include "db/library_database.hpp"
#include "db/publication_records.hpp"
#include "library/import_service.hpp"

namespace brelm {
namespace {
namespace fs = std::filesystem;

std::string asset_state(const AppState& state, const std::string& id) {
  auto db = open_connection(state);
  return db->query_row("SELECT a.state FROM publication p JOIN asset a ON a.id = p.source_asset_id WHERE p.id = ?1",
                       [](const Row& r) { return r.text(0); }, id)
      .value();
}

std::string notice(const AppState& state) {
  auto db = open_connection(state);
  return db->query_optional("SELECT value_json FROM app_setting WHERE setting_key = 'resource_cleanup_notice'",
                            [](const Row& r) { return r.text(0); })
      .value()
      .value_or("none");
}

TEST(content_resource_check, broken_files_are_retired_and_everything_else_left_alone) {
  test::ContentLibrary lib;
  const auto& state = lib.state();
  const fs::path library = lib.library();
  auto sound = lib.add_book("sound", "TXT", "text");
  auto missing = lib.add_book("missing", "TXT", "text");
  test::write_file(missing.parent_path() / "cover.jpg", "cover");
  ASSERT_TRUE(open_connection(state)->execute(
      "UPDATE publication SET cover_relative_path = ?1 WHERE id IN ('missing', 'sound')",
      fs::relative(missing.parent_path() / "cover.jpg", state.data_root).generic_string()));
  fs::remove(missing);
  lib.add_book("empty", "PDF", "");
  fs::create_directories(library / "dirfile" / "source.txt");
  lib.add_record("dirfile", "ebook", "TXT", "library/dirfile/source.txt");
  // Two publications in one folder: the missing one is not removed with its neighbour's file.
  lib.add_record("shared", "ebook", "TXT", "library/shared/source.txt");
  test::write_file(library / "shared" / "sub" / "other.txt", "neighbour");
  lib.add_record("neighbour", "ebook", "TXT", "library/shared/sub/other.txt", 9);
  // A file directly in the library folder is never judged.
  lib.add_record("toplevel", "ebook", "TXT", "library/source.txt");
  // Comics: an invalid manifest is broken; packages that cannot be looked at now are left alone.
  auto bad_manifest = lib.add_comic("badmanifest", {{{"a.png", "a"}}});
  test::write_file(bad_manifest, "{}");
  auto unreadable = lib.add_comic("unreadable", {{{"b.png", "b"}}});
  fs::remove_all(unreadable.parent_path() / "volumes");
  fs::create_directory_symlink("volumes", unreadable.parent_path() / "volumes");  // a loop
  auto packages_gone = lib.add_comic("packagesgone", {{{"c.png", "c"}}});
  fs::remove_all(packages_gone.parent_path() / "volumes");
  // Open in the reader, and being downloaded.
  auto open = lib.add_book("open", "TXT", "text");
  fs::remove(open);
  *state.current_reader_publication->lock() = std::string("open");
  auto downloading = lib.add_book("downloading", "TXT", "text");
  fs::remove(downloading);
  {
    auto db = open_connection(state);
    ASSERT_TRUE(db->execute("INSERT INTO reader_transfer_task (task_id, account_id, cloud_publication_id, direction, "
                            "state, created_at, updated_at, local_publication_id) VALUES ('t', 'acc', 'cp', "
                            "'DOWNLOAD', 'RUNNING', 'x', 'x', 'downloading')"));
  }

  std::vector<std::string> refreshed;
  auto count = clean_up_library_resources(state, [&](const AppState&, const std::string& id) -> LibraryResult<void> {
    refreshed.push_back(id);
    return {};
  });
  ASSERT_TRUE(count) << library_error_message(count.error());
  EXPECT_EQ(*count, 5u);
  for (const char* id : {"missing", "empty", "dirfile", "badmanifest", "packagesgone"})
    EXPECT_EQ(asset_state(state, id), "unavailable") << id;
  for (const char* id : {"sound", "shared", "neighbour", "toplevel", "unreadable", "open", "downloading"})
    EXPECT_EQ(asset_state(state, id), "ready") << id;
  EXPECT_EQ(refreshed.size(), 5u);
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  // The covers that went with the folder are no longer named by the listing.
  EXPECT_EQ(open_connection(state)->query_row("SELECT count(*) FROM publication WHERE cover_relative_path IS NOT NULL",
                                              [](const Row& r) { return r.integer(0); }).value(),
            0);
  EXPECT_FALSE(fs::exists(bad_manifest.parent_path()));
  EXPECT_TRUE(fs::exists(sound));
  EXPECT_TRUE(fs::exists(library / "shared" / "sub" / "other.txt"));
  EXPECT_TRUE(fs::exists(open.parent_path()));
  EXPECT_EQ(notice(state), "5");
  EXPECT_TRUE(state.modifying_publications->lock()->empty());  // every claim released

  // Marked files are not looked at again.
  EXPECT_EQ(clean_up_library_resources(state).value(), 0u);
  EXPECT_EQ(notice(state), "5");
}

// The start-up reads which books to check before the transfers that the last run left running are ended, and judges
// the files afterwards on another thread: a book whose upload was running when the plan was read stays out of
// this check, also when its upload ends (as the recovery ends it) before its file is looked at.
TEST(content_resource_check, the_plan_fixes_which_books_are_judged) {
  test::ContentLibrary lib;
  const auto& state = lib.state();
  auto uploading = lib.add_book("uploading", "TXT", "text");
  fs::remove(uploading);
  auto missing = lib.add_book("missing", "TXT", "text");
  auto db = open_connection(state);
  ASSERT_TRUE(db->execute("INSERT INTO reader_transfer_task (task_id, account_id, cloud_publication_id, direction, "
                          "state, created_at, updated_at, local_publication_id) VALUES ('t', 'acc', 'cp', "
                          "'UPLOAD', 'RUNNING', 'x', 'x', 'uploading')"));

  auto check = begin_resource_check(state, nullptr);
  ASSERT_TRUE(check) << library_error_message(check.error());
  ASSERT_TRUE(db->execute("UPDATE reader_transfer_task SET state = 'ERROR' WHERE task_id = 't'"));
  fs::remove(missing);  // judged when the run looks, not when the plan was read
  EXPECT_EQ((*check)().value(), 1u);
  EXPECT_EQ(asset_state(state, "uploading"), "ready");
  EXPECT_EQ(asset_state(state, "missing"), "unavailable");
  EXPECT_EQ(notice(state), "1");
}

// After a power loss, a batch import's copy may hold only part of its data although the record committed; the
// recorded size may as well be the stale side, so the folder and the cover the user chose in it stay.
TEST(content_resource_check, a_book_file_whose_size_changed_behind_its_back_is_retired_keeping_its_folder) {
  test::ContentLibrary lib;
  const auto& state = lib.state();
  test::TempDir sources;
  std::vector<std::string> paths;
  for (const char* name : {"intact", "truncated", "grown"}) {
    test::write_file(sources / (std::string(name) + ".txt"), std::string(name) + std::string(4096, 'x'));
    paths.push_back((sources / (std::string(name) + ".txt")).string());
  }
  auto results = import_book_paths(state, paths, std::nullopt, false);
  std::map<std::string, fs::path> stored;
  for (const auto& result : results) {
    ASSERT_EQ(result.status, "imported") << result.message.value_or("");
    stored[result.publication->source_file_name] = fs::path(result.publication->source_path);
  }
  fs::resize_file(stored.at("truncated.txt"), 1000);
  const fs::path user_cover = stored.at("truncated.txt").parent_path() / "cover-user.png";
  test::write_file(user_cover, "chosen cover");
  ASSERT_TRUE(open_connection(state)->execute(
      "UPDATE publication SET cover_relative_path = ?1, cover_source = 'USER_CUSTOM' WHERE source_file_name = "
      "'truncated.txt'",
      fs::relative(user_cover, state.data_root).generic_string()));
  test::write_file(stored.at("grown.txt"), std::string(9000, 'y'));
  // A recorded size of 0 is no size at all: such a record is judged as before.
  auto unknown = lib.add_book("unknown", "TXT", "text");
  ASSERT_TRUE(open_connection(state)->execute("UPDATE asset SET size_bytes = 0 WHERE id = 'asset-unknown'"));

  auto count = clean_up_library_resources(state);
  ASSERT_TRUE(count) << library_error_message(count.error());
  EXPECT_EQ(*count, 2u);
  auto state_of = [&](const std::string& name) {
    auto db = open_connection(state);
    return db->query_row("SELECT a.state FROM publication p JOIN asset a ON a.id = p.source_asset_id "
                         "WHERE p.source_file_name = ?1", [](const Row& r) { return r.text(0); }, name).value();
  };
  EXPECT_EQ(state_of("intact.txt"), "ready");
  EXPECT_EQ(state_of("truncated.txt"), "unavailable");
  EXPECT_EQ(state_of("grown.txt"), "unavailable");
  EXPECT_EQ(asset_state(state, "unknown"), "ready");
  EXPECT_TRUE(fs::exists(stored.at("intact.txt")));
  EXPECT_TRUE(fs::exists(stored.at("truncated.txt")));
  EXPECT_EQ(fs::file_size(stored.at("truncated.txt")), 1000u);
  EXPECT_TRUE(fs::exists(stored.at("grown.txt")));
  EXPECT_TRUE(fs::exists(user_cover));
  EXPECT_TRUE(fs::exists(unknown));

  // Opening a retired book says why it cannot be read, not that a download is still running.
  auto id_of = [&](const std::string& name) {
    return open_connection(state)
        ->query_row("SELECT id FROM publication WHERE source_file_name = ?1", [](const Row& r) { return r.text(0); },
                    name)
        .value();
  };
  auto refusal = [&](const std::string& id) {
    auto loaded = load_publication_content(state, id);
    return loaded ? std::string("loaded") : library_error_message(loaded.error());
  };
  // The listing shows it as unavailable, with the cover the user chose.
  auto listed = get_publication_summary(state, id_of("truncated.txt"));
  ASSERT_TRUE(listed && *listed);
  EXPECT_TRUE((*listed)->file_unavailable);
  EXPECT_EQ((*listed)->cover_path, user_cover.string());
  EXPECT_FALSE(get_publication_summary(state, id_of("intact.txt")).value()->file_unavailable);
  EXPECT_EQ(refusal(id_of("truncated.txt")), "PUBLICATION_FILE_CHANGED");
  EXPECT_EQ(refusal(id_of("intact.txt")), "loaded");
  fs::remove(stored.at("grown.txt"));
  EXPECT_EQ(refusal(id_of("grown.txt")), "PUBLICATION_FILE_MISSING");
}

TEST(content_resource_check, a_failed_note_image_refresh_keeps_the_folder) {
  test::ContentLibrary lib;
  auto missing = lib.add_book("missing", "TXT", "text");
  fs::remove(missing);
  auto count = clean_up_library_resources(lib.state(), [](const AppState&, const std::string&) -> LibraryResult<void> {
    return LibraryError::io("disk full");
  });
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0u);
  EXPECT_TRUE(fs::exists(missing.parent_path()));
  EXPECT_EQ(asset_state(lib.state(), "missing"), "ready");
}

TEST(content_resource_check, a_folder_that_is_a_link_is_never_deleted_through) {
  test::ContentLibrary lib;
  test::TempDir outside;
  test::write_file(outside / "keep.txt", "keep");
  fs::create_directory_symlink(outside.path(), lib.library() / "linked");
  lib.add_record("linked", "ebook", "TXT", "library/linked/source.txt");
  ASSERT_TRUE(clean_up_library_resources(lib.state()));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

// A book folder moved to another disk and linked back: the open refuses a file outside the library's real path, so
// the start-up check lists it as unavailable, with its own reason, instead of ready. A link that stays inside the
// library is read as the folder it leads to.
TEST(content_resource_check, a_book_folder_linked_from_outside_the_library_is_marked_unavailable) {
  test::ContentLibrary lib;
  const auto& state = lib.state();
  test::TempDir other_disk;
  const fs::path moved = lib.add_book("moved", "TXT", "text");
  const fs::path folder = moved.parent_path();
  fs::rename(folder, other_disk / "moved");
  fs::create_directory_symlink(other_disk / "moved", folder);
  const fs::path inner = lib.add_book("inner", "TXT", "text");
  fs::rename(inner.parent_path(), lib.library() / "renamed");
  fs::create_directory_symlink("renamed", inner.parent_path());
  ASSERT_TRUE(resolve_managed_book_file(state, "inner"));
  auto before = resolve_managed_book_file(state, "moved");
  ASSERT_FALSE(before);
  EXPECT_EQ(library_error_message(before.error()), MANAGED_FILE_PATH_INVALID);

  auto count = clean_up_library_resources(state);
  ASSERT_TRUE(count) << library_error_message(count.error());
  EXPECT_EQ(*count, 1u);
  EXPECT_EQ(asset_state(state, "moved"), "unavailable");
  EXPECT_EQ(asset_state(state, "inner"), "ready");
  EXPECT_TRUE(fs::is_symlink(folder));
  EXPECT_TRUE(fs::exists(other_disk / "moved" / moved.filename()));
  EXPECT_TRUE(get_publication_summary(state, "moved").value()->file_unavailable);
  auto resolved = resolve_managed_book_file(state, "moved");
  ASSERT_FALSE(resolved);
  EXPECT_EQ(library_error_message(resolved.error()), "PUBLICATION_FILE_OUTSIDE_LIBRARY");
  auto loaded = load_publication_content(state, "moved");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(library_error_message(loaded.error()), "PUBLICATION_FILE_OUTSIDE_LIBRARY");
  ASSERT_TRUE(resolve_managed_book_file(state, "inner"));
}

}  // namespace
}  // namespace brelm
