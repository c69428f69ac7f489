// The mapping of a publication row into the library record.
#include "db/publication_row.hpp"

#include <cstdint>

#include "platform/files.hpp"
#include "platform/text.hpp"

namespace brelm {
namespace {

// Only the first fault is kept: once `fault` is set, a later NULL leaves its message alone. The
// text is assigned either way, so a reused record does not carry over the previous row's value.
void assign_required(const Row& r, int column, std::string& out, std::optional<std::string>& fault) {
  if (r.is_null(column) && !fault) fault = "NULL in a required text column " + std::to_string(column);
  out.assign(r.text_view(column));
}

}  // namespace

void fill_publication_summary(const Row& r, JoinedColumns joined, const std::string& data_root, PublicationSummary& s,
                              std::optional<std::string>& fault) {
  assign_required(r, ID, s.id, fault);
  assign_required(r, KIND, s.kind, fault);
  assign_required(r, FORMAT, s.format, fault);
  assign_required(r, TITLE, s.title, fault);
  s.author.assign(r.text_view(AUTHOR));
  s.progress = joined.progression.value_or(0.0);
  s.cover_path = r.is_null(COVER) ? std::nullopt : join_data_root_text(data_root, r.text_view(COVER));
  s.source_path = join_data_root_text(data_root, joined.managed_relative_path).value_or("");
  // Cleared first because the record is reused: without this, a row with a NULL page count would
  // show the count of the row before it.
  s.page_count.reset();
  if (auto pages = r.optional_integer(PAGES)) {
    // The range is tested before the cast, which would otherwise wrap: 4294967296 would become 0
    // pages.
    if (*pages >= 0 && *pages <= UINT32_MAX)
      s.page_count = static_cast<std::uint32_t>(*pages);
    else if (!fault)
      fault = "page count out of range";
  }
  assign_required(r, CREATED, s.created_at, fault);
  s.last_opened_at = std::move(joined.read_at);
  s.file_unavailable = joined.file_unavailable;
  assign_required(r, COVER_SOURCE, s.cover_source, fault);
  // Needs `title` and `format` from this same row, so it must stay below their assignments.
  if (r.is_null(FILE_NAME))
    s.source_file_name = fallback_source_file_name(s.title, s.format);
  else
    s.source_file_name.assign(r.text_view(FILE_NAME));
}

std::string fallback_source_file_name(std::string_view title, std::string_view format) {
  std::string upper(format);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static const std::pair<std::string_view, std::string_view> extensions[] = {
      {"EPUB", ".epub"}, {"TXT", ".txt"}, {"PDF", ".pdf"}, {"MOBI", ".mobi"}, {"AZW", ".azw"},
      {"AZW3", ".azw3"}, {"FB2", ".fb2"}, {"CBZ", ".cbz"}, {"ZIP", ".zip"}};
  std::string_view ext;
  for (auto [f, e] : extensions)
    if (upper == f) ext = e;
  // With the format "cbz", the title " Vol. 1. . " is cut to "Vol. 1" and gives "Vol. 1.cbz". A
  // title made only of dots and blanks leaves just the extension.
  std::string name = trim_unicode_space(title);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name + std::string(ext);
}

}  // namespace brelm
