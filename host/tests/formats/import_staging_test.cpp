#include <gtest/gtest.h>

#include "formats/import_staging.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;

TEST(import_staging, folders_remove_themselves_and_stale_ones_are_swept) {
  test::TempDir dir;
  fs::path kept;
  {
    auto staging = StagingFolder::create(dir / "library");
    ASSERT_TRUE(staging);
    kept = staging->path();
    EXPECT_TRUE(is_staging_folder_name(kept.filename().string()));
    test::write_file(kept / "a" / "b.txt", "x");
  }
  EXPECT_FALSE(fs::exists(kept));

  fs::create_directories(dir / "library" / ".tmpAB12cd" / "x");
  fs::create_directories(dir / "library" / ".tmpshort");
  fs::create_directories(dir / "library" / "0123abcd");
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", dir / "library" / ".tmpLINK01");
  EXPECT_EQ(remove_stale_staging_folders(dir / "library"), 1u);
  EXPECT_FALSE(fs::exists(dir / "library" / ".tmpAB12cd"));
  EXPECT_TRUE(fs::exists(dir / "library" / ".tmpshort"));
  EXPECT_TRUE(fs::exists(dir / "library" / "0123abcd"));
  EXPECT_TRUE(fs::exists(dir / "outside"));
}

// A process killed in the middle of an atomic write leaves its temporary sibling; the start-up sweep removes those in
// a publication's folder and one level below it, and nothing that only looks alike.
TEST(import_staging, the_sweep_removes_temporaries_of_cut_atomic_writes) {
  test::TempDir dir("staging-temporaries");
  const fs::path book = dir / "library" / "0123abcd";
  const std::vector<fs::path> temporaries = {book / ".manifest.json.tmp-0123456789ab",
                                             book / "..brelm-content-index-v1.json.tmp-a1b2c3d4e5f6",
                                             book / "volumes" / ".x.cbz.tmp-ffffffffffff"};
  const std::vector<fs::path> kept = {book / "manifest.json", book / ".notes.tmp-0123456789aZ",
                                      book / ".short.tmp-0123", book / "volumes" / "a.cbz",
                                      book / "volumes" / "deeper" / ".y.tmp-0123456789ab"};
  for (const auto& p : temporaries) test::write_file(p, "half");
  for (const auto& p : kept) test::write_file(p, "whole");
  EXPECT_EQ(remove_stale_staging_folders(dir / "library"), temporaries.size());
  for (const auto& p : temporaries) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

// The sweep beside the start removes only what the last run left: a staging folder or a temporary written after the
// cut-off belongs to an import or a write of this run and stays.
TEST(import_staging, a_sweep_with_a_cut_off_keeps_what_was_written_after_it) {
  test::TempDir dir("staging-cut-off");
  const fs::path library = dir / "library";
  const fs::path old_staging = library / ".tmpOLD123", new_staging = library / ".tmpNEW123";
  const fs::path old_temporary = library / "0123abcd" / ".cover.jpg.tmp-0123456789ab";
  const fs::path new_temporary = library / "0123abcd" / "volumes" / ".a.cbz.tmp-ba9876543210";
  test::write_file(old_staging / "part", "x");
  test::write_file(new_staging / "part", "x");
  test::write_file(old_temporary, "half");
  test::write_file(new_temporary, "half");
  const auto cut_off = fs::file_time_type::clock::now();
  for (const auto& p : {old_staging, old_temporary}) fs::last_write_time(p, cut_off - std::chrono::hours(1));
  for (const auto& p : {new_staging, new_temporary}) fs::last_write_time(p, cut_off + std::chrono::seconds(1));

  EXPECT_EQ(remove_stale_staging_folders(library, cut_off), 2u);
  EXPECT_FALSE(fs::exists(old_staging));
  EXPECT_FALSE(fs::exists(old_temporary));
  EXPECT_TRUE(fs::exists(new_staging / "part"));
  EXPECT_TRUE(fs::exists(new_temporary));
}

// Note images, cached covers and avatars are written atomically too: a cut write's temporary in such a folder, or in
// an account's folder inside it, goes with the same sweep; finished files stay.
TEST(import_staging, temporaries_in_the_image_folders_are_swept_too) {
  test::TempDir dir("staging-images");
  const fs::path images = dir / "reader-notes" / "images", covers = dir / "cloud-covers";
  const fs::path cut_image = images / ".page-3f.png.tmp-0123456789ab";
  const fs::path cut_cover = covers / "7" / ".12.jpg.tmp-abcdefabcdef";
  test::write_file(cut_image, "half");
  test::write_file(cut_cover, "half");
  test::write_file(images / "page-3f.png", "whole");
  test::write_file(covers / "7" / "12.jpg", "whole");
  EXPECT_EQ(remove_stale_temporaries_in(images) + remove_stale_temporaries_in(covers), 2u);
  EXPECT_FALSE(fs::exists(cut_image));
  EXPECT_FALSE(fs::exists(cut_cover));
  EXPECT_TRUE(fs::exists(images / "page-3f.png"));
  EXPECT_TRUE(fs::exists(covers / "7" / "12.jpg"));
}

}  // namespace
}  // namespace brelm
