// EPUB container, package document, metadata and cover. Only three entries are ever read (container, package
// document, cover); the XML documents are held in memory under 4 MiB each and the cover is streamed to disk.
#include "formats/epub_package.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <system_error>
#include <vector>

#include "core/utf8.hpp"
#include "formats/cover_pixels.hpp"
#include "formats/kindle_file.hpp"
#include "platform/archive_reader.hpp"
#include "platform/files.hpp"

namespace brelm {
namespace {

// Reads an EPUB's package document out of its zip archive, takes the title, author and cover
// reference from it, and copies the cover image into a folder. Control runs from the container to
// the package document it names, then to the parsed tree, whose manifest yields a cover href that
// is resolved to an archive entry name. The XML reads and the cover copy each open a reader of
// their own, and an entry must be found before its data is read. Failures travel back as
// LibraryResult errors, while a book that names no cover is a success with an empty value.
constexpr std::string_view XML_TOO_LARGE = "XML 元数据过大";
constexpr std::string_view COVER_TOO_LARGE = "EPUB 封面超过 24MB";
constexpr std::string_view BAD_COVER_PATH = "EPUB 封面路径无效";
constexpr std::string_view BAD_COVER_TYPE = "EPUB 封面格式不受支持";

// Decodes one code point at `i` of valid UTF-8; `len` receives its byte count, 0 when the bytes are not UTF-8.
std::uint32_t decode_utf8(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the length; a continuation byte or any other value that
  // cannot start a sequence gives 0.
  len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    len = 0;
    return 0;
  }
  // Keeps only the payload bits of the lead byte, and each continuation byte then adds six. E3 80
  // 80 starts as 3, becomes 0xC0 and ends as 0x3000, the ideographic space.
  std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      len = 0;
      return 0;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Indexed by length: the smallest code point that needs that many bytes, so overlong forms are
  // refused along with surrogates and values past U+10FFFF. The code point is still returned in
  // that case, so callers must test `len` as well.
  static constexpr std::uint32_t MIN_FOR_LEN[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < MIN_FOR_LEN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) len = 0;
  return cp;
}

bool is_unicode_space(std::uint32_t cp) {
  // These are the code points with Unicode's White_Space property, which takes in the no-break
  // space (U+00A0) but not the zero-width space (U+200B).
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string trim_unicode(std::string_view s) {
  // The `len > 0` test in the loop below matters for progress: the overlong pair C0 A0 decodes to
  // 0x20 with length 0, and without the test `begin` would never move.
  std::size_t begin = 0, len = 0;
  while (begin < s.size() && is_unicode_space(decode_utf8(s, begin, len)) && len > 0) begin += len;
  std::size_t end = s.size();
  while (end > begin) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, because a code point can
    // only be decoded from its start.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_unicode_space(decode_utf8(s, start, len)) || len == 0) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string epub_ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    // Only A-Z change, whatever the locale; the bytes of multi-byte UTF-8 characters are all above
    // 0x7F and stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool has_token(std::string_view list, std::string_view token) {
  // Compares whole tokens in exact letter case: "nav cover-image" holds "cover-image", while
  // "cover-image-old" does not. An empty list holds nothing.
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_ascii_space(list[i])) ++i;
    std::size_t j = i;
    while (j < list.size() && !is_ascii_space(list[j])) ++j;
    if (j > i && list.substr(i, j - i) == token) return true;
    i = j;
  }
  return false;
}

// "%XX" sequences decoded; none when nothing was decoded or the result is not UTF-8 text.
std::optional<std::string> percent_decoded(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  bool changed = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs both hex digits inside the text, so "%2" at the end or "%zz" is copied
    // literally and does not count as a change.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
      changed = true;
    } else {
      out += s[i];
    }
  }
  // An unchanged name gives none, which spares the caller a second lookup of the name it has just
  // failed to find.
  if (!changed || !is_valid_utf8(out) || out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

void visit_elements(const XmlElement& root, const std::function<bool(const XmlElement&)>& visit) {
  // An explicit stack keeps deeply nested documents off the call stack. Children are pushed in
  // reverse so that the first child is popped first, which gives document order; the searches for
  // a first match depend on it.
  std::vector<const XmlElement*> stack{&root};
  while (!stack.empty()) {
    const XmlElement* e = stack.back();
    stack.pop_back();
    // A false answer from the visitor ends the whole walk, not just this branch.
    if (!visit(*e)) return;
    const auto children = e->child_elements();
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

LibraryResult<XmlElement> parse_epub_xml(std::string_view text) {
  XmlParseOptions options;
  options.forced_encoding = "UTF-8";  // the text was read and checked as UTF-8
  auto parsed = parse_xml(text, options);
  if (!parsed) return LibraryError::invalid_archive(xml_error_text(parsed.error()));
  return std::move(*parsed);
}

// Streams the cover entry to a temporary sibling of `target` and renames it into place.
LibraryResult<void> copy_cover(ArchiveReader& reader, const std::filesystem::path& target) {
  const auto temporary = temporary_sibling(target);
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  // `errno` may be 0 after a stream failure, and an error code of 0 would read as success, so EIO
  // stands in for it.
  if (!out) return LibraryError::io(std::error_code(errno ? errno : EIO, std::generic_category()));
  auto copied = reader.read_data(
      [&out](std::string_view chunk) -> LibraryResult<void> {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!out) return LibraryError::io(std::error_code(errno ? errno : EIO, std::generic_category()));
        return {};
      },
      EPUB_COVER_LIMIT, LibraryError::archive_limit(std::string(COVER_TOO_LARGE)));
  // Closing flushes the last buffered bytes, so a full disk may only show here; the stream has to
  // be checked after this call. The file must also be closed before it is removed or renamed,
  // which Windows refuses for a file held open this way.
  out.close();
  if (!copied || !out) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    // The write failure is tested first. Past this line the stream is good, so `copied` must be
    // the part that failed and its error can be read.
    if (!out) return LibraryError::io("cover file could not be written");
    // Damaged entry data is a failed copy, reported like a failed write.
    if (copied.error().kind() == LibraryError::Kind::Zip) return LibraryError::io(copied.error().detail());
    return copied.error();
  }
  return commit_temporary_file(temporary, target);
}

// An archive entry name with its matching extension, already reduced to "jpg", "png" or "webp".
struct CoverEntry {
  std::string name;
  std::string extension;
};

LibraryResult<CoverEntry> cover_entry_for(std::string_view package_path, std::string_view href) {
  // The extension is taken from the resolved name, so both describe the same entry. The raw href
  // and its percent-decoded form both come through here and meet the same path checks.
  auto name = resolve_epub_href(package_path, href);
  if (!name) return name.error();
  auto extension = cover_extension_from_name(*name);
  if (!extension) return LibraryError::invalid_archive(std::string(BAD_COVER_TYPE));
  return CoverEntry{std::move(*name), std::move(*extension)};
}

}  // namespace

LibraryResult<std::string> read_archive_xml(const std::filesystem::path& epub, std::string_view entry_name) {
  auto reader = ArchiveReader::open(epub, ArchiveFormat::Zip);
  if (!reader) return reader.error();
  auto entry = reader->find_entry(entry_name);
  if (!entry) return entry.error();
  // The lookup has two layers: an error means the search itself failed, while an empty value means
  // it ran and found no such entry.
  if (!*entry) return LibraryError::zip(std::string(ARCHIVE_ENTRY_NOT_FOUND));
  auto text = reader->read_data(EPUB_XML_LIMIT, LibraryError::archive_limit(std::string(XML_TOO_LARGE)));
  if (!text) {
    // Damaged data is a failed read of the document, not a missing one.
    if (text.error().kind() == LibraryError::Kind::Zip) return LibraryError::io(text.error().detail());
    return text.error();
  }
  // parse_epub_xml forces UTF-8 on the strength of this check, so text must not reach it by a way
  // that skips the check.
  if (!is_valid_utf8(*text)) return LibraryError::io("stream did not contain valid UTF-8");
  return std::move(*text);
}

LibraryResult<EpubPackage> read_epub_package(const std::filesystem::path& epub) {
  auto container_text = read_archive_xml(epub, "META-INF/container.xml");
  if (!container_text) return container_text.error();
  auto container = parse_epub_xml(*container_text);
  if (!container) return container.error();
  const XmlElement* rootfile = find_first_element(*container, "rootfile");
  // This pointer leads into the tree held by `container`, which must stay alive until the path is
  // copied into the result.
  const std::string* full_path = rootfile ? rootfile->attribute("full-path") : nullptr;
  if (!full_path) return LibraryError::invalid_archive("EPUB 缺少 OPF 路径");

  auto package_text = read_archive_xml(epub, *full_path);
  if (!package_text) return package_text.error();
  auto document = parse_epub_xml(*package_text);
  if (!document) return document.error();
  return EpubPackage{*full_path, std::move(*document)};
}

EpubMetadata epub_metadata_of(const XmlElement& document) {
  EpubMetadata metadata;
  const XmlElement* title = find_first_element(document, "title");
  const std::string* title_text = title ? title->first_text() : nullptr;
  // Trimming comes before the empty test, so a title made only of white space gets the placeholder
  // too. The author has no placeholder and stays empty.
  metadata.title = title_text ? trim_unicode(*title_text) : std::string();
  if (metadata.title.empty()) metadata.title = "未命名 EPUB";
  const XmlElement* creator = find_first_element(document, "creator");
  const std::string* creator_text = creator ? creator->first_text() : nullptr;
  if (creator_text) metadata.author = trim_unicode(*creator_text);
  return metadata;
}

LibraryResult<EpubMetadata> read_epub_metadata(const std::filesystem::path& epub) {
  auto package = read_epub_package(epub);
  if (!package) return package.error();
  return epub_metadata_of(package->document);
}

std::optional<std::string> find_epub_cover_href(const XmlElement& document) {
  std::optional<std::string> meta_cover_id;
  visit_elements(document, [&](const XmlElement& e) {
    if (e.local != "meta") return true;
    const std::string* name = e.attribute("name");
    if (!name || epub_ascii_lower(*name) != "cover") return true;
    // The first meta element named "cover", in any letter case, ends the search even when it has
    // no content; the id then stays unset.
    if (const std::string* content = e.attribute("content")) meta_cover_id = *content;
    return false;
  });

  std::optional<std::string> href;
  visit_elements(document, [&](const XmlElement& e) {
    if (e.local != "item") return true;
    const std::string* properties = e.attribute("properties");
    const std::string* id = e.attribute("id");
    // Both markers are tested in one pass, so the first item in document order that carries either
    // of them wins.
    const bool marked =
        (properties && has_token(*properties, "cover-image")) || (meta_cover_id && id && *id == *meta_cover_id);
    if (!marked) return true;
    // A marked item without an href still ends this pass, and the search goes on to the name-based
    // fallback below.
    if (const std::string* h = e.attribute("href")) href = *h;
    return false;
  });
  if (href) return href;

  // Books without cover markers often still name their cover image "cover".
  visit_elements(document, [&](const XmlElement& e) {
    if (e.local != "item") return true;
    const std::string* media_type = e.attribute("media-type");
    if (!media_type || media_type->rfind("image/", 0) != 0) return true;
    const std::string* id = e.attribute("id");
    const std::string* h = e.attribute("href");
    // The space keeps a match from forming across the join: id "disco" and href "ver.png" would
    // otherwise read "discover.png" and count as a cover.
    const std::string key = epub_ascii_lower((id ? *id : "") + " " + (h ? *h : ""));
    if (key.find("cover") == std::string::npos) return true;
    if (h) href = *h;
    return false;
  });
  return href;
}

LibraryResult<std::string> resolve_epub_href(std::string_view package_path, std::string_view href) {
  const auto slash = package_path.rfind('/');
  // Starts from the package document's folder. "OEBPS/content.opf" with "..\Images\cover.jpg"
  // joins to "OEBPS/../Images/cover.jpg" and ends as "Images/cover.jpg".
  std::string joined(slash == std::string_view::npos ? std::string_view() : package_path.substr(0, slash));
  std::string relative(href);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  // A rooted href or one with a Windows drive prefix ("C:") would leave the package: it never names an entry.
  const auto has_drive = [](std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z');
  };
  // The href is tested before joining, because a folder put in front of it would hide a leading
  // "/" or "C:".
  if ((!relative.empty() && relative.front() == '/') || has_drive(relative)) {
    return LibraryError::invalid_archive(std::string(BAD_COVER_PATH));
  }
  if (!joined.empty()) joined += '/';
  joined += relative;
  // The second test catches a package path that is itself rooted or has a drive prefix.
  if ((!joined.empty() && joined.front() == '/') || has_drive(joined)) {
    return LibraryError::invalid_archive(std::string(BAD_COVER_PATH));
  }

  // The pieces are views into `joined`, which must not change until the name has been built.
  std::vector<std::string_view> kept;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const auto end = std::min(rest.find('/'), rest.size());
    const auto piece = rest.substr(0, end);
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // At the root there is nothing left to pop, so an extra ".." is dropped: "../../cover.jpg"
      // from "OEBPS" gives "cover.jpg".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(piece);
  }
  std::string name;
  for (const auto piece : kept) {
    if (!name.empty()) name += '/';
    name += piece;
  }
  return name;
}

std::optional<std::string> cover_extension_from_name(std::string_view name) {
  const auto slash = name.rfind('/');
  // Only the last component counts, so the dot in "v1.png/cover" is not taken for an extension.
  const auto last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = last.rfind('.');
  // A name whose only dot is its first character (".jpg") has no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string extension = epub_ascii_lower(last.substr(dot + 1));
  if (extension == "jpg" || extension == "jpeg") return "jpg";
  if (extension == "png" || extension == "webp") return extension;
  return std::nullopt;
}

LibraryResult<std::optional<std::filesystem::path>> extract_epub_cover(const std::filesystem::path& book_path,
                                                                       const std::filesystem::path& folder) {
  using Cover = std::optional<std::filesystem::path>;
  auto package = read_epub_package(book_path);
  if (!package) return package.error();
  const auto href = find_epub_cover_href(package->document);
  if (!href) return Cover();
  auto cover = cover_entry_for(package->path, *href);
  if (!cover) return cover.error();

  auto reader = ArchiveReader::open(book_path, ArchiveFormat::Zip);
  if (!reader) return reader.error();
  auto entry = reader->find_entry(cover->name);
  if (!entry) return entry.error();
  if (!*entry) {
    // Many books percent-encode their hrefs (a space as %20) while the archive holds the plain name.
    const auto decoded = percent_decoded(*href);
    // The href is decoded before it is resolved, so an escaped ".." or "/" is treated as a path
    // part. The default error only fills the failed case and is never reported: any failure here
    // becomes "entry not found".
    auto fallback = decoded ? cover_entry_for(package->path, *decoded) : LibraryResult<CoverEntry>(LibraryError());
    if (!fallback) return LibraryError::zip(std::string(ARCHIVE_ENTRY_NOT_FOUND));
    reader = ArchiveReader::open(book_path, ArchiveFormat::Zip);
    if (!reader) return reader.error();
    entry = reader->find_entry(fallback->name);
    if (!entry) return entry.error();
    if (!*entry) return LibraryError::zip(std::string(ARCHIVE_ENTRY_NOT_FOUND));
    // The extension must follow the entry that was found, since the target file name is built from
    // it.
    cover = std::move(fallback);
  }
  // Refuses a declared oversize before a file is created. An entry without a declared size counts
  // as 0 here and is left to the limit inside copy_cover.
  if ((*entry)->declared_size.value_or(0) > EPUB_COVER_LIMIT) {
    return LibraryError::archive_limit(std::string(COVER_TOO_LARGE));
  }
  // The book supplies only the extension, one of three fixed values; no other part of its entry
  // name reaches the file system.
  const auto target = folder / ("cover." + cover->extension);
  if (auto r = copy_cover(*reader, target); !r) return r.error();
  // A cover past the pixel bound is no cover: the windows would decode it whole.
  if (!cover_file_within_pixel_bound(target)) {
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    return Cover();
  }
  return Cover(target);
}

LibraryResult<std::optional<std::filesystem::path>> extract_embedded_cover(std::string_view format,
                                                                           const std::filesystem::path& book_path,
                                                                           const std::filesystem::path& folder) {
  // Format codes are compared exactly, so one in lower case gets the no-cover answer at the end.
  if (format == "EPUB") return extract_epub_cover(book_path, folder);
  if (format == "MOBI" || format == "AZW3" || format == "AZW") return extract_kindle_cover(book_path, folder);
  return std::optional<std::filesystem::path>();
}

}  // namespace brelm
