// The EPUB package reader against EPUBs written here from small templates: covers found by each rule (or none), href
// resolution, metadata, and the failures of broken, hostile or oversized packages.
#include "formats/epub_package.hpp"

#include <gtest/gtest.h>

#include "platform/archive_reader.hpp"
#include "support/archive_fixture.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

using test::ZipEntrySpec;
namespace fs = std::filesystem;

// Each sample is an image signature followed by plain text, not a decodable picture. The two
// differ in content, so a comparison of bytes shows which archive entry was copied out.
const std::string JPEG = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg-bytes";
const std::string PNG = std::string("\x89PNG\r\n\x1A\n", 8) + "png-bytes";

// The path goes into the attribute as it stands, so it must hold no quote, ampersand or less-than
// sign. The first literal ends with the attribute's opening quote and the second starts with its
// closing one.
std::string container_for(const std::string& opf_path) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path=")" +
         opf_path + R"(" media-type="application/oebps-package+xml"/></rootfiles>
</container>)";
}

// An EPUB 2 or 3 package document around the given metadata and manifest items.
std::string opf(const std::string& metadata, const std::string& items, const std::string& version = "3.0",
                const std::string& extra = "") {
  // Arguments are pasted in unescaped, so callers hand over finished XML. Only the default
  // namespace and the dc prefix are bound here, which is why a metadata case using opf:role
  // declares that prefix itself. The spine names an item "text" that many callers leave out of the
  // manifest; the cover and metadata reads below are expected to succeed without it. The extra
  // text lands after the spine, where a guide element belongs.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version=")" +
         version + R"(" unique-identifier="id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">)" +
         metadata + R"(</metadata>
  <manifest>)" +
         items +
         R"(</manifest>
  <spine><itemref idref="text"/></spine>)" +
         extra + "\n</package>";
}

// Cases fill this in with designated initialisers and leave the other members at their defaults.
// C++ wants the designators in declaration order, so moving a member here breaks the tables below.
struct Book {
  // Used twice: as the archive name of the package document and as the path in the default
  // container. A container given by hand must name this path itself to reach the document.
  std::string opf_path = "OEBPS/content.opf";
  // Empty text leaves the package document out of the archive.
  std::string package;
  std::vector<ZipEntrySpec> files;  // besides mimetype, container and package document
  // Unset gives a valid container pointing at opf_path. A set text is written verbatim, which is
  // how the failure cases supply a malformed or misdirected one.
  std::optional<std::string> container;
};

// A test that writes several books into one directory must pass different names, or they would
// share one path.
fs::path write_epub(const test::TempDir& dir, const Book& book, const std::string& name = "book.epub") {
  std::vector<ZipEntrySpec> entries;
  // The mimetype entry comes first and, through the final false, is stored uncompressed, as the
  // EPUB container format requires.
  entries.push_back({"mimetype", "application/epub+zip", ZipEntrySpec::Kind::File, false});
  entries.push_back({"META-INF/container.xml", book.container.value_or(container_for(book.opf_path))});
  if (!book.package.empty()) entries.push_back({book.opf_path, book.package});
  // With a package document present, the archive holds three entries more than book.files; the
  // entry-limit test relies on that sum.
  entries.insert(entries.end(), book.files.begin(), book.files.end());
  const auto path = dir / name;
  test::write_zip(path, entries);
  return path;
}

struct CoverCase {
  const char* name;
  Book book;
  std::string cover_file;  // expected file name in the folder; empty: no cover
  // Compared in full, so a decoy is noticed even where the output name would be the same. Both
  // "100%25.png" and "100%.png" would become cover.png, but only the first holds the PNG bytes.
  std::string cover_bytes;
};

// Manifest order settles a conflict between markers: the first item that has the cover-image
// property or the id named by the meta element wins, whichever of the two it has. Only when no
// marked item is usable does the name rule apply, and there either the id (cover-image) or the
// href (my-cover.png) is enough.
TEST(epub_cover, finds_the_cover_by_each_rule_or_none) {
  const std::string text_item = R"(<item id="text" href="text.xhtml" media-type="application/xhtml+xml"/>)";
  // Two traces: "../Images/cover.jpg" seen from OEBPS/content.opf drops OEBPS and gives
  // "Images/cover.jpg", while "./a/../Cover.JPEG" at the root gives "Cover.JPEG" and is written as
  // cover.jpg. The "cover%20art.jpg" case has no entry of that literal name, so it is found only
  // after decoding.
  const CoverCase cases[] = {
      {"epub3 cover-image property",
       {.package =
            opf("<dc:title>T</dc:title>", text_item + R"(<item id="c" href="Images/c3.jpg" media-type="image/jpeg"
                                        properties="nav cover-image"/>)"),
        .files = {{"OEBPS/Images/c3.jpg", JPEG}}},
       "cover.jpg",
       JPEG},
      {"epub3 property on an earlier item wins over a later meta cover",
       {.package = opf(R"(<meta name="cover" content="late"/>)",
                       R"(<item id="first" href="first.png" media-type="image/png" properties="cover-image"/>
                          <item id="late" href="late.jpg" media-type="image/jpeg"/>)"),
        .files = {{"OEBPS/first.png", PNG}, {"OEBPS/late.jpg", JPEG}}},
       "cover.png",
       PNG},
      {"epub2 meta cover, name in any case, id compared exactly",
       {.package = opf(R"(<meta name="COVER" content="img1"/>)",
                       R"(<item id="IMG1" href="wrong.jpg" media-type="image/jpeg"/>
                          <item id="img1" href="right.png" media-type="image/png"/>)",
                       "2.0"),
        .files = {{"OEBPS/wrong.jpg", JPEG}, {"OEBPS/right.png", PNG}}},
       "cover.png",
       PNG},
      {"meta cover earlier in the manifest than the property item",
       {.package = opf(R"(<meta name="cover" content="m"/>)",
                       R"(<item id="m" href="m.jpg" media-type="image/jpeg"/>
                          <item id="p" href="p.png" media-type="image/png" properties="cover-image"/>)"),
        .files = {{"OEBPS/m.jpg", JPEG}, {"OEBPS/p.png", PNG}}},
       "cover.jpg",
       JPEG},
      {"epub2 with only a guide reference: the guide is not read, the image named cover is found by name",
       {.package = opf("", text_item + R"(<item id="cover-image" href="pics/front.jpeg" media-type="image/jpeg"/>)",
                       "2.0", R"(<guide><reference type="cover" href="cover.xhtml" title="Cover"/></guide>)"),
        .files = {{"OEBPS/pics/front.jpeg", JPEG}}},
       "cover.jpg",
       JPEG},
      {"guide reference and no image named cover: no cover",
       {.package = opf("", text_item + R"(<item id="i" href="front.jpg" media-type="image/jpeg"/>)", "2.0",
                       R"(<guide><reference type="cover" href="front.jpg"/></guide>)"),
        .files = {{"OEBPS/front.jpg", JPEG}}},
       "",
       ""},
      {"fallback needs a lower-case image/ media type",
       {.package = opf("", R"(<item id="cover" href="cover.jpg" media-type="Image/JPEG"/>)"),
        .files = {{"OEBPS/cover.jpg", JPEG}}},
       "",
       ""},
      {"a marked item without href falls back to the name rule",
       {.package = opf("", R"(<item id="x" properties="cover-image" media-type="image/png"/>
                              <item id="y" href="my-cover.png" media-type="image/png"/>)"),
        .files = {{"OEBPS/my-cover.png", PNG}}},
       "cover.png",
       PNG},
      {"no cover markers at all", {.package = opf("<dc:title>T</dc:title>", text_item), .files = {}}, "", ""},
      {"parent of the package document: ../Images",
       {.package = opf("", R"(<item id="c" href="../Images/cover.jpg" media-type="image/jpeg"
                                properties="cover-image"/>)"),
        .files = {{"Images/cover.jpg", JPEG}}},
       "cover.jpg",
       JPEG},
      {"backslashes in the href",
       {.package = opf("", R"(<item id="c" href="images\cover.png" media-type="image/png"
                                properties="cover-image"/>)"),
        .files = {{"OEBPS/images/cover.png", PNG}}},
       "cover.png",
       PNG},
      {"package document at the archive root",
       {.opf_path = "content.opf",
        .package = opf("", R"(<item id="c" href="./a/../Cover.JPEG" media-type="image/jpeg"
                                properties="cover-image"/>)"),
        .files = {{"Cover.JPEG", JPEG}}},
       "cover.jpg",
       JPEG},
      {"percent-encoded href, archive holds the plain name",
       {.package = opf("", R"(<item id="c" href="cover%20art.jpg" media-type="image/jpeg"
                                properties="cover-image"/>)"),
        .files = {{"OEBPS/cover art.jpg", JPEG}}},
       "cover.jpg",
       JPEG},
      {"percent sign in the archive's own name is found literally first",
       {.package = opf("", R"(<item id="c" href="100%25.png" media-type="image/png" properties="cover-image"/>)"),
        .files = {{"OEBPS/100%25.png", PNG}, {"OEBPS/100%.png", JPEG}}},
       "cover.png",
       PNG},
      {"webp cover",
       {.package = opf("", R"(<item id="c" href="c.WebP" media-type="image/webp" properties="cover-image"/>)"),
        .files = {{"OEBPS/c.WebP", "RIFF....WEBP"}}},
       "cover.webp",
       "RIFF....WEBP"},
  };
  for (const auto& c : cases) {
    // A new directory for each case keeps an earlier case's cover from satisfying a later one.
    test::TempDir dir;
    const auto epub = write_epub(dir, c.book);
    // The output folder is kept apart from the book so that the emptiness check and the file count
    // below see nothing but what the extraction wrote.
    const auto folder = dir / "pub";
    fs::create_directories(folder);
    // The result has two levels: the outer one tells failure from success, the inner one tells a
    // cover's path from no cover. Both have to be tested before the path is read.
    auto cover = extract_embedded_cover("EPUB", epub, folder);
    ASSERT_TRUE(cover) << c.name << ": " << debug_string(cover.error());
    // Having no cover is a success with an empty inner value, not an error, and must leave the
    // folder untouched.
    if (c.cover_file.empty()) {
      EXPECT_FALSE(*cover) << c.name;
      EXPECT_TRUE(fs::is_empty(folder)) << c.name;
      continue;
    }
    // This has to be an ASSERT, since the following lines dereference the inner value.
    ASSERT_TRUE(*cover) << c.name;
    // The output is named "cover" plus the normalised extension, whatever the entry was called:
    // Images/c3.jpg becomes cover.jpg.
    EXPECT_EQ(**cover, folder / c.cover_file) << c.name;
    EXPECT_EQ(test::read_file(**cover), c.cover_bytes) << c.name;
    // Exactly one directory entry means that no temporary file stayed beside the cover.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << c.name;
  }
}

struct FailCase {
  const char* name;
  Book book;
  LibraryError::Kind kind;
  std::string detail_part;  // contained in the detail; empty: not checked
};

// The table follows the read in stages: container, package document, cover path, cover format,
// cover entry. A case has to be sound up to the stage it tests, or an earlier error would hide the
// expected one.
TEST(epub_cover, broken_and_hostile_packages_fail_with_the_named_error) {
  // The property marks the item as the cover outright, so an unusual href such as "dir/" is
  // reached without help from the name rule.
  const auto cover_item = [](const std::string& href) {
    return opf("", R"(<item id="c" href=")" + href + R"(" media-type="image/jpeg" properties="cover-image"/>)");
  };
  using K = LibraryError::Kind;
  // An entry that cannot be found gives Zip, while a refused path or format gives InvalidArchive.
  // The rooted, gif and extensionless cases do include a matching entry, so their errors cannot
  // come from a missing file. Lookup is by exact case: "cover.jpg" does not find "Cover.jpg".
  const FailCase cases[] = {
      {"container not well-formed",
       {.package = cover_item("c.jpg"), .container = "<container><rootfiles>"},
       K::InvalidArchive,
       ""},
      {"container without rootfile",
       {.package = cover_item("c.jpg"), .container = "<container><rootfiles/></container>"},
       K::InvalidArchive,
       "EPUB 缺少 OPF 路径"},
      {"rootfile without full-path",
       {.package = cover_item("c.jpg"), .container = "<container><rootfile path='x.opf'/></container>"},
       K::InvalidArchive,
       "EPUB 缺少 OPF 路径"},
      {"full-path in a namespace does not count",
       {.package = cover_item("c.jpg"),
        .container = "<container xmlns:x='urn:x'><rootfile x:full-path='OEBPS/content.opf'/></container>"},
       K::InvalidArchive,
       "EPUB 缺少 OPF 路径"},
      {"container names the package document in another letter case",
       {.package = cover_item("c.jpg"), .container = container_for("oebps/CONTENT.opf")},
       K::Zip,
       ""},
      {"package document with a DOCTYPE",
       {.package = "<?xml version='1.0'?><!DOCTYPE package><package><manifest/></package>"},
       K::InvalidArchive,
       "document type"},
      {"package document with an entity bomb",
       {.package = R"(<!DOCTYPE p [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;">]><package>&b;</package>)"},
       K::InvalidArchive,
       "document type"},
      {"package document not UTF-8",
       {.package = "<?xml version='1.0' encoding='ISO-8859-1'?><package><dc:title>\xE9t\xE9</dc:title></package>"},
       K::Io,
       ""},
      {"rooted href",
       {.package = cover_item("/cover.jpg"), .files = {{"cover.jpg", JPEG}}},
       K::InvalidArchive,
       "EPUB 封面路径无效"},
      {"drive prefix", {.package = cover_item("C:\\cover.jpg")}, K::InvalidArchive, "EPUB 封面路径无效"},
      {"gif cover",
       {.package = cover_item("cover.gif"), .files = {{"OEBPS/cover.gif", "GIF89a"}}},
       K::InvalidArchive,
       "EPUB 封面格式不受支持"},
      {"no extension",
       {.package = cover_item("cover"), .files = {{"OEBPS/cover", JPEG}}},
       K::InvalidArchive,
       "EPUB 封面格式不受支持"},
      {"cover entry missing", {.package = cover_item("missing.jpg")}, K::Zip, ""},
      {"cover entry differs in case",
       {.package = cover_item("cover.jpg"), .files = {{"OEBPS/Cover.jpg", JPEG}}},
       K::Zip,
       ""},
      {"cover is a directory-like name",
       {.package = cover_item("dir/"), .files = {}},
       K::InvalidArchive,
       "EPUB 封面格式不受支持"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto epub = write_epub(dir, c.book);
    // The output goes into the directory that already holds the book, so this loop checks only the
    // error and not what is left on disk.
    auto cover = extract_epub_cover(epub, dir.path());
    ASSERT_FALSE(cover) << c.name;
    EXPECT_EQ(cover.error().kind(), c.kind) << c.name << ": " << debug_string(cover.error());
    // Searching for an empty string succeeds at position 0, so cases without a detail_part pass
    // this check whatever the detail says.
    EXPECT_NE(cover.error().detail().find(c.detail_part), std::string::npos)
        << c.name << ": " << debug_string(cover.error());
  }
}

// The kinds separate three situations: a file that cannot be opened is Io, a readable file that is
// no archive is Zip, and a valid archive without a container is Zip with the entry-not-found text.
TEST(epub_cover, files_that_are_not_epubs) {
  test::TempDir dir;
  auto missing = extract_epub_cover(dir / "none.epub", dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), LibraryError::Kind::Io);

  test::write_file(dir / "text.epub", std::string(4096, 'z'));
  auto garbage = extract_epub_cover(dir / "text.epub", dir.path());
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind(), LibraryError::Kind::Zip);

  test::write_zip(dir / "bare.zip", {{"mimetype", "application/epub+zip"}});
  auto bare = extract_epub_cover(dir / "bare.zip", dir.path());
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), LibraryError::zip(std::string(ARCHIVE_ENTRY_NOT_FOUND)));

  // Other formats have no embedded cover and are not opened at all.
  for (const char* format : {"FB2", "PDF", "TXT", "ZIP"}) {
    // The path does not exist, so any attempt to open it would fail as in the first case above; a
    // success without a cover shows that the format alone decided.
    auto none = extract_embedded_cover(format, dir / "does-not-exist", dir.path());
    ASSERT_TRUE(none) << format;
    EXPECT_FALSE(*none) << format;
  }
}

TEST(epub_cover, size_limits_hold_on_recorded_and_on_actual_bytes) {
  const std::string package =
      opf("", R"(<item id="c" href="c.jpg" media-type="image/jpeg" properties="cover-image"/>)");
  // The signature counts towards the size: 14 bytes of sample plus the limit minus 14 zero bytes
  // make exactly EPUB_COVER_LIMIT, the largest cover still accepted.
  const std::string at_limit = JPEG + std::string(EPUB_COVER_LIMIT - JPEG.size(), '\0');
  test::TempDir dir;
  // Each attempt gets its own output folder, so a refused one can be checked for leftovers without
  // seeing the accepted cover.
  fs::create_directories(dir / "ok");
  auto ok = extract_epub_cover(write_epub(dir, {.package = package, .files = {{"OEBPS/c.jpg", at_limit}}}, "a.epub"),
                               dir / "ok");
  // The conditional keeps error() from being called when the read succeeded but found no cover.
  ASSERT_TRUE(ok && *ok) << (ok ? "" : debug_string(ok.error()));
  EXPECT_EQ(fs::file_size(**ok), EPUB_COVER_LIMIT);

  // One byte past the limit, with an honest recorded size.
  const auto over = write_epub(dir, {.package = package, .files = {{"OEBPS/c.jpg", at_limit + "x"}}}, "b.epub");
  fs::create_directories(dir / "over");
  auto refused = extract_epub_cover(over, dir / "over");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), LibraryError::archive_limit("EPUB 封面超过 24MB"));
  EXPECT_TRUE(fs::is_empty(dir / "over"));

  // A cover that claims 100 bytes but inflates to 30 MiB is stopped at 101 and leaves nothing behind.
  const auto lying = write_epub(
      dir, {.package = package, .files = {{"OEBPS/c.jpg", JPEG + std::string(30 * 1024 * 1024, 'j')}}}, "c.epub");
  // Without the forged size the entry would be refused for its recorded 30 MiB, and the check on
  // actual bytes would go untested behind the same error. The test therefore stops here if the
  // forging fails.
  ASSERT_TRUE(test::forge_declared_size(lying, "OEBPS/c.jpg", 100));
  fs::create_directories(dir / "lying");
  auto stopped = extract_epub_cover(lying, dir / "lying");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), LibraryError::archive_limit("EPUB 封面超过 24MB"));
  EXPECT_TRUE(fs::is_empty(dir / "lying"));
}

TEST(epub_package, xml_entries_are_limited_to_4_mib_recorded_and_actual) {
  test::TempDir dir;
  // The title is the witness: reading "Big" back shows that the padded container was parsed and
  // followed to the package document.
  const std::string package = opf("<dc:title>Big</dc:title>", "");
  // Pad the container with white space inside the root element up to the limit exactly, then one byte more.
  const std::string head = "<container><rootfile full-path=\"OEBPS/content.opf\"/>";
  const std::string tail = "</container>";
  // The head is 52 bytes and the tail 12, so the padding is the limit minus 64 spaces. The head
  // has to name OEBPS/content.opf, since that is where the default Book puts the package document.
  const std::string exact = head + std::string(EPUB_XML_LIMIT - head.size() - tail.size(), ' ') + tail;
  ASSERT_EQ(exact.size(), EPUB_XML_LIMIT);
  auto fits = read_epub_metadata(write_epub(dir, {.package = package, .container = exact}, "a.epub"));
  ASSERT_TRUE(fits) << debug_string(fits.error());
  EXPECT_EQ(fits->title, "Big");

  // The extra space stands before the root element, which is legal because this container has no
  // XML declaration. Size is then the only reason to refuse it.
  auto too_big = read_epub_metadata(write_epub(dir, {.package = package, .container = " " + exact}, "b.epub"));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), LibraryError::archive_limit("XML 元数据过大"));

  // A package document that claims 10 bytes and inflates to 5 MiB.
  const auto lying = write_epub(dir, {.package = package + std::string(5 * 1024 * 1024, ' ')}, "c.epub");
  // The padding follows the closing package tag, where XML allows white space, so the document
  // stays well-formed and only its inflated size can stop it.
  ASSERT_TRUE(test::forge_declared_size(lying, "OEBPS/content.opf", 10));
  auto stopped = read_epub_package(lying);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), LibraryError::archive_limit("XML 元数据过大"));
}

TEST(epub_package, damaged_entry_data_is_a_read_failure) {
  test::TempDir dir;
  const std::string package = opf("<dc:title>Marker-Title</dc:title>",
                                  R"(<item id="c" href="c.jpg" media-type="image/jpeg" properties="cover-image"/>)");
  // The cover is stored uncompressed so that its text can be found and altered in the raw archive
  // bytes.
  const auto epub = write_epub(
      dir, {.package = package, .files = {{"OEBPS/c.jpg", JPEG + "MARKER-COVER", ZipEntrySpec::Kind::File, false}}});
  auto bytes = test::read_file(epub);
  const auto cover_at = bytes.find("MARKER-COVER");
  ASSERT_NE(cover_at, std::string::npos);
  // Only entry data changes and the length stays the same, so the archive still opens and the
  // entry is still found; the fault shows up while its data is read.
  bytes[cover_at] = 'X';  // the stored data no longer matches its CRC
  test::write_file(epub, bytes);
  fs::create_directories(dir / "pub");
  auto cover = extract_epub_cover(epub, dir / "pub");
  ASSERT_FALSE(cover);
  // Io sets damaged data apart from a missing entry, which is Zip.
  EXPECT_EQ(cover.error().kind(), LibraryError::Kind::Io) << debug_string(cover.error());
  EXPECT_TRUE(fs::is_empty(dir / "pub"));

  // The package document p.opf can be absent because read_archive_xml is called directly and
  // follows no path from the container.
  std::vector<ZipEntrySpec> entries{
      {"META-INF/container.xml", container_for("p.opf"), ZipEntrySpec::Kind::File, false}};
  test::write_zip(dir / "b.epub", entries);
  bytes = test::read_file(dir / "b.epub");
  // The entry name does not contain "rootfiles", so the first match lies in the stored XML. The
  // edit also makes the tags mismatch, but the expected kind is Io and not the InvalidArchive that
  // a malformed container gets.
  bytes[bytes.find("rootfiles")] = 'R';
  test::write_file(dir / "b.epub", bytes);
  auto container = read_archive_xml(dir / "b.epub", "META-INF/container.xml");
  ASSERT_FALSE(container);
  EXPECT_EQ(container.error().kind(), LibraryError::Kind::Io) << debug_string(container.error());
}

TEST(epub_package, too_many_entries_are_refused_before_reading) {
  test::TempDir dir;
  Book book{.package = opf("<dc:title>Many</dc:title>", "")};
  // mimetype, container and package document make three.
  for (int i = 0; i < 19997; ++i) {
    // The entries are empty and stored, which keeps the archive small, and the index makes their
    // names distinct. Together with the three fixed ones they reach 20000, the highest count
    // accepted.
    book.files.push_back({"OEBPS/p" + std::to_string(i), "", ZipEntrySpec::Kind::File, false});
  }
  auto at_limit = read_epub_metadata(write_epub(dir, book, "a.epub"));
  ASSERT_TRUE(at_limit) << debug_string(at_limit.error());
  // This is entry 20001; nothing else about the book changes between the two reads.
  book.files.push_back({"OEBPS/one-more", "", ZipEntrySpec::Kind::File, false});
  auto refused = read_epub_metadata(write_epub(dir, book, "b.epub"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), LibraryError::archive_limit("条目数超过 20000"));
}

TEST(epub_metadata, title_and_creator_from_the_package_document) {
  struct Case {
    const char* name;
    std::string metadata;
    EpubMetadata expected;
  };
  // A missing or blank title becomes a placeholder, whereas a missing or blank creator stays
  // empty. In the span case the text "inner" belongs to the child element, so the title's own
  // first text, " outer", is taken and trimmed.
  const Case cases[] = {
      {"epub2 dc elements",
       "<dc:title>  Dune\n</dc:title><dc:creator opf:role='aut' xmlns:opf='x'>Frank Herbert</dc:creator>",
       {"Dune", "Frank Herbert"}},
      {"first of several, unicode white space trimmed",
       "<dc:title>\u3000三体（刘慈欣）\u00A0</dc:title><dc:title>Second</dc:title><dc:creator> 刘慈欣 </dc:creator>"
       "<dc:creator>Other</dc:creator>",
       {"三体（刘慈欣）", "刘慈欣"}},
      {"no title element", "<dc:creator>Anon</dc:creator>", {"未命名 EPUB", "Anon"}},
      {"empty and white-space titles", "<dc:title/><dc:creator>   </dc:creator>", {"未命名 EPUB", ""}},
      {"first text child only", "<dc:title><span>inner</span> outer</dc:title>", {"outer", ""}},
      {"entities decoded", "<dc:title>A &amp; B</dc:title>", {"A & B", ""}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    // No manifest items are given, so title and author cannot depend on any.
    auto metadata = read_epub_metadata(write_epub(dir, {.package = opf(c.metadata, "")}));
    ASSERT_TRUE(metadata) << c.name << ": " << debug_string(metadata.error());
    EXPECT_EQ(metadata->title, c.expected.title) << c.name;
    EXPECT_EQ(metadata->author, c.expected.author) << c.name;
  }
}

TEST(epub_package, href_resolution_and_cover_extensions) {
  struct Case {
    const char* package_path;
    const char* href;
    const char* entry;  // null: "EPUB 封面路径无效"
  };
  // Surplus ".." steps stop at the archive root, so four of them from OEBPS still give "x.jpg".
  // Backslashes count as slashes, which makes "\cover.jpg" rooted and refused. A rooted package
  // path is refused as well, even with a plain href. Fragment and query text stays part of the
  // name.
  const Case cases[] = {
      {"OEBPS/content.opf", "../Images/cover.jpg", "Images/cover.jpg"},
      {"OEBPS/content.opf", "images\\cover.png", "OEBPS/images/cover.png"},
      {"OEBPS/content.opf", "../../../../x.jpg", "x.jpg"},
      {"OEBPS/content.opf", "./a//b/./c.jpg", "OEBPS/a/b/c.jpg"},
      {"content.opf", "cover.jpg", "cover.jpg"},
      {"a/b/content.opf", "c.jpg#frag?q", "a/b/c.jpg#frag?q"},
      {"OEBPS/content.opf", "/cover.jpg", nullptr},
      {"OEBPS/content.opf", "\\cover.jpg", nullptr},
      {"/abs/content.opf", "cover.jpg", nullptr},
      {"content.opf", "C:/cover.jpg", nullptr},
  };
  for (const auto& c : cases) {
    // Resolution works on the two strings alone; no archive is needed, and percent signs are not
    // covered here.
    auto entry = resolve_epub_href(c.package_path, c.href);
    if (c.entry) {
      ASSERT_TRUE(entry) << c.href;
      EXPECT_EQ(*entry, c.entry) << c.href;
    } else {
      ASSERT_FALSE(entry) << c.href;
      EXPECT_EQ(entry.error(), LibraryError::invalid_archive("EPUB 封面路径无效"));
    }
  }
  // Letter case is ignored and "jpeg" is shortened to "jpg", so both spellings lead to one output
  // name.
  EXPECT_EQ(cover_extension_from_name("a/Cover.JPEG"), "jpg");
  EXPECT_EQ(cover_extension_from_name("x.jpg"), "jpg");
  EXPECT_EQ(cover_extension_from_name("x.PNG"), "png");
  EXPECT_EQ(cover_extension_from_name("x.webp"), "webp");
  EXPECT_EQ(cover_extension_from_name("x.gif"), std::nullopt);
  // An extension needs a dot within the last path component and a name in front of it. That rules
  // out "jpg", "dir.jpg/x" and ".jpg".
  EXPECT_EQ(cover_extension_from_name("jpg"), std::nullopt);
  EXPECT_EQ(cover_extension_from_name("dir.jpg/x"), std::nullopt);
  EXPECT_EQ(cover_extension_from_name(".jpg"), std::nullopt);
}

}  // namespace
}  // namespace brelm
