/*
 * Checks the staging folders of an import against real temporary directories. A folder lives as
 * long as its handle, and a sweep over the library root deletes what a killed process left there.
 * Both tests put near misses beside the real leftovers and compare the sweep's return value with
 * the number of entries that must go.
 */
#include <gtest/gtest.h>

#include "library/import_staging.hpp"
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
    // A nested file makes the folder non-empty, so the handle's destructor has to delete a whole
    // tree.
    test::write_file(kept / "a" / "b.txt", "x");
  }
  EXPECT_FALSE(fs::exists(kept));

  // One of these entries counts as stale: .tmpAB12cd, a real folder with six characters after the
  // prefix. .tmpshort has five, 0123abcd has no prefix, and .tmpLINK01 has the right shape but is
  // a symlink, so the expected count is 1.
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
  // Near misses: aZ ends in a letter that is no hex digit, 0123 is too short a suffix, and
  // .y.tmp-0123456789ab has a valid name but lies two levels below the publication's folder.
  const std::vector<fs::path> kept = {book / "manifest.json", book / ".notes.tmp-0123456789aZ",
                                      book / ".short.tmp-0123", book / "volumes" / "a.cbz",
                                      book / "volumes" / "deeper" / ".y.tmp-0123456789ab"};
  for (const auto& p : temporaries) test::write_file(p, "half");
  for (const auto& p : kept) test::write_file(p, "whole");
  EXPECT_EQ(remove_stale_staging_folders(dir / "library"), temporaries.size());
  for (const auto& p : temporaries) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

}  // namespace
}  // namespace brelm
