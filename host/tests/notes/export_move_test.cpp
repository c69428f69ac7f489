// The export's final move never replaces anything, by the kernel's no-replace rename and by the fallbacks used
// where a file system refuses it: files and folders, free and taken names (a file, an empty folder, a full one).
#include <gtest/gtest.h>

#include "notes/export_move.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {
namespace fs = std::filesystem;

// The tests loop over both methods and expect the same outcomes, so the fallback is covered even
// where the kernel's rename works.
const MoveMethod METHODS[] = {MoveMethod::NoReplaceRename, MoveMethod::Fallback};

std::string method_name(MoveMethod m) { return m == MoveMethod::Fallback ? "fallback" : "no-replace rename"; }

TEST(export_move, a_file_takes_a_free_name_and_never_replaces_a_taken_one) {
  for (MoveMethod method : METHODS) {
    // Each method gets a new directory, because the pass before it has already used up the free
    // name.
    test::TempDir dir;
    test::write_file(dir / ".tmp1", "new");
    test::write_file(dir / "book.epub", "theirs");
    EXPECT_EQ(move_without_replacing(dir / ".tmp1", dir / "book.epub", method), MoveOutcome::NameTaken)
        << method_name(method);
    EXPECT_EQ(test::read_file(dir / "book.epub"), "theirs");
    EXPECT_EQ(test::read_file(dir / ".tmp1"), "new");

    EXPECT_EQ(move_without_replacing(dir / ".tmp1", dir / "other.epub", method), MoveOutcome::Moved);
    EXPECT_EQ(test::read_file(dir / "other.epub"), "new");
    EXPECT_FALSE(fs::exists(dir / ".tmp1"));  // one name only, not a second link
    EXPECT_EQ(fs::hard_link_count(dir / "other.epub"), 1u);
  }
}

TEST(export_move, a_folder_takes_a_free_name_and_leaves_whatever_holds_the_name) {
  for (MoveMethod method : METHODS) {
    test::TempDir dir;
    test::write_file(dir / ".export/001.cbz", "vol");
    test::write_file(dir / "full/keep.txt", "keep");
    // The empty folder matters because a plain POSIX rename silently replaces an empty directory
    // with another directory.
    fs::create_directory(dir / "empty");
    test::write_file(dir / "plain", "file");
    // The same source is offered three times, so each refusal must leave .export whole for the
    // next attempt and for the final move to Comic.
    for (const char* taken : {"full", "empty", "plain"}) {
      EXPECT_EQ(move_without_replacing(dir / ".export", dir / taken, method), MoveOutcome::NameTaken)
          << method_name(method) << " " << taken;
    }
    EXPECT_EQ(test::read_file(dir / "full/keep.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(dir / "empty"));
    EXPECT_EQ(test::read_file(dir / "plain"), "file");
    EXPECT_EQ(move_without_replacing(dir / ".export", dir / "Comic", method), MoveOutcome::Moved);
    EXPECT_EQ(test::read_file(dir / "Comic/001.cbz"), "vol");
  }
}

TEST(export_move, the_first_free_numbered_name_is_used_and_a_missing_source_fails) {
  for (MoveMethod method : METHODS) {
    test::TempDir dir;
    test::write_file(dir / ".tmp", "new");
    test::write_file(dir / "b-0", "x");
    test::write_file(dir / "b-1", "y");
    // Turns the attempt number, counted from 0, into a candidate name. With b-0 and b-1 taken, the
    // third attempt gives b-2.
    auto names = [](unsigned n) { return "b-" + std::to_string(n); };
    auto moved = move_to_free_name(dir / ".tmp", dir.path(), names, 5, "FAILED", method);
    ASSERT_TRUE(moved) << method_name(method);
    EXPECT_EQ(*moved, dir / "b-2");
    EXPECT_EQ(test::read_file(dir / "b-0"), "x");

    // b-3 is still free within the limit of 5, so this failure comes from the missing source and
    // not from a lack of names. The error carries the key the caller passed in.
    auto missing = move_to_free_name(dir / ".gone", dir.path(), names, 5, "FAILED", method);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().detail(), "FAILED");
    // The first move consumed .tmp, so it is written again. With a limit of 2 the free b-3 is out
    // of reach, and the source must survive the failure.
    test::write_file(dir / ".tmp", "again");
    auto full = move_to_free_name(dir / ".tmp", dir.path(), names, 2, "FAILED", method);  // b-0..b-2 all taken
    ASSERT_FALSE(full);
    EXPECT_EQ(test::read_file(dir / ".tmp"), "again");
  }
}

}  // namespace
}  // namespace brelm
