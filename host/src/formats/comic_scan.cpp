/*
 * Finds the volumes in a picked path by recursion. scan_comic_source sorts a folder's entries,
 * collects images as pages and calls itself for subfolders and archives; scan_archive unpacks an
 * archive and hands the unpacked folder back to scan_comic_source. The depth and one shared visit
 * counter run through both, so nesting by folders and by archives is bounded together. Child
 * volumes are flattened into one list. preview_comic_import runs the same scan in a scratch folder
 * and keeps only titles and page counts.
 */
#include "formats/comic_scan.hpp"

#include <algorithm>
#include <fstream>

#include "core/json/json_text.hpp"
#include "formats/comic_archive.hpp"
#include "formats/comic_names.hpp"
#include "formats/import_staging.hpp"
#include "platform/crypto.hpp"

namespace brelm {
namespace fs = std::filesystem;
namespace {

constexpr const char* DEPTH_LIMIT = "目录层级或条目数量超过安全上限";

// A name as text: bytes that are not UTF-8 become U+FFFD.
std::string name_text(const fs::path& p) { return utf8_lossy(p.filename().string()); }

std::string stem_text(const fs::path& p) { return name_text(p.stem()); }

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

enum class Sniffed { Zip, Rar, Unknown };

// Many ".cbr" files are ZIPs and some ".cbz" files are RARs: the first bytes decide, the extension only when they say
// nothing.
Sniffed sniff_archive(const fs::path& archive) {
  char head[7] = {};
  // Four bytes are enough for a ZIP signature; a shorter or unreadable file falls through to its
  // extension.
  if (std::ifstream in(archive, std::ios::binary); in.read(head, sizeof head) || in.gcount() >= 4) {
    std::string_view h(head, sizeof head);
    // The second signature is that of a ZIP with no entries.
    if (h.starts_with("PK\x03\x04") || h.starts_with("PK\x05\x06")) return Sniffed::Zip;
    // These six bytes open both RAR 4 and RAR 5 files.
    if (h.starts_with(std::string_view("Rar!\x1a\x07", 6))) return Sniffed::Rar;
  }
  std::string ext = lower_extension(archive);
  if (ext == "zip" || ext == "cbz") return Sniffed::Zip;
  if (ext == "rar" || ext == "cbr") return Sniffed::Rar;
  return Sniffed::Unknown;
}

LibraryResult<std::vector<ComicSourceVolume>> scan_archive(const fs::path& archive, const fs::path& extraction,
                                                           unsigned depth, std::uint64_t& visits) {
  fs::path unpacked = extraction / new_uuid_v4();
  std::error_code ec;
  fs::create_directories(unpacked, ec);
  if (ec) return LibraryError::io(ec);
  // Starts as the error an Unknown archive returns, since that case leaves it untouched.
  LibraryResult<void> extracted = LibraryError::other("请选择图片目录、ZIP/CBZ 或 RAR/CBR");
  switch (sniff_archive(archive)) {
    case Sniffed::Zip: extracted = extract_zip_comic(archive, unpacked); break;
    case Sniffed::Rar: extracted = extract_rar_comic(archive, unpacked); break;
    case Sniffed::Unknown: break;
  }
  if (!extracted) return extracted.error();
  // The unpacked folder counts as one level deeper, so each archive inside an archive uses up two
  // levels.
  auto volumes = scan_comic_source(unpacked, extraction, depth + 1, visits);
  if (!volumes) return volumes.error();
  // The volume of top-level images carries the unpacked folder's (random) name: it and a lone volume take the
  // archive's stem instead.
  std::string unpacked_name = name_text(unpacked);
  std::string stem = stem_text(archive);
  // For "Foo.cbz", top-level pages beside a folder "Extra" give "Foo" and "Extra"; a single folder
  // "Ch1" alone gives just "Foo".
  for (auto& v : *volumes)
    if (v.title == unpacked_name || volumes->size() == 1) v.title = stem;
  return volumes;
}

}  // namespace

LibraryResult<std::vector<ComicSourceVolume>> scan_comic_source(const fs::path& source, const fs::path& extraction,
                                                                unsigned depth, std::uint64_t& visits) {
  // Counts folders and archives, but not the images inside a folder, which the loop below collects
  // without a call.
  ++visits;
  if (depth > COMIC_MAX_DEPTH || visits > COMIC_MAX_VISITS) return LibraryError::archive_limit(DEPTH_LIMIT);
  std::error_code ec;
  // Does not follow links, so a link is seen as one and refused.
  auto status = fs::symlink_status(source, ec);
  if (ec) return LibraryError::io(ec);
  if (fs::is_symlink(status)) return LibraryError::other("漫画导入不接受符号链接");

  if (fs::is_regular_file(status)) {
    if (comic_image_extension(source)) return std::vector<ComicSourceVolume>{{"单卷", {source}}};
    if (!is_comic_archive_extension(source)) return LibraryError::other("请选择图片目录、ZIP/CBZ 或 RAR/CBR");
    return scan_archive(source, extraction, depth, visits);
  }

  struct Entry {
    fs::directory_entry entry;
    std::string name;
  };
  std::vector<Entry> entries;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back({*it, name_text(it->path())});
  if (ec) return LibraryError::io(ec);
  // Page order and volume order both come from this sort, so it has to precede the loop.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return natural_less(a.name, b.name); });

  std::vector<fs::path> pages;
  std::vector<ComicSourceVolume> children;
  for (const auto& e : entries) {
    // Skipped before the link check, so a hidden link does not fail the import.
    if (e.name.starts_with(".") || e.name == "__MACOSX") continue;
    auto st = e.entry.symlink_status(ec);
    if (ec) return LibraryError::io(ec);
    if (fs::is_symlink(st)) return LibraryError::other("漫画目录包含链接，请使用实际文件");
    const fs::path& path = e.entry.path();
    LibraryResult<std::vector<ComicSourceVolume>> child = std::vector<ComicSourceVolume>{};
    if (fs::is_directory(st)) {
      child = scan_comic_source(path, extraction, depth + 1, visits);
    } else if (fs::is_regular_file(st)) {
      std::string ext = lower_extension(path);
      if (ext == "epub" || ext == "pdf") return LibraryError::other("目录内的 PDF/EPUB 请通过漫画文件入口单独导入");
      if (comic_image_extension(path)) {
        pages.push_back(path);
        continue;
      }
      if (!is_comic_archive_extension(path) || is_later_rar_volume(path)) continue;
      child = scan_comic_source(path, extraction, depth + 1, visits);
    } else {
      continue;
    }
    if (!child) {
      // A folder or archive without pages is passed over; any other error ends the whole scan.
      if (child.error().kind() == LibraryError::Kind::EmptyComic) continue;
      return child.error();
    }
    for (auto& v : *child) children.push_back(std::move(v));
  }

  std::string title = name_text(source);
  if (!children.empty()) {
    // Beside child volumes, "cover.jpg" or "folder.png" does not become a volume of its own;
    // without children it stays an ordinary page.
    std::erase_if(pages, [](const fs::path& p) {
      std::string stem = lower_ascii(p.stem().string());
      return stem == "cover" || stem == "folder";
    });
    if (pages.empty()) return children;
    // The remaining loose images form their own volume, first in the list whatever the folder is
    // called.
    children.insert(children.begin(), ComicSourceVolume{title, std::move(pages)});
    return children;
  }
  if (pages.empty()) return LibraryError::empty_comic();
  return std::vector<ComicSourceVolume>{{title, std::move(pages)}};
}

LibraryResult<std::vector<ComicImportPreview>> preview_comic_import(const fs::path& scratch_parent,
                                                                    const std::vector<std::string>& paths) {
  if (paths.size() > MAX_COMIC_PREVIEW_PATHS) return LibraryError::other("一次最多导入 100 部漫画");
  std::vector<ComicImportPreview> out;
  for (const auto& given : paths) {
    fs::path path(given);
    std::error_code ec;
    // One scratch folder per path, alive until the end of the iteration; the entry holds only text
    // and counts, so it needs no unpacked file later.
    auto scratch = StagingFolder::create(scratch_parent);
    if (!scratch) return scratch.error();
    const fs::path& temp = scratch->path();

    ComicImportPreview entry{given, name_text(path), {}};
    std::string ext = lower_extension(path);
    if (fs::is_regular_file(path, ec) && (ext == "epub" || ext == "pdf")) {
      // These files are not opened: "a.PDF" becomes one volume titled "PDF" with 0 pages.
      std::string written = path.extension().string();
      entry.volumes.push_back({written.empty() ? written : written.substr(1), 0});
    } else {
      // Starts from 0 for each path, so a large comic does not use up the limit of the next.
      std::uint64_t visits = 0;
      auto volumes = scan_comic_source(path, temp, 0, visits);
      if (!volumes) return volumes.error();
      for (const auto& v : *volumes) entry.volumes.push_back({v.title, static_cast<std::uint32_t>(v.pages.size())});
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace brelm
