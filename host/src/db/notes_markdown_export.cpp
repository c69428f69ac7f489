// The notes Markdown export (see notes_markdown_export.hpp). The whole document is built in memory while the images
// are copied, and written only when every image copy succeeded.
#include "db/notes_markdown_export.hpp"

#include <algorithm>
#include <compare>
#include <limits>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "core/utf8.hpp"
#include "db/reader_notes.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace brelm {
namespace fs = std::filesystem;

namespace {

bool has_visible_text(std::string_view text) { return !trim_unicode_space(text).empty(); }

// n + 1 in decimal, without wrapping at the largest value.
std::string one_based(std::uint64_t n) {
  if (n == std::numeric_limits<std::uint64_t>::max()) return "18446744073709551616";
  return std::to_string(n + 1);
}

std::optional<std::uint64_t> non_negative_integer(const boost::json::value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_uint64()) return v->as_uint64();
  if (v->is_int64() && v->as_int64() >= 0) return static_cast<std::uint64_t>(v->as_int64());
  return std::nullopt;
}

std::string image_extension(const fs::path& image) {
  std::string ext = image.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (ext.empty() || !is_valid_utf8(ext)) return "png";
  return ext;
}

std::string three_digits(std::size_t n) {
  std::string text = std::to_string(n);
  if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
  return text;
}

std::optional<double> locator_number(const boost::json::object& object, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const auto* v = object.if_contains(name);
    if (v != nullptr && v->is_number()) return v->to_number<double>();
  }
  return std::nullopt;
}

// The steps of an EPUB CFI as numbers, the indirections and a range's start joined, character offsets as the
// last step: "epubcfi(/6/4[c]!/4/2,/1:10,/1:20)" gives 6 4 4 2 1 10. Numbers compare where CFI texts cannot
// ("/10" sorts before "/8" as text). Assertions, spatial and temporal parts are skipped; nothing for a text that
// is not a CFI.
std::optional<std::vector<std::uint64_t>> cfi_steps(std::string_view cfi) {
  constexpr std::uint64_t STEP_CAP = std::numeric_limits<std::uint64_t>::max() / 10 - 1;
  constexpr std::string_view OPEN = "epubcfi(";
  if (!cfi.starts_with(OPEN) || !cfi.ends_with(')')) return std::nullopt;
  cfi = cfi.substr(OPEN.size(), cfi.size() - OPEN.size() - 1);
  if (const std::size_t end_of_start = cfi.find(',', cfi.find(',') + 1); end_of_start != std::string_view::npos) {
    cfi = cfi.substr(0, end_of_start);
  }
  std::vector<std::uint64_t> steps;
  std::size_t i = 0;
  while (i < cfi.size()) {
    const char c = cfi[i++];
    if (c == '[') {
      while (i < cfi.size() && cfi[i] != ']') i += cfi[i] == '^' ? 2 : 1;
      ++i;
    } else if (c == '/' || c == ':') {
      std::uint64_t n = 0;
      bool digits = false;
      for (; i < cfi.size() && cfi[i] >= '0' && cfi[i] <= '9'; ++i, digits = true) {
        if (n < STEP_CAP) n = n * 10 + static_cast<unsigned>(cfi[i] - '0');
      }
      if (!digits) return std::nullopt;
      steps.push_back(n);
    } else if (c == '~' || c == '@') {
      break;
    } else if (c != '!' && c != ',') {
      return std::nullopt;
    }
  }
  if (steps.size() < 2) return std::nullopt;
  return steps;
}

// Where an annotation sits in its book: the page or section first, then the place inside it (a text note that keeps
// its place has the progression there unrounded, then its offset in its block); an EPUB one by its CFI's spine step
// and then the CFI's order. One that names neither comes after the rest, in list order.
struct BookPosition {
  double part = 0;
  double within = 0;
  double offset = 0;
  std::vector<std::uint64_t> cfi;
  auto operator<=>(const BookPosition&) const = default;
};

BookPosition book_position(std::string_view locator_json) {
  constexpr double END = std::numeric_limits<double>::infinity();
  auto parsed = parse_json_strict(locator_json);
  if (!parsed || !parsed->is_object()) return {END, 0, 0, {}};
  const auto& object = parsed->as_object();
  if (const auto* cfi = object.if_contains("cfi"); cfi && cfi->is_string()) {
    if (auto steps = cfi_steps(cfi->as_string())) return {static_cast<double>((*steps)[1]), 0, 0, std::move(*steps)};
  }
  const auto part = locator_number(object, {"pageIndex", "sectionIndex", "spineIndex", "chapterIndex"});
  const auto within = locator_number(object, {"progression", "totalProgression", "offset", "charOffset"});
  const double offset = locator_number(object, {"anchorTextOffset"}).value_or(0);
  if (!part && within) return {-1, *within, offset, {}};
  return {part.value_or(END), within.value_or(0), offset, {}};
}

// A stored time as the reader's clock showed it, to the minute; a text that is not a time is written as it is.
std::string local_minute_text(std::string_view stored) {
  auto parsed = parse_stored_time(stored);
  return parsed ? format_local_minute(*parsed) : std::string(stored);
}

struct ImageFolder {
  fs::path path;
  std::string link_name;  // as written in the image links
};

void append_quote(std::string& out, const std::string& quote) {
  std::size_t start = 0;
  while (start < quote.size()) {
    std::size_t end = quote.find('\n', start);
    std::string_view line(quote.data() + start, (end == std::string::npos ? quote.size() : end) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += "> ";
    out += line;
    out += '\n';
    if (end == std::string::npos) break;
    start = end + 1;
  }
  out += '\n';
}

LibraryResult<void> append_note(std::string& out, const ReaderNote& note, std::size_t position,
                                const ImageFolder& folder) {
  const std::string place = escape_markdown_text(markdown_place_text(note.locator_json));
  out += "### " + std::string(note.annotation_kind == "note" ? "笔记" : "高亮") + " · " + place + "\n\n";
  out += "- 记录于：" + local_minute_text(note.created_at) + "\n";
  out += "- 更新于：" + local_minute_text(note.updated_at) + "\n";
  if (!note.tags.empty()) out += "- 标签：" + format_markdown_tags(note.tags) + "\n";
  out += '\n';
  if (has_visible_text(note.quote_text)) append_quote(out, note.quote_text);
  if (has_visible_text(note.note_text)) out += trim_unicode_space(note.note_text) + "\n\n";
  std::error_code ec;
  // The note id becomes part of a file name: an id that cannot name a file (one pulled from another device) gets
  // no image rather than a path of its own making.
  if (note.image_path && fs::exists(*note.image_path, ec) && is_valid_note_file_id(note.id)) {
    fs::create_directories(folder.path, ec);
    if (ec) return LibraryError::io(ec);
    const std::string name = three_digits(position) + "-" + note.id + "." + image_extension(*note.image_path);
    if (auto copied = copy_file_atomic(*note.image_path, folder.path / name); !copied) return copied.error();
    out += "![" + place + "](<" + folder.link_name + "/" + name + ">)\n\n";
  }
  out += "---\n\n";
  return {};
}

LibraryResult<std::string> build_document(const std::vector<ReaderNote>& notes, const ImageFolder& folder,
                                          SystemTime exported_at) {
  std::string out = "# Brelm Reader 阅读笔记\n\n";
  out += "- 导出时间：" + format_local_minute(exported_at) + "\n";
  out += "- 官方网站：" + std::string(BRELM_WEB_SITE) + "\n";
  out += "- 笔记与高亮：" + std::to_string(notes.size()) + " 条\n\n";

  std::vector<std::string> order;
  std::map<std::string, std::vector<const ReaderNote*>> groups;
  for (const auto& note : notes) {
    auto& group = groups[note.publication_id];
    if (group.empty()) order.push_back(note.publication_id);
    group.push_back(&note);
  }
  for (const auto& publication_id : order) {
    auto& group = groups[publication_id];
    std::vector<std::pair<BookPosition, const ReaderNote*>> placed;
    placed.reserve(group.size());
    for (const ReaderNote* note : group) placed.emplace_back(book_position(note->locator_json), note);
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < group.size(); ++i) group[i] = placed[i].second;
    const ReaderNote& first = *group.front();
    out += "## 《" + escape_markdown_text(first.publication_title) + "》\n\n";
    out += escape_markdown_text(first.publication_author) + " · " + first.format + " · " +
           std::to_string(group.size()) + " 条标注\n\n";
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (auto added = append_note(out, *group[i], i + 1, folder); !added) return added.error();
    }
  }
  return out;
}

}  // namespace

std::string escape_markdown_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '`' || c == '[' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

std::string format_markdown_tags(const std::vector<std::string>& tags) {
  std::string out;
  for (const auto& tag : tags) {
    if (!out.empty()) out += ' ';
    out += "`" + escape_markdown_text(tag) + "`";
  }
  return out;
}

std::string markdown_place_text(std::string_view locator_json) {
  auto parsed = parse_json_strict(locator_json);
  if (!parsed || !parsed->is_object()) return "正文";
  const auto& object = parsed->as_object();
  if (auto page = non_negative_integer(object.if_contains("pageIndex"))) return "第 " + one_based(*page) + " 页";
  if (const auto* title = object.if_contains("chapterTitle"); title && title->is_string()) {
    std::string trimmed = trim_unicode_space(title->as_string());
    if (!trimmed.empty()) return trimmed;
  }
  if (auto section = non_negative_integer(object.if_contains("sectionIndex"))) {
    return "第 " + one_based(*section) + " 节";
  }
  return "正文";
}

std::string markdown_document_stem(const fs::path& target) {
  if (!target.has_filename()) return MARKDOWN_DEFAULT_STEM;
  const std::string stem = target.stem().string();
  if (!is_valid_utf8(stem) || !has_visible_text(stem)) return MARKDOWN_DEFAULT_STEM;
  return stem;
}

LibraryResult<std::uint64_t> export_notes_markdown(const AppState& state, const MarkdownExportRequest& request,
                                                   const NotePageSources& sources,
                                                   std::optional<SystemTime> exported_at) {
  auto refreshed = refresh_page_note_images(state, NoteImageRefresh{request.publication_id, false, false}, sources);
  if (!refreshed) return refreshed.error();
  auto notes = query_notes(state, request.publication_id);
  if (!notes) return notes.error();
  if (request.note_ids) {
    const std::set<std::string> wanted(request.note_ids->begin(), request.note_ids->end());
    std::erase_if(*notes, [&](const ReaderNote& note) { return !wanted.contains(note.id); });
  }
  if (notes->empty()) return LibraryError::other(MARKDOWN_EXPORT_EMPTY);
  const fs::path parent = request.target.parent_path();
  std::error_code ec;
  if (parent.empty() || !fs::is_directory(parent, ec)) return LibraryError::other(MARKDOWN_EXPORT_NO_FOLDER);

  const std::string folder_name = markdown_document_stem(request.target) + "_assets";
  std::string link_name = folder_name;
  for (char& c : link_name) {
    if (c == '\\') c = '/';
  }
  const ImageFolder folder{parent / folder_name, link_name};
  auto document = build_document(*notes, folder, exported_at.value_or(now()));
  if (!document) return document.error();
  if (auto written = write_file_atomic(request.target, *document); !written) return written.error();
  return static_cast<std::uint64_t>(notes->size());
}

}  // namespace brelm
