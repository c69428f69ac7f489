// Reading one JSON value as one typed field, with the refusal texts the web interface and the tests rely on:
// "invalid type: <found>, expected <what>", "invalid value: ...", "invalid length N, expected ...",
// "missing field `key`". Shared by the record readers and by the command dispatcher's plain arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>
#include <boost/system/result.hpp>

namespace brelm {

template <class T>
using ReadResult = boost::system::result<T, std::string>;

// A refused read. Made explicit because several value types (text, paths, JSON values) convert from a string too,
// so a bare string would not say which side of the result it is.
struct Refusal {
  std::string message;
  template <class T>
  operator boost::system::result<T, std::string>() && {
    return boost::system::result<T, std::string>(boost::system::in_place_error, std::move(message));
  }
};

// A successful read, explicit for the same reason.
template <class T>
ReadResult<T> accepted(T value) {
  return ReadResult<T>(boost::system::in_place_value, std::move(value));
}

// A secret field (password, code, credential, secret key) is never echoed in a refusal: what was found is told by
// its JSON kind alone.
enum class Secrecy { plain, secret };

// What was found, in words: "null", "boolean `true`", "integer `-1`", "floating point `2.5`", "string \"abc\"",
// "sequence", "map"; without the value for a secret.
std::string describe_found(const boost::json::value& found, Secrecy secrecy = Secrecy::plain);

std::string invalid_type_message(const boost::json::value& found, std::string_view expected,
                                 Secrecy secrecy = Secrecy::plain);
std::string invalid_value_message(const boost::json::value& found, std::string_view expected,
                                  Secrecy secrecy = Secrecy::plain);
std::string invalid_length_message(std::size_t count, std::string_view expected);
std::string missing_field_message(std::string_view key);

// The expected-kind words of the messages.
inline constexpr std::string_view EXPECTED_TEXT = "a string";
inline constexpr std::string_view EXPECTED_BOOL = "a boolean";
inline constexpr std::string_view EXPECTED_SEQUENCE = "a sequence";
inline constexpr std::string_view EXPECTED_F64 = "f64";
inline constexpr std::string_view EXPECTED_U64 = "u64";
inline constexpr std::string_view EXPECTED_U32 = "u32";
inline constexpr std::string_view EXPECTED_U8 = "u8";
inline constexpr std::string_view EXPECTED_I64 = "i64";

// A JSON string.
ReadResult<std::string> read_text_value(const boost::json::value& v, Secrecy secrecy = Secrecy::plain);
// true or false.
ReadResult<bool> read_bool_value(const boost::json::value& v, Secrecy secrecy = Secrecy::plain);
// Any JSON number; an integer is taken as the same floating-point value.
ReadResult<double> read_f64_value(const boost::json::value& v, Secrecy secrecy = Secrecy::plain);
// A JSON integer in range. A negative or too large integer is an invalid value; a number written with a fraction
// or an exponent ("2.0", "1e3") is an invalid type.
ReadResult<std::uint64_t> read_u64_value(const boost::json::value& v, Secrecy secrecy = Secrecy::plain);
ReadResult<std::uint32_t> read_u32_value(const boost::json::value& v, Secrecy secrecy = Secrecy::plain);
ReadResult<std::uint8_t> read_u8_value(const boost::json::value& v, Secrecy secrecy = Secrecy::plain);
ReadResult<std::int64_t> read_i64_value(const boost::json::value& v, Secrecy secrecy = Secrecy::plain);
// A JSON array whose elements are all strings; the first bad element refuses it.
ReadResult<std::vector<std::string>> read_text_list_value(const boost::json::value& v,
                                                          Secrecy secrecy = Secrecy::plain);
// A JSON array of integers from 0 to 255.
ReadResult<std::vector<std::uint8_t>> read_byte_list_value(const boost::json::value& v,
                                                           Secrecy secrecy = Secrecy::plain);

}  // namespace brelm
