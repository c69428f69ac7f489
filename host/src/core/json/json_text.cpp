// The strict JSON parser (a Boost.JSON basic_parser with our own handler) and the compact writer.
#include "core/json/json_text.hpp"

#include "core/json/value_reader.hpp"
#include "core/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

namespace brelm {
namespace {

namespace json = boost::json;

// Builds the value like Boost's own parser does, and keeps the keys of every open object so that a repeated key
// stops the parse: Boost would keep only the last one, and a record read from it would then silently take it.
struct StrictHandler {
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  json::value_stack st;
  std::vector<std::unordered_set<std::string>> open_keys;
  std::string key_prefix;
  bool duplicate = false;  // the parse stopped on a repeated key, named in `duplicate_key`
  std::string duplicate_key;
  std::string number_text;  // the parts of a number cut by the end of a piece of input

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    open_keys.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t n, json::error_code&) {
    open_keys.pop_back();
    st.push_object(n);
    return true;
  }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t n, json::error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    key_prefix.append(s.data(), s.size());
    st.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
    std::string key = std::move(key_prefix);
    key_prefix.clear();
    key.append(s.data(), s.size());
    if (!open_keys.back().insert(key).second) {
      duplicate = true;
      duplicate_key = std::move(key);
      ec = json::error::syntax;
      return false;
    }
    st.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(json::string_view part, json::error_code&) {
    number_text.append(part.data(), part.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view text, json::error_code&) {
    number_text.clear();
    // "-0" is the one integer text whose sign would be lost; keep it as the double it denotes.
    if (i == 0 && !text.empty() && text.front() == '-') {
      st.push_double(-0.0);
    } else {
      st.push_int64(i);
    }
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
    number_text.clear();
    st.push_uint64(u);
    return true;
  }
  // Boost.JSON's own conversion can be one unit in the last place off the nearest double, so a number written
  // back in its shortest form would read as another value: the text is converted again, correctly rounded.
  bool on_double(double d, json::string_view text, json::error_code&) {
    number_text.append(text.data(), text.size());
    double nearest = 0;
    const auto [end, ec] =
        std::from_chars(number_text.data(), number_text.data() + number_text.size(), nearest);
    st.push_double(ec == std::errc() && end == number_text.data() + number_text.size() ? nearest : d);
    number_text.clear();
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(json::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

}  // namespace

void append_json_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, r.ptr);
}

void append_json_integer(std::string& out, std::int64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void append_json_integer(std::string& out, std::uint64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  append_json_escaped(out, s);
  out += '"';
}

void append_json_escaped(std::string& out, std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::size_t i = 0;
  while (i < s.size()) {
    // Plain ASCII needs no escape: copied a run at a time (a library listing writes some 50 MB of it), looked at
    // eight bytes at a time while no byte needs care.
    std::size_t plain = i;
    while (plain + 8 <= s.size() && is_plain_json_word(s.data() + plain)) plain += 8;
    while (plain < s.size()) {
      const auto p = static_cast<unsigned char>(s[plain]);
      if (p < 0x20 || p >= 0x80 || p == '"' || p == '\\') break;
      ++plain;
    }
    if (plain > i) {
      out.append(s.data() + i, plain - i);
      i = plain;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t bad = 0;
      const std::size_t n = utf8_sequence(s, i, bad);
      if (n == 0) {
        out += REPLACEMENT;
        i += bad;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += HEX[c >> 4];
          out += HEX[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
}

void append_json_value(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: out += "null"; break;
    case json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case json::kind::int64: append_json_integer(out, v.get_int64()); break;
    case json::kind::uint64: append_json_integer(out, v.get_uint64()); break;
    case json::kind::double_: append_json_double(out, v.get_double()); break;
    case json::kind::string: append_json_string(out, v.get_string()); break;
    case json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        append_json_value(out, e);
      }
      out += ']';
      break;
    }
    case json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, kv.key());
        out += ':';
        append_json_value(out, kv.value());
      }
      out += '}';
      break;
    }
  }
}

boost::system::result<json::value, std::string> parse_json_strict(std::string_view text, std::size_t max_depth) {
  json::parse_options options;
  options.max_depth = max_depth;
  json::basic_parser<StrictHandler> parser(options);
  parser.handler().st.reset();
  json::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (parser.handler().duplicate) {
    return Refusal{"duplicate field `" + parser.handler().duplicate_key + "`"};
  }
  if (ec) return Refusal{"invalid JSON: " + ec.message() + " at byte " + std::to_string(used)};
  if (used < text.size()) return Refusal{"invalid JSON: trailing characters at byte " + std::to_string(used)};
  return accepted(parser.handler().st.release());
}

std::string to_json_text(const json::value& v) {
  std::string out;
  out.reserve(128);
  append_json_value(out, v);
  return out;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(text, i, bad);
    if (n == 0) {
      out += REPLACEMENT;
      i += bad;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace brelm
