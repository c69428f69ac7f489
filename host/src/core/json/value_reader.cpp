// Typed reads of single JSON values and the wording of their refusals.
#include "core/json/value_reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/json/json_text.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// The two non-finite cases return first because the ".0" step below would otherwise turn an
// infinity into "inf.0". For the rest, to_chars without a format gives the shortest text that
// reads back as the same double: 2.5 stays "2.5", 2.0 comes out as "2" and gains ".0", and 1e+100
// already holds an 'e' and is left alone.
std::string float_words(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[32];
  // The shortest form of a double needs at most 24 characters, so the 32-byte buffer cannot run
  // out and r.ec is not consulted. to_chars writes no terminating zero, hence the string is built
  // up to r.ptr.
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // "2.0", not "2": the message must show that a fraction was written.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : utf8_lossy(text)) {
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would pass
    // the "< 0x20" test. As unsigned values they are 0x80 or more and are copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char HEX[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += HEX[c >> 4];
          out += HEX[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// Both integer kinds are handled because Boost.JSON's parser stores a number as int64 when it fits
// and uses uint64 only above that, while a value built in code may hold a small uint64. For
// uint8_t, 255 is accepted, 256 and -1 are invalid values, and 2.0 has the double kind and falls
// through to the invalid type.
template <class U>
ReadResult<U> read_unsigned(const json::value& v, std::string_view expected, Secrecy secrecy) {
  if (v.is_uint64()) {
    if (v.get_uint64() > std::numeric_limits<U>::max()) return Refusal{invalid_value_message(v, expected, secrecy)};
    return accepted(static_cast<U>(v.get_uint64()));
  }
  if (v.is_int64()) {
    const auto i = v.get_int64();
    // The sign must be tested before the cast: -1 cast to uint64_t is 18446744073709551615, which
    // the range test for uint64_t would let through.
    if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<U>::max()) {
      return Refusal{invalid_value_message(v, expected, secrecy)};
    }
    return accepted(static_cast<U>(i));
  }
  return Refusal{invalid_type_message(v, expected, secrecy)};
}

}  // namespace

std::string describe_found(const json::value& found, Secrecy secrecy) {
  const bool secret = secrecy == Secrecy::secret;
  switch (found.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_:
      return secret ? "boolean" : std::string("boolean `") + (found.get_bool() ? "true" : "false") + "`";
    case json::kind::int64: return secret ? "integer" : "integer `" + std::to_string(found.get_int64()) + "`";
    case json::kind::uint64: return secret ? "integer" : "integer `" + std::to_string(found.get_uint64()) + "`";
    case json::kind::double_:
      return secret ? "floating point" : "floating point `" + float_words(found.get_double()) + "`";
    case json::kind::string: return secret ? "string" : "string " + quoted(found.get_string());
    case json::kind::array: return "sequence";
    case json::kind::object: return "map";
  }
  // Reached only if kind() holds none of the listed enumerators; it keeps every path returning a
  // string.
  return "value";
}

std::string invalid_type_message(const json::value& found, std::string_view expected, Secrecy secrecy) {
  return "invalid type: " + describe_found(found, secrecy) + ", expected " + std::string(expected);
}

std::string invalid_value_message(const json::value& found, std::string_view expected, Secrecy secrecy) {
  return "invalid value: " + describe_found(found, secrecy) + ", expected " + std::string(expected);
}

std::string invalid_length_message(std::size_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

std::string missing_field_message(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

ReadResult<std::string> read_text_value(const json::value& v, Secrecy secrecy) {
  if (!v.is_string()) return Refusal{invalid_type_message(v, EXPECTED_TEXT, secrecy)};
  return accepted(std::string(v.get_string()));
}

ReadResult<bool> read_bool_value(const json::value& v, Secrecy secrecy) {
  if (!v.is_bool()) return Refusal{invalid_type_message(v, EXPECTED_BOOL, secrecy)};
  return accepted(v.get_bool());
}

// The cast is exact for integers up to 2^53 in magnitude; beyond that the nearest representable
// double is taken, so 9007199254740993 reads as 9007199254740992.
ReadResult<double> read_f64_value(const json::value& v, Secrecy secrecy) {
  if (v.is_double()) return accepted(v.get_double());
  if (v.is_int64()) return accepted(static_cast<double>(v.get_int64()));
  if (v.is_uint64()) return accepted(static_cast<double>(v.get_uint64()));
  return Refusal{invalid_type_message(v, EXPECTED_F64, secrecy)};
}

ReadResult<std::uint64_t> read_u64_value(const json::value& v, Secrecy secrecy) {
  return read_unsigned<std::uint64_t>(v, EXPECTED_U64, secrecy);
}

ReadResult<std::uint32_t> read_u32_value(const json::value& v, Secrecy secrecy) {
  return read_unsigned<std::uint32_t>(v, EXPECTED_U32, secrecy);
}

ReadResult<std::uint8_t> read_u8_value(const json::value& v, Secrecy secrecy) {
  return read_unsigned<std::uint8_t>(v, EXPECTED_U8, secrecy);
}

// An int64 value needs no range check, and a uint64 value can only be too large, never too small:
// 9223372036854775808 is refused as an invalid value.
ReadResult<std::int64_t> read_i64_value(const json::value& v, Secrecy secrecy) {
  if (v.is_int64()) return accepted(v.get_int64());
  if (v.is_uint64()) {
    if (v.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Refusal{invalid_value_message(v, EXPECTED_I64, secrecy)};
    }
    return accepted(static_cast<std::int64_t>(v.get_uint64()));
  }
  return Refusal{invalid_type_message(v, EXPECTED_I64, secrecy)};
}

// The refusal is the element's own text, with no index: ["a", 5] gives "invalid type: integer `5`,
// expected a string". Secrecy is handed on to each element, and an empty array gives an empty
// list.
ReadResult<std::vector<std::string>> read_text_list_value(const json::value& v, Secrecy secrecy) {
  if (!v.is_array()) return Refusal{invalid_type_message(v, EXPECTED_SEQUENCE, secrecy)};
  std::vector<std::string> out;
  out.reserve(v.get_array().size());
  for (const auto& e : v.get_array()) {
    auto text = read_text_value(e, secrecy);
    if (!text) return Refusal{text.error()};
    out.push_back(std::move(*text));
  }
  return accepted(std::move(out));
}

// Range checking is left to read_u8_value, so [1, 256] is refused with "invalid value: integer
// `256`, expected u8" and the bytes read so far are dropped.
ReadResult<std::vector<std::uint8_t>> read_byte_list_value(const json::value& v, Secrecy secrecy) {
  if (!v.is_array()) return Refusal{invalid_type_message(v, EXPECTED_SEQUENCE, secrecy)};
  std::vector<std::uint8_t> out;
  out.reserve(v.get_array().size());
  for (const auto& e : v.get_array()) {
    auto byte = read_u8_value(e, secrecy);
    if (!byte) return Refusal{byte.error()};
    out.push_back(*byte);
  }
  return accepted(std::move(out));
}

}  // namespace brelm
