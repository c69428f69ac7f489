// The archive layer against ZIP files made here: names, capped and counted reads against lying headers, the entry
// count refused before the central directory is read, link entries, and the safe entry-name rule.
#include "platform/archive_reader.hpp"

#include <gtest/gtest.h>

#include "support/archive_fixture.hpp"
#include "support/rar_fixture.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

using test::ZipEntrySpec;

// The cap error the tests pass to each read. The errors set in ArchiveLimits carry other texts, so
// a comparison shows which limit stopped a read.
const LibraryError TOO_LARGE = LibraryError::archive_limit("too large");

// Walks the reader to its end, so a reader can be listed only once. A failed step is recorded
// without stopping the test, and the entries gathered so far are returned.
std::vector<ArchiveEntry> list_all(ArchiveReader& reader) {
  std::vector<ArchiveEntry> out;
  for (;;) {
    auto next = reader.next_entry();
    // The streamed operand is evaluated only when the expectation fails, so error() is not asked
    // of a successful result.
    EXPECT_TRUE(next) << debug_string(next.error());
    // Two layers are tested: an empty result is a failure, while a good result holding an empty
    // optional is the end of the archive.
    if (!next || !*next) return out;
    out.push_back(**next);
  }
}

TEST(archive_reader, lists_entries_with_kinds_sizes_and_utf8_names) {
  test::TempDir dir;
  const auto zip = dir / "a.zip";
  test::write_zip(zip, {{"漫画/第1话/001.jpg", "abc"},
                        {"stored.bin", std::string(1000, 'x'), ZipEntrySpec::Kind::File, false},
                        {"folder/", "", ZipEntrySpec::Kind::Directory},
                        {"link.jpg", "", ZipEntrySpec::Kind::Symlink, true, "../../etc/passwd"}});
  auto reader = ArchiveReader::open(zip, ArchiveFormat::Zip);
  ASSERT_TRUE(reader) << debug_string(reader.error());
  const auto entries = list_all(*reader);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "漫画/第1话/001.jpg");
  EXPECT_EQ(entries[0].declared_size, 3u);
  EXPECT_FALSE(entries[0].is_directory || entries[0].is_link);
  EXPECT_EQ(entries[1].declared_size, 1000u);
  EXPECT_TRUE(entries[2].is_directory);
  EXPECT_TRUE(entries[3].is_link);
  // Directories and links count too: two files, one folder and one link make 4, and the last call,
  // which finds the end, adds nothing.
  EXPECT_EQ(reader->entries_read(), 4u);
}

TEST(archive_reader, names_without_the_utf8_flag_are_code_page_437) {
  test::TempDir dir;
  const auto zip = dir / "cp437.zip";
  test::write_zip(zip, {{"\xC3\xA9.jpg", "x"}});  // the bytes C3 A9, flagged as UTF-8 "é"
  // The flag is cleared after writing so that the name bytes stay C3 A9 and only their declared
  // encoding changes.
  test::clear_utf8_flags(zip);
  auto reader = ArchiveReader::open(zip, ArchiveFormat::Zip);
  ASSERT_TRUE(reader);
  const auto entries = list_all(*reader);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "\u251C\u2310.jpg");  // CP437 0xC3 and 0xA9
}

TEST(archive_reader, reads_named_entries_whole_and_by_stream) {
  test::TempDir dir;
  const auto zip = dir / "a.zip";
  const std::string big(200000, 'q');
  test::write_zip(zip, {{"a.txt", "alpha"}, {"b.bin", big}, {"c.txt", "gamma"}});

  // The wanted entry is the last one, so the lookup has to get past the 200000-byte b.bin, which
  // is far over the cap of 100. The cap applies to the entry read, not to those skipped.
  auto a = read_archive_entry(zip, ArchiveFormat::Zip, "c.txt", 100, TOO_LARGE);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, "gamma");
  // Names match by exact case. An absent entry is an error here, whereas find_entry results are
  // also checked for an inner empty value.
  auto missing = read_archive_entry(zip, ArchiveFormat::Zip, "C.TXT", 100, TOO_LARGE);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), LibraryError::zip(std::string(ARCHIVE_ENTRY_NOT_FOUND)));

  auto reader = ArchiveReader::open(zip, ArchiveFormat::Zip);
  ASSERT_TRUE(reader);
  auto entry = reader->find_entry("b.bin");
  ASSERT_TRUE(entry && *entry);
  std::string streamed;
  std::size_t chunks = 0;
  // The streaming form hands each piece to the sink and returns the byte count. The cap equals the
  // body size, so this also shows that reaching the cap exactly is allowed.
  auto n = reader->read_data(
      [&](std::string_view chunk) -> LibraryResult<void> {
        streamed.append(chunk);
        ++chunks;
        return {};
      },
      big.size(), TOO_LARGE);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, big.size());
  EXPECT_EQ(streamed, big);
  EXPECT_GT(chunks, 1u);
  // A sink failure stops the read and is returned as it is.
  auto again = ArchiveReader::open(zip, ArchiveFormat::Zip);
  // A fresh reader is needed because the first one has already consumed the data of b.bin.
  ASSERT_TRUE(again && again->find_entry("b.bin"));
  auto failed = again->read_data([](std::string_view) -> LibraryResult<void> { return LibraryError::io("disk full"); },
                                 big.size(), TOO_LARGE);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), LibraryError::io("disk full"));
}

TEST(archive_reader, limit_is_exact_and_a_lying_header_is_caught_after_one_byte_more) {
  test::TempDir dir;
  const auto zip = dir / "bomb.zip";
  const std::string payload(5 * 1024 * 1024, 'A');
  test::write_zip(zip, {{"exact.txt", std::string(64, 'e')}, {"bomb.txt", payload}});
  // Only the declared size changes, to 10; the entry still inflates to 5 MiB.
  ASSERT_TRUE(test::forge_declared_size(zip, "bomb.txt", 10));

  auto exact = read_archive_entry(zip, ArchiveFormat::Zip, "exact.txt", 64, TOO_LARGE);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 64u);
  // 64 bytes against a cap of 63 fails, while the same entry passed at 64, so the cap is
  // inclusive.
  EXPECT_EQ(read_archive_entry(zip, ArchiveFormat::Zip, "exact.txt", 63, TOO_LARGE).error(), TOO_LARGE);

  auto reader = ArchiveReader::open(zip, ArchiveFormat::Zip);
  ASSERT_TRUE(reader);
  auto entry = reader->find_entry("bomb.txt");
  ASSERT_TRUE(entry && *entry);
  // Listing repeats the header's claim unchecked; the mismatch comes to light only when the data
  // is read.
  EXPECT_EQ((*entry)->declared_size, 10u);
  std::uint64_t delivered = 0;
  // The caller's cap of 1 GiB is far above the 5 MiB body, so only the declared size of 10 can
  // stop this read. The error is still the one passed in by the caller.
  auto r = reader->read_data(
      [&](std::string_view chunk) -> LibraryResult<void> {
        delivered += chunk.size();
        return {};
      },
      1u << 30, TOO_LARGE);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), TOO_LARGE);
  EXPECT_EQ(delivered, 0u);  // the chunk that crossed the limit never reaches the sink
  // Ten declared bytes plus the one that proves the header wrong make 11; the rest of the 5 MiB is
  // not counted as read.
  EXPECT_LE(reader->total_bytes_read(), 11u);
}

TEST(archive_reader, running_total_counts_actual_bytes_across_entries) {
  test::TempDir dir;
  const auto zip = dir / "t.zip";
  test::write_zip(zip, {{"1", std::string(600, '1')}, {"2", std::string(600, '2')}});
  ArchiveLimits limits;
  // Each 600-byte entry fits the per-read cap of 1000, but together they make 1200, so only the
  // running total can refuse the second.
  limits.max_total_bytes = 1000;
  limits.total_too_large = LibraryError::archive_limit("total");
  auto reader = ArchiveReader::open(zip, ArchiveFormat::Zip, limits);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->next_entry());
  ASSERT_TRUE(reader->read_data(1000, TOO_LARGE));
  ASSERT_TRUE(reader->next_entry());
  auto second = reader->read_data(1000, TOO_LARGE);
  ASSERT_FALSE(second);
  // The error comes from the limits given at open, not from the TOO_LARGE passed to the read.
  EXPECT_EQ(second.error(), LibraryError::archive_limit("total"));
}

TEST(archive_reader, entry_count_is_refused_before_the_archive_is_opened) {
  test::TempDir dir;
  std::vector<ZipEntrySpec> four;
  for (int i = 0; i < 4; ++i) four.push_back({"p" + std::to_string(i) + ".jpg", "x"});
  const auto zip = dir / "four.zip";
  test::write_zip(zip, four);

  ArchiveLimits limits;
  // Four entries against a limit of 4: the limit itself is admitted.
  limits.max_entries = 4;
  auto ok = ArchiveReader::open(zip, ArchiveFormat::Zip, limits);
  ASSERT_TRUE(ok);
  EXPECT_EQ(list_all(*ok).size(), 4u);

  limits.max_entries = 3;
  limits.too_many_entries = LibraryError::archive_limit("count");
  auto refused = ArchiveReader::open(zip, ArchiveFormat::Zip, limits);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), limits.too_many_entries);

  // An end record that understates the count is caught again as the headers are read.
  std::string bytes = test::read_file(zip);
  // The end-of-central-directory record sits at the tail of a ZIP, so the search for its signature
  // runs from the back.
  const auto eocd = bytes.rfind("PK\x05\x06");
  ASSERT_NE(eocd, std::string::npos);
  // Offsets 8 and 10 hold the low bytes of two little-endian 16-bit counts: entries on this disk
  // and entries in total. Their high bytes are already zero for 4 entries, so both counts now read
  // 2.
  bytes[eocd + 8] = bytes[eocd + 10] = 2;
  test::write_file(zip, bytes);
  auto understated = ArchiveReader::open(zip, ArchiveFormat::Zip, limits);
  // The claimed 2 is within the limit of 3, so open has nothing to refuse and the check falls to
  // next_entry.
  ASSERT_TRUE(understated);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(understated->next_entry());
  auto fourth = understated->next_entry();
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error(), limits.too_many_entries);
}

TEST(archive_reader, the_default_limit_admits_20000_entries_and_refuses_20001) {
  test::TempDir dir;
  std::vector<ZipEntrySpec> entries;
  // Empty bodies keep the archive small and leave the entry count as the only limit in play.
  for (int i = 0; i < 20001; ++i) entries.push_back({std::to_string(i), "", ZipEntrySpec::Kind::File, false});
  const auto over = dir / "over.zip";
  test::write_zip(over, entries);
  // Dropping one entry from the same list gives the 20000 case, so the two archives differ by a
  // single entry.
  entries.pop_back();
  const auto at = dir / "at.zip";
  test::write_zip(at, entries);

  EXPECT_TRUE(ArchiveReader::open(at, ArchiveFormat::Zip));
  auto refused = ArchiveReader::open(over, ArchiveFormat::Zip);
  ASSERT_FALSE(refused);
  // No limits are passed to open, so both the number and this message come from the ArchiveLimits
  // defaults.
  EXPECT_EQ(refused.error(), LibraryError::archive_limit("条目数超过 20000"));
}

TEST(archive_reader, links_are_never_read_and_unsafe_entries_refused_when_asked) {
  test::TempDir dir;
  const auto zip = dir / "l.zip";
  test::write_zip(zip, {{"ok/", "", ZipEntrySpec::Kind::Directory},
                        {"ok/1.jpg", "1"},
                        {"link.jpg", "", ZipEntrySpec::Kind::Symlink, true, "/etc/passwd"}});
  auto plain = ArchiveReader::open(zip, ArchiveFormat::Zip);
  ASSERT_TRUE(plain);
  // Without unsafe_entry set, a link can be found and inspected; it is the read that fails,
  // instead of returning the link's target path as data.
  auto link = plain->find_entry("link.jpg");
  ASSERT_TRUE(link && *link);
  auto data = plain->read_data(100, TOO_LARGE);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().kind(), LibraryError::Kind::Zip);

  ArchiveLimits strict;
  // unsafe_entry is optional, and setting it turns the check on: next_entry then fails with this
  // error instead of returning the entry.
  strict.unsafe_entry = LibraryError::other("漫画压缩包包含不安全路径");
  auto checked = ArchiveReader::open(zip, ArchiveFormat::Zip, strict);
  ASSERT_TRUE(checked);
  auto dir_entry = checked->next_entry();  // "ok/" passes with its trailing slash removed
  ASSERT_TRUE(dir_entry && *dir_entry);
  EXPECT_TRUE((*dir_entry)->is_directory);
  // Reading a directory succeeds with an empty string, so a caller looping over entries need not
  // treat it as a failure.
  auto dir_data = checked->read_data(100, TOO_LARGE);
  ASSERT_TRUE(dir_data);
  EXPECT_EQ(*dir_data, "");
  ASSERT_TRUE(checked->next_entry());
  // The third entry is the link, refused at the listing step before any read is tried.
  auto refused = checked->next_entry();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), *strict.unsafe_entry);

  const auto traversal = dir / "t.zip";
  // The first ".." cancels "a" and the second climbs out of the root; the name alone is enough for
  // refusal.
  test::write_zip(traversal, {{"a/../../x.jpg", "x"}});
  auto t = ArchiveReader::open(traversal, ArchiveFormat::Zip, strict);
  ASSERT_TRUE(t);
  auto bad = t->next_entry();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), *strict.unsafe_entry);
}

TEST(archive_reader, encrypted_entries_are_flagged_and_never_decrypted) {
  test::TempDir dir;
  const auto zip = dir / "locked.zip";
  test::write_zip(zip, {{"001.jpg", "secret page"}}, "password");
  auto reader = ArchiveReader::open(zip, ArchiveFormat::Zip);
  ASSERT_TRUE(reader);
  auto entry = reader->next_entry();
  ASSERT_TRUE(entry && *entry);
  // Listing works without the password, so a caller can test this flag before trying a read that
  // would fail.
  EXPECT_TRUE((*entry)->is_encrypted);
  auto data = reader->read_data(100, TOO_LARGE);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().kind(), LibraryError::Kind::Zip) << debug_string(data.error());
}

TEST(archive_reader, open_failures_are_io_for_the_file_and_zip_for_the_content) {
  test::TempDir dir;
  auto missing = ArchiveReader::open(dir / "none.zip", ArchiveFormat::Zip);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), LibraryError::Kind::Io);

  test::write_file(dir / "text.zip", "this is not an archive at all");
  auto garbage = ArchiveReader::open(dir / "text.zip", ArchiveFormat::Zip);
  // The bad content may be noticed at open or at the first header, and the test accepts either.
  // What is fixed is the error kind, Zip rather than Io.
  if (garbage) {
    auto next = garbage->next_entry();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().kind(), LibraryError::Kind::Zip);
  } else {
    EXPECT_EQ(garbage.error().kind(), LibraryError::Kind::Zip);
  }
}

TEST(archive_reader, rar5_entries_are_listed_and_read_under_the_same_caps) {
  test::TempDir dir;
  const auto rar = dir / "c.cbr";
  test::write_rar5(rar, {{"卷一", "", true}, {"卷一/001.jpg", "jpeg-data"}, {"卷一/002.png", std::string(5000, 'p')}});
  auto reader = ArchiveReader::open(rar, ArchiveFormat::Rar);
  ASSERT_TRUE(reader) << debug_string(reader.error());
  auto first = reader->next_entry();
  ASSERT_TRUE(first && *first) << (first ? "end" : debug_string(first.error()));
  EXPECT_EQ((*first)->name, "卷一");
  EXPECT_TRUE((*first)->is_directory);
  EXPECT_EQ(*reader->read_data(10, TOO_LARGE), "");  // no data is asked of a directory
  auto second = reader->next_entry();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->name, "卷一/001.jpg");
  EXPECT_EQ((*second)->declared_size, 9u);
  EXPECT_EQ(*reader->read_data(100, TOO_LARGE), "jpeg-data");
  ASSERT_TRUE(reader->next_entry());
  // The entry holds 5000 bytes, one more than this cap; the named read below takes the same entry
  // at exactly 5000.
  EXPECT_EQ(reader->read_data(4999, TOO_LARGE).error(), TOO_LARGE);

  auto named = read_archive_entry(rar, ArchiveFormat::Rar, "卷一/002.png", 5000, TOO_LARGE);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->size(), 5000u);

  // A header that understates the size is stopped one byte past it.
  const auto lying = dir / "lying.rar";
  test::write_rar5(lying, {{"big.jpg", std::string(100000, 'b'), false, 10}});
  auto liar = ArchiveReader::open(lying, ArchiveFormat::Rar);
  ASSERT_TRUE(liar && liar->next_entry());
  // 1 MiB is well above the real 100000 bytes, so the declared 10 is what stops the read, as with
  // the forged ZIP.
  auto stopped = liar->read_data(1u << 20, TOO_LARGE);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), TOO_LARGE) << debug_string(stopped.error());
  EXPECT_LE(liar->total_bytes_read(), 11u);

  ArchiveLimits two;
  two.max_entries = 2;
  // Open succeeds although the archive holds three entries, where the ZIP with too many was
  // refused at open. Here the count is enforced as headers are read, and the directory takes one
  // of the two places.
  auto counted = ArchiveReader::open(rar, ArchiveFormat::Rar, two);
  ASSERT_TRUE(counted);
  ASSERT_TRUE(counted->next_entry());
  ASSERT_TRUE(counted->next_entry());
  auto third = counted->next_entry();
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), two.too_many_entries);

  // A ZIP is not read as RAR, nor the other way round.
  auto as_zip = ArchiveReader::open(rar, ArchiveFormat::Zip);
  // Either open or the first next_entry has to fail. An orderly end of archive would count as
  // success and break this expectation.
  EXPECT_FALSE(as_zip && as_zip->next_entry());
}

TEST(archive_names, safe_entry_path_rule) {
  struct Case {
    const char* name;
    bool safe;
  };
  // Device names are matched without regard to case against the whole part before the first dot:
  // "aux.jpg" and "Com1.tar.gz" fail, while "CONSOLE.jpg", "COM10.jpg" and "LPT0.png" pass. A
  // trailing dot or space is refused in a folder name as well as at the end. A backslash is not
  // refused in itself, yet "..\x.jpg" is.
  const Case cases[] = {
      {"001.jpg", true},        {"Vol 1/001.jpg", true}, {"CONSOLE.jpg", true},
      {"COM10.jpg", true},      {"LPT0.png", true},      {".hidden.jpg", true},
      {"漫画/第1话.png", true}, {"a\\b.jpg", true},      {"", false},
      {"../x.jpg", false},      {"a/../x.jpg", false},   {"./x.jpg", false},
      {"a//b.jpg", false},      {"/x.jpg", false},       {"x/", false},
      {"C:/x.jpg", false},      {"a:b.jpg", false},      {"aux.jpg", false},
      {"con.jpg", false},       {"Com1.tar.gz", false},  {"lpt9", false},
      {"NUL", false},           {"x.jpg.", false},       {"x.jpg ", false},
      {"dir./x.jpg", false},    {"..\\x.jpg", false},    {"\\\\server\\share\\x.jpg", false},
  };
  // The quotes make an empty name or a trailing space visible in the failure message.
  for (const auto& c : cases) EXPECT_EQ(is_safe_entry_path(c.name), c.safe) << '"' << c.name << '"';
}

}  // namespace
}  // namespace brelm
