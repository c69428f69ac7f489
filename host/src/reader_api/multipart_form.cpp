// Multipart form writing and the MIME type check.
#include "reader_api/multipart_form.hpp"

#include "platform/crypto.hpp"

namespace brelm {
namespace {

// Only printable ASCII passes: controls, space, DEL and the bytes of non-ASCII characters fall to
// the range check, then the separators to the list.
bool is_token_char(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  static constexpr std::string_view TSPECIALS = "()<>@,;:\\\"/[]?=";
  return TSPECIALS.find(static_cast<char>(c)) == std::string_view::npos;
}

// Gives 0 when no token starts at `from`, the end of the text included; the MIME check takes 0 as
// a missing part.
std::size_t token_length(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size() && is_token_char(static_cast<unsigned char>(text[i]))) ++i;
  return i - from;
}

void skip_spaces(std::string_view text, std::size_t& i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
}

// A quoted parameter value from the opening quote; false when it never closes or holds a control character.
bool skip_quoted(std::string_view text, std::size_t& i) {
  for (++i; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      // Leaves `i` just past the closing quote, where the caller looks for the next ';'.
      ++i;
      return true;
    }
    // The byte after a backslash is skipped unread, so "a\"b" closes at its last quote; a
    // backslash that ends the text leaves the value open.
    if (c == '\\') {
      if (++i == text.size()) return false;
      continue;
    }
    if (c < 0x20 || c == 0x7f) return false;
  }
  return false;
}

// Header parameters are written between quotes; a name must not break out of them or the header line.
std::string quoted_parameter(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // A quote or backslash is escaped, while line breaks are dropped: a"b is written as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\r' || c == '\n') continue;
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

// One index walks the text, and each step must find its piece there. "text/plain; charset=utf-8"
// takes 4 characters, the slash, 5 more, then one parameter. A leading space, a space beside '='
// or a ';' with nothing after it is refused.
bool is_valid_mime_type(std::string_view text) {
  std::size_t i = 0;
  std::size_t type = token_length(text, i);
  if (type == 0) return false;
  i += type;
  if (i == text.size() || text[i] != '/') return false;
  ++i;
  std::size_t subtype = token_length(text, i);
  if (subtype == 0) return false;
  i += subtype;
  for (;;) {
    skip_spaces(text, i);
    if (i == text.size()) return true;
    if (text[i] != ';') return false;
    ++i;
    skip_spaces(text, i);
    std::size_t name = token_length(text, i);
    if (name == 0) return false;
    i += name;
    if (i == text.size() || text[i] != '=') return false;
    ++i;
    if (i < text.size() && text[i] == '"') {
      if (!skip_quoted(text, i)) return false;
    } else {
      std::size_t value = token_length(text, i);
      if (value == 0) return false;
      i += value;
    }
  }
}

MultipartBody build_multipart_form(const std::vector<FormPart>& parts) {
  const std::string boundary = "----BrelmForm" + new_uuid_v4();
  std::string body;
  for (const auto& part : parts) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=" + quoted_parameter(part.name);
    if (part.file_name) body += "; filename=" + quoted_parameter(*part.file_name);
    body += "\r\n";
    if (part.content_type) body += "Content-Type: " + *part.content_type + "\r\n";
    // The empty line ends the part's headers; it is written even when there is no content type.
    body += "\r\n";
    body += part.content;
    body += "\r\n";
  }
  // The two extra dashes mark the end of the form; with no parts this line is the whole body.
  body += "--" + boundary + "--\r\n";
  return MultipartBody{"multipart/form-data; boundary=" + boundary, std::move(body)};
}

// The header is appended, not replaced, so the request should not already carry a content type.
void attach_multipart_form(ApiRequest& request, MultipartBody form) {
  request.headers.push_back({"Content-Type", std::move(form.content_type)});
  request.body = std::move(form.body);
}

}  // namespace brelm
