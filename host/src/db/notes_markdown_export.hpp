// The Markdown export of notes and highlights: one document at the path the user chose, grouped by publication,
// with the page images of page notes copied into "<stem>_assets" beside it. The document and every image are written
// to a temporary sibling and renamed, so a failed export never leaves a half-written file in place of an old one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "db/note_images.hpp"
#include "platform/clock.hpp"

namespace brelm {

inline constexpr const char* MARKDOWN_EXPORT_EMPTY = "没有可导出的笔记或高亮";
inline constexpr const char* MARKDOWN_EXPORT_NO_FOLDER = "导出目录不存在";
inline constexpr const char* MARKDOWN_DEFAULT_STEM = "Brelm Reader 阅读笔记";
inline constexpr const char* BRELM_WEB_SITE = "https://brelm.app";

struct MarkdownExportRequest {
  std::filesystem::path target;
  std::optional<std::string> publication_id;        // none: every publication
  std::optional<std::vector<std::string>> note_ids;  // when given (even empty), only these notes
};

// The body of "export_reader_notes_markdown": returns the number of notes written. `exported_at` fixes the time
// written in the document (the current time when none).
LibraryResult<std::uint64_t> export_notes_markdown(const AppState& state, const MarkdownExportRequest& request,
                                                   const NotePageSources& sources = {},
                                                   std::optional<SystemTime> exported_at = std::nullopt);

// Backslash, backquote and square brackets escaped with a backslash; nothing else.
std::string escape_markdown_text(std::string_view text);
// Each tag escaped and wrapped in backquotes, joined with one space.
std::string format_markdown_tags(const std::vector<std::string>& tags);
// Where a note sits, from its locator: "第 N 页", a chapter title, "第 N 节" or "正文".
std::string markdown_place_text(std::string_view locator_json);
// The file stem used for the image folder's name, or the default stem.
std::string markdown_document_stem(const std::filesystem::path& target);

}  // namespace brelm
