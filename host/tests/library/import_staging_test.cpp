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

}  // namespace
}  // namespace brelm
