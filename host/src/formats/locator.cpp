// Reading locator normalisation: parses a locator once (with a depth limit), builds the revision-1 form of the
// publication's format member by member, and writes it as compact JSON with sorted members. A locator that lacks
// what its form needs comes back in its own shape, sorted and without its device-local members, and flagged.
#include "formats/locator.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "formats/txt_decoding.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

constexpr std::uint64_t LOCATOR_REVISION = 1;
constexpr double MAX_VIEWPORT_OFFSET = 16384;
constexpr std::uint64_t MAX_ANCHOR_TEXT_OFFSET = (std::uint64_t{1} << 53) - 1;  // the largest exact integer of JS
constexpr std::size_t MAX_ANCHOR_ID_BYTES = 1024;

// ---------------------------------------------------------------------------------------------------------------
// Writing: compact, object members in ascending byte order at every level, so equal positions give equal texts.

void write_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(HEX[c >> 4]);
          out.push_back(HEX[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Shortest digits that read back to the same value; an integral value keeps a decimal point (1.0), so a float member
// never reads as an integer. A value that is not finite has no JSON form and is written as null.
void write_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
  out += digits;
  if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// Recursion is bounded: every value written was parsed under MAX_LOCATOR_DEPTH or built here.
void write_value(std::string& out, const json::value& value) {
  switch (value.kind()) {
    case json::kind::null: out += "null"; break;
    case json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
    case json::kind::int64: out += std::to_string(value.get_int64()); break;
    case json::kind::uint64: out += std::to_string(value.get_uint64()); break;
    case json::kind::double_: write_double(out, value.get_double()); break;
    case json::kind::string: write_string(out, value.get_string()); break;
    case json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const json::value& item : value.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item);
      }
      out.push_back(']');
      break;
    }
    case json::kind::object: {
      std::vector<const json::key_value_pair*> members;
      for (const json::key_value_pair& member : value.get_object()) members.push_back(&member);
      std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->key() < b->key(); });
      out.push_back('{');
      bool first = true;
      for (const json::key_value_pair* member : members) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, member->key());
        out.push_back(':');
        write_value(out, member->value());
      }
      out.push_back('}');
      break;
    }
  }
}

std::string written(const json::value& value) {
  std::string out;
  write_value(out, value);
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Reading members of the input locator

const json::value* member(const json::object* object, std::string_view name) {
  return object ? object->if_contains(name) : nullptr;
}

// A whole number 0..2^64-1 written without fraction or exponent: the parser keeps those as integers, 3.0 as double.
std::optional<std::uint64_t> unsigned_integer(const json::value* value) {
  if (!value) return std::nullopt;
  if (value->is_uint64()) return value->get_uint64();
  if (value->is_int64() && value->get_int64() >= 0) return static_cast<std::uint64_t>(value->get_int64());
  return std::nullopt;
}

// Any JSON number as a 64-bit float. One too large for a double (1e400) reads as infinite and counts as no number,
// so it falls back to the member's default instead of being clamped or written.
std::optional<double> finite_number(const json::value* value) {
  if (!value) return std::nullopt;
  double number = 0;
  if (value->is_double()) {
    number = value->get_double();
  } else if (value->is_int64()) {
    number = static_cast<double>(value->get_int64());
  } else if (value->is_uint64()) {
    number = static_cast<double>(value->get_uint64());
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

const json::string* non_blank_text(const json::value* value) {
  if (!value || !value->is_string()) return nullptr;
  const json::string& text = value->get_string();
  const std::string_view view = text;
  for (std::size_t pos = 0; pos < view.size();) {
    if (!is_unicode_white_space(next_code_point(view, pos))) return &text;  // the parser admits only valid UTF-8
  }
  return nullptr;
}

double clamped(double value, double low, double high) { return std::min(high, std::max(low, value)); }

// ---------------------------------------------------------------------------------------------------------------
// The forms

enum class Form { Epub, Pdf, Comic, ComicPage, Narvok };

struct FormInput {
  const json::object* locator;  // null when the input is not an object
  std::string format;           // upper-cased
  double progression;           // the caller's, finite
  std::optional<VolumePosition> volume_position;
};

Form choose_form(std::string_view type, std::string_view format, std::optional<std::string_view> target_kind) {
  if (type == "comic" && format == "DIR") return target_kind == "page" ? Form::ComicPage : Form::Comic;
  if (format == "EPUB") return Form::Epub;
  if (format == "PDF") return Form::Pdf;
  return Form::Narvok;
}

json::object form_header(std::string_view kind, std::string_view engine_revision) {
  json::object out;
  out["locatorRevision"] = LOCATOR_REVISION;
  out["kind"] = kind;
  out["engineRevision"] = engine_revision;
  return out;
}

double progression_of(const FormInput& in) {
  return clamped(finite_number(member(in.locator, "progression")).value_or(in.progression), 0, 1);
}

void write_page_members(json::object& out, const FormInput& in, std::uint64_t page_index) {
  out["pageIndex"] = page_index;
  out["pageCount"] = unsigned_integer(member(in.locator, "pageCount")).value_or(0);
  out["offsetY"] = clamped(finite_number(member(in.locator, "offsetY")).value_or(0), 0, 1);
}

bool is_shareable_anchor_id(std::string_view id) {
  return id.size() <= MAX_ANCHOR_ID_BYTES && id.find('\\') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos && !id.starts_with('/') && id.find("://") == std::string_view::npos &&
         !(id.size() >= 2 && id[1] == ':');
}

// The anchor pair only when it can mean the same block on another device; the viewport offset only beside it.
void write_anchor(json::object& out, const FormInput& in) {
  const json::string* id = non_blank_text(member(in.locator, "anchorBlockId"));
  const std::optional<std::uint64_t> offset = unsigned_integer(member(in.locator, "anchorTextOffset"));
  if (!id || !offset || !is_shareable_anchor_id(*id) || *offset > MAX_ANCHOR_TEXT_OFFSET) return;
  out["anchorBlockId"] = *id;
  out["anchorTextOffset"] = *offset;
  if (std::optional<double> viewport = finite_number(member(in.locator, "anchorViewportOffset"))) {
    out["anchorViewportOffset"] = clamped(*viewport, -MAX_VIEWPORT_OFFSET, MAX_VIEWPORT_OFFSET);
  }
}

std::optional<json::object> build_form(Form form, const FormInput& in) {
  switch (form) {
    case Form::Epub: {
      const json::string* href = non_blank_text(member(in.locator, "href"));
      const json::string* cfi = non_blank_text(member(in.locator, "cfi"));
      if (!href || !cfi) return std::nullopt;
      json::object out = form_header("epub", "epubjs@0.3.93");
      out["href"] = *href;
      out["cfi"] = *cfi;
      out["progression"] = progression_of(in);
      // A note's chapter is named where the page knows the book's contents; the notes page and the export,
      // which do not, read it from here.
      if (const json::string* title = non_blank_text(member(in.locator, "chapterTitle"))) out["chapterTitle"] = *title;
      return out;
    }
    case Form::Pdf:
    case Form::Comic: {
      const std::optional<std::uint64_t> page_index = unsigned_integer(member(in.locator, "pageIndex"));
      if (!page_index) return std::nullopt;
      json::object out = form == Form::Pdf ? form_header("pdf", "pdfjs@6.2.108") : form_header("comic", "comic@1");
      write_page_members(out, in, *page_index);
      if (form == Form::Pdf) out["progression"] = progression_of(in);
      return out;
    }
    case Form::ComicPage: {
      const std::optional<std::uint64_t> page_index = unsigned_integer(member(in.locator, "pageIndex"));
      if (!page_index) return std::nullopt;
      json::object out = form_header("comic-page", "comic@1");
      out["pageIndex"] = *page_index;
      if (in.volume_position) {
        out["volumeIndex"] = in.volume_position->volume_index;
        out["pageIndexInVolume"] = in.volume_position->page_index_in_volume;
      } else {
        out["volumeIndex"] = unsigned_integer(member(in.locator, "volumeIndex")).value_or(0);
        out["pageIndexInVolume"] = unsigned_integer(member(in.locator, "pageIndexInVolume")).value_or(*page_index);
      }
      return out;
    }
    case Form::Narvok: {
      json::object out = form_header("narvok", "narvok@0.8.0");
      out["format"] = in.format;
      out["sectionIndex"] = unsigned_integer(member(in.locator, "sectionIndex")).value_or(0);
      out["progression"] = progression_of(in);
      if (const json::string* title = non_blank_text(member(in.locator, "chapterTitle"))) out["chapterTitle"] = *title;
      write_anchor(out, in);
      return out;
    }
  }
  return std::nullopt;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

NormalizedLocator normalize_locator(std::string_view publication_type, std::string_view format,
                                    std::optional<std::string_view> target_kind, std::string_view locator_json,
                                    double progression, std::optional<VolumePosition> volume_position) {
  json::parse_options options;
  options.max_depth = MAX_LOCATOR_DEPTH;
  boost::system::error_code ec;
  json::value parsed = json::parse(locator_json, ec, json::storage_ptr(), options);
  if (ec) return {std::string(locator_json), true};

  json::object* locator = parsed.if_object();
  // A flagged locator stays flagged until the reader saves a fresh one: only a device that opened the book can
  // place it again.
  if (const json::value* flag = member(locator, "relocationRequired"); flag && flag->is_bool() && flag->get_bool()) {
    return {written(parsed), true};
  }

  FormInput in{locator, ascii_upper(format), std::isfinite(progression) ? progression : 0.0, volume_position};
  if (std::optional<json::object> form = build_form(choose_form(publication_type, in.format, target_kind), in)) {
    return {written(*form), false};
  }
  // Paths and volume ids of this device mean nothing elsewhere.
  if (locator) {
    locator->erase("pagePath");
    locator->erase("volumeId");
  }
  return {written(parsed), true};
}

}  // namespace brelm
